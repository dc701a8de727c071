// Where a product download ends when the transfer itself does not say so:
// a kept partial file that already holds the whole package, a body without
// a length that never ends, and a disk that fills under such a body.
#include "DownloadsFixture.h"
#include "LogCapture.h"
#include "TestMain.h"

using namespace downloadtest;

class DownloadEndTest : public QObject
{
    Q_OBJECT

    DownloadsFixture f;

    QList<fake::Request> packageRequests(const QString &id) const
    {
        return f.server.requests(QStringLiteral("/content/") + id + QStringLiteral(".zip"));
    }

    void verifyUnpackedAndReported(const QString &id)
    {
        QCOMPARE(f.alertMessages(), QStringList());
        QCOMPARE(filesUnder(content(id)), QStringList{"a.txt"});
        QVERIFY(!QFileInfo::exists(partialFile(id)));
        QVERIFY(!QFileInfo::exists(content(id + ".zip")));
        const QVariantMap record = shelf()->productRecord(id);
        QCOMPARE(record.value("isProductDownloaded").toString(), QStringLiteral("true"));
        QCOMPARE(record.value("isProductExtracted").toString(), QStringLiteral("true"));
        QCOMPARE(record.value("isDownloadCancelled").toString(), QStringLiteral("false"));
        QCOMPARE(f.tenant->downloadCompletionReports().size(), 1);
        QVERIFY(shelf()->dicProductDownloadCounter().isEmpty());
        QVERIFY(shelf()->arrBooksDownloading().isEmpty());
    }

private slots:
    void initTestCase() { f.startSignedIn(); }
    void init() { f.reset(); }
    void cleanup() { f.server.clearDeliveries(); }

    // A download stopped for space after its last byte arrived kept the
    // whole package: the next start uses it. With the size known from the
    // first answer nothing is asked; without it the server's 416 to the
    // range request is the end of the file.
    void keptWholeFileIsUsed_data()
    {
        QTest::addColumn<bool>("sizeKnown");
        QTest::addColumn<bool>("lengthNamed"); // the 416 names the file's length
        QTest::addColumn<int>("requests");
        QTest::newRow("size known") << true << false << 0;
        QTest::newRow("size not known: 416") << false << false << 1;
        QTest::newRow("size not known: 416 naming the length") << false << true << 1;
    }
    void keptWholeFileIsUsed()
    {
        QFETCH(bool, sizeKnown);
        QFETCH(bool, lengthNamed);
        QFETCH(int, requests);
        const QByteArray package = bookPackage("201", {{"a.txt", noise(50000, 21)}});
        f.addProduct("201", package);
        if (sizeKnown)
            putShelfRecord("201", shelf()->productRecord("201"), {{"totalSize", QString::number(package.size())}});
        QVERIFY(writeFile(partialFile("201"), package));
        if (lengthNamed) {
            fake::Response end = fake::Response::empty(416);
            end.headers.append({"Content-Range", "bytes */" + QByteArray::number(package.size())});
            f.tenant->setFault(fake::Tenant::Service::ProductPackage, fake::Tenant::Fault::custom(end).forNext(1).onlyFor("201"));
        }
        LogCapture log;

        DownloadsFixture::startDownload("201");
        drain();

        QCOMPARE(packageRequests("201").size(), requests);
        verifyUnpackedAndReported("201");
        QCOMPARE(log.countContaining("Successfully download"), 1);
        QCOMPARE(log.countContaining("Error:"), 0);
    }

    // A kept part longer than the file is no part of it: the whole file is
    // fetched again, at once when the size is known, else once the 416
    // answer names the file's length.
    void keptPartLongerThanTheFileIsReplaced_data()
    {
        QTest::addColumn<bool>("sizeKnown");
        QTest::newRow("size known") << true;
        QTest::newRow("size not known: 416") << false;
    }
    void keptPartLongerThanTheFileIsReplaced()
    {
        QFETCH(bool, sizeKnown);
        const QByteArray package = bookPackage("202", {{"a.txt", noise(50000, 22)}});
        f.addProduct("202", package);
        if (sizeKnown)
            putShelfRecord("202", shelf()->productRecord("202"), {{"totalSize", QString::number(package.size())}});
        QVERIFY(writeFile(partialFile("202"), package + "trailing bytes"));
        if (!sizeKnown) {
            // As a server answers a range past the end of its file.
            fake::Response beyond = fake::Response::empty(416);
            beyond.headers.append({"Content-Range", "bytes */" + QByteArray::number(package.size())});
            f.tenant->setFault(fake::Tenant::Service::ProductPackage, fake::Tenant::Fault::custom(beyond).forNext(1).onlyFor("202"));
        }

        DownloadsFixture::startDownload("202");
        drain();

        const QList<fake::Request> requests = packageRequests("202");
        QCOMPARE(requests.size(), sizeKnown ? 1 : 2);
        QVERIFY(!requests.last().headers.contains("range"));
        verifyUnpackedAndReported("202");
    }

    // An answer without a length that does not end stops at the size the
    // first answer gave: the user reads why the download failed (not the
    // answer's success status), and nothing of it stays on the disk.
    void endlessBodyStopsAtTheKnownSize()
    {
        const QByteArray package = bookPackage("203", {{"a.txt", noise(50000, 23)}});
        f.addProduct("203", package);
        putShelfRecord("203", shelf()->productRecord("203"), {{"totalSize", QString::number(1 << 20)}});
        f.server.setDelivery(QStringLiteral("/content/203.zip"), fake::Delivery::oversized(qint64(64) << 20, false));

        DownloadsFixture::startDownload("203");
        drain();

        const QString title = shelf()->productRecord("203").value("title").toString();
        QCOMPARE(f.alertMessages(), QStringList{CustomLocalizedString("ID_PRODUCT_DOWNLOAD_TOO_LARGE").replace("%@", title)});
        QVERIFY(!QFileInfo::exists(partialFile("203")));
        QVERIFY(!QFileInfo::exists(content("203.zip")));
        QVERIFY(!QFileInfo::exists(content("203")));
        QCOMPARE(shelf()->productRecord("203").value("isDownloadCancelled").toString(), QStringLiteral("true"));
        QVERIFY(f.tenant->downloadCompletionReports().isEmpty());
        QVERIFY(shelf()->arrArchiveEBooks().isEmpty());
    }

    // A body whose size nobody declared shows what has arrived while it
    // grows: the detail screen the bytes, the tile the part of the most such
    // a body may grow to.
    void bodyWithoutSizeShowsWhatArrived_data()
    {
        QTest::addColumn<bool>("detailOnTop");
        QTest::newRow("library") << false;
        QTest::newRow("detail") << true;
    }
    void bodyWithoutSizeShowsWhatArrived()
    {
        QFETCH(bool, detailOnTop);
        const qint64 size = qint64(24) << 20;
        f.addProduct("205", bookPackage("205", {{"a.txt", "a"}}));
        f.server.setDelivery(QStringLiteral("/content/205.zip"), fake::Delivery::oversized(size, false));
        FakeLibrary library;
        FakeProductDetail detail;
        detail.shown = "205";
        setStack({detailOnTop ? static_cast<ViewController *>(&detail) : static_cast<ViewController *>(&library)});

        DownloadsFixture::startDownload("205");
        drain();

        const ScreenCalls &calls = detailOnTop ? detail.calls : library.calls;
        QVERIFY(!calls.progress.isEmpty());
        const float cap = float(ProductDownloadOperation::MaximumBodyWithoutLength);
        QCOMPARE(calls.progress.last(), qMakePair(QStringLiteral("205"), float(size) / cap));
        for (qsizetype i = 1; i < calls.progress.size(); ++i)
            QVERIFY(calls.progress.at(i).second >= calls.progress.at(i - 1).second);
        if (detailOnTop) {
            QCOMPARE(calls.bytes.size(), calls.progress.size());
            QCOMPARE(calls.bytes.last(), qMakePair(QStringLiteral("205"), size));
        } else {
            QVERIFY(calls.bytes.isEmpty());
        }
        setStack({});
    }

    // Without a known size, the free space is watched while such a body
    // arrives: a disk that fills stops it, what it wrote goes, and the user
    // reads that space ran out.
    void endlessBodyStopsWhenTheDiskFills()
    {
        f.addProduct("204", bookPackage("204", {{"a.txt", "a"}}));
        f.device.setFreeSpace(ProductDownloadOperation::MinimumFreeSpace - 1);
        f.server.setDelivery(QStringLiteral("/content/204.zip"), fake::Delivery::oversized(qint64(64) << 20, false));

        DownloadsFixture::startDownload("204");
        drain();

        const QString title = shelf()->productRecord("204").value("title").toString();
        QCOMPARE(f.alertMessages(), QStringList{CustomLocalizedString("ID_PRODUCT_DOWNLOAD_NO_SPACE").replace("%@", title)});
        QVERIFY(!QFileInfo::exists(partialFile("204")));
        QVERIFY(!QFileInfo::exists(content("204.zip")));
        QCOMPARE(shelf()->productRecord("204").value("isDownloadCancelled").toString(), QStringLiteral("true"));
        QVERIFY(f.tenant->downloadCompletionReports().isEmpty());
    }
};

TAVRIX_TEST(DownloadEndTest)
#include "DownloadEndTest.moc"
