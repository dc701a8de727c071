// The tenant goes down in the middle of a book's download and comes back on
// the same address: the bytes already fetched are kept through the outage
// and the next download fetches only the rest.
#include "DownloadsFixture.h"
#include "TestMain.h"

using namespace downloadtest;

class TenantOutageTest : public QObject
{
    Q_OBJECT

    DownloadsFixture f;

private slots:
    void initTestCase() { f.startSignedIn(); }
    void init() { f.reset(); }

    void downloadResumesWhenTheTenantIsBack()
    {
        constexpr int stall = 1024 * 1024;
        const QByteArray page = noise(3 * 1024 * 1024, 47);
        const QByteArray package = bookPackage("301", {{"index.html", page}, {"cover.txt", "The cover"}});
        f.addProduct("301", package);
        f.tenant->setFault(fake::Tenant::Service::ProductPackage, fake::Tenant::Fault::stallAfter(stall).forNext(1).onlyFor("301"));
        FakeLibrary library;
        setStack({&library});

        DownloadsFixture::startDownload("301");
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partialFile("301")).size(), qint64(stall), 20000);
        f.server.stop();
        drain();

        // The user is told, the tile is back to download, the bytes stay.
        QCOMPARE(f.alerts->count(), 1);
        QCOMPARE(library.calls.hidden, QStringList{"301"});
        QVariantMap record = shelf()->productRecord("301");
        QCOMPARE(record.value("isProductDownloading").toString(), QStringLiteral("false"));
        QCOMPARE(record.value("isProductDownloaded").toString(), QStringLiteral("false"));
        QCOMPARE(readFile(partialFile("301")), package.left(stall));

        // A try while the tenant is still down fails the same way and
        // keeps what was fetched.
        DownloadsFixture::startDownload("301");
        drain();
        QCOMPARE(f.alerts->count(), 2);
        QCOMPARE(readFile(partialFile("301")), package.left(stall));
        QVERIFY(!QFileInfo::exists(contentFolder() + QStringLiteral("/301")));

        // Back on the same port: only the rest is asked for.
        QVERIFY(f.server.restart());
        f.server.clearRequests();
        DownloadsFixture::startDownload("301");
        drain();
        const auto requests = f.server.requests(QUrl(record.value("downloadPath").toString()).path());
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.last().header("range"), QStringLiteral("bytes=%1-").arg(stall));
        QCOMPARE(sha256(readFile(contentFolder() + QStringLiteral("/301/index.html"))), sha256(page));
        QCOMPARE(readFile(contentFolder() + QStringLiteral("/301/cover.txt")), QByteArray("The cover"));
        QVERIFY(!QFileInfo::exists(partialFile("301")));
        record = shelf()->productRecord("301");
        QCOMPARE(record.value("isProductDownloaded").toString(), QStringLiteral("true"));
        QCOMPARE(record.value("isProductExtracted").toString(), QStringLiteral("true"));
        QCOMPARE(f.alerts->count(), 2);
    }
};

TAVRIX_TEST(TenantOutageTest)
#include "TenantOutageTest.moc"
