// Unpacking a downloaded package: which products get the stage messages,
// hostile and damaged packages, the swap over older content, what follows a
// book's unpacking (its reader theme, the screens), and whether
// preprocessing may go on.
#include "DownloadsFixture.h"
#include "LogCapture.h"
#include "TestMain.h"

#include "downloads/PendingUnzips.h"
#include "launch/BookshelfLaunch.h"
#include "library/ProductSelection.h"
#include "util/InUseLock.h"
#include "zip/ZipArchive.h"

#include <sqlite3.h>

#include <QScopeGuard>

#include <future>

using namespace downloadtest;

namespace {

// Works on the database file directly, so the cases that need no installed theme start from an
// empty table. QCOMPARE returns only from this helper when it fails, not from init, which goes on
// to its next line.
void removeThemeRows()
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(DatabaseConnect::connectToDatabase().toUtf8().constData(), &db), SQLITE_OK);
    const int rc = sqlite3_exec(db, "DELETE FROM ReaderTheme", nullptr, nullptr, nullptr);
    // Closed before the result is checked, because a failing QCOMPARE returns at once and would
    // leave the connection open.
    sqlite3_close(db);
    QCOMPARE(rc, SQLITE_OK);
}

// Puts a product on the shelf as downloaded but not yet unpacked. The archived and downloading
// flags start at "true", so a case that later reads "false" knows the unpacking changed them.
// Callers pass in `values` just the fields their case needs to differ.
void storeRecord(const QString &id, const QVariantMap &values)
{
    QVariantMap record{{"productId", id}, {"productType", "ebook"}, {"title", "Book " + id}, {"folder", ""},
                       {"productProgess", "1.0"}, {"totalSize", "1000"}, {"isProductDownloaded", "true"},
                       {"isProductExtracted", "false"}, {"isArchived", "true"}, {"isProductDownloading", "true"},
                       {"readerThemeId", ""}, {"ContentVersion", "2"}};
    putShelfRecord(id, record, values);
}

// A product without an entry gives an empty map, so reading its "message" gives an empty string,
// the same as a cleared message. Compare the whole map, or ask the dictionary with contains, where
// the two must be told apart.
QVariantMap messageOf(const QString &id)
{
    return shelf()->dicPreprocessingMessage().value(id).toMap();
}

// Holds a queue at a task until opened (at the latest when it goes).
class UnpackQueueGate
{
public:
    // Queues a task that first reports it has started and then blocks, so whatever is queued
    // behind it waits. The task holds its own shares of the promise and the future and never
    // touches the gate's members, so it may still be finishing when the gate is gone.
    explicit UnpackQueueGate(DispatchQueue &queue)
    {
        auto reached = std::make_shared<std::promise<void>>();
        m_reached = reached->get_future();
        // A shared_future can be copied into the task, whereas a plain future can only be moved.
        std::shared_future<void> released = m_release.get_future().share();
        queue.async([reached, released] {
            reached->set_value();
            released.wait();
        });
    }
    ~UnpackQueueGate() { open(); }
    // Returns once everything queued ahead of the gate has been started and the gate's own task is
    // running. It blocks the calling thread without running its event loop, so do not wait here
    // for work that this thread has yet to do.
    void waitUntilReached() { m_reached.wait(); }
    void open()
    {
        // A promise throws when it is set twice. The flag lets a case open the gate itself and the
        // destructor call open again.
        if (!m_open)
            m_release.set_value();
        m_open = true;
    }

private:
    std::promise<void> m_release;
    std::future<void> m_reached;
    bool m_open = false;
};

} // namespace

// The cases share one pattern: store a shelf record, write a package where packagePath expects it,
// start the unpacking, drain the queues, then check the record, the files on disk, the alerts and
// what the fake screens were told. The fixture, the shelf and the store live through all cases, so
// init has to put back what a case may leave behind.
class UnpackTest : public QObject
{
    Q_OBJECT

    DownloadsFixture f;
    // Theme ids handed to the starter that initTestCase installs, in order. It takes the place of
    // a real theme download, so a case can tell whether one was asked for.
    QStringList m_themesStarted;

    // The product is archived back to not downloaded, with the alert.
    void verifyCorruptedPath(const QString &id)
    {
        // The archive runs a second after the alert.
        QTRY_COMPARE_WITH_TIMEOUT(shelf()->productRecord(id).value("productProgess").toString(), QStringLiteral("-1"), 10000);
        // The progress value alone does not show that the archive has ended. The id must also have
        // left the list, and the work still queued must be done, before the exact checks below.
        QTRY_VERIFY(shelf()->arrArchiveEBooks().isEmpty());
        drain();
        QCOMPARE(f.alerts->count(), 1);
        QCOMPARE(f.alerts->last().message, CustomLocalizedString("ID_CONTENT_NOT_FOUND_MSG_LEARNER"));
        const QVariantMap record = shelf()->productRecord(id);
        QCOMPARE(record.value("productProgess").toString(), QStringLiteral("-1"));
        // The text "null" is meant here, not a null value, which would read as an empty string.
        QCOMPARE(record.value("totalSize").toString(), QStringLiteral("null"));
        QCOMPARE(record.value("isProductDownloaded").toString(), QStringLiteral("false"));
        QCOMPARE(record.value("isProductExtracted").toString(), QStringLiteral("false"));
        QCOMPARE(record.value("isArchived").toString(), QStringLiteral("true"));
        QVERIFY(!QFileInfo::exists(BookshelfDownloads::packagePath(id)));
        QVERIFY(!QFileInfo::exists(contentFolder() + u'/' + id));
        // Stricter than an empty message: the entry itself must be gone. A successful unpacking
        // instead leaves an entry with an empty message.
        QVERIFY(!shelf()->dicPreprocessingMessage().contains(id));
        QVERIFY(shelf()->arrArchiveEBooks().isEmpty());
        // No staging folder is left beside the target.
        QCOMPARE(filesUnder(contentFolder()), QStringList());
    }

private slots:
    void initTestCase()
    {
        f.startSignedIn();
        BookshelfDownloads::setReaderThemeDownloadStarter([this](const QString &themeID) { m_themesStarted << themeID; });
    }
    void init()
    {
        f.reset();
        m_themesStarted.clear();
        // Theme "7" is used by several cases, and a row left by one would count as an installed
        // theme in the next.
        removeThemeRows();
        // With both ids at 0, a secondary id seen after an unpacking can only have been stamped by
        // that unpacking.
        shelf()->setPrimaryPreProcessingSessionID(0);
        shelf()->setSecondryPreProcessingSessionID(0);
    }

    // An engine book is an "ebook" whose render metadata is "orilla", both compared without regard
    // to case. If either differs or is absent, the product unpacks without stage messages.
    void engineBooksGetTheStageMessages_data()
    {
        QTest::addColumn<QVariant>("productType");
        // Held as QVariant so that one row can pass an invalid value, which is not the same as an
        // empty string.
        QTest::addColumn<QVariant>("renderMetadata");
        QTest::addColumn<bool>("engineBook");
        QTest::newRow("ebook, orilla") << QVariant("ebook") << QVariant("orilla") << true;
        QTest::newRow("capitals") << QVariant("EBook") << QVariant("ORILLA") << true;
        QTest::newRow("another reader") << QVariant("ebook") << QVariant("nuvel") << false;
        QTest::newRow("no render metadata") << QVariant("ebook") << QVariant() << false;
        QTest::newRow("not a book") << QVariant("pdf") << QVariant("orilla") << false;
    }
    void engineBooksGetTheStageMessages()
    {
        QFETCH(QVariant, productType);
        QFETCH(QVariant, renderMetadata);
        QFETCH(bool, engineBook);
        storeRecord("1", {{"productType", productType}, {"renderMetadata", renderMetadata}});
        QVERIFY(writeFile(BookshelfDownloads::packagePath("1"), bookPackage("1", {{"a.txt", "A"}})));
        // An engine book's unpacking copies this primary id to the secondary one, so 77 is
        // expected there afterwards. For other products the secondary id stays at the 0 set by
        // init.
        shelf()->setPrimaryPreProcessingSessionID(77);
        FakeLibrary library;
        setStack({&library});

        BookshelfDownloads().unZipEBook("1");
        drain();

        QCOMPARE(readFile(contentFolder() + "/1/a.txt"), QByteArray("A"));
        QVERIFY(!QFileInfo::exists(BookshelfDownloads::packagePath("1")));
        QCOMPARE(shelf()->productRecord("1").value("isProductExtracted").toString(), QStringLiteral("true"));
        QCOMPARE(shelf()->productRecord("1").value("isArchived").toString(), QStringLiteral("false"));
        // Stage 1 and 2 and the cleared message, or only the cleared message.
        QCOMPARE(library.calls.messages.size(), engineBook ? 3 : 1);
        // Every product ends with a blanked entry, whether or not it showed a stage message
        // before.
        QCOMPARE(messageOf("1"), (QVariantMap{{"message", ""}, {"shouldAnimate", "0"}}));
        QCOMPARE(shelf()->secondryPreProcessingSessionID(), engineBook ? quint64(77) : quint64(0));
        QVERIFY(library.calls.gridReloads >= 1);
        QCOMPARE(f.alerts->count(), 0);
    }

    void stageMessagesComeBeforeTheUnpacking()
    {
        storeRecord("2", {{"renderMetadata", "orilla"}});
        QVERIFY(writeFile(BookshelfDownloads::packagePath("2"), bookPackage("2", {{"a.txt", "A"}})));
        // The unpack queue is busy: stage 1 shows at once, stage 2 when the job runs.
        std::promise<void> release;
        // If a check below fails and returns early, destroying the promise also makes the future
        // ready, so the queue does not stay blocked for later cases.
        auto released = release.get_future().share();
        store()->autoUnzipQueue().async([released] { released.wait(); });

        BookshelfDownloads().unZipEBook("2");
        QTRY_COMPARE(messageOf("2").value("message").toString(), CustomLocalizedString("ID_PREPROCESSING_MESSAGE_STAGE1"));
        QCOMPARE(messageOf("2").value("shouldAnimate").toString(), QStringLiteral("1"));
        // Stage 1 is already visible while the job is held, and nothing has been written under the
        // product's folder yet.
        QVERIFY(!QFileInfo::exists(contentFolder() + "/2"));
        release.set_value();
        drain();
        QVERIFY(QFileInfo::exists(contentFolder() + "/2/a.txt"));
    }

    // Most rows put a harmless entry first, so an unpacking that refused only on reaching the bad
    // entry, without cleaning up, would leave a.txt behind and be noticed.
    void hostilePackagesWriteNothing_data()
    {
        QTest::addColumn<QList<testzip::Entry>>("entries");
        // Seen from the unpacking folder, the second name goes down into 3 and then up twice,
        // which ends one level above that folder.
        QTest::newRow("parent segment") << QList<testzip::Entry>{{"3/a.txt", "A"}, {"3/../../escaped.txt", "X"}};
        QTest::newRow("absolute") << QList<testzip::Entry>{{"3/a.txt", "A"}, {"/tmp/escaped.txt", "X"}};
        // The first entry is a link to /etc, and the second would be written through it. Its name
        // alone has no parent segment and is not absolute.
        QTest::newRow("link") << QList<testzip::Entry>{{"3/link", "/etc", true}, {"3/link/escaped.txt", "X"}};
        // These names do not start with "3/", so they would land next to the product's folder
        // instead of in it.
        QTest::newRow("spills beside its folder") << QList<testzip::Entry>{{"a.txt", "A"}, {"OPS/escaped.txt", "X"}};
        // Packages that must not unpack, though nothing in them names a path outside.
        QTest::newRow("encrypted") << QList<testzip::Entry>{{"3/a.txt", "A"}, testzip::Entry{.name = "3/b.txt", .data = "B", .encrypted = true}};
        QTest::newRow("entries share data") << QList<testzip::Entry>{{"3/a.txt", "A"}, testzip::Entry{.name = "3/b.txt", .sameDataAs = 0}};
        // One byte of data declared as 3,000,000,000, which is more than a signed 32-bit number
        // holds (2,147,483,647) but fits an unsigned one. It must end as a damaged package, with
        // the archive, and not as a lack of space, which would keep the package.
        QTest::newRow("declares gigabytes") << QList<testzip::Entry>{testzip::Entry{.name = "3/a.txt", .data = "A", .declaredSize = 3'000'000'000}};
    }
    void hostilePackagesWriteNothing()
    {
        QFETCH(QList<testzip::Entry>, entries);
        storeRecord("3", {});
        QVERIFY(writeFile(BookshelfDownloads::packagePath("3"), zipPackage(entries)));
        const QString dataFolder = store()->dataDownloadPath();
        // Taken after the package is written, so the list contains content/en/3.zip.
        const QStringList before = filesUnder(dataFolder);

        BookshelfDownloads().unZipEBook("3");
        drain();

        verifyCorruptedPath("3");
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/escaped.txt")));
        QStringList after = filesUnder(dataFolder);
        QStringList expected = before;
        // The archive removes the package, so it is the one content file expected to disappear
        // between the two listings.
        expected.removeAll(QStringLiteral("content/en/3.zip"));
        // Only the product database and settings may change beside the content.
        QCOMPARE(after.filter(QStringLiteral("escaped")), QStringList());
        QCOMPARE(after.filter(QStringLiteral("content/")), expected.filter(QStringLiteral("content/")));
    }

    void damagedPackageLeavesNoHalfContent()
    {
        storeRecord("4", {{"renderMetadata", "orilla"}});
        const QString package = BookshelfDownloads::packagePath("4");
        QList<testzip::Entry> entries{{"4/first.txt", "complete"}, {"4/big.bin", noise(400000, 9), false, true},
                                      {"4/last.txt", "never reached"}};
        QVERIFY(writeFile(package, zipPackage(entries)));
        // Offset 200000 falls inside big.bin: first.txt takes little room before it, and 400000
        // bytes of noise hardly shrink. So first.txt can be unpacked whole before the damage is
        // met, and it must still not remain.
        QVERIFY(testzip::corrupt(package, 200000));
        // An earlier unpacked copy goes with the archive, not half replaced.
        QVERIFY(writeFile(contentFolder() + "/4/old.txt", "old"));
        FakeLibrary library;
        setStack({&library});

        BookshelfDownloads().unZipEBook("4");
        drain();

        verifyCorruptedPath("4");
        // The screen has to hear of the change as well, or a stage message could stay visible
        // after its entry is gone.
        QVERIFY(library.calls.messages.contains("4"));
    }

    // A disk that fills while unpacking, too little space for what the
    // package declares, or an unpacking folder that something else removes
    // each time it is made: the package stays, the product waits downloaded
    // but not unpacked without holding the others back, the user reads why,
    // and asking again once the cause is gone unpacks it.
    void stoppedUnpackingKeepsThePackage_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("engineBook");
        QTest::addColumn<bool>("picked"); // asked again by picking the product, else by the resumption
        QTest::newRow("disk fills mid-file") << "write" << false << false;
        QTest::newRow("disk fills mid-file, engine book") << "write" << true << false;
        QTest::newRow("declared content exceeds the free space") << "declared" << false << false;
        QTest::newRow("disk fills mid-file, product picked") << "write" << false << true;
        QTest::newRow("disk fills mid-file, engine book picked") << "write" << true << true;
        QTest::newRow("unpacking folder removed as made") << "folder lost" << false << false;
        QTest::newRow("unpacking folder removed as made, engine book picked") << "folder lost" << true << true;
    }
    void stoppedUnpackingKeepsThePackage()
    {
        QFETCH(QString, fault);
        QFETCH(bool, engineBook);
        QFETCH(bool, picked);
        // Unlike storeRecord's default, the product starts as not archived, so the same check
        // after the stop shows that a stopped unpacking does not archive it.
        storeRecord("6", {{"renderMetadata", engineBook ? "orilla" : "nuvel"}, {"isArchived", "false"},
                          {"isProductDownloading", "true"}});
        const QString package = BookshelfDownloads::packagePath("6");
        // The sizes fit the faults. first.txt needs 8 bytes and big.bin 300000, so a write budget
        // of 100000 runs out in the middle of big.bin, and a free space of 1000 is too little for
        // what the package declares.
        const QByteArray packageBytes = bookPackage("6", {{"first.txt", "complete"}, {"big.bin", noise(300000, 4)}});
        QVERIFY(writeFile(package, packageBytes));
        FakeLibrary library;
        setStack({&library});
        struct Lift
        {
            DownloadsFixture &f;
            void operator()() const
            {
                // The three settings are static or belong to the shared fixture, so they outlast
                // this case. Each is set to a fixed value, which is why lifting twice, once below
                // and once by the guard, does no harm.
                ZipArchive::setWriteBudgetForTesting(-1);
                f.device.setFreeSpace(qint64(1) << 30);
                InUseLock::setMadeObserverForTesting(nullptr);
            }
        } lift{f};
        // Runs on an early return too. Without it, a failed check would leave the fault in force
        // for the rows and cases that follow.
        const auto lifted = qScopeGuard(lift);
        if (fault == QLatin1String("write"))
            ZipArchive::setWriteBudgetForTesting(100000);
        else if (fault == QLatin1String("declared"))
            f.device.setFreeSpace(1000);
        else
            InUseLock::setMadeObserverForTesting([](const QString &path) {
                // The observer is given each path as it is made. Only the unpacking folders are
                // removed, and every time, so making the folder a second time does not help.
                if (path.contains(".unpacking-"))
                    QDir(path).removeRecursively();
            });

        BookshelfDownloads().unZipEBook("6");
        drain();

        QCOMPARE(f.alerts->count(), 1);
        // The lost-folder text names the product: its "%@" becomes the title storeRecord gave,
        // "Book 6". The no-space text is compared as it is.
        QCOMPARE(f.alerts->last().message, fault == QLatin1String("folder lost")
                     ? CustomLocalizedString("ID_UNPACK_FOLDER_LOST_MSG").replace("%@", "Book 6")
                     : CustomLocalizedString("ID_UNPACK_NO_SPACE_MSG"));
        // A damaged package would be waiting here for its archive, and that archive would delete
        // the package.
        QVERIFY(shelf()->arrArchiveEBooks().isEmpty());
        QCOMPARE(readFile(package), packageBytes);
        // Only the package: no staging folder, no half content.
        QCOMPARE(filesUnder(contentFolder()), QStringList{"6.zip"});
        QVariantMap record = shelf()->productRecord("6");
        QCOMPARE(record.value("isProductDownloaded").toString(), QStringLiteral("true"));
        QCOMPARE(record.value("isProductExtracted").toString(), QStringLiteral("false"));
        QCOMPARE(record.value("isArchived").toString(), QStringLiteral("false"));
        QCOMPARE(record.value("productProgess").toString(), QStringLiteral("1.0"));
        QVERIFY(!BookshelfDownloads::isBeingUnpacked("6"));
        // The record still says downloaded and not unpacked, which would normally count as
        // pending. The stopped mark is what takes the product out of that count, so it does not
        // hold up the others.
        QVERIFY(BookshelfDownloads::isUnpackStopped("6"));
        QVERIFY(!PendingUnzips::isUnzippingRequiredForProducts({"6"}));
        // An engine book had a stage message up when it stopped, and it must not stay there.
        if (engineBook)
            QCOMPARE(messageOf("6").value("message").toString(), QString());

        lift();
        // Both ways have to get past the stopped mark. The resumption is expected to unpack
        // product 6 although isUnzippingRequiredForProducts has just answered no for it.
        if (picked) {
            BookshelfLaunch::install();
            ProductSelection::manageSelection(&library, "6");
        } else {
            PendingUnzips::startUnzippingProcess({"6"});
        }
        QTRY_COMPARE(shelf()->productRecord("6").value("isProductExtracted").toString(), QStringLiteral("true"));
        drain();
        record = shelf()->productRecord("6");
        QCOMPARE(record.value("isArchived").toString(), QStringLiteral("false"));
        QCOMPARE(filesUnder(contentFolder()), QStringList({"6/big.bin", "6/first.txt"}));
        QVERIFY(!BookshelfDownloads::isUnpackStopped("6"));
        // Still the one alert from the stop: the second, successful attempt adds none.
        QCOMPARE(f.alerts->count(), 1);
    }

    void secondUnpackReplacesTheFirst()
    {
        storeRecord("5", {});
        QVERIFY(writeFile(contentFolder() + "/5/old.txt", "old"));
        QVERIFY(writeFile(contentFolder() + "/5/same.txt", "before"));
        QVERIFY(writeFile(BookshelfDownloads::packagePath("5"), bookPackage("5", {{"same.txt", "after"}, {"new.txt", "new"}})));
        BookshelfDownloads().unZipEBook("5");
        drain();
        // old.txt is missing because the new folder takes the place of the old one. Were the two
        // merged, three files would be listed here.
        QCOMPARE(filesUnder(contentFolder() + "/5"), QStringList({"new.txt", "same.txt"}));
        QCOMPARE(readFile(contentFolder() + "/5/same.txt"), QByteArray("after"));
        QCOMPARE(f.alerts->count(), 0);
    }

    // Recordings an older version kept in the product's folder (and could
    // not move out at start): a new unpack keeps them (merged with a "UserData" the package brings,
    // the kept files winning), and so does the archive after a damaged one.
    void recordingsInTheProductFolderStay()
    {
        storeRecord("8", {});
        QVERIFY(writeFile(contentFolder() + "/8/old.txt", "old"));
        QVERIFY(writeFile(contentFolder() + "/8/UserData/8/rec.wav", "mine"));
        QVERIFY(writeFile(BookshelfDownloads::packagePath("8"),
                          bookPackage("8", {{"page.txt", "new"}, {"UserData/8/rec.wav", "package"}, {"UserData/x.txt", "x"}})));
        BookshelfDownloads().unZipEBook("8");
        drain();
        // old.txt goes with the replaced content, x.txt comes from the package, and rec.wav exists
        // on both sides, where the kept "mine" wins over "package". Capitals sort first, so
        // UserData precedes page.txt.
        QCOMPARE(filesUnder(contentFolder() + "/8"), QStringList({"UserData/8/rec.wav", "UserData/x.txt", "page.txt"}));
        QCOMPARE(readFile(contentFolder() + "/8/UserData/8/rec.wav"), QByteArray("mine"));
        QCOMPARE(filesUnder(contentFolder()), QStringList({"8/UserData/8/rec.wav", "8/UserData/x.txt", "8/page.txt"}));

        // The first unpacking marked the product as unpacked, so the record is set back to
        // downloaded and waiting.
        storeRecord("8", {});
        QVERIFY(writeFile(BookshelfDownloads::packagePath("8"), "not a package"));
        BookshelfDownloads().unZipEBook("8");
        drain();
        // verifyCorruptedPath cannot be used here, since it demands an empty content folder and
        // the recordings have to stay.
        QTRY_COMPARE_WITH_TIMEOUT(shelf()->productRecord("8").value("productProgess").toString(), QStringLiteral("-1"), 10000);
        drain();
        // The archive removes page.txt but spares the whole UserData folder, including x.txt,
        // which came with the package.
        QCOMPARE(filesUnder(contentFolder()), QStringList({"8/UserData/8/rec.wav", "8/UserData/x.txt"}));
    }

    // A finished download and the resumption of pending unzips (after a
    // sign-in or a resync) may both reach the same package; whichever comes
    // second leaves it to the first, so it is unpacked once and kept.
    void finishedDownloadAndResumedUnzipUnpackOnce_data()
    {
        QTest::addColumn<QString>("order");
        QTest::newRow("resumption, then the download's unpack") << "resume";
        QTest::newRow("resumption ended, then the download's unpack") << "resumeEnded";
        QTest::newRow("the download's unpack, then resumption") << "download";
    }
    void finishedDownloadAndResumedUnzipUnpackOnce()
    {
        QFETCH(QString, order);
        // Not downloaded yet: the end of the download has to write that itself, through the
        // database queue, which the gates below use to delay it.
        storeRecord("12", {{"renderMetadata", "orilla"}, {"isProductDownloaded", "false"}, {"isArchived", "false"}});
        QVERIFY(writeFile(BookshelfDownloads::packagePath("12"), bookPackage("12", {{"a.txt", "A"}})));
        FakeLibrary library;
        setStack({&library});
        LogCapture log;
        const QString resumed = QStringLiteral("Zip file Path ::: strUnzippedPath =") + BookshelfDownloads::packagePath("12");

        if (order == QLatin1String("resume")) {
            // The download's row write waits, so its unpack comes after the
            // resumed one, which waits in the unpack queue.
            UnpackQueueGate rowWrite(store()->databaseQueue());
            BookshelfDownloads().finishedDownloadZipFile("12");
            PendingUnzips::startUnzippingProcess({"12"});
            // Queued behind the resumption's first step, so once this gate is reached that step
            // has run. The resumed unpacking starts from the main queue while the log is awaited,
            // and its job then lines up behind the gate. Opening the row write now brings the
            // download's unpack in while the resumed one is pending.
            UnpackQueueGate unpacking(store()->autoUnzipQueue());
            unpacking.waitUntilReached();
            QTRY_COMPARE(log.count(resumed), 1);
            rowWrite.open();
            QTRY_COMPARE(library.calls.finished, QStringList{"12"});
            unpacking.open();
        } else if (order == QLatin1String("resumeEnded")) {
            // Only the database queue is held here, so the resumed unpacking runs to its end and
            // deletes the package before the download's row is written.
            UnpackQueueGate rowWrite(store()->databaseQueue());
            BookshelfDownloads().finishedDownloadZipFile("12");
            PendingUnzips::startUnzippingProcess({"12"});
            QTRY_COMPARE(shelf()->productRecord("12").value("isProductExtracted").toString(), QStringLiteral("true"));
            QVERIFY(!QFileInfo::exists(BookshelfDownloads::packagePath("12")));
            // The download's unpack now finds no package. That must not be taken for damaged
            // content, nor may the late row write undo the unpacked flag.
            rowWrite.open();
            QTRY_COMPARE(library.calls.finished, QStringList{"12"});
        } else {
            // The resumption's step is queued before the download's unpack,
            // and runs while that unpack waits.
            UnpackQueueGate beforeResumption(store()->autoUnzipQueue());
            PendingUnzips::startUnzippingProcess({"12"});
            // The unpack queue now holds the first gate, the resumption's step, this second gate
            // and then the download's job. Opening the first gate lets just the resumption's step
            // through.
            UnpackQueueGate unpacking(store()->autoUnzipQueue());
            BookshelfDownloads().finishedDownloadZipFile("12");
            // The finished download is reported while its unpacking is still held back, so this
            // wait does not need the gate to open.
            QTRY_COMPARE(library.calls.finished, QStringList{"12"});
            beforeResumption.open();
            unpacking.waitUntilReached();
            // The resumption's step is on the main queue now; this runs after it.
            auto resumptionRan = std::make_shared<bool>(false);
            // The flag is shared with the task because the wait below may give up and leave this
            // function before the task has run.
            DispatchQueue::main().async([resumptionRan] { *resumptionRan = true; });
            QTRY_VERIFY(*resumptionRan);
            unpacking.open();
        }
        drain();

        // No corrupted-content alert, and no archive waiting behind one.
        QCOMPARE(f.alerts->count(), 0);
        QVERIFY(shelf()->arrArchiveEBooks().isEmpty());
        const QVariantMap record = shelf()->productRecord("12");
        QCOMPARE(record.value("isProductDownloaded").toString(), QStringLiteral("true"));
        QCOMPARE(record.value("isProductExtracted").toString(), QStringLiteral("true"));
        QCOMPARE(record.value("isArchived").toString(), QStringLiteral("false"));
        QCOMPARE(filesUnder(contentFolder()), QStringList{"12/a.txt"});
        // Stage 1, stage 2 and the cleared message of a single unpack.
        QCOMPARE(library.calls.messages.size(), 3);
        QVERIFY(!PendingUnzips::isUnzippingRequiredForProducts({"12"}));
    }

    // Joined to the content folder, "../6" would name a folder beside it. The id is refused with
    // one alert, and the content folder itself must still be there.
    void unsafeProductIdIsNeverUnpacked()
    {
        storeRecord("../6", {});
        BookshelfDownloads().unZipEBook("../6");
        drain();
        QCOMPARE(f.alerts->count(), 1);
        QVERIFY(!QFileInfo::exists(contentFolder() + "/../6"));
        QVERIFY(QFileInfo(contentFolder()).isDir());
    }

    // A theme download starts when the type is exactly "ebook", the theme id is not empty, no row
    // for the theme exists and it is not already downloading. Each of the later rows breaks one of
    // these.
    void readerThemeAfterUnpacking_data()
    {
        QTest::addColumn<QString>("productType");
        QTest::addColumn<QString>("themeID");
        QTest::addColumn<QString>("installedVersion"); // none: no row
        QTest::addColumn<bool>("alreadyDownloading");
        QTest::addColumn<bool>("starts");
        QTest::newRow("no installed theme") << "ebook" << "7" << QString() << false << true;
        // The record asks for version 9 and version 1 is installed. The row's existence decides,
        // not its version.
        QTest::newRow("installed, any version") << "ebook" << "7" << "1" << false << false;
        // Case matters here, unlike in the choice of the stage messages, where "EBook" counts as a
        // book.
        QTest::newRow("capital letter in the type") << "EBook" << "7" << QString() << false << false;
        QTest::newRow("already downloading") << "ebook" << "7" << QString() << true << false;
        QTest::newRow("no theme id") << "ebook" << QString() << QString() << false << false;
    }
    void readerThemeAfterUnpacking()
    {
        QFETCH(QString, productType);
        QFETCH(QString, themeID);
        QFETCH(QString, installedVersion);
        QFETCH(bool, alreadyDownloading);
        QFETCH(bool, starts);
        storeRecord("8", {{"productType", productType}, {"readerThemeId", themeID}, {"readerThemeVersion", "9"}});
        execThemeRow(themeID, installedVersion);
        if (alreadyDownloading)
            shelf()->setArrReaderThemesDownloading({themeID});
        FakeProductDetail detail;
        detail.shown = "8";
        setStack({&detail});

        // Calls the step after the unpacking directly, so no package is needed. The detail screen
        // shows this same product, which is why it can be told that the product is ready.
        BookshelfDownloads().setProductsDataAfterUnzipped("8");
        drain();

        QCOMPARE(m_themesStarted, starts ? QStringList{themeID} : QStringList{});
        // Ready at once, unless its theme is still to come.
        QCOMPARE(detail.readyAfterUnpack, starts ? 0 : 1);
        QCOMPARE(detail.messageRedraws >= 1, true);
        // In the row that listed the theme as downloading, its id is expected to be gone from the
        // list by now. An empty id is let through, as there is no theme to look for.
        QVERIFY(!shelf()->arrReaderThemesDownloading().contains(themeID) || themeID.isEmpty());
        QCOMPARE(shelf()->productRecord("8").value("isProductExtracted").toString(), QStringLiteral("true"));
        QCOMPARE(messageOf("8").value("message").toString(), QString());
    }

    void detailOfAnotherProductOnlyRedrawsItsMessages()
    {
        storeRecord("9", {{"readerThemeId", "7"}});
        execThemeRow("7", "1");
        FakeProductDetail detail;
        detail.shown = "other";
        setStack({&detail});
        BookshelfDownloads().setProductsDataAfterUnzipped("9");
        drain();
        // Product 9 is ready and its theme installed, but the screen shows another product and
        // must not be told so.
        QCOMPARE(detail.readyAfterUnpack, 0);
        QCOMPARE(detail.messageRedraws, 1);
    }

    void afterUnzippingWithoutRecordOnlyClearsTheMessage()
    {
        BookshelfDownloads().setProductsDataAfterUnzipped("10");
        drain();
        // The missing record must not be created along the way, although the message entry is
        // still written.
        QVERIFY(shelf()->bookShelfProductsData().isEmpty());
        QCOMPARE(messageOf("10"), (QVariantMap{{"message", ""}, {"shouldAnimate", "0"}}));
    }

    // Preprocessing goes on for a signed-in user when the secondary id equals the primary or is 0.
    // So 5 with 5 and 5 with 0 continue, while 6 with 5 belongs to an earlier session and stops.
    void shouldContinuePreprocessing_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<quint64>("primary");
        QTest::addColumn<quint64>("secondary");
        QTest::addColumn<bool>("goesOn");
        QTest::newRow("same session") << true << quint64(5) << quint64(5) << true;
        QTest::newRow("not stamped") << true << quint64(5) << quint64(0) << true;
        QTest::newRow("another session") << true << quint64(6) << quint64(5) << false;
        QTest::newRow("signed out") << false << quint64(5) << quint64(5) << false;
    }
    void shouldContinuePreprocessing()
    {
        QFETCH(bool, signedIn);
        QFETCH(quint64, primary);
        QFETCH(quint64, secondary);
        QFETCH(bool, goesOn);
        store()->setIsUserLoggedIn(signedIn);
        shelf()->setPrimaryPreProcessingSessionID(primary);
        shelf()->setSecondryPreProcessingSessionID(secondary);
        FakeLibrary library;
        setStack({&library});
        QCOMPARE(BookshelfDownloads().shouldContinuePreprocessingOperations(), goesOn);
        drain();
        // A refusal reloads the shelf.
        QCOMPARE(library.calls.populated.size(), goesOn ? 0 : 1);
        // The flag is kept in the shared store, and the last row leaves it at false.
        store()->setIsUserLoggedIn(true);
    }

private:
    // Declared outside the private slots, so the test runner does not take it for a case. An empty
    // theme id or a null version means that no row is wanted. An empty but non-null version would
    // still be stored.
    static void execThemeRow(const QString &themeID, const QString &version)
    {
        if (themeID.isEmpty() || version.isNull())
            return;
        DatabaseConnect::insertOrUpdateReaderThemeInfoToTable({{"readerThemeId", themeID}, {"readerThemeVersion", version}});
    }
};

TAVRIX_TEST(UnpackTest)
#include "UnpackTest.moc"
