// The shelf's side of a download: progress and sizes in the record, the
// download counter, the cancel types, the finish, the count of products in
// the queue and the space estimate with the free-space test.
#include "DownloadsFixture.h"
#include "TestMain.h"

#include "util/Device.h"

using namespace downloadtest;

using Downloads = QList<QPair<QString, QString>>; // totalSize, productProgess

namespace {

// Builds the record from defaults, lays the caller's values over them and stores it whole. An
// existing record with this id is replaced, not merged, so a test that calls addProduct first
// keeps none of the shelf fields it doesn't pass again here.
void putRecord(const QString &id, const QVariantMap &values)
{
    QVariantMap record{{"productId", id}, {"productType", "ebook"}, {"title", "Book " + id}, {"folder", ""},
                       {"productProgess", "-1"}, {"totalSize", "null"}, {"isProductDownloaded", "false"},
                       {"isProductDownloading", "true"}, {"downloadPath", "http://127.0.0.1:1/content/" + id + ".zip?productid=" + id}};
    // Inserting a map into a map overwrites equal keys, so the caller's values win over the
    // defaults. This must come after the defaults are set.
    record.insert(values);
    // The lambda captures id and record by value, so it holds its own copies whenever it is run.
    shelf()->updateBookShelfProductsData([id, record](QVariantMap &records) { records.insert(id, record); });
}

// An operation of the product that sits paused in the download queue.
std::shared_ptr<ProductDownloadOperation> queuePaused(const QString &id)
{
    auto op = std::make_shared<ProductDownloadOperation>(QUrl("http://127.0.0.1:1/content/" + id + ".zip"),
                                                         QStringLiteral("Caches") + id, contentFolder() + u'/' + id + ".zip");
    op->setUserInfo({{"productID", id}, {"retryCount", 0}});
    op->pause(); // before it runs: it never opens a connection
    service()->productDownloadQueue().addOperation(op);
    return op;
}

} // namespace

// Each slot with a _data partner runs once per row of that table. The tests share the shelf, the
// service and the fixture, so each one seeds its own records, acts, and usually calls drain()
// before reading results that arrive through the queues. FakeLibrary, FakeFolderBrowser and
// FakeProductDetail record the calls they get, which shows what the user would have seen.
class ShelfDownloadStateTest : public QObject
{
    Q_OBJECT

    DownloadsFixture f;

private slots:
    void initTestCase() { f.startSignedIn(); }
    // QtTest calls init() before every test and every data row, so no row starts without the
    // reset.
    void init() { f.reset(); }

    void progressIsStoredAndShownOnTop_data()
    {
        QTest::addColumn<float>("progress");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("onTop"); // library, folder, detail, other detail
        // The stored text has six decimals: 0.25 becomes "0.250000". The finish writes "1.0"
        // instead, so the two ways to reach a full bar can be told apart in the record.
        QTest::newRow("quarter, library") << 0.25f << QStringLiteral("0.250000") << QStringLiteral("library");
        QTest::newRow("whole, folder browser") << 1.0f << QStringLiteral("1.000000") << QStringLiteral("folder");
        QTest::newRow("detail of the product") << 0.5f << QStringLiteral("0.500000") << QStringLiteral("detail");
        // A detail page showing product 2 must stay silent about product 1, while the record is
        // still updated.
        QTest::newRow("detail of another product") << 0.5f << QStringLiteral("0.500000") << QStringLiteral("other detail");
    }
    void progressIsStoredAndShownOnTop()
    {
        QFETCH(float, progress);
        QFETCH(QString, text);
        QFETCH(QString, onTop);
        putRecord("1", {});
        FakeLibrary library;
        FakeFolderBrowser browser;
        FakeProductDetail detail;
        // Only the "detail" row shows product 1. In the library and folder rows the detail page
        // isn't on the stack, so its value has no effect there.
        detail.shown = onTop == QLatin1String("detail") ? "1" : "2";
        ViewController *top = onTop == QLatin1String("library") ? static_cast<ViewController *>(&library)
            : onTop == QLatin1String("folder")                  ? static_cast<ViewController *>(&browser)
                                                                : static_cast<ViewController *>(&detail);
        // Only one controller is on the stack, so the two left out must end with empty report
        // lists.
        setStack({top});

        BookshelfDownloads().updateProgressBar(progress, "1");
        // Progress for an unknown id must neither create a record nor reach the screen. A report
        // that got through would show up as a second entry in the lists compared below.
        BookshelfDownloads().updateProgressBar(0.9f, "no such product");
        drain();

        QCOMPARE(shelf()->productRecord("1").value("productProgess").toString(), text);
        QVERIFY(!shelf()->bookShelfProductsData().contains("no such product"));
        using Reports = QList<QPair<QString, float>>;
        const Reports expected{{"1", progress}};
        QCOMPARE(library.calls.progress, onTop == QLatin1String("library") ? expected : Reports());
        QCOMPARE(browser.calls.progress, onTop == QLatin1String("folder") ? expected : Reports());
        QCOMPARE(detail.calls.progress, onTop == QLatin1String("detail") ? expected : Reports());
    }

    // A report made on the main thread just before the download's end must
    // not put the progress back on the finished record.
    void progressNeverLandsAfterTheFinish()
    {
        f.addProduct("6", "x");
        // The package content "x" is no archive. A non-empty folder value makes the finish take
        // the product as it is instead of unpacking it.
        putRecord("6", {{"folder", "false"}});
        BookshelfDownloads downloads;
        downloads.updateProgressBar(0.5f, "6");
        downloads.finishedDownloadZipFile("6");
        drain();
        // If the 0.5 report were applied late, the record would read "0.500000" here.
        QCOMPARE(shelf()->productRecord("6").value("productProgess").toString(), QStringLiteral("1.0"));
    }

    void sizeOfARunningDownload()
    {
        LogCapture log;
        BookshelfDownloads downloads;
        downloads.updateSizeOfDownloadingProduct("1", 1000);
        // The first size stays: 1000 is kept and 2000 is dropped, and the repeated call logs
        // nothing, hence the count of 1 below.
        downloads.updateSizeOfDownloadingProduct("1", 2000);
        // The id "null" is logged as an add but never gets into the map, so the map holds product
        // 1 alone.
        downloads.updateSizeOfDownloadingProduct("null", 3000);
        QCOMPARE(shelf()->dicTotalSizeOfDownloadingProduct(), (QVariantMap{{"1", "1000"}}));
        QCOMPARE(log.countContaining("<<<Add product size from dictionary for product id = 1"), 1);
        QCOMPARE(log.countContaining("<<<Add product size from dictionary for product id = null"), 1);

        // Removing an id that has no entry writes no log line, so the two calls give one "Remove"
        // message in total.
        downloads.removeSizeOfDownloadingProduct("2");
        downloads.removeSizeOfDownloadingProduct("1");
        QVERIFY(shelf()->dicTotalSizeOfDownloadingProduct().isEmpty());
        QCOMPARE(log.countContaining("<<<Remove product size"), 1);
    }

    void savedSizeReachesTheRow()
    {
        f.addProduct("3", "x");
        // The size has to reach both the shelf record and the database row, where it is read back
        // as text.
        BookshelfDownloads().saveDownloadSize(1234567, "3");
        BookshelfDownloads().saveDownloadSize(55, "no such product");
        drain();
        QCOMPARE(shelf()->productRecord("3").value("totalSize").toString(), QStringLiteral("1234567"));
        QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct("3").value("totalSize").toString(), QStringLiteral("1234567"));
        QVERIFY(!shelf()->bookShelfProductsData().contains("no such product"));
    }

    // The rows fix how the letter case counts: the three spellings of MANUAL act alike, but only
    // the upper-case AUTO gives up the counter entry. "auto" behaves like an unknown type, which
    // neither pauses the transfer nor touches the counter.
    void cancelTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("pauses");
        QTest::addColumn<bool>("counterGone");
        QTest::newRow("MANUAL") << QStringLiteral("MANUAL") << true << true;
        QTest::newRow("manual") << QStringLiteral("manual") << true << true;
        QTest::newRow("Manual") << QStringLiteral("Manual") << true << true;
        QTest::newRow("INSUFFICIENT_MEMORY") << QStringLiteral("INSUFFICIENT_MEMORY") << true << true;
        QTest::newRow("AUTO") << QStringLiteral("AUTO") << false << true;
        QTest::newRow("auto") << QStringLiteral("auto") << false << false;
        QTest::newRow("other") << QStringLiteral("SOMETHING") << false << false;
    }
    void cancelTypes()
    {
        QFETCH(QString, type);
        QFETCH(bool, pauses);
        QFETCH(bool, counterGone);
        f.addProduct("4", bookPackage("4", {{"a", noise(400000, 4)}}));
        // The server stops sending after 1000 bytes, so the transfer is still open when the cancel
        // arrives and its paused state can be checked.
        f.tenant->setFault(fake::Tenant::Service::ProductPackage, fake::Tenant::Fault::stallAfter(1000).forNext(1).onlyFor("4"));
        DownloadsFixture::startDownload("4");
        QVERIFY(DownloadsFixture::waitForAnswer("4"));
        FakeLibrary library;
        setStack({&library});

        shelf()->cancelDownloadZipFile("4", type);
        // A cancel that leaves the transfer running cannot wait for the queues.
        QTRY_COMPARE(library.calls.hidden, QStringList{"4"});

        const QVariantMap record = shelf()->productRecord("4");
        QCOMPARE(record.value("isProductDownloading").toString(), QStringLiteral("false"));
        QCOMPARE(record.value("isDownloadCancelled").toString(), QStringLiteral("true"));
        QCOMPARE(shelf()->dicProductDownloadCounter().contains("4"), !counterGone);
        const auto ops = service()->productDownloadQueue().operations();
        // The operation stays in the queue after every type of cancel. A pausing cancel only
        // changes its state.
        QCOMPARE(int(ops.size()), 1);
        QCOMPARE(ops.front()->isPaused(), pauses);
        // The cancel leaves the running list to its caller.
        QCOMPARE(shelf()->arrBooksDownloading(), QStringList{"4"});
        // In the rows that don't pause, the stalled transfer is still running. It has to be ended
        // here, or drain() would wait for it.
        if (!pauses)
            service()->requestForCancelDownloading("4", QString());
        drain();
    }

    void cancelBeforeTheQueueGivesTheCounterBack()
    {
        // Five downloads still waiting for their metadata, all stopped by
        // the user: none holds a place in the counter afterwards.
        for (int i = 1; i <= 5; ++i) {
            const QString id = QString::number(i);
            // The products get a record and a counter entry but no operation, so the cancel has
            // nothing in the queue to pause and must still release the counter.
            putRecord(id, {});
            shelf()->updateProductDownloadCounter(id);
        }
        QCOMPARE(shelf()->dicProductDownloadCounter().size(), 5);
        for (int i = 1; i <= 5; ++i)
            shelf()->cancelDownloadZipFile(QString::number(i), "MANUAL");
        drain();
        QVERIFY(shelf()->dicProductDownloadCounter().isEmpty());
        QCOMPARE(service()->productDownloadQueue().operationCount(), 0);
    }

    void cancelOrFinishWithoutRecordChangesNothing()
    {
        FakeLibrary library;
        setStack({&library});
        // The counter entry is set without a record. AUTO would normally remove it, as cancelTypes
        // shows, so the size of 1 at the end proves that the cancel stopped at the missing record.
        shelf()->updateProductDownloadCounter("9");
        BookshelfDownloads().cancelDownloadZipFile("9", "AUTO");
        BookshelfDownloads().finishedDownloadZipFile("9");
        drain();
        QVERIFY(shelf()->bookShelfProductsData().isEmpty());
        QVERIFY(library.calls.hidden.isEmpty());
        QVERIFY(library.calls.finished.isEmpty());
        QCOMPARE(shelf()->dicProductDownloadCounter().size(), 1);
    }

    void finish_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("unpacked");
        // What decides is whether the folder value is empty, not what it says: "false" and "true"
        // both skip the unpacking and leave the package file in place.
        QTest::newRow("package") << QString() << true;
        QTest::newRow("folder false") << QStringLiteral("false") << false;
        QTest::newRow("folder true") << QStringLiteral("true") << false;
    }
    void finish()
    {
        QFETCH(QString, folder);
        QFETCH(bool, unpacked);
        f.addProduct("5", "x", {{"contentVersion", "4.2"}});
        // The fields start at values opposite to the expected ones, such as isArchived "true" and
        // progress "0.5", so the checks below can only pass if the finish writes them.
        putRecord("5", {{"folder", folder}, {"ContentVersion", "4.2"}, {"productProgess", "0.5"}, {"isArchived", "true"},
                        {"isProductExtracted", "false"}});
        QVERIFY(writeFile(BookshelfDownloads::packagePath("5"), bookPackage("5", {{"a.txt", "A"}})));
        FakeProductDetail detail;
        detail.shown = "5";
        setStack({&detail});

        BookshelfDownloads().finishedDownloadZipFile("5");
        drain();

        const QVariantMap record = shelf()->productRecord("5");
        // putRecord set this to "true", and the finish is expected to leave it so. A finished
        // product is recognised by isProductDownloaded.
        QCOMPARE(record.value("isProductDownloading").toString(), QStringLiteral("true"));
        QCOMPARE(record.value("isProductDownloaded").toString(), QStringLiteral("true"));
        QCOMPARE(record.value("isDownloadCancelled").toString(), QStringLiteral("false"));
        QCOMPARE(record.value("productProgess").toString(), QStringLiteral("1.0"));
        QCOMPARE(record.value("NewContentVersion").toString(), QStringLiteral("4.2"));
        // A product with a folder entry is ready as it is; a package is unpacked.
        QCOMPARE(record.value("isProductExtracted").toString(), QStringLiteral("true"));
        QCOMPARE(record.value("isArchived").toString(), QStringLiteral("false"));
        QCOMPARE(QFileInfo::exists(contentFolder() + "/5/a.txt"), unpacked);
        // Unpacking consumes the package: the file is gone once its content is in the product's
        // folder.
        QCOMPARE(QFileInfo::exists(BookshelfDownloads::packagePath("5")), !unpacked);
        QCOMPARE(detail.calls.finished, QStringList{"5"});
        QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct("5").value("isProductDownloaded").toString(), QStringLiteral("true"));
    }

    void productsUnderDownloading_data()
    {
        QTest::addColumn<QStringList>("queued");
        QTest::addColumn<int>("count");
        QTest::newRow("none") << QStringList{} << 0;
        QTest::newRow("four") << QStringList{"1", "2", "3", "4"} << 4;
        QTest::newRow("five") << QStringList{"1", "2", "3", "4", "5"} << 5;
        // The count goes by product and not by operation: the queue holds three operations for 1,
        // 1 and 2, and the result is 2.
        QTest::newRow("one product twice") << QStringList{"1", "1", "2"} << 2;
    }
    void productsUnderDownloading()
    {
        QFETCH(QStringList, queued);
        QFETCH(int, count);
        for (const QString &id : queued)
            queuePaused(id);
        QCOMPARE(service()->productsUnderDownloading(), quint64(count));
        // A further download is allowed while fewer than five products are queued: four still
        // pass, five don't.
        QCOMPARE(service()->isProductDownloadAllowed(), count < 5);
    }

    void spaceEstimate_data()
    {
        QTest::addColumn<Downloads>("downloads");
        QTest::addColumn<qint64>("estimate");
        QTest::newRow("empty queue") << Downloads{} << qint64(0);
        // The expected values fit size * (2.5 - progress) for each product, plus 10485760 once for
        // the whole queue. Here that is 1000000 * 2.0 + 10485760 = 12485760.
        QTest::newRow("half done") << Downloads{{"1000000", "0.500000"}} << qint64(12485760);
        // The progress -1 of a download not yet begun goes into the sum as it is: 1000000 * 3.5 +
        // 10485760 = 13985760.
        QTest::newRow("not begun") << Downloads{{"1000000", "-1"}} << qint64(13985760);
        QTest::newRow("finished") << Downloads{{"1000000", "1.0"}} << qint64(11985760);
        // 1000000 * 2.5 + 2000000 * 2.25 = 7000000, and the fixed 10485760 is added once, not per
        // product.
        QTest::newRow("two") << Downloads{{"1000000", "0.000000"}, {"2000000", "0.250000"}} << qint64(17485760);
        // Without a known size the result is 0, so the fixed part is left out as well.
        QTest::newRow("no size yet") << Downloads{{"null", "0"}} << qint64(0);
        // The fraction is dropped: 1 * 2.2 counts as 2, which gives 10485762.
        QTest::newRow("cut per product") << Downloads{{"1", "0.300000"}} << qint64(10485762);
    }
    void spaceEstimate()
    {
        QFETCH(Downloads, downloads);
        QFETCH(qint64, estimate);
        for (int i = 0; i < downloads.size(); ++i) {
            const QString id = QString::number(i + 1);
            putRecord(id, {{"totalSize", downloads.at(i).first}, {"productProgess", downloads.at(i).second}});
            // The estimate needs both parts: the queued operation names the product, and the
            // record supplies its size and progress.
            queuePaused(id);
        }
        QCOMPARE(BookshelfDownloads().getMinimumSpaceRequiredForDownload(), estimate);

        // The free-space test compares it with the free space.
        f.device.setFreeSpace(estimate);
        // Free space equal to the estimate is still enough.
        QVERIFY(!Device::freeMemoryStatusError());
        // With an estimate of 0 there is no smaller amount to test, as the subtraction would go
        // below zero.
        if (estimate > 0) {
            f.device.setFreeSpace(estimate - 1000);
            QVERIFY(Device::freeMemoryStatusError());
        }
    }

    void pausedDownloadStartedAndCancelledAgainCountsOnce()
    {
        f.addProduct("6", noise(300000, 6), {{"folder", false}, {"downloadPath", f.tenant->packageUrl("6.pdf")}});
        // The real downloadPath has to be carried over, because putRecord would put its default
        // path in its place. The argument is evaluated before the call, so it still reads the old
        // record.
        putRecord("6", {{"totalSize", "1000000"}, {"productProgess", "0.500000"}, {"folder", "false"},
                        {"downloadPath", shelf()->productRecord("6").value("downloadPath")}});
        // The fault covers two requests, one for each round, so both downloads hang until they are
        // cancelled.
        f.tenant->setFault(fake::Tenant::Service::ProductPackage, fake::Tenant::Fault::stallAfter(100).forNext(2).onlyFor("6"));

        for (int round = 0; round < 2; ++round) {
            service()->requestForProductDownloading(shelf()->productRecord("6").value("downloadPath").toString(), "6");
            QVERIFY(DownloadsFixture::waitForAnswer("6"));
            shelf()->cancelDownloadZipFile("6", "MANUAL");
            drain();
            // Starting and cancelling may change the record, so size and progress are set back to
            // give the estimate known inputs in both rounds.
            putRecord("6", {{"totalSize", "1000000"}, {"productProgess", "0.500000"}, {"folder", "false"},
                            {"downloadPath", shelf()->productRecord("6").value("downloadPath")}});
            // The second start must not leave a second operation beside the paused one. The
            // product count alone wouldn't show this, as it counts a product with two operations
            // once.
            QCOMPARE(service()->productDownloadQueue().operationCount(), 1);
            QCOMPARE(service()->productsUnderDownloading(), quint64(1));
            // This is the "half done" value of spaceEstimate. Counting the product twice would add
            // another 2000000 and give 14485760.
            QCOMPARE(BookshelfDownloads().getMinimumSpaceRequiredForDownload(), qint64(12485760));
        }
    }
};

TAVRIX_TEST(ShelfDownloadStateTest)
#include "ShelfDownloadStateTest.moc"
