// The way back to not downloaded, on a temporary content folder and the
// scheduler's manual clock: the archive of the archive list (record, row,
// files, reader items and recordings, loader, settings, screens), hostile
// ids, the pending-unzip reset, and the content update that archives one
// product and runs its download action half a second later.
#include "DownloadsFixture.h"
#include "TestMain.h"

#include "downloads/PendingUnzips.h"
#include "productdb/DBAnnotationFilesDataTeacherSubmissionConnect.h"
#include "productdb/DatabaseAnnotationFilesConnect.h"
#include "productdb/DatabaseReaderConnect.h"
#include "ui/DZProgressView.h"
#include "util/Scheduler.h"

#include <QLabel>

#include <future>

using namespace downloadtest;

namespace {

// A downloaded and unpacked product: record, row, folder, package and a
// preprocessing message.
void putProduct(const QString &id, const QVariantMap &values = {})
{
    // The state flags start opposite to what verifyArchived expects, so a field the archive fails
    // to touch shows up as a failure: "productProgess" must go from "1.0" to "-1", "totalSize"
    // from "1000" to "null", "isArchived" from "false" to "true".
    QVariantMap record{{"productId", id},           {"productType", "ebook"},          {"title", "Book " + id},
                       {"folder", ""},              {"productProgess", "1.0"},        {"totalSize", "1000"},
                       {"isProductDownloaded", "true"}, {"isProductExtracted", "true"}, {"isArchived", "false"},
                       {"isProductDownloading", "true"}, {"isSelectedForArchive", "true"},
                       {"isSelectedForCollection", "true"}, {"ContentVersion", "2"},     {"NewContentVersion", "3"},
                       {"ForceUpdate", "1"},        {"readerThemeId", "7"},           {"downloadPath", "http://127.0.0.1:1/x.zip"}};
    putShelfRecord(id, record, values);
    drain();
    // The table row is written from what the shelf holds now, not from the local map, because the
    // overrides in values were handed over separately and are not in that map.
    record = shelf()->productRecord(id);
    DatabaseConnect::insertOrUpdateDataToProductTable(record, id, {});
    DatabaseConnect::updateDataToProductTable(record);
    // Leaves an entry in dicPreprocessingMessage, whose removal verifyArchived checks at its end.
    shelf()->showPreprocessingMessage("Working", id, true);
}

void putFiles(const QString &id)
{
    // A failing QVERIFY here returns from this helper only; the calling test goes on, although the
    // failure is recorded.
    QVERIFY(writeFile(contentFolder() + u'/' + id + "/OPS/page.html", "<p/>"));
    QVERIFY(writeFile(contentFolder() + u'/' + id + ".zip", "PK"));
    // The part of a later download, stopped.
    QVERIFY(writeFile(partialFile(id), "PK part"));
}

QVariantMap row(const QString &id)
{
    return DatabaseConnect::getProductsDataFromProductTableForProduct(id);
}

// The main window's loaders and their texts.
QStringList loaderTexts()
{
    // One entry per loader, so a caller can check the number of loaders and their wording in one
    // comparison. It relies on the main window that initTestCase has set.
    QStringList texts;
    for (DZProgressView *loader : Utility::allDZLoadersForView(AppDelegate::sharedDelegate()->mainWindow()))
        texts << loader->labelProgressMessage()->text();
    return texts;
}

// Runs the main queue up to what was queued on it so far (the archive's
// wait is set there), while background work may be held on purpose.
void waitForMainQueue()
{
    // The flag is shared with the queued block because QTRY_VERIFY returns from this function on a
    // timeout; the block may then still run and must not write to a dead local.
    auto reached = std::make_shared<bool>(false);
    DispatchQueue::main().async([reached] { *reached = true; });
    QTRY_VERIFY(*reached);
}

// Checks the record, the table row, the disk and the preprocessing message in turn. It fits
// products made by putProduct, whose starting values differ from the ones expected here.
void verifyArchived(const QString &id)
{
    const QVariantMap record = shelf()->productRecord(id);
    // The flags are compared as text, so a flag that was removed instead of set to "false" fails
    // too: a missing key reads as an empty string.
    for (const char *key : {"isProductDownloading", "isProductDownloaded", "isSelectedForArchive", "isSelectedForCollection",
                            "isProductExtracted"})
        QCOMPARE(record.value(key).toString(), QStringLiteral("false"));
    QCOMPARE(record.value("isArchived").toString(), QStringLiteral("true"));
    QCOMPARE(record.value("productProgess").toString(), QStringLiteral("-1"));
    // The size ends up as the four-letter text "null", not as a null value or a missing key.
    QCOMPARE(record.value("totalSize").toString(), QStringLiteral("null"));
    // The stored row is read separately, since a record reset in memory alone would be lost to
    // whoever reads the table.
    const QVariantMap stored = row(id);
    QCOMPARE(stored.value("isProductDownloaded").toString(), QStringLiteral("false"));
    QCOMPARE(stored.value("isArchived").toString(), QStringLiteral("true"));
    QVERIFY(!QFileInfo::exists(content(id + ".zip")));
    // Only the OPS folder is required to be gone, not the product folder, because recordings under
    // UserData may stay behind. Tests that expect an exact remainder check it themselves with
    // filesUnder or content(id).
    QVERIFY(!QFileInfo::exists(content(id + "/OPS")));
    QVERIFY(!QFileInfo::exists(partialFile(id)));
    QVERIFY(!shelf()->dicPreprocessingMessage().contains(id));
}

} // namespace

// Covers the ways into the archive: the archive list, the corrupted-download message, a pending
// unzip without files, and resetProductsData. Tests put products on the shelf, start the action,
// move the manual clock by hand and then compare shelf, table and disk.
class ArchiveTest : public QObject
{
    Q_OBJECT

    DownloadsFixture f;
    // Owned here and handed to the AppDelegate as a plain pointer; loaderTexts looks for loaders
    // on it.
    std::unique_ptr<QWidget> m_window;

private slots:
    void initTestCase()
    {
        // Switched before the fixture starts, so that waits set from then on elapse through
        // advance() and a test can look at the state before and after a delay.
        Scheduler::shared().useManualClock();
        f.startSignedIn();
        m_window = std::make_unique<QWidget>();
        m_window->resize(600, 400);
        m_window->show();
        AppDelegate::sharedDelegate()->setMainWindow(m_window.get());
    }
    void init()
    {
        // The user name, the reader features and the launch product are set again before each test
        // function and data row, because onlySynchronisedDataGoes changes the features.
        f.reset();
        store()->setStrUserName(QStringLiteral("ann"));
        store()->setDicReaderConfigParamInfo({});
        shelf()->cleanLaunchProductID();
    }

    // The loader first; a second later the record, row and files; the
    // "folder" value decides whether the versions go.
    void archive_data()
    {
        // The column is a QVariant rather than a QString so that the last row can pass an invalid
        // value, which is different from an empty string.
        QTest::addColumn<QVariant>("folder");
        QTest::addColumn<QString>("versions"); // ContentVersion afterwards
        // What counts is whether "folder" holds a text, not whether it says true: "true" and
        // "false" both keep version "2", while an empty or absent value clears it.
        QTest::newRow("folder true") << QVariant("true") << "2";
        QTest::newRow("folder false") << QVariant("false") << "2";
        QTest::newRow("folder empty") << QVariant("") << "";
        QTest::newRow("no folder key") << QVariant() << "";
    }
    void archive()
    {
        QFETCH(QVariant, folder);
        QFETCH(QString, versions);
        putProduct("11", {{"folder", folder}});
        putFiles("11");
        // The user folder has the same name as the product, the case in which a removal that goes
        // by the id alone could take the recordings along.
        QVERIFY(writeFile(content("11/UserData/11/rec.wav"), "RIFF"));
        // The settings file is removed first, so that its existence at the end proves that the
        // archive wrote it.
        QVERIFY(QFile::remove(settingsPath()));
        shelf()->updateArrArchiveEBooks([](QStringList &ids) { ids << "11"; });

        BookshelfDownloads().archiveProducts();
        drain();
        // Before the clock moves there is just the loader: the record still says downloaded and
        // the package is still on disk. This pins the order, loader first and removal after the
        // wait.
        QCOMPARE(loaderTexts(), QStringList{CustomLocalizedString("ID_APPLICATION_ARCHIVING_MSG")});
        QCOMPARE(shelf()->productRecord("11").value("isProductDownloaded").toString(), QStringLiteral("true"));
        QVERIFY(QFileInfo::exists(content("11.zip")));

        Scheduler::shared().advance(1000);
        drain();
        verifyArchived("11");
        const QVariantMap record = shelf()->productRecord("11");
        QCOMPARE(record.value("ContentVersion").toString(), versions);
        // The three version fields go or stay together. With folder "false" they keep "2", "3" and
        // "1"; with an empty folder all three become empty strings.
        QCOMPARE(record.value("NewContentVersion").toString(), versions.isEmpty() ? QString("") : QString("3"));
        QCOMPARE(record.value("ForceUpdate").toString(), versions.isEmpty() ? QString("") : QString("1"));
        // A field unrelated to the download has to survive, so the archive must change the
        // existing record and not replace it with a fresh one.
        QCOMPARE(record.value("readerThemeId").toString(), QStringLiteral("7"));
        QCOMPARE(row("11").value("ContentVersion").toString(), versions);
        // Recordings an older version kept there for a user named "11" stay,
        // and nothing else.
        QCOMPARE(filesUnder(content("11")), QStringList{"UserData/11/rec.wav"});
        QVERIFY(shelf()->arrArchiveEBooks().isEmpty());
        QVERIFY(loaderTexts().isEmpty());
        QVERIFY(QFileInfo::exists(settingsPath()));
    }

    // An empty list still shows the loader and writes the settings.
    void emptyList()
    {
        QVERIFY(QFile::remove(settingsPath()));
        BookshelfDownloads().archiveProducts();
        drain();
        // The loader is expected even though there is nothing to archive; it goes away after the
        // same wait of 1000 ms as with a filled list.
        QCOMPARE(loaderTexts().size(), 1);
        Scheduler::shared().advance(1000);
        drain();
        QVERIFY(loaderTexts().isEmpty());
        QVERIFY(QFileInfo::exists(settingsPath()));
    }

    // An id without record: its files go, no row appears.
    void idWithoutRecord()
    {
        // Files without putProduct, so neither the shelf nor the table knows the id.
        putFiles("12");
        shelf()->updateArrArchiveEBooks([](QStringList &ids) { ids << "12"; });
        BookshelfDownloads().archiveProducts();
        Scheduler::shared().advance(1000);
        drain();
        QVERIFY(!QFileInfo::exists(content("12")));
        QVERIFY(!QFileInfo::exists(content("12.zip")));
        // Writing the reset values for an unknown id would create a half-filled record, so both
        // the shelf and the table must stay empty for it.
        QVERIFY(shelf()->productRecord("12").isEmpty());
        QVERIFY(row("12").isEmpty());
    }

    // Ids that are not safe file names remove nothing; links are not followed.
    void hostileIds()
    {
        // Holds what must survive outside the content folder; it is reached from inside through
        // the two links made below.
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath("keep/precious.txt"), "x"));
        QVERIFY(writeFile(outside.filePath("keep.zip"), "y"));
        QVERIFY(QFile::link(outside.filePath("keep"), content("link")));
        QVERIFY(QFile::link(outside.filePath("keep.zip"), content("link.zip")));
        // With these files "a/b" names a real folder and a real package below the content folder,
        // so joining the id to the path without a check would delete them.
        QVERIFY(writeFile(content("a/b/inner.txt"), "z"));
        QVERIFY(writeFile(content("a/b.zip"), "z"));
        // Joined to the content folder, "" and "." give that folder itself, ".." its parent, and
        // the two ids with a slash a path that is not a direct child. "link" is a plain name, but
        // what lies there is a symbolic link.
        const QStringList ids{"", ".", "..", "a/b", "../keep", "link"};
        for (const QString &id : ids)
            putProduct(id);
        shelf()->updateArrArchiveEBooks([ids](QStringList &list) { list << ids; });

        BookshelfDownloads().archiveProducts();
        Scheduler::shared().advance(1000);
        drain();
        // Comparing the complete listing shows both that the link targets are still there and that
        // nothing was added beside them.
        QCOMPARE(filesUnder(outside.path()), (QStringList{"keep.zip", "keep/precious.txt"}));
        QVERIFY(QFileInfo(content("link")).isSymLink());
        QVERIFY(QFileInfo(content("link.zip")).isSymLink());
        QVERIFY(QFileInfo::exists(content("a/b/inner.txt")));
        QVERIFY(QFileInfo::exists(content("a/b.zip")));
        // The content folder itself must still exist, which the ids "" and "." put to the test.
        QVERIFY(QFileInfo(contentFolder()).isDir());
        // The records themselves are reset all the same.
        QCOMPARE(shelf()->productRecord("link").value("isArchived").toString(), QStringLiteral("true"));
    }

    // The screen on top gets its refresh: the library and the folder browser
    // their shelf, a detail screen its data whatever it shows, others nothing.
    void refreshPerTopScreen_data()
    {
        QTest::addColumn<QString>("top");
        QTest::newRow("library") << "library";
        QTest::newRow("folder browser") << "folder";
        QTest::newRow("detail of another product") << "detail";
        QTest::newRow("other screen") << "other";
    }
    void refreshPerTopScreen()
    {
        QFETCH(QString, top);
        FakeLibrary library;
        FakeFolderBrowser browser;
        FakeProductDetail detail;
        // Differs from the archived "13" on purpose: the detail screen is expected to refresh once
        // even so.
        detail.shown = "99";
        ViewController other;
        // The casts give the branches one common type; pointers to three different screen classes
        // could not be mixed in a conditional expression.
        ViewController *screen = top == "library" ? static_cast<ViewController *>(&library)
            : top == "folder"                      ? static_cast<ViewController *>(&browser)
            : top == "detail"                      ? static_cast<ViewController *>(&detail)
                                                   : &other;
        setStack({screen});
        putProduct("13");
        shelf()->updateArrArchiveEBooks([](QStringList &ids) { ids << "13"; });
        BookshelfDownloads().archiveProducts();
        Scheduler::shared().advance(1000);
        drain();
        // Each comparison runs for every row, so a row proves both that the screen on top was
        // refreshed and that the others were left alone.
        QCOMPARE(library.calls.populated.isEmpty(), top != "library");
        QCOMPARE(browser.calls.populated.isEmpty(), top != "folder");
        QCOMPARE(detail.refreshed, top == "detail" ? 1 : 0);
        // The grid reload that follows the row write.
        QCOMPARE(library.calls.gridReloads, top == "library" ? 1 : 0);
        // The screens are locals of this function, so the stack must let go of them before they
        // are destroyed.
        setStack({});
    }

    // Only what the server holds goes: reader items and recordings not yet
    // uploaded survive, of this user and of others; page recordings go with
    // their feature, hand-ins with theirs and only the user's.
    void onlySynchronisedDataGoes_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("contentUpdate");
        QTest::addColumn<bool>("pageRecordings");
        QTest::addColumn<bool>("submissions");
        QTest::newRow("archive, both features") << "40" << false << true << true;
        QTest::newRow("archive, hand-ins only") << "41" << false << false << true;
        QTest::newRow("archive, neither") << "42" << false << false << false;
        QTest::newRow("content update, hand-ins only") << "43" << true << false << true;
    }
    void onlySynchronisedDataGoes()
    {
        QFETCH(QString, id);
        QFETCH(bool, contentUpdate);
        QFETCH(bool, pageRecordings);
        QFETCH(bool, submissions);
        // A feature that is off is left out of the map altogether, not entered with "enabled"
        // false.
        QVariantMap features;
        if (pageRecordings)
            features.insert("PageLevelAudioRecording", QVariantMap{{"enabled", true}});
        if (submissions)
            features.insert("AudioRecording", QVariantMap{{"enabled", true}});
        store()->setDicReaderConfigParamInfo(features);
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
        putProduct(id);
        // Mind the sense of isDirty: "true" stands for an item the server already holds, "false"
        // for one still to be uploaded. So "t-synced" carries "true" and must go, and "t-pending"
        // carries "false" and must stay.
        auto item = [id](const QString &transaction, const QString &dirty) {
            DataObjectReaderVO r;
            r.transactionId = transaction;
            r.content_id = id;
            r.userName = "ann";
            r.type_id = "2";
            r.isDirty = dirty;
            r.strJSON = QStringLiteral("{\"id\":\"%1\"}").arg(transaction);
            return r;
        };
        // Builds either kind of recording. A hand-in differs from a page recording by resourceType
        // "2", a hotspot and a submission status; its hotspot "h1" is part of the key compared at
        // the end.
        auto recording = [id](const QString &user, const QString &object, const QString &dirty, bool submission) {
            DataObjectAnnotationFilesVO r;
            r.userID = user;
            r.productID = id;
            r.objectID = object;
            r.actionType = ACTION_TYPE_INSERT;
            r.resourceType = submission ? "2" : "1";
            r.hotspotID = submission ? "h1" : "";
            r.resourceStatus = submission ? AUDIO_RECORDING_TEACHER_SUBMISSION_NOT_SUBMIT : "";
            r.isDirty = dirty;
            return r;
        };
        DatabaseReaderConnect::insertDataToProductInformationTable({item("t-synced", "true"), item("t-pending", "false")});
        // The second user has the same recordings as "ann", who is signed in, so the checks can
        // tell a removal by product from a removal by user.
        for (const QString &user : {QStringLiteral("ann"), QStringLiteral("bob")}) {
            DatabaseAnnotationFilesConnect::addAudioRecordingInfoInAnnotationFilesTable(recording(user, "o-synced", "true", false));
            DatabaseAnnotationFilesConnect::addAudioRecordingInfoInAnnotationFilesTable(recording(user, "o-pending", "false", false));
            DBAnnotationFilesDataTeacherSubmissionConnect::addAudioRecordingTeacherSubmissionInfoInAnnotationFilesTable(
                recording(user, "o-synced", "true", true));
            DBAnnotationFilesDataTeacherSubmissionConnect::addAudioRecordingTeacherSubmissionInfoInAnnotationFilesTable(
                recording(user, "o-pending", "false", true));
        }

        if (contentUpdate) {
            // This path archives without a wait, so the clock is not moved here, unlike in the
            // branch below.
            BookshelfDownloads().updateContentWithProductID(id);
        } else {
            shelf()->updateArrArchiveEBooks([id](QStringList &ids) { ids << id; });
            BookshelfDownloads().archiveProducts();
            Scheduler::shared().advance(1000);
        }
        drain();

        QCOMPARE(DatabaseReaderConnect::getDataFromProductInformationTable("ann", id, "2"),
                 QStringList{QStringLiteral("{\"id\":\"t-pending\"}")});
        using Keys = QList<DBAnnotationFilesDataTeacherSubmissionConnect::SubmissionKey>;
        for (const QString &user : {QStringLiteral("ann"), QStringLiteral("bob")}) {
            QStringList pages = DatabaseAnnotationFilesConnect::getObjectIDFromAnnotationFilesDataTableWithUserID(user, id);
            // Sorted because the order in which the query returns the ids is not what is tested.
            pages.sort();
            QCOMPARE(pages, pageRecordings ? QStringList{"o-pending"} : QStringList({"o-pending", "o-synced"}));
            // Page recordings go for both users, hand-ins only for the signed-in one. In row "41"
            // "ann" keeps just "o-pending" with "h1", while "bob" keeps both hand-ins, and both
            // users keep both page recordings.
            const bool ownSubmissionsGo = submissions && user == QLatin1String("ann");
            const Keys expected = ownSubmissionsGo ? Keys{{"o-pending", "h1"}} : Keys{{"o-pending", "h1"}, {"o-synced", "h1"}};
            QCOMPARE(DBAnnotationFilesDataTeacherSubmissionConnect::getDataFromAnnotationFilesTeacherSubmissionTableWithUserID(user, id)
                         .keys(),
                     expected);
        }
    }

    // The corrupted-download message for a teacher, and the archive runs
    // while the alert is still open.
    void corruptedDownloadForATeacher()
    {
        // Without an automatic answer the alert stays open, so the archive has to run without
        // waiting for a button.
        f.alerts->setAutoAnswer(std::nullopt);
        store()->setAppSetting(settingKey("ID_USERDETAIL_TYPE"), QStringLiteral("TEACHER"));
        putProduct("15");
        putFiles("15");
        BookshelfDownloads().displayDownloadCorruptedErrorMessageForProduct("15");
        Scheduler::shared().advance(1000);
        drain();
        // Put back before the first check, because a failing QCOMPARE leaves the function at once
        // and would skip this line.
        store()->setAppSetting(settingKey("ID_USERDETAIL_TYPE"), QStringLiteral("LEARNER"));
        QCOMPARE(f.alertMessages(), QStringList{CustomLocalizedString("ID_CONTENT_NOT_FOUND_MSG_TEACHER")});
        QCOMPARE(f.alerts->pendingCount(), 1);
        verifyArchived("15");
        // The alert is answered only after the product was found archived, which proves that the
        // archive did not depend on the answer.
        QVERIFY(f.alerts->press(1000));
    }

    // A pending unzip with neither package nor content (a folder holding only
    // someone's recordings counts as none) is reset to not downloaded.
    void pendingUnzipReset()
    {
        // Downloaded but not extracted, and no package is written: the unzip is pending with
        // nothing to unpack.
        putProduct("16", {{"isProductExtracted", "false"}});
        drain();
        shelf()->setDicPreprocessingMessage({}); // only the archive removes it
        QVERIFY(writeFile(content("16/UserData/16/rec.wav"), "RIFF"));
        // The clock is not advanced afterwards, so this reset has to happen without the archive
        // list's wait of one second.
        PendingUnzips::startUnzippingProcess({"16"});
        drain();
        verifyArchived("16");
        QVERIFY(!PendingUnzips::isUnzippingRequiredForProducts({"16"}));
        QCOMPARE(filesUnder(content("16")), QStringList{"UserData/16/rec.wav"});
    }

    // An archive while the product downloads stops the download: what
    // arrives later brings nothing back.
    void archiveStopsTheDownload()
    {
        // The package has to be longer than the 100000 bytes after which the answer stalls, or the
        // download would finish before the archive comes.
        const QByteArray package = bookPackage("17", {{"a.txt", noise(300000, 17)}});
        f.addProduct("17", package);
        f.tenant->setFault(fake::Tenant::Service::ProductPackage, fake::Tenant::Fault::stallAfter(100000).forNext(1).onlyFor("17"));
        DownloadsFixture::startDownload("17");
        QVERIFY(DownloadsFixture::waitForAnswer("17"));
        // Waits until exactly the bytes sent before the stall are on disk, so the archive surely
        // meets a download in progress.
        QTRY_COMPARE(QFileInfo(partialFile("17")).size(), qint64(100000));

        shelf()->updateArrArchiveEBooks([](QStringList &ids) { ids << "17"; });
        BookshelfDownloads().archiveProducts();
        // The archive's wait must exist before the clock moves; advancing too early would pass
        // over it. Draining is no choice here, as the stalled download is still busy.
        waitForMainQueue();
        Scheduler::shared().advanceWhileBusy(1000);
        QTRY_COMPARE(shelf()->productRecord("17").value("isArchived").toString(), QStringLiteral("true"));
        // Released only after the product is archived, so the rest of the answer arrives late,
        // which is the case under test.
        f.server.releaseStalledAnswers();
        drain();

        const QVariantMap record = shelf()->productRecord("17");
        for (const char *key : {"isProductDownloading", "isProductDownloaded", "isProductExtracted"})
            QCOMPARE(record.value(key).toString(), QStringLiteral("false"));
        // The bookkeeping of the download must be cleared as well: the count in the service, the
        // shelf's counters and its list of downloading books.
        QCOMPARE(service()->productsUnderDownloading(), quint64(0));
        QVERIFY(shelf()->dicProductDownloadCounter().isEmpty());
        QVERIFY(shelf()->arrBooksDownloading().isEmpty());
        QVERIFY(!QFileInfo::exists(content("17.zip")));
        QVERIFY(!QFileInfo::exists(content("17")));
        QVERIFY(!QFileInfo::exists(partialFile("17")));
        // A stopped download must not be reported to the server as completed, nor may the user see
        // an error for it.
        QVERIFY(f.tenant->downloadCompletionReports().isEmpty());
        QVERIFY(f.alerts->shown().isEmpty());
    }

    // An archive that comes while the product waits for its unpacking, or
    // while it unpacks, leaves the product archived: the unpacking neither
    // marks it extracted nor leaves its folder, and nobody is told of damage.
    void archiveDuringTheUnpacking_data()
    {
        QTest::addColumn<bool>("unpackFirst"); // the unpacking is over before the archive's reset is seen
        QTest::newRow("unpacking waits") << false;
        QTest::newRow("unpacking ran") << true;
    }
    void archiveDuringTheUnpacking()
    {
        QFETCH(bool, unpackFirst);
        putProduct("18", {{"isProductExtracted", "false"}, {"folder", ""}});
        QVERIFY(writeFile(content("18.zip"), bookPackage("18", {{"a.txt", "a"}})));
        // The first promise holds the unzip queue until the test lets go; the second tells that
        // the queue has got past the unpacking.
        std::promise<void> hold;
        std::promise<void> passed;
        if (unpackFirst) {
            BookshelfDownloads().unZipEBook("18");
            // The unpacking is done on its queue, its end not yet told on
            // this thread; the archive's reset comes first.
            store()->autoUnzipQueue().async([&passed] { passed.set_value(); });
            // A blocking wait, not one that runs the event loop: the end of the unpacking is to be
            // reported on this thread and must stay undelivered until the reset below has been
            // made.
            passed.get_future().wait();
            BookshelfDownloads().resetProductsData({"18"});
            drain();
            const QVariantMap record = shelf()->productRecord("18");
            QCOMPARE(record.value("isProductDownloaded").toString(), QStringLiteral("false"));
            QCOMPARE(record.value("isProductExtracted").toString(), QStringLiteral("false"));
            // The archive's removal of the files follows.
            shelf()->updateArrArchiveEBooks([](QStringList &ids) { ids << "18"; });
            BookshelfDownloads().archiveProducts();
            Scheduler::shared().advance(1000);
        } else {
            // Occupies the unzip queue before the unpacking is put on it, so the unpacking has to
            // wait. The shared future keeps the lambda copyable.
            store()->autoUnzipQueue().async([future = hold.get_future().share()] { future.wait(); });
            BookshelfDownloads().unZipEBook("18");
            shelf()->updateArrArchiveEBooks([](QStringList &ids) { ids << "18"; });
            BookshelfDownloads().archiveProducts();
            waitForMainQueue();
            Scheduler::shared().advanceWhileBusy(1000);
            QTRY_COMPARE(shelf()->productRecord("18").value("isArchived").toString(), QStringLiteral("true"));
            // Let go only once the record says archived, so the unpacking gets its turn on a
            // product that is already reset.
            hold.set_value();
        }
        drain();

        verifyArchived("18");
        QVERIFY(!QFileInfo::exists(content("18")));
        // The mark for a running unpacking must be cleared even though the unpacking ended without
        // a result.
        QVERIFY(!BookshelfDownloads::isBeingUnpacked("18"));
        QVERIFY(f.alerts->shown().isEmpty());
    }
};

// Covers updateContentWithProductID, which archives one product at once and starts its download
// from the screen on top after a delay. The launch book serves as a marker for whether the delayed
// part has run.
class ContentUpdateTest : public QObject
{
    Q_OBJECT

    DownloadsFixture f;

private slots:
    void initTestCase()
    {
        Scheduler::shared().useManualClock();
        f.startSignedIn();
    }
    void init()
    {
        f.reset();
        // Set to values that are not empty, so the tests can see whether they were cleared. The id
        // differs from the "22" updated below, so clearing does not depend on a match.
        shelf()->setLaunchBookID(QStringLiteral("21"));
        shelf()->setLaunchBookTitle(QStringLiteral("Book 21"));
    }

    // Offline: nothing changes but the launch state, and the network alert shows.
    void offline()
    {
        putProduct("21");
        putFiles("21");
        f.reachability.setOnline(false);
        BookshelfDownloads().updateContentWithProductID("21");
        // Goes well past the half second of the download action, so a step that was wrongly
        // scheduled would show in the checks below.
        Scheduler::shared().advance(1000);
        drain();
        QCOMPARE(f.alertMessages(), QStringList{CustomLocalizedString("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG")});
        QCOMPARE(shelf()->productRecord("21").value("isProductDownloaded").toString(), QStringLiteral("true"));
        QCOMPARE(row("21").value("isProductDownloaded").toString(), QStringLiteral("true"));
        QVERIFY(QFileInfo::exists(content("21/OPS/page.html")));
        QVERIFY(QFileInfo::exists(content("21.zip")));
        QCOMPARE(shelf()->LaunchBookID(), QStringLiteral(""));
        QCOMPARE(shelf()->LaunchBookTitle(), QStringLiteral(""));
    }

    // Archived at once; half a second later the download action of the
    // tile or detail screen on top that shows the product.
    void update_data()
    {
        QTest::addColumn<QString>("top");
        QTest::addColumn<QStringList>("shown");    // the grid's products
        QTest::addColumn<int>("tile");             // index of the tile action, -1 none
        QTest::addColumn<int>("detailDownloads");  // detail screen's download actions
        QTest::addColumn<int>("detailRefreshes");
        // The tile number is the position in the shown list: "22" is third in "a", "b", "22",
        // hence index 2, while in the folder browser's list of one it is index 0.
        QTest::newRow("library lists it") << "library" << QStringList{"a", "b", "22"} << 2 << 0 << 0;
        QTest::newRow("library without it") << "library" << QStringList{"a", "b"} << -1 << 0 << 0;
        QTest::newRow("folder browser lists it") << "folder" << QStringList{"22"} << 0 << 0 << 0;
        QTest::newRow("detail of the product") << "detail 22" << QStringList{} << -1 << 1 << 1;
        QTest::newRow("detail of another product") << "detail 99" << QStringList{} << -1 << 0 << 0;
    }
    void update()
    {
        QFETCH(QString, top);
        QFETCH(QStringList, shown);
        QFETCH(int, tile);
        QFETCH(int, detailDownloads);
        QFETCH(int, detailRefreshes);
        FakeLibrary library;
        library.shownIDs = shown;
        FakeFolderBrowser browser;
        browser.shownIDs = shown;
        FakeProductDetail detail;
        // Takes the part after the first space: "detail 22" gives "22", and "library" gives an
        // empty string, so the detail screen then shows no product.
        detail.shown = top.section(u' ', 1);
        setStack({top == "library" ? static_cast<ViewController *>(&library)
                  : top == "folder" ? static_cast<ViewController *>(&browser)
                                    : static_cast<ViewController *>(&detail)});
        putProduct("22");
        putFiles("22");
        // The product stands between two others, which must remain listed in their order: the
        // update takes its own id off the list and leaves the rest.
        shelf()->updateArrArchiveEBooks([](QStringList &ids) { ids << "30" << "22" << "31"; });

        BookshelfDownloads().updateContentWithProductID("22");
        drain();
        verifyArchived("22");
        QCOMPARE(shelf()->productRecord("22").value("ContentVersion").toString(), QStringLiteral(""));
        QCOMPARE(shelf()->arrArchiveEBooks(), (QStringList{"30", "31"}));
        // The refresh of the detail screen belongs to the archive and is due already now, before
        // the download action.
        QCOMPARE(detail.refreshed, detailRefreshes);
        QVERIFY(library.calls.tileActions.isEmpty() && browser.calls.tileActions.isEmpty() && detail.downloadActions == 0);
        QCOMPARE(shelf()->LaunchBookID(), QStringLiteral("21"));

        // 499 ms must not be enough and one more must be, which pins the delay at exactly 500 ms.
        Scheduler::shared().advance(499);
        QVERIFY(library.calls.tileActions.isEmpty() && browser.calls.tileActions.isEmpty() && detail.downloadActions == 0);
        Scheduler::shared().advance(1);
        const auto actions = library.calls.tileActions + browser.calls.tileActions;
        using Actions = QList<QPair<int, QString>>;
        const Actions expected = tile < 0 ? Actions{} : Actions{{tile, QStringLiteral("22")}};
        QCOMPARE(actions, expected);
        QCOMPARE(detail.downloadActions, detailDownloads);
        // The launch state is cleared by the delayed step in every row, also where no screen shows
        // the product and no download starts.
        QCOMPARE(shelf()->LaunchBookID(), QStringLiteral(""));
        setStack({});
    }

    // An id that is not a valid string: no download action, the launch state stays.
    void invalidID()
    {
        FakeProductDetail detail;
        // The detail screen shows the same text as the id, so a download action would follow if
        // the id were merely compared and not rejected first.
        detail.shown = "null";
        setStack({&detail});
        BookshelfDownloads().updateContentWithProductID("null");
        Scheduler::shared().advance(500);
        drain();
        QCOMPARE(detail.downloadActions, 0);
        QCOMPARE(shelf()->LaunchBookID(), QStringLiteral("21"));
        setStack({});
    }
};

// Both classes use Q_OBJECT inside a source file, so the generated moc code is included at the
// end, after their definitions.
TAVRIX_TEST(ArchiveTest)
TAVRIX_TEST(ContentUpdateTest)
#include "ArchiveTest.moc"
