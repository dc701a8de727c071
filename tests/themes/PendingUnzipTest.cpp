// Products downloaded but not unpacked: the pending test, and the resumption
// that restarts the unpacking from "<id>.zip", accepts an unpacked "<id>/",
// or takes the product back to not downloaded.
#include "ThemeFixture.h"
#include "TestMain.h"

#include "downloads/LeftoverSweep.h"
#include "downloads/PendingUnzips.h"

using namespace themetest;

namespace {

// An invalid QVariant leaves its key out of the record, so the rows can tell a missing flag from
// an empty one: record("true", QVariant()) has no isProductExtracted at all, while record("true",
// "") has it as an empty string.
QVariantMap record(const QVariant &downloaded, const QVariant &extracted)
{
    QVariantMap r{{"productType", "ebook"}};
    if (downloaded.isValid())
        r.insert("isProductDownloaded", downloaded);
    if (extracted.isValid())
        r.insert("isProductExtracted", extracted);
    return r;
}

QString unzipContentPath(const QString &name)
{
    return store()->productDownloadPath() + u'/' + name;
}

} // namespace

// Checks the pending test and the resumption against files in the download folder, with the three
// operations replaced by lambdas that only note what they were asked to do. A resumption test sets
// the shelf's records, lays down packages or folders, queues the work and drains the main queue
// before it reads the notes in calls. The lambdas change no record, so a product is still pending
// after its call. The operations, the shelf and the folder are shared by the tests, which is why
// init() sets them up afresh or the test sets its own records.
class PendingUnzipTest : public QObject
{
    Q_OBJECT

    ThemeFixture f;
    // One string per call, in the order of the calls. The reset operation takes a list, so two ids
    // reset in one call would read "reset a,b" and not give two entries.
    QStringList calls;

private slots:
    void initTestCase()
    {
        f.startSignedIn();
    }

    void init()
    {
        calls.clear();
        // Set before each test because the operations are static:
        // withoutAnOperationTheProductStaysPending() empties them, and the test after it would
        // otherwise record nothing. The order is unzip, accept, reset.
        PendingUnzips::setOperations({
            [this](const QString &id) { calls << "unzip " + id; },
            [this](const QString &id) { calls << "accept " + id; },
            [this](const QStringList &ids) { calls << "reset " + ids.join(u','); },
        });
        // A package or folder left by an earlier test would decide what happens to a product of
        // the same name, so the folder is emptied. It is made again at once because some tests put
        // nothing in it.
        QDir(store()->productDownloadPath()).removeRecursively();
        QDir().mkpath(store()->productDownloadPath());
    }

    void cleanupTestCase()
    {
        // The lambdas capture this, so they must not stay set once the test object is gone.
        PendingUnzips::setOperations({});
    }

    void pendingTest_data()
    {
        QTest::addColumn<QVariantMap>("rec");
        QTest::addColumn<bool>("pending");
        // Pending takes a downloaded flag that reads as true together with an extracted flag that
        // is there and does not read as true. Both flags are text, and capitals and other forms
        // such as YES or 1 count too.
        QTest::newRow("downloaded, not extracted") << record("true", "false") << true;
        QTest::newRow("extracted in capitals") << record("true", "TRUE") << false;
        QTest::newRow("extracted") << record("true", "true") << false;
        // A missing flag and an empty one differ: without the key the product is not pending, with
        // an empty value it is.
        QTest::newRow("no extracted flag") << record("true", QVariant()) << false;
        QTest::newRow("empty extracted flag") << record("true", "") << true;
        QTest::newRow("downloaded as YES") << record("YES", "false") << true;
        QTest::newRow("downloaded as 1") << record("1", "false") << true;
        QTest::newRow("not downloaded") << record("false", "false") << false;
        QTest::newRow("no downloaded flag") << record(QVariant(), "false") << false;
        QTest::newRow("no record") << QVariantMap{} << false;
    }

    void pendingTest()
    {
        QFETCH(QVariantMap, rec);
        QFETCH(bool, pending);
        QCOMPARE(PendingUnzips::isPending(rec), pending);
        // Product 1 is fully unpacked, so the answer for the pair hangs on record 2 alone: one
        // pending product is enough for true.
        shelf()->setBookShelfProductsData({{"1", QVariantMap{{"isProductDownloaded", "true"}, {"isProductExtracted", "true"}}},
                                           {"2", rec}});
        QCOMPARE(PendingUnzips::isUnzippingRequiredForProducts({"1", "2"}), pending);
        QCOMPARE(PendingUnzips::isUnzippingRequiredForProducts({"1"}), false);
        QCOMPARE(PendingUnzips::isUnzippingRequiredForProducts({}), false);
    }

    void resumptionFollowsWhatLiesInTheContentFolder()
    {
        shelf()->setBookShelfProductsData({
            {"zip", record("true", "false")},     // package only
            {"both", record("true", "false")},    // package and folder: the package wins
            {"folder", record("true", "false")},  // unpacked folder only
            {"none", record("true", "false")},    // neither
            {"done", record("true", "true")},     // not pending, whatever lies there
            {"notyet", record("false", "false")}, // not downloaded
        });
        writeFile(unzipContentPath("zip.zip"), "PK");
        writeFile(unzipContentPath("both.zip"), "PK");
        writeFile(unzipContentPath("both/index.html"), "x");
        writeFile(unzipContentPath("folder/index.html"), "x");
        writeFile(unzipContentPath("done.zip"), "PK");
        writeFile(unzipContentPath("notyet.zip"), "PK");

        LogCapture log;
        // The last id has no record on the shelf and drops out like "done" and "notyet", so seven
        // ids give four calls, in the order of the list.
        PendingUnzips::startUnzippingProcess({"zip", "both", "folder", "none", "done", "notyet", "unknown"});
        // Nothing runs before the main queue gets its turn.
        QVERIFY(calls.isEmpty());
        drain();
        QCOMPARE(calls, (QStringList{"unzip zip", "unzip both", "accept folder", "reset none"}));
        // The log texts are compared as written, spaces and colons included, so a change of
        // wording in the resumption shows up here.
        QCOMPARE(log.count("Zip file Path ::: strUnzippedPath =" + unzipContentPath("zip.zip")), 1);
        QCOMPARE(log.count("Product Path ::::" + unzipContentPath("folder") + " :::: Product ID :::folder"), 1);
        QCOMPARE(log.count("Zip file exist. ::: strUnzippedPath =" + unzipContentPath("both.zip")), 1);
        // One line each for "zip" and "both". The folder and the empty case must not claim a
        // package.
        QCOMPARE(log.countContaining("Zip file exist."), 2);
    }

    // The record is looked at again when the product's step runs, not only when the step is
    // queued. The package is still in place, so nothing but the changed record can hold the
    // unpacking back.
    void aProductNoLongerPendingWhenItsStepRunsIsLeftAlone()
    {
        shelf()->setBookShelfProductsData({{"1", record("true", "false")}});
        writeFile(unzipContentPath("1.zip"), "PK");
        PendingUnzips::startUnzippingProcess({"1"});
        // Has to come between the queueing and the drain: after the drain the step would already
        // have run on the old record.
        shelf()->updateBookShelfProductsData([](QVariantMap &records) { records.insert("1", record("true", "true")); });
        drain();
        QVERIFY(calls.isEmpty());
    }

    // A kill between moving a product's old folder aside and moving the new
    // one in left no folder under its name: the start's sweep puts the old
    // one back before the resumption looks, so it is taken as unpacked, not
    // reset to not downloaded.
    void resumptionFollowsTheStartsSweep()
    {
        shelf()->setBookShelfProductsData({{"swapped", record("true", "false")}});
        // Only the folder set aside lies there, named with a dot, the id and ".old-" plus a
        // suffix. Without the sweep, neither swapped.zip nor swapped/ would be found and the call
        // would be "reset swapped".
        writeFile(unzipContentPath(".swapped.old-0123456789ab/index.html"), "x");
        LeftoverSweep::queueAtStart();
        PendingUnzips::startUnzippingProcess({"swapped"});
        drain();
        QCOMPARE(calls, QStringList{"accept swapped"});
        QVERIFY(QFileInfo::exists(unzipContentPath("swapped/index.html")));
    }

    void unsafeProductIdsNameNoPath()
    {
        // Both records say pending, so it is the ids themselves that keep these products out.
        shelf()->setBookShelfProductsData({{"../x", record("true", "false")}, {"a/b", record("true", "false")}});
        // This is where "../x.zip" leads from the download folder. An id used unchecked would find
        // the package and record "unzip ../x", while "a/b", with nothing on disk, would record
        // "reset a/b".
        writeFile(QFileInfo(store()->productDownloadPath()).path() + "/x.zip", "PK");
        PendingUnzips::startUnzippingProcess({"../x", "a/b"});
        drain();
        QVERIFY(calls.isEmpty());
    }

    void withoutAnOperationTheProductStaysPending()
    {
        PendingUnzips::setOperations({});
        // With no package and no folder this product is due for a reset. As no operation is there
        // to do it, the step only logs, and the record keeps its flags for a later start.
        shelf()->setBookShelfProductsData({{"none", record("true", "false")}});
        LogCapture log;
        PendingUnzips::startUnzippingProcess({"none"});
        drain();
        QCOMPARE(log.countContaining("stays pending"), 1);
        QVERIFY(PendingUnzips::isUnzippingRequiredForProducts({"none"}));
    }

    void signInResumesUnzipsThenSyncsThemes()
    {
        f.themes->setTheme("t1", "1");
        // Product p waits for its unpacking. Product b has no downloaded flag, so it is not
        // pending, but it names a theme that has to be fetched.
        shelf()->setBookShelfProductsData({{"p", record("true", "false")},
                                           {"b", QVariantMap{{"isProductExtracted", "true"}, {"productType", "ebook"},
                                                             {"readerThemeId", "t1"}, {"readerThemeVersion", "1"}}}});
        shelf()->setBookShelfProductIDList({"p", "b"});
        WebServices::singletonInstance()->setArrUserProductIDs({"p", "b"});
        writeFile(unzipContentPath("p.zip"), "PK");
        // Runs on the operations queue, not on the test's thread. The drain then waits for the
        // unpacking step as well as for the theme's download and its table row.
        store()->operationsQueue().async([] { ReaderThemeManager::syncAfterSignIn(); });
        drain();
        QCOMPARE(calls, QStringList{"unzip p"});
        QCOMPARE(f.themes->requestedThemes(), QStringList{"t1"});
        QCOMPARE(themeRow("t1"), entry("t1", "1"));
    }
};

TAVRIX_TEST(PendingUnzipTest)
#include "PendingUnzipTest.moc"
