// The click on a product against the fake tenant: download (with the
// metadata request or the direct package), cancel, open, the pending-work
// test and the content-update alerts as the user answers them.
#include "LaunchFixture.h"
#include "LogCapture.h"
#include "TestMain.h"
#include "TestZip.h"

#include "downloads/BookshelfDownloads.h"
#include "downloads/ProductDownloadServices.h"
#include "zip/ZipArchive.h"

#include <QTemporaryDir>

using namespace launchtest;
using Fault = fake::Tenant::Fault;

namespace {

const QString kTileId = QStringLiteral("301");
const QString kDetailPath = QStringLiteral("/services/catalog/productdetaillist.json");

// Expected alert texts are looked up by key like the application's own, so the checks hold in
// whatever language is loaded.
QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

// A package that unpacks into the product's folder.
QByteArray package(const QString &id)
{
    // The directory and the zip in it vanish when the function returns, so the package is handed
    // back as bytes. For "301" it holds the folder "301/" and the file "301/301.mp4" with the
    // content "video". An empty array means that writing or reading failed.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.zip"));
    if (!testzip::write(path, {{id + u'/', {}}, {id + u'/' + id + QStringLiteral(".mp4"), "video"}}))
        return QByteArray();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Looks through the shared queue's operations, so it tells whether a package download exists for
// the product, whatever the record's flags say.
bool downloadQueued(const QString &id)
{
    for (const auto &op : ProductDownloadServices::sharedInstance()->productDownloadQueue().operations()) {
        if (op->productID() == id)
            return true;
    }
    return false;
}

} // namespace

// Each test puts a product on the shelf with addProduct, clicks it once or more and lets the
// queued work finish. What the click did is then read from several sides: the record's flags, the
// requests the fake server received, the segues performed and the alerts shown. Because a click
// may start network and unpacking work, checks on the outcome come after a drain or a polling
// wait.
class ClickTest : public QObject
{
    Q_OBJECT

    LaunchFixture f;

    // A catalogue product on the shelf, as the catalogue stores it, with
    // the flags changed.
    QVariantMap addProduct(const QString &id, const QVariantMap &changes)
    {
        QVariantMap item = f.tenant->addCatalogueProduct(id);
        // The package must be on the tenant before a click can fetch it. mid(9) drops nine
        // characters, the length of "/content/", the prefix under which decision() later looks for
        // package requests.
        f.tenant->setPackage(QUrl(item.value("downloadPath").toString()).path().mid(9), package(id));
        // The item goes through the shelf's own storing code and is read back after the drain, so
        // the tests start from a record shaped as the application shapes it.
        shelf()->setBookShelfProductsDataWithValue(item, id);
        drain();
        QVariantMap record = shelf()->productRecord(id);
        // These two entries steer what a click does, so they are taken out and appear just in the
        // cases that ask for them.
        record.remove("folder");
        record.remove("NewContentVersion");
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            // An invalid QVariant removes the key, while an empty string is valid and is stored.
            // So QVariant() stands for a missing entry and "" for one that is present but empty.
            if (it.value().isValid())
                record.insert(it.key(), it.value());
            else
                record.remove(it.key());
        }
        f.putRecord(id, record);
        return record;
    }

    // Returns as soon as the click is handled; work it queued may still be running, so callers
    // drain or poll before checking results.
    void click(const QString &id = kTileId)
    {
        BookshelfLaunch().onClickProductThumbnail(id, 0);
    }

private slots:
    void initTestCase() { f.startSignedIn(); }
    void init()
    {
        f.reset();
        f.tenant->clearCatalogue();
        // The download queue belongs to a shared instance that outlives a single test. The
        // predicate accepts every operation, which empties the queue so that no download carries
        // over into the next data row.
        ProductDownloadServices::sharedInstance()->productDownloadQueue().removeOperations([](const ProductDownloadOperation &) {
            return true;
        });
    }

    void decision_data()
    {
        // The action is what the click should lead to: "metadata" and "package" both end in an
        // unpacked product, the first with a detail request before it. "open" performs a segue,
        // "cancel" stops a download and "nothing" leaves the record untouched.
        QTest::addColumn<QVariantMap>("flags");
        QTest::addColumn<QString>("action");
        const QVariantMap notDownloaded{{"isProductDownloading", "false"}, {"isProductDownloaded", "false"}};
        QVariantMap inFolder = notDownloaded;
        inFolder.insert("folder", "true");
        // An empty folder value counts as no folder, so this case takes the metadata route like a
        // product without the entry.
        QVariantMap emptyFolder = notDownloaded;
        emptyFolder.insert("folder", "");
        // A finished download keeps isProductDownloading at "true" as well. It is the pair that
        // matters: "true" with "true" is done, "true" with "false" is still under way and gets
        // cancelled.
        const QVariantMap ready{{"isProductDownloading", "true"}, {"isProductDownloaded", "true"},
                                {"isProductExtracted", "true"}, {"isArchived", "false"}};
        // The extracted and archived flags are read without regard to letter case, but the
        // downloaded flag is not: "TRUE" there, in capitalFlags below, matches no case and the
        // click does nothing.
        QVariantMap readyOtherCase = ready;
        readyOtherCase.insert("isProductExtracted", "TRUE");
        readyOtherCase.insert("isArchived", "False");
        QVariantMap notUnpacked = ready;
        notUnpacked.insert("isProductExtracted", "false");
        QVariantMap archived = ready;
        archived.insert("isArchived", "true");
        QVariantMap capitalFlags = ready;
        capitalFlags.insert("isProductDownloaded", "TRUE");
        QVariantMap noFlags;
        // Invalid values make addProduct remove both flags from the record, which differs from
        // storing "false" and must not start a download.
        for (const char *key : {"isProductDownloading", "isProductDownloaded"})
            noFlags.insert(key, QVariant());

        QTest::newRow("not downloaded: metadata first") << notDownloaded << "metadata";
        QTest::newRow("empty folder entry: metadata first") << emptyFolder << "metadata";
        QTest::newRow("in a folder: package at once") << inFolder << "package";
        QTest::newRow("ready") << ready << "open";
        QTest::newRow("ready, other letter case") << readyOtherCase << "open";
        // No zip lies in the content folder in this test, so there is nothing to unpack. With the
        // zip present a click does unpack it, as clickUnpacksWhatAFullDiskStopped shows.
        QTest::newRow("downloaded, not unpacked") << notUnpacked << "nothing";
        QTest::newRow("archived") << archived << "nothing";
        QTest::newRow("downloaded flag in capitals") << capitalFlags << "nothing";
        QTest::newRow("downloading") << QVariantMap{{"isProductDownloading", "true"}, {"isProductDownloaded", "false"}} << "cancel";
        QTest::newRow("no flags") << noFlags << "nothing";
    }
    void decision()
    {
        QFETCH(QVariantMap, flags);
        QFETCH(QString, action);
        // A video opens through a segue, which the test can count; a book would go through the
        // reader-data sync instead.
        flags.insert("productType", "video");
        addProduct(kTileId, flags);
        QVERIFY(writeFile(contentFolder() + "/" + kTileId + "/" + kTileId + ".mp4"));
        // "999" stands for another product's download. It must still be listed at the end, so
        // starting or cancelling this product may not overwrite the whole list.
        shelf()->updateArrBooksDownloading([](QStringList &ids) { ids << QStringLiteral("999"); });
        // Cleared after the product is set up, so that the requests counted below come from the
        // click.
        f.server.clearRequests();
        const QVariantMap before = shelf()->productRecord(kTileId);

        click();
        const bool starts = action == "metadata" || action == "package";
        if (starts) {
            // The flag and the progress entry are checked before waiting, because the shelf has to
            // show the download at once and not when the server answers.
            QCOMPARE(shelf()->productRecord(kTileId).value("isProductDownloading").toString(), QStringLiteral("true"));
            QVERIFY(shelf()->dicProductDownloadCounter().contains(kTileId));
            // The metadata answer and the package arrive over the network.
            QTRY_VERIFY_WITH_TIMEOUT(shelf()->httpSessionManager()->dataTasks().isEmpty(), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(shelf()->productRecord(kTileId).value("isProductExtracted").toString(), QStringLiteral("true"), 20000);
        }
        drain();

        const QVariantMap record = shelf()->productRecord(kTileId);
        // A detail request tells the two download routes apart: it must occur for "metadata" and
        // must be absent for "package", though both fetch the package.
        const bool metadata = f.server.requestCount(kDetailPath) > 0;
        QCOMPARE(metadata, action == "metadata");
        if (metadata)
            QCOMPARE(f.server.requests(kDetailPath).first().query.queryItemValue("productids"), kTileId);
        bool packageFetched = false;
        for (const auto &request : f.server.requests())
            packageFetched = packageFetched || request.path.startsWith(QLatin1String("/content/"));
        QCOMPARE(packageFetched, starts);
        QCOMPARE(seen().segues.size(), action == "open" ? 1 : 0);
        if (action == "cancel") {
            QCOMPARE(record.value("isDownloadCancelled").toString(), QStringLiteral("true"));
            QVERIFY(!shelf()->arrBooksDownloading().contains(kTileId));
        }
        if (action == "nothing") {
            // The whole record is compared, so a click that has nothing to do may not change a
            // single flag or add an entry.
            QCOMPARE(record, before);
            QCOMPARE(f.server.requests().size(), 0);
        }
        QCOMPARE(shelf()->arrBooksDownloading().contains("999"), true);
        QVERIFY(f.alerts->shown().isEmpty());
    }

    // A book goes through the reader-data sync; other types straight to
    // their window; a type in capitals finds no route.
    void openByType_data()
    {
        // The columns count reader-data syncs and segues. "EBOOK" expects 0 and 0, since the type
        // is matched with its letter case, yet the click still records the product as the one to
        // launch.
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("syncs");
        QTest::addColumn<int>("segues");
        QTest::newRow("ebook") << "ebook" << 1 << 0;
        QTest::newRow("ePub") << "ePub" << 1 << 0;
        QTest::newRow("EBOOK") << "EBOOK" << 0 << 0;
        QTest::newRow("video") << "video" << 0 << 1;
    }
    void openByType()
    {
        QFETCH(QString, type);
        QFETCH(int, syncs);
        QFETCH(int, segues);
        addProduct(kTileId, {{"productType", type}, {"isProductDownloading", "true"}, {"isProductDownloaded", "true"},
                         {"isProductExtracted", "true"}, {"isArchived", "false"}});
        QVERIFY(writeFile(contentFolder() + "/" + kTileId + "/" + kTileId + ".mp4"));
        click();
        drain();
        QCOMPARE(f.syncs, syncs);
        QCOMPARE(seen().segues.size(), segues);
        QCOMPARE(shelf()->LaunchBookID(), kTileId);
        QVERIFY(!LaunchFixture::archived(kTileId));
    }

    // A package the disk was too full to unpack waits without holding the
    // other products back; a click unpacks it once space is freed.
    void clickUnpacksWhatAFullDiskStopped()
    {
        addProduct(kTileId, {{"productType", "video"}, {"isProductDownloading", "true"}, {"isProductDownloaded", "true"},
                             {"isProductExtracted", "false"}, {"isArchived", "false"}});
        const QString zip = contentFolder() + u'/' + kTileId + QStringLiteral(".zip");
        QVERIFY(writeFile(zip, package(kTileId)));
        // A budget of 0 makes unpacking fail as on a full disk, and -1 lifts the limit again. The
        // limit is lifted before the first check, because a failed check returns at once and would
        // leave it in force for later tests.
        ZipArchive::setWriteBudgetForTesting(0);
        BookshelfDownloads().unZipEBook(kTileId);
        drain();
        ZipArchive::setWriteBudgetForTesting(-1);
        QCOMPARE(f.alertMessages(), QStringList{text("ID_UNPACK_NO_SPACE_MSG")});
        // The zip has to survive the failure, since the later click unpacks from it without
        // downloading again.
        QVERIFY(QFileInfo::exists(zip));

        // Product 301 is still not unpacked, yet 302 opens. That differs from the unzip case of
        // pendingWork, where another product waiting for its unzip blocks the click with an alert.
        f.putRecord("302", LaunchFixture::readyRecord("302", "video"));
        QVERIFY(writeFile(contentFolder() + "/302/302.mp4"));
        click("302");
        drain();
        QCOMPARE(seen().segues.size(), 1);

        click();
        // The click starts the unpacking and returns, so the flag is polled. Afterwards the file
        // has its content and the zip is gone.
        QTRY_COMPARE(shelf()->productRecord(kTileId).value("isProductExtracted").toString(), QStringLiteral("true"));
        drain();
        QFile unpacked(contentFolder() + u'/' + kTileId + u'/' + kTileId + QStringLiteral(".mp4"));
        QVERIFY(unpacked.open(QIODevice::ReadOnly));
        QCOMPARE(unpacked.readAll(), QByteArray("video"));
        QVERIFY(!QFileInfo::exists(zip));
        // The count is still the 1 from the failed attempt, so the successful one adds no message.
        QCOMPARE(f.alertMessages().size(), 1);
    }

    void pendingWork_data()
    {
        QTest::addColumn<QString>("pending");
        QTest::newRow("unpacking") << "unpacking";
        QTest::newRow("waiting for its unzip") << "unzip";
        QTest::newRow("theme download") << "theme";
    }
    void pendingWork()
    {
        QFETCH(QString, pending);
        // The clicked product is ready and has versions "1" and "2", which would normally bring up
        // the update question. Just the unzipping message may appear, so pending work is tested
        // before the content version.
        addProduct(kTileId, {{"productType", "video"}, {"isProductDownloading", "true"}, {"isProductDownloaded", "true"},
                         {"isProductExtracted", "true"}, {"isArchived", "false"}, {"ContentVersion", "1"}, {"NewContentVersion", "2"}});
        // The pending work belongs to something other than the clicked product: product 302 being
        // unpacked, a theme being downloaded, or 302 downloaded but not yet extracted.
        if (pending == "unpacking")
            shelf()->setArrProductsBeingPreprocessed({QStringLiteral("302")});
        else if (pending == "theme")
            shelf()->setArrReaderThemesDownloading({QStringLiteral("t9")});
        else
            f.putRecord("302", LaunchFixture::readyRecord("302", "video", {{"isProductExtracted", "false"}}));
        click();
        drain();
        QCOMPARE(f.alertMessages(), QStringList{text("ID_UNZIPPING_IN_PROGRESS")});
        QCOMPARE(seen().segues.size(), 0);
        // The click is turned away before the product is noted for launch, so nothing opens by
        // itself once the pending work ends.
        QVERIFY(shelf()->LaunchBookID().isEmpty());
    }

    void contentVersion_data()
    {
        QTest::addColumn<QVariant>("installed");
        QTest::addColumn<QVariant>("offered");
        QTest::addColumn<QVariant>("force");
        // 1000 answers with the default button (Not now or Cancel), 1001 with the alternate one
        // (Update), and -1 leaves the alert open for Esc.
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("alert");   // "", "optional" or "force"
        QTest::addColumn<QString>("result");  // "open", "update" or "nothing"
        // Equal versions open without a question even when the force flag is set; the flag matters
        // once the versions differ.
        QTest::newRow("same") << QVariant("1.0") << QVariant("1.0") << QVariant("true") << 1000 << "" << "open";
        // Versions are compared as text, not as numbers: "1.0" and "1.00" count as different and
        // raise the question.
        QTest::newRow("trailing zero, not now") << QVariant("1.0") << QVariant("1.00") << QVariant("false") << 1000 << "optional" << "open";
        QTest::newRow("optional, update") << QVariant("1") << QVariant("2") << QVariant() << 1001 << "optional" << "update";
        // "YES", "1" and "true" force the update, while "false" or a missing flag leaves it
        // optional.
        QTest::newRow("forced, cancel") << QVariant("1") << QVariant("2") << QVariant("YES") << 1000 << "force" << "nothing";
        QTest::newRow("forced, update") << QVariant("1") << QVariant("2") << QVariant("1") << 1001 << "force" << "update";
        // Esc (-1) answers the forced question's Cancel; the optional question ignores it.
        QTest::newRow("optional, Esc") << QVariant("1") << QVariant("2") << QVariant("false") << -1 << "optional" << "nothing";
        QTest::newRow("forced, Esc") << QVariant("1") << QVariant("2") << QVariant("true") << -1 << "force" << "nothing";
        // An empty, missing, "null" or "(null)" version, as these four rows have on one side,
        // means there is nothing to compare, so the product opens despite the force flag.
        QTest::newRow("offered \"null\"") << QVariant("1") << QVariant("null") << QVariant("true") << 1000 << "" << "open";
        QTest::newRow("installed \"(null)\"") << QVariant("(null)") << QVariant("2") << QVariant("true") << 1000 << "" << "open";
        QTest::newRow("offered empty") << QVariant("1") << QVariant("") << QVariant("true") << 1000 << "" << "open";
        QTest::newRow("installed missing") << QVariant() << QVariant("2") << QVariant("true") << 1000 << "" << "open";
    }
    void contentVersion()
    {
        QFETCH(QVariant, installed);
        QFETCH(QVariant, offered);
        QFETCH(QVariant, force);
        QFETCH(int, answer);
        QFETCH(QString, alert);
        QFETCH(QString, result);
        // Without an automatic answer the alert stays pending, which the Esc cases need in order
        // to press the key themselves.
        f.alerts->setAutoAnswer(answer > 0 ? std::optional<int>(answer) : std::nullopt);
        addProduct(kTileId, {{"productType", "video"}, {"isProductDownloading", "true"}, {"isProductDownloaded", "true"},
                         {"isProductExtracted", "true"}, {"isArchived", "false"}, {"ContentVersion", installed},
                         {"NewContentVersion", offered}, {"ForceUpdate", force}});
        QVERIFY(writeFile(contentFolder() + "/" + kTileId + "/" + kTileId + ".mp4"));
        click();
        drain();
        if (answer < 0) {
            QTRY_COMPARE(f.alerts->pendingCount(), 1);
            // pressEscape reports whether the alert took the key. The forced question takes it as
            // Cancel, so the pending count falls from 1 to 0; the optional one stays at 1.
            QCOMPARE(f.alerts->pressEscape(), alert == "force");
            drain();
            QCOMPARE(f.alerts->pendingCount(), alert == "force" ? 0 : 1);
        }

        if (alert.isEmpty()) {
            QVERIFY(f.alerts->shown().isEmpty());
        } else {
            QCOMPARE(f.alerts->count(), 1);
            const AlertRequest shown = f.alerts->shown().first().alert;
            const bool forced = alert == "force";
            QCOMPARE(shown.message, text(forced ? "ID_FORCE_CONTENT_UPDATE_MSG" : "ID_OPTIONAL_CONTENT_UPDATE_MSG"));
            QCOMPARE(shown.defaultButton, text(forced ? "ID_ALERT_BUTTON_TITLE_CANCEL" : "ID_CONTENT_NOT_NOW_TITLE"));
            QCOMPARE(shown.alternateButton, text("ID_CONTENT_UPDATE_TITLE"));
        }
        QCOMPARE(seen().segues.size(), result == "open" ? 1 : 0);
        const QString archivedFlag = shelf()->productRecord(kTileId).value("isArchived").toString();
        // Accepting the update shows as the archived flag turning "true". The comparison works
        // both ways, so opening or cancelling must leave the product unarchived.
        QCOMPARE(archivedFlag == "true", result == "update");
        if (result == "nothing")
            QCOMPARE(shelf()->LaunchBookID(), kTileId); // preserved while the alert was open
    }

    // The second click on a product whose metadata request still runs
    // cancels the request and the download.
    void secondClickCancelsMetadataRequest()
    {
        // The tenant holds its answer back, so the metadata request is sure to be still running at
        // the second click.
        f.tenant->setFault(fake::Tenant::Service::ProductDetail, Fault::silent(5000));
        addProduct(kTileId, {{"isProductDownloading", "false"}, {"isProductDownloaded", "false"}});
        click();
        // Waiting until the server has the request makes the second click cancel one that was
        // really sent, not one still waiting to go out.
        QVERIFY(f.server.waitForRequests(kDetailPath, 1, 10000));
        QCOMPARE(shelf()->httpSessionManager()->dataTasks().size(), 1);
        // The capture starts after the first click, so the one cancel message counted comes from
        // the second.
        LogCapture log;
        click();
        QCOMPARE(log.count("<<<operation canceled>>>>"), 1);
        // Checked before the drain: the request must already be gone when the click returns.
        QVERIFY(shelf()->httpSessionManager()->dataTasks().isEmpty());
        drain();
        const QVariantMap record = shelf()->productRecord(kTileId);
        QCOMPARE(record.value("isProductDownloading").toString(), QStringLiteral("false"));
        QCOMPARE(record.value("isDownloadCancelled").toString(), QStringLiteral("true"));
        // The package download follows the metadata answer, so cancelling the request must also
        // leave no operation in the queue.
        QVERIFY(!downloadQueued(kTileId));
        QVERIFY(f.alerts->shown().isEmpty());
    }

    void unknownProductDoesNothing()
    {
        click(QStringLiteral("404"));
        drain();
        // A click on an unknown id must not create a record as a side effect, nor ask the server
        // about it.
        QVERIFY(shelf()->productRecord("404").isEmpty());
        QCOMPARE(f.server.requests().size(), 0);
        QVERIFY(f.alerts->shown().isEmpty());
    }
};

TAVRIX_TEST(ClickTest)

#include "ClickTest.moc"
