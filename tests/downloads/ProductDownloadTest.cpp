// Product downloads against the fake tenant: the whole road from the start
// to the unpacked product, resume after a broken transfer or a cancel, the
// redirect retries, the statuses the download refuses, the space check, and
// names and addresses that never reach the disk or the log.
#include "DownloadsFixture.h"
#include "TestMain.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrlQuery>

#include "net/CurlAccessManager.h"
#include "net/NetworkThread.h"
#include "net/TransferGuard.h"

#include <QNetworkCookie>

#include <sys/stat.h>

using namespace downloadtest;

namespace {

// Reads one value from the query of a recorded request, so the tests can check what the client put
// into the address: token, downloadStatus, productid, devicetype and version.
QString queryValue(const fake::Request &request, const QString &name)
{
    return fake::formValue(request, name);
}

// Path of the zip as the download moves it into place, directly in the content folder, before the
// unpacking makes the product's own folder. It holds for products without a "folder" value, as the
// "package" row of targetNameFromTheAddress shows for 109.zip.
QString packagePathOf(const QString &id)
{
    return contentFolder() + u'/' + id + QStringLiteral(".zip");
}

// A product that is downloaded as one file into a folder of its own.
QVariantMap fileProduct(const fake::Tenant &tenant, const QString &fileName)
{
    return {{"folder", false}, {"downloadPath", tenant.packageUrl(fileName)}};
}

} // namespace

// The tests share one fixture with its fake server, tenant and alerts, and differ in the product
// ids they use. The usual order in a test is addProduct, then the fault, then startDownload and
// drain, and after that the checks. The fault has to be in place before the start, because the
// request may go out at once.
class ProductDownloadTest : public QObject
{
    Q_OBJECT

    DownloadsFixture f;

    // The requests for one package in the order they arrived, refused and broken ones included.
    // The resume checks depend on that order: first() is the fresh start, last() the continuation.
    QList<fake::Request> packageRequests(const QString &fileName) const
    {
        return f.server.requests(QStringLiteral("/content/") + fileName);
    }

private slots:
    // Signs in once for the whole class. The token checks rely on the session this leaves behind.
    void initTestCase() { f.startSignedIn(); }
    // Qt Test calls this before each test function and again before each row of a data-driven one.
    // That is why the rows can use the same product id again, as 104, 105, 109 and 112 do.
    void init() { f.reset(); }

    void downloadUnpacksAndReports()
    {
        // One file at the top, one in a folder and one two folders deep, so the unpacking has to
        // create nested folders as well.
        const QMap<QString, QByteArray> files{{"OPS/content.opf", "<package/>"}, {"OPS/images/cover.png", noise(300000, 1)},
                                              {"mimetype", "application/epub+zip"}};
        const QByteArray package = bookPackage("101", files);
        // The served contentVersion is what the finished record must show as NewContentVersion
        // below.
        f.addProduct("101", package, {{"contentVersion", "3.1"}});
        FakeLibrary library;
        // Makes the library the page that receives the progress, finished and hidden calls. It has
        // to be in place before the start, or early calls would be missed.
        setStack({&library});
        // Captures from here on, before the start, so that the line written when the request is
        // built is among those searched for the token.
        LogCapture log;

        DownloadsFixture::startDownload("101");
        drain();

        // The product's folder holds exactly the package's files.
        const QString folder = contentFolder() + QStringLiteral("/101");
        // The list is compared with its order: capital letters sort before small ones, so
        // "OPS/..." comes before "mimetype".
        QCOMPARE(filesUnder(folder), QStringList({"OPS/content.opf", "OPS/images/cover.png", "mimetype"}));
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QCOMPARE(readFile(folder + u'/' + it.key()), it.value());
        // Both stages must be cleaned up: the partial file that collects the bytes, and the zip it
        // becomes before the unpacking.
        QVERIFY(!QFileInfo::exists(packagePathOf("101")));
        QVERIFY(!QFileInfo::exists(partialFile("101")));
        // Nothing beside the product's folder.
        QCOMPARE(filesUnder(contentFolder()), filesUnder(contentFolder()).filter(QRegularExpression("^101/")));

        // The finished state is checked twice, in the shelf's record in memory and in the product
        // table. A change that updates just one of them fails here.
        const QVariantMap record = shelf()->productRecord("101");
        QCOMPARE(record.value("isProductDownloaded").toString(), QStringLiteral("true"));
        QCOMPARE(record.value("isProductExtracted").toString(), QStringLiteral("true"));
        QCOMPARE(record.value("isArchived").toString(), QStringLiteral("false"));
        QCOMPARE(record.value("isDownloadCancelled").toString(), QStringLiteral("false"));
        // The values are compared as texts. A finished download writes "1.0", while a running one
        // writes six decimals, such as "0.750000" in the cancel test.
        QCOMPARE(record.value("productProgess").toString(), QStringLiteral("1.0"));
        // The size is that of the zip as transferred, not the sum of the unpacked files.
        QCOMPARE(record.value("totalSize").toString(), QString::number(package.size()));
        QCOMPARE(record.value("NewContentVersion").toString(), QStringLiteral("3.1"));
        const QVariantMap row = DatabaseConnect::getProductsDataFromProductTableForProduct("101");
        QCOMPARE(row.value("isProductDownloaded").toString(), QStringLiteral("true"));
        QCOMPARE(row.value("isProductExtracted").toString(), QStringLiteral("true"));
        QCOMPARE(row.value("totalSize").toString(), QString::number(package.size()));

        // The shelf's bookkeeping is back to empty.
        QVERIFY(shelf()->dicProductDownloadCounter().isEmpty());
        QVERIFY(shelf()->dicTotalSizeOfDownloadingProduct().isEmpty());
        QVERIFY(shelf()->arrBooksDownloading().isEmpty());
        QCOMPARE(service()->productDownloadQueue().operationCount(), 0);
        QCOMPARE(f.alerts->count(), 0);

        // The library saw the progress up to the whole file, and the end.
        QVERIFY(!library.calls.progress.isEmpty());
        // The last report must be exactly 1.0, so the final bytes have to be reported too and not
        // just the pieces before them.
        QCOMPARE(library.calls.progress.last(), qMakePair(QStringLiteral("101"), 1.0f));
        QCOMPARE(library.calls.finished, QStringList{"101"});

        // One request, with the query the server expects and the token intact.
        const auto requests = packageRequests("101.zip");
        QCOMPARE(requests.size(), 1);
        // Comparing the decoded value with the issued token shows that characters such as "+" or
        // "/" would survive the way into the address and back.
        const QString token = f.tenant->lastIssuedToken();
        QCOMPARE(queryValue(requests.first(), "token"), token);
        // START goes with a request that has no range header, as checked below. A run that
        // continues a partial file sends INPROGRESS and a range instead.
        QCOMPARE(queryValue(requests.first(), "downloadStatus"), QStringLiteral("START"));
        QCOMPARE(queryValue(requests.first(), "productid"), QStringLiteral("101"));
        QCOMPARE(queryValue(requests.first(), "devicetype"), QStringLiteral("mac"));
        QCOMPARE(queryValue(requests.first(), "version"), QStringLiteral("2.0"));
        QVERIFY(requests.first().header("range").isEmpty());

        // One report, once the download really finished.
        const QVariantList reports = f.tenant->downloadCompletionReports();
        // Exactly one: a report at the start or for each piece would show up as a higher count.
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first().toMap().value("productId").toString(), QStringLiteral("101"));
        QCOMPARE(reports.first().toMap().value("downloadStatus").toString(), QStringLiteral("COMPLETED"));

        // No log line carries the token, encoded or not.
        const QString encodedToken = QString::fromLatin1(QUrl::toPercentEncoding(token));
        for (const QString &line : log.lines()) {
            QVERIFY2(!line.contains(token) && !line.contains(encodedToken), qPrintable(line));
        }
        // Besides counting the end of the request once, this proves that the capture saw the
        // download. Without it the loop above would also pass on an empty list.
        QVERIFY(log.countContaining(QStringLiteral("requestFinished:::::")) == 1);
    }

    void cutTransferResumesWhereItStopped()
    {
        // 3 MiB, cut after the first 1 MiB, so the second run has 2 MiB left to fetch.
        const QByteArray file = noise(3 * 1024 * 1024, 2);
        f.addProduct("102", file, fileProduct(*f.tenant, "102.pdf"));
        // The fault is used up by one request and tied to this product, so the second start below
        // meets a server that delivers normally.
        f.tenant->setFault(fake::Tenant::Service::ProductPackage, fake::Tenant::Fault::cutAfter(1024 * 1024).forNext(1).onlyFor("102"));

        DownloadsFixture::startDownload("102");
        drain();

        // The broken transfer is a failure, whatever status it began with,
        // and says so in words, not with the status it began with.
        QCOMPARE(f.alerts->count(), 1);
        QCOMPARE(f.alerts->last().message,
                 CustomLocalizedString(QStringLiteral("ID_PRODUCT_DOWNLOAD_INTERRUPTED")).replace(QStringLiteral("%@"), QStringLiteral("Book 102")));
        QVariantMap record = shelf()->productRecord("102");
        QCOMPARE(record.value("isDownloadCancelled").toString(), QStringLiteral("true"));
        QCOMPARE(record.value("isProductDownloading").toString(), QStringLiteral("false"));
        // The progress stays above zero after the failure, as the bytes that arrived are still
        // there to build on.
        QVERIFY(record.value("productProgess").toFloat() > 0);
        const QByteArray partial = readFile(partialFile("102"));
        // Exactly the bytes before the cut are kept, and they are the true beginning of the file.
        // The resume appends to them without loading them again, so a wrong byte here would stay
        // in the finished file.
        QCOMPARE(partial.size(), 1024 * 1024);
        QCOMPARE(partial, file.left(partial.size()));
        // The target must not exist yet: a file there would pass for a complete product.
        QVERIFY(!QFileInfo::exists(contentFolder() + QStringLiteral("/102/102.pdf")));
        QVERIFY(f.tenant->downloadCompletionReports().isEmpty());
        // The failure gives the counter place back, or the next start would find the product still
        // marked as running.
        QVERIFY(shelf()->dicProductDownloadCounter().isEmpty());

        // The next start asks for the rest only and ends with the whole file.
        DownloadsFixture::startDownload("102");
        drain();
        // (Qt may send the broken request a second time and drop its answer.)
        const auto requests = packageRequests("102.pdf");
        QVERIFY(requests.size() >= 2);
        // The requests before the last belong to the first run, which had no partial file to
        // continue.
        for (int i = 0; i < requests.size() - 1; ++i)
            QVERIFY(requests.at(i).header("range").isEmpty());
        // 1048576 is 1024 * 1024, the size of the partial file. Offsets count from 0, so the kept
        // bytes are 0 to 1048575 and the range begins with the next one.
        QCOMPARE(requests.last().header("range"), QStringLiteral("bytes=1048576-"));
        QCOMPARE(queryValue(requests.last(), "downloadStatus"), QStringLiteral("INPROGRESS"));
        const QString target = contentFolder() + QStringLiteral("/102/102.pdf");
        // The digest of the joined file shows that no byte is missing or doubled at the seam.
        QCOMPARE(sha256(readFile(target)), sha256(file));
        QVERIFY(!QFileInfo::exists(partialFile("102")));
        record = shelf()->productRecord("102");
        QCOMPARE(record.value("isProductDownloaded").toString(), QStringLiteral("true"));
        // A file product is ready as it is.
        QCOMPARE(record.value("isProductExtracted").toString(), QStringLiteral("true"));
        // One report over both runs, since the broken run sent none. The alert count below
        // likewise still holds just the first run's alert.
        QCOMPARE(f.tenant->downloadCompletionReports().size(), 1);
        QCOMPARE(f.alerts->count(), 1);
    }

    void manualCancelKeepsTheBytesForLater()
    {
        // Large enough that the part before the stall comes in many pieces,
        // the last of them after the first progress report.
        const QByteArray file = noise(16 * 1024 * 1024, 3);
        f.addProduct("103", file, fileProduct(*f.tenant, "103.pdf"));
        // The server sends 12 of 16 MiB and then goes quiet with the connection open, which leaves
        // the run active until the cancel. The next request for 103 gets a normal answer.
        f.tenant->setFault(fake::Tenant::Service::ProductPackage, fake::Tenant::Fault::stallAfter(12 * 1024 * 1024).forNext(1).onlyFor("103"));
        FakeLibrary library;
        setStack({&library});

        DownloadsFixture::startDownload("103");
        // Waits until the bytes before the stall are on disk. A cancel before that would make both
        // the kept size and the range of the second run unpredictable.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partialFile("103")).size(), qint64(12 * 1024 * 1024), 10000);
        QTRY_VERIFY(!library.calls.progress.isEmpty());
        // The bytes before the stall are reported although no more follow.
        QTRY_COMPARE(shelf()->productRecord("103").value("productProgess").toString(), QStringLiteral("0.750000"));

        shelf()->cancelDownloadZipFile("103", "manual");
        drain();
        // Paused: still in the queue, its place in the counter given back.
        QCOMPARE(service()->productDownloadQueue().operationCount(), 1);
        QVERIFY(service()->productDownloadQueue().operations().front()->isPaused());
        QCOMPARE(service()->productsUnderDownloading(), quint64(1));
        QVERIFY(shelf()->dicProductDownloadCounter().isEmpty());
        QVERIFY(shelf()->dicTotalSizeOfDownloadingProduct().isEmpty());
        // The library is told once to hide the progress of this product.
        QCOMPARE(library.calls.hidden, QStringList{"103"});
        const QVariantMap record = shelf()->productRecord("103");
        QCOMPARE(record.value("isDownloadCancelled").toString(), QStringLiteral("true"));
        // 12 / 16 = 0.75: the cancel leaves the progress as it was, so the shelf can still show
        // how far the download came.
        QCOMPARE(record.value("productProgess").toString(), QStringLiteral("0.750000"));
        QCOMPARE(f.alerts->count(), 0);
        QVERIFY(f.tenant->downloadCompletionReports().isEmpty());
        // What is kept is its owner's alone, as the client's other files.
        struct stat kept;
        QCOMPARE(::stat(QFile::encodeName(partialFile("103")).constData(), &kept), 0);
        // The mask drops the file type and keeps the permission bits together with setuid, setgid
        // and sticky. Equality with 0600 then means read and write for the owner and nothing else.
        QCOMPARE(kept.st_mode & 07777, mode_t(0600));

        // Started again: the paused run makes way, the rest is fetched.
        DownloadsFixture::startDownload("103");
        drain();
        const auto requests = packageRequests("103.pdf");
        // One request per run. The paused operation must not wake up and send a third one beside
        // the new run.
        QCOMPARE(requests.size(), 2);
        // 12582912 is 12 * 1024 * 1024, the first byte after the kept part.
        QCOMPARE(requests.last().header("range"), QStringLiteral("bytes=12582912-"));
        QCOMPARE(queryValue(requests.last(), "downloadStatus"), QStringLiteral("INPROGRESS"));
        QCOMPARE(sha256(readFile(contentFolder() + QStringLiteral("/103/103.pdf"))), sha256(file));
        // The paused operation of the first run is gone as well, not just the one that finished.
        QCOMPARE(service()->productDownloadQueue().operationCount(), 0);
        QCOMPARE(f.tenant->downloadCompletionReports().size(), 1);
    }

    // A 302 that names no target is the run's answer, as one the transport
    // does not follow; one that names a target is followed (below).
    void redirectsAreRetriedThreeTimes_data()
    {
        // How many 302 answers the server gives before it delivers the package; "requests" is how
        // many it must have seen in the end.
        QTest::addColumn<int>("redirects");
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("alert"); // empty: none
        // The first attempt and two retries meet a 302, and the third retry, the fourth request,
        // gets the package.
        QTest::newRow("three, then the file") << 3 << true << 4 << QString();
        // The fourth request, the last one allowed, meets a 302 too. The run then ends with that
        // status in the alert, and no fifth request follows.
        QTest::newRow("four") << 4 << true << 4 << QStringLiteral("COD 302: ");
        // Without a network the first 302 ends the run with no retry. "network" is a marker that
        // picks the offline message in the checks, not a text the user sees.
        QTest::newRow("offline") << 1 << false << 1 << QStringLiteral("network");
    }
    void redirectsAreRetriedThreeTimes()
    {
        QFETCH(int, redirects);
        QFETCH(bool, online);
        QFETCH(int, requests);
        QFETCH(QString, alert);
        const QByteArray package = bookPackage("104", {{"a.txt", "alpha"}});
        f.addProduct("104", package);
        f.tenant->setFault(fake::Tenant::Service::ProductPackage,
                           fake::Tenant::Fault::custom(fake::Response::empty(302)).forNext(redirects).onlyFor("104"));
        // This changes what the client believes about the network, not the connection to the fake
        // server. So the offline row still has one request and one 302.
        f.reachability.setOnline(online);

        DownloadsFixture::startDownload("104");
        drain();

        const auto seen = packageRequests("104.zip");
        // Fewer requests would mean a retry was skipped, more that the limit of three did not
        // hold.
        QCOMPARE(seen.size(), requests);
        // Every attempt sends the address of the first one.
        for (const auto &request : seen)
            QCOMPARE(request.query.toString(), seen.first().query.toString());
        QVERIFY(f.server.requests(QStringLiteral("/content/elsewhere.zip")).isEmpty());
        const QVariantMap record = shelf()->productRecord("104");
        if (alert.isEmpty()) {
            QCOMPARE(f.alerts->count(), 0);
            // The package of the fourth answer was unpacked, so the 302 answers before it left
            // nothing behind that spoils the file.
            QCOMPARE(readFile(contentFolder() + QStringLiteral("/104/a.txt")), QByteArray("alpha"));
            QCOMPARE(record.value("isProductExtracted").toString(), QStringLiteral("true"));
            QCOMPARE(f.tenant->downloadCompletionReports().size(), 1);
        } else {
            QCOMPARE(f.alerts->count(), 1);
            if (alert == QLatin1String("network"))
                QCOMPARE(f.alerts->last().message, CustomLocalizedString("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG"));
            else
                QVERIFY2(f.alerts->last().message.startsWith(alert), qPrintable(f.alerts->last().message));
            // Once the retries are used up or ruled out, the run ends like other failures:
            // cancelled, unreported and no longer listed as downloading.
            QCOMPARE(record.value("isDownloadCancelled").toString(), QStringLiteral("true"));
            QVERIFY(f.tenant->downloadCompletionReports().isEmpty());
            QVERIFY(shelf()->arrBooksDownloading().isEmpty());
        }
        QVERIFY(shelf()->dicProductDownloadCounter().isEmpty());
    }

    void redirectsToAContentHostAreFollowed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("allowed"); // the content host, on loopback here, stands for one elsewhere
        QTest::addColumn<QString>("id");
        // 302 and 307 take the same way. The third row sends the same kind of redirect but does
        // not allow the target's origin.
        QTest::newRow("302") << 302 << true << QStringLiteral("161");
        QTest::newRow("307") << 307 << true << QStringLiteral("162");
        QTest::newRow("302 to a service of this machine") << 302 << false << QStringLiteral("163");
    }
    // The package comes from the host the tenant sends the client to,
    // without the session's cookies; an address of this machine is never
    // asked.
    void redirectsToAContentHostAreFollowed()
    {
        QFETCH(int, status);
        QFETCH(bool, allowed);
        QFETCH(QString, id);
        // A second server with a port, and so an origin, of its own. It lives as long as this test
        // function.
        fake::TenantServer content;
        QVERIFY(content.start());
        // The list belongs to the class, not to this test, so it outlasts the download. An empty
        // list allows no origin on this machine.
        CurlAccessManager::setOriginsAllowedOnThisMachine(allowed ? QList<QUrl>{content.url()} : QList<QUrl>{});
        const QByteArray package = bookPackage(id, {{"a.txt", "from the content host"}});
        // The tenant's own package is no zip. If the redirect were ignored and the body taken from
        // the tenant, there would be no a.txt to find.
        f.addProduct(id, QByteArray("not this one"));
        content.on(QStringLiteral("GET"), QStringLiteral("/cdn/%1.zip").arg(id), fake::Response::file(package, "application/zip"));
        // Without forNext the redirect stands for as many requests as the tenant gets for this
        // product, so a retry would not slip through to the package.
        f.tenant->setFault(fake::Tenant::Service::ProductPackage,
                           fake::Tenant::Fault::custom(fake::Response::redirect(content.url(QStringLiteral("/cdn/%1.zip").arg(id)).toString(), status))
                               .onlyFor(id));
        // Gives the session a cookie for the tenant's address. Without one, the check at the end
        // that the content host got no cookie would prove nothing.
        NetworkThread::shared().setCookiesFromUrl({QNetworkCookie("session", "tenant-cookie")}, f.server.url());

        DownloadsFixture::startDownload(id);
        drain();
        // Put back before the first check after the download: QCOMPARE and QVERIFY leave the
        // function when they fail, and the allowed origin and the cookie would then reach later
        // tests.
        CurlAccessManager::setOriginsAllowedOnThisMachine({});
        NetworkThread::shared().clearCookies();

        // A redirect with a target is followed inside the same run. It costs no retry, so the
        // tenant is asked once even when the target is refused.
        QCOMPARE(packageRequests(id + QStringLiteral(".zip")).size(), 1);
        const QVariantMap record = shelf()->productRecord(id);
        if (!allowed) {
            // The refusal comes before a connection: the other server saw no request at all, not
            // merely one without an answer.
            QCOMPARE(content.requestCount(), 0);
            QCOMPARE(f.alerts->count(), 1);
            QCOMPARE(record.value("isDownloadCancelled").toString(), QStringLiteral("true"));
            return;
        }
        QCOMPARE(f.alerts->count(), 0);
        QCOMPARE(readFile(contentFolder() + QStringLiteral("/%1/a.txt").arg(id)), QByteArray("from the content host"));
        QCOMPARE(record.value("isProductExtracted").toString(), QStringLiteral("true"));
        const auto there = content.requests(QStringLiteral("/cdn/%1.zip").arg(id));
        // One request, carrying no cookie although the session has one for the tenant.
        QCOMPARE(there.size(), 1);
        QCOMPARE(there.first().header("cookie"), QString());
    }

    void refusedStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("500") << 500;
        QTest::newRow("404") << 404;
    }
    void refusedStatuses()
    {
        QFETCH(int, status);
        const QByteArray package = bookPackage("105", {{"a.txt", noise(50000, 5)}});
        f.addProduct("105", package);
        // The status stands for repeated requests as well, so the single request counted below
        // shows that 404 and 500 are not retried, unlike a 302 without a target.
        f.tenant->setFault(fake::Tenant::Service::ProductPackage, fake::Tenant::Fault::httpStatus(status));

        DownloadsFixture::startDownload("105");
        drain();

        QCOMPARE(packageRequests("105.zip").size(), 1);
        QCOMPARE(f.alerts->count(), 1);
        // The status itself is part of the message, for example "COD 404: ". The text after it is
        // not checked.
        QVERIFY2(f.alerts->last().message.startsWith(QStringLiteral("COD %1: ").arg(status)), qPrintable(f.alerts->last().message));
        // Not finished: no report, nothing unpacked, the record cancelled.
        QVERIFY(f.tenant->downloadCompletionReports().isEmpty());
        // The product's folder must not even be created, since its presence would suggest an
        // unpacked product.
        QVERIFY(!QFileInfo::exists(contentFolder() + QStringLiteral("/105")));
        const QVariantMap record = shelf()->productRecord("105");
        QCOMPARE(record.value("isDownloadCancelled").toString(), QStringLiteral("true"));
        QCOMPARE(record.value("isProductDownloaded").toString(), QStringLiteral("false"));
        QVERIFY(shelf()->dicProductDownloadCounter().isEmpty());
        // An error page never lands in the partial file.
        QVERIFY(readFile(partialFile("105")).isEmpty());
    }

    // Nothing listens while the network is up: the user hears that the
    // school's server does not answer, not a code.
    void noAnswerSaysTheServerIsSilent()
    {
        // A refused connection on port 1 stands in for the silent server. It gives the run an
        // error without an HTTP status.
        f.addProduct("106", bookPackage("106", {{"a.txt", "a"}}), {{"downloadPath", "http://127.0.0.1:1/content/106.zip"}});
        DownloadsFixture::startDownload("106");
        drain();
        QCOMPARE(f.alerts->count(), 1);
        QCOMPARE(f.alerts->last().message, CustomLocalizedString("ID_SCHOOL_SERVER_NOT_ANSWERING_MSG"));
        QCOMPARE(shelf()->productRecord("106").value("isDownloadCancelled").toString(), QStringLiteral("true"));
    }

    void shortSpaceStopsTheDownload()
    {
        const QByteArray file = noise(1024 * 1024, 6);
        f.addProduct("107", file, fileProduct(*f.tenant, "107.pdf"));
        // 1024 free bytes against a file of 1 MiB. The size is known once the answer has begun,
        // and the check has to stop the run there.
        f.device.setFreeSpace(1024);
        FakeLibrary library;
        setStack({&library});

        DownloadsFixture::startDownload("107");
        drain();

        QCOMPARE(f.alerts->count(), 1);
        QCOMPARE(f.alerts->last().message, CustomLocalizedString("ID_ENOUGH_MEMORY_MSG"));
        // This alert carries the app's name as its title.
        QCOMPARE(f.alerts->last().title, store()->strAppName());
        // Paused and cancelled: kept in the queue, no size, no counter.
        QCOMPARE(service()->productsUnderDownloading(), quint64(1));
        QVERIFY(service()->productDownloadQueue().operations().front()->isPaused());
        QVERIFY(shelf()->dicProductDownloadCounter().isEmpty());
        QVERIFY(shelf()->dicTotalSizeOfDownloadingProduct().isEmpty());
        QCOMPARE(shelf()->productRecord("107").value("isDownloadCancelled").toString(), QStringLiteral("true"));
        QCOMPARE(library.calls.hidden, QStringList{"107"});
        // No progress reached the library, so the run stopped before the first report and not
        // partway through the file.
        QVERIFY(library.calls.progress.isEmpty());
        QVERIFY(!QFileInfo::exists(contentFolder() + QStringLiteral("/107/107.pdf")));
        QVERIFY(f.tenant->downloadCompletionReports().isEmpty());
    }

    // A package that trickles in is stopped by the throughput rule: the user
    // reads why, the part that arrived stays for a resume, nothing is reported.
    void tricklingDownloadSaysItWasTooSlow()
    {
        const QByteArray package = bookPackage("113", {{"a.txt", noise(20000, 13)}});
        f.addProduct("113", package);
        // Shortens the time the throughput rule grants to 400 ms, so the test need not wait for
        // the usual span. The setting is static and goes back to 0 before the checks, or later
        // tests would run under it.
        TransferLimits::setFileTransferSpeedTimeMs(400);
        f.server.setDelivery(QStringLiteral("/content/113.zip"), fake::Delivery::trickle(2, 100));

        DownloadsFixture::startDownload("113");
        drain();
        // Lets go of the answer the server is still trickling out, then drops the delivery rule,
        // so neither reaches into the next test.
        f.server.releaseStalledAnswers();
        f.server.clearDeliveries();
        TransferLimits::setFileTransferSpeedTimeMs(0);

        const QString title = shelf()->productRecord("113").value("title").toString();
        // Comparing the whole list checks the text and the number of alerts at once: one message,
        // with the product's title in place of "%@".
        QCOMPARE(f.alertMessages(), QStringList{CustomLocalizedString("ID_PRODUCT_DOWNLOAD_TOO_SLOW").replace("%@", title)});
        QCOMPARE(shelf()->productRecord("113").value("isDownloadCancelled").toString(), QStringLiteral("true"));
        QVERIFY(f.tenant->downloadCompletionReports().isEmpty());
        // Stopping for slowness counts as an interruption, so the part on disk is kept like that
        // of a cut transfer.
        QVERIFY(!readFile(partialFile("113")).isEmpty());
        QVERIFY(!QFileInfo::exists(contentFolder() + QStringLiteral("/113")));
    }

    void fileAlreadyAtTheTargetIsReplaced()
    {
        const QByteArray file = noise(70000, 7);
        f.addProduct("108", file, fileProduct(*f.tenant, "108.pdf"));
        // The old file is there before the start. The move at the end has to replace it, not fail
        // on it or leave the five old bytes in place.
        QVERIFY(writeFile(contentFolder() + QStringLiteral("/108/108.pdf"), "stale"));
        DownloadsFixture::startDownload("108");
        drain();
        QCOMPARE(readFile(contentFolder() + QStringLiteral("/108/108.pdf")), file);
        QCOMPARE(f.alerts->count(), 0);
    }

    void fileThatAppearsAtTheTargetMeanwhileIsReplaced()
    {
        const QByteArray file = noise(80000, 8);
        f.addProduct("111", file, fileProduct(*f.tenant, "111.pdf"));
        // Holds the answer back for a while, which opens a gap between the request and the move
        // for the test to write into.
        f.tenant->setFault(fake::Tenant::Service::ProductPackage, fake::Tenant::Fault::silent(300).forNext(1).onlyFor("111"));
        DownloadsFixture::startDownload("111");
        // Once the request has arrived, the start and its preparations are over. The file written
        // next is therefore one that a clean-up at the start could not have removed.
        QVERIFY(f.server.waitForRequests("/content/111.pdf", 1, 30000));
        // Written while the answer is on its way: the move finds it there.
        QVERIFY(writeFile(contentFolder() + "/111/111.pdf", "written meanwhile"));
        drain();
        QCOMPARE(readFile(contentFolder() + "/111/111.pdf"), file);
        // The file found at the target does not turn the download into a failure: the record says
        // downloaded and no alert appears.
        QCOMPARE(shelf()->productRecord("111").value("isProductDownloaded").toString(), QStringLiteral("true"));
        QCOMPARE(f.alerts->count(), 0);
    }

    void messages_data()
    {
        // What the client believes about the network, the error code handed in, and the full text
        // of the one alert expected.
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("message");
        // The title addProduct gives to product 112. The messages put it in place of "%@".
        const QString title = QStringLiteral("Book 112");
        const QString downloadError = CustomLocalizedString("ID_PRODUCT_DOWNLOAD_ERROR").replace("%@", title);
        QTest::newRow("volume full") << true << 640 << CustomLocalizedString("ID_PRODUCT_DOWNLOAD_NO_SPACE").replace("%@", title);
        QTest::newRow("no answer") << true << -1001 << CustomLocalizedString("ID_SCHOOL_SERVER_NOT_ANSWERING_MSG");
        // Not a request without an answer: the partial file could not be opened.
        QTest::newRow("not sent") << true << 512 << "COD 512: " + downloadError;
        // The body broke off after a 2xx answer began: said in words, not as offline.
        QTest::newRow("cut off mid-body") << true << -1005
                                          << CustomLocalizedString("ID_PRODUCT_DOWNLOAD_INTERRUPTED").replace("%@", title);
        QTest::newRow("too slow") << true << -2001 << CustomLocalizedString("ID_PRODUCT_DOWNLOAD_TOO_SLOW").replace("%@", title);
        // A body without a length that ran past the size limit: why, not the 200 it began with.
        QTest::newRow("no end") << true << -1103 << CustomLocalizedString("ID_PRODUCT_DOWNLOAD_TOO_LARGE").replace("%@", title);
        // The same code as in the "volume full" row with a different message: being offline is
        // looked at first and outweighs the code.
        QTest::newRow("offline") << false << 640 << CustomLocalizedString("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG");
    }
    void messages()
    {
        QFETCH(bool, online);
        QFETCH(int, errorCode);
        QFETCH(QString, message);
        f.addProduct("112", "x");
        f.reachability.setOnline(online);
        // Lists the product as downloading, as a real run would have done, so the last check can
        // show that the failure takes it off the list.
        shelf()->updateArrBooksDownloading([](QStringList &ids) { ids << "112"; });
        // This operation is neither queued nor started. It just carries the data the message
        // needs, so the address is not contacted.
        ProductDownloadOperation op(QUrl("http://127.0.0.1:1/content/112.zip"), "Caches112", contentFolder() + "/112.zip");
        // The service finds the product through productID: the title in the message and the record
        // to cancel both come from it.
        op.setUserInfo({{"productID", "112"}, {"retryCount", 0}});
        const ProductDownloadOperation::Error error{errorCode, QStringLiteral("failed")};
        service()->displayDownloadFailMessage(op, &error);
        drain();
        QCOMPARE(f.alertMessages(), QStringList{message});
        QCOMPARE(shelf()->productRecord("112").value("isDownloadCancelled").toString(), QStringLiteral("true"));
        QVERIFY(shelf()->arrBooksDownloading().isEmpty());
    }

    void videoDownload()
    {
        const QByteArray video = noise(200000, 9);
        // The video is no product of the shelf. It is put at the tenant as a bare package, without
        // a record.
        f.tenant->setPackage("clip.mp4", video);
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // A video of an earlier download lies at the target, so this also checks that it is
        // replaced.
        QVERIFY(writeFile(documents + "/video.mp4", "older video"));
        // The callbacks below write into these two locals by reference, so the function has to
        // stay until the download is over. The wait for a valid address does that.
        QList<double> progress;
        QUrl saved;
        // The video address carries the token like every package address.
        const QString address = f.tenant->packageUrl("clip.mp4") + "?token="
            + QString::fromLatin1(QUrl::toPercentEncoding(f.tenant->lastIssuedToken()));
        // QFAIL inside the error callback marks the test as failed but returns from the callback
        // alone. The test function itself then ends at the wait below, since saved stays invalid.
        ProductDownloadServices::downloadVideoFromURL(address, [&](double p) { progress << p; }, [&](const QUrl &url) { saved = url; },
                                                      [](const QString &error) { QFAIL(qPrintable(error)); });
        QTRY_VERIFY(saved.isValid());
        // The name on disk is fixed: clip.mp4 at the server becomes video.mp4 in the documents
        // folder.
        QCOMPARE(saved, QUrl::fromLocalFile(documents + "/video.mp4"));
        QCOMPARE(readFile(saved.toLocalFile()), video);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
    }

    void targetNameFromTheAddress_data()
    {
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QString>("target");
        // Without a "folder" value the zip goes directly into the content folder, named by the id.
        QTest::newRow("package") << QVariantMap{} << QStringLiteral("109.zip");
        QTest::newRow("folder false") << QVariantMap{{"folder", false}, {"downloadPath", "/content/109.epub"}} << QStringLiteral("109/109.epub");
        // The value of "folder" makes no difference to the target, only whether there is one: true
        // and false both lead to a folder named by the id.
        QTest::newRow("folder true") << QVariantMap{{"folder", true}, {"downloadPath", "/content/109.mp4"}} << QStringLiteral("109/109.mp4");
        // The dot is added even when the address has no extension to follow it, so the name ends
        // in "109.".
        QTest::newRow("no extension") << QVariantMap{{"folder", false}, {"downloadPath", "/content/109"}} << QStringLiteral("109/109.");
    }
    void targetNameFromTheAddress()
    {
        QFETCH(QVariantMap, changes);
        QFETCH(QString, target);
        // The rows hold paths alone; the server's address is put in front here.
        if (changes.contains("downloadPath"))
            changes.insert("downloadPath", f.server.baseUrl() + changes.value("downloadPath").toString());
        // The unpacking is not under test here: a package that fails it.
        const QVariantMap record = f.addProduct("109", "not a zip", changes);
        // The server stops after four bytes, which keeps the operation in the queue. If it ran to
        // its end, front() below would have nothing to return.
        f.tenant->setFault(fake::Tenant::Service::ProductPackage, fake::Tenant::Fault::stallAfter(4).forNext(1).onlyFor("109"));
        DownloadsFixture::startDownload("109");
        QVERIFY(DownloadsFixture::waitForAnswer("109"));
        const auto op = service()->productDownloadQueue().operations().front();
        QCOMPARE(op->targetPath(), contentFolder() + u'/' + target);
        // The partial file depends on the product id alone. It is the same for the four rows
        // although their targets differ, and so a later start can find it.
        QCOMPARE(op->tempPath(), partialFile("109"));
        // A fresh run starts with retryCount 0. The retries after a 302 are counted from there.
        QCOMPARE(op->userInfo(), (QVariantMap{{"productID", "109"}, {"retryCount", 0}}));
        // Ends the stalled run, which would otherwise wait for bytes that do not come.
        shelf()->cancelDownloadZipFile("109", "MANUAL");
        drain();
    }

    void replacedQueueTakesTheNextDownloads()
    {
        ProductDownloadQueue &before = service()->productDownloadQueue();
        auto replacement = std::make_shared<ProductDownloadQueue>(QStringLiteral("com.Kestovine.FileDownloadQueue"));
        service()->setProductDownloadQueue(replacement);
        // The addresses are compared, not the contents: the service has to use the very queue it
        // was given, not a copy.
        QCOMPARE(&service()->productDownloadQueue(), replacement.get());

        f.addProduct("110", "not a zip", {});
        // The stall holds the operation in its queue long enough to be counted.
        f.tenant->setFault(fake::Tenant::Service::ProductPackage, fake::Tenant::Fault::stallAfter(4).forNext(1).onlyFor("110"));
        DownloadsFixture::startDownload("110");
        QVERIFY(DownloadsFixture::waitForAnswer("110"));
        // The start looks up the current queue when it adds the operation. One that had kept the
        // earlier queue would show up in the count below.
        QCOMPARE(replacement->operationCount(), 1);
        QCOMPARE(before.operationCount(), 0);
        shelf()->cancelDownloadZipFile("110", "MANUAL");
        drain();
    }

    void unsafeNamesNeverReachTheDisk_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("downloadPath"); // relative to the server, or a whole address
        // The first four rows have an odd id with a harmless address. In the last two the id is
        // plain and the address is the odd part.
        QTest::newRow("id with ..") << QStringLiteral("../110") << QStringLiteral("/content/110.zip");
        QTest::newRow("id with /") << QStringLiteral("a/110") << QStringLiteral("/content/110.zip");
        QTest::newRow("id of the shared user-data folder") << QStringLiteral("UserData") << QStringLiteral("/content/110.zip");
        // On a file system that ignores case this id would name the same folder as the row above,
        // so the comparison must ignore case too.
        QTest::newRow("that id in small letters") << QStringLiteral("userdata") << QStringLiteral("/content/110.zip");
        QTest::newRow("extension with \\") << QStringLiteral("110") << QStringLiteral("/content/110.p\\df");
        // The scheme is checked as well: a file address must not be read as if it were a package.
        QTest::newRow("not http") << QStringLiteral("110") << QStringLiteral("file:///etc/hostname");
    }
    void unsafeNamesNeverReachTheDisk()
    {
        QFETCH(QString, id);
        QFETCH(QString, downloadPath);
        const QString address = downloadPath.startsWith(u'/') ? f.server.baseUrl() + downloadPath : downloadPath;
        // The record is built by hand and the tenant does not know the product. In the row with
        // the backslash "folder" is "false", since the extension of the address then becomes part
        // of the target's name.
        QVariantMap record{{"productId", id}, {"title", "Odd"}, {"folder", downloadPath.contains(u'\\') ? "false" : ""},
                           {"downloadPath", address + QStringLiteral("?productid=110")}, {"productProgess", "-1"},
                           {"isProductDownloaded", "false"}};
        shelf()->updateBookShelfProductsData([&](QVariantMap &records) { records.insert(id, record); });
        // Taken after the record is in place and before the start, over the whole data folder and
        // not just the content folder, so that a file written one level up through ".." would
        // show.
        const QStringList before = filesUnder(store()->dataDownloadPath());

        DownloadsFixture::startDownload(id);
        drain();

        // Each address carries productid=110, whatever the record's id is. A request that got out
        // would be recognised by that value on any path.
        for (const auto &request : f.server.requests())
            QVERIFY2(queryValue(request, "productid") != QLatin1String("110"), qPrintable(request.path));
        // The refusal comes before an operation is made, so nothing stays in the queue, not even a
        // paused one as after a cancel.
        QCOMPARE(service()->productDownloadQueue().operationCount(), 0);
        QCOMPARE(f.alerts->count(), 1);
        // Refused here, not unanswered: no word of the network.
        QVERIFY2(f.alerts->last().message.startsWith(QStringLiteral("COD 103: ")), qPrintable(f.alerts->last().message));
        // A refused start still has to undo its bookkeeping: the record is cancelled and the
        // counter and the list of downloads are empty, as after a failed transfer.
        QCOMPARE(shelf()->productRecord(id).value("isDownloadCancelled").toString(), QStringLiteral("true"));
        QVERIFY(shelf()->dicProductDownloadCounter().isEmpty());
        QVERIFY(shelf()->arrBooksDownloading().isEmpty());
        QCOMPARE(filesUnder(store()->dataDownloadPath()), before);
    }
};

TAVRIX_TEST(ProductDownloadTest)
#include "ProductDownloadTest.moc"
