// The learning-statement upload: 10,000 stored statements sent in one pass
// to the fake tenant on 127.0.0.1, beside a plain blocking Qt poster that
// sends the same texts to the same server in the same run. Also the peak
// memory of the pass (its rows are read in pages) and whether each
// statement reached the server once.
#include "BenchSupport.h"
#include "BenchTenant.h"
#include "FakeReachability.h"
#include "FakeStatements.h"
#include "FakeTenant.h"
#include "FakeTenantServer.h"
#include "LinkedLibraries.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseReaderConnect.h"
#include "productdb/Sqlite.h"
#include "server/TinCanWebServices.h"
#include "server/WebServices.h"
#include "util/IdleRegistry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>

namespace {

constexpr int kStatements = 10000;
constexpr int kSmallRun = 2000;

QString statementText(const QString &id)
{
    return QStringLiteral("{\"id\":\"%1\",\"actor\":{\"mbox\":\"mailto:ann@school.example\",\"name\":\"Ann Smith\"},"
                          "\"verb\":{\"id\":\"http://adlnet.gov/expapi/verbs/experienced\",\"display\":{\"en-US\":\"experienced\"}},"
                          "\"object\":{\"id\":\"http://school.example/book/9780000000001/page/%2\"},"
                          "\"timestamp\":\"2024-03-01T10:00:00.000Z\"}")
        .arg(id)
        .arg(id.section(u'-', -1));
}

// Starts a new peak of the resident size (VmHWM) from now.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Rows written straight into the table, in one transaction (setting up is
// not what is measured).
bool storeStatements(const QString &prefix, int count)
{
    sqlite::Database db(DatabaseReaderConnect::connectToDatabase(), sqlite::OpenMode::ReadWrite);
    if (!db.begin())
        return false;
    sqlite::Statement insert(db, QStringLiteral("INSERT INTO ProductTinCanInformation (TinCanType, Transaction_ID, TinCanObject, "
                                                "Login_ID, Tenant_ID) VALUES ('', ?, ?, 'ann', ?)"));
    const QString tenant = WebServices::singletonInstance()->strTenantID();
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("%1-%2").arg(prefix).arg(i);
        insert.reset();
        insert.bindText(1, id);
        insert.bindText(2, statementText(id));
        insert.bindText(3, tenant);
        if (insert.step() != SQLITE_DONE)
            return false;
    }
    insert.finalize();
    return db.commit();
}

// Seconds for POSTing the texts one after the other, each waiting for its
// answer, with one QNetworkAccessManager: the floor of any client.
double plainPoster(const QUrl &url, int count)
{
    QNetworkAccessManager manager;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply *reply = manager.post(request, statementText(QStringLiteral("plain-%1").arg(i)).toUtf8());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->readAll();
        reply->deleteLater();
    }
    return timer.nsecsElapsed() / 1e9;
}

struct Pass
{
    double seconds = 0;
    double residentBefore = 0;
    double peak = 0;
    int left = -1;
};

// One upload pass of the stored statements, until its deletes are done.
Pass uploadPass()
{
    Pass pass;
    IdleRegistry::waitForAll();
    pass.residentBefore = bench::statusMegabytes("VmRSS:");
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    if (!TinCanWebServices::sharedInstance()->syncStoredStatements())
        return pass;
    IdleRegistry::waitForAll(900000);
    pass.seconds = timer.nsecsElapsed() / 1e9;
    pass.peak = bench::statusMegabytes("VmHWM:");
    DispatchQueue &queue = TavrixManager::singletonInstance()->readerDatabaseQueue();
    queue.async([&pass] { pass.left = int(DatabaseReaderConnect::getDataFromProductTinCanInformationTable().size()); });
    queue.waitUntilIdle();
    return pass;
}

// Every statement of the prefix arrived exactly once.
bool eachOnce(const fake::StatementReceiver &receiver, const QString &prefix, int count)
{
    const QMap<QString, int> counts = receiver.arrivalCounts();
    int seen = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (!it.key().startsWith(prefix + u'-'))
            continue;
        if (it.value() != 1)
            return false;
        ++seen;
    }
    return seen == count;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir root;
    bench::isolateHome(root);
    QCoreApplication app(argc, argv);
    useLinkedLibraries();
    app.setApplicationName(QStringLiteral("Tavrix"));
    bench::quietMessages();

    FakeReachability online(true);
    fake::TenantServer server;
    if (!server.start())
        return 1;
    fake::Tenant tenant(server);
    fake::StatementReceiver receiver(server);
    receiver.setForgetServerRequests(true);
    if (!bench::startCoreWithTenant(tenant))
        return 1;
    TinCanWebServices::sharedInstance();
    TavrixManager::singletonInstance()->setStrUserName(QStringLiteral("ann"));
    TavrixManager::singletonInstance()->setIsUserLoggedIn(true);

    if (!storeStatements(QStringLiteral("small"), kSmallRun))
        return 1;
    const Pass small = uploadPass();
    if (!storeStatements(QStringLiteral("pass"), kStatements))
        return 1;
    const double plain = plainPoster(QUrl(TinCanWebServices::sharedInstance()->strTinCanSyncService()), kStatements);
    const Pass pass = uploadPass();

    const bool once = eachOnce(receiver, QStringLiteral("pass"), kStatements) && eachOnce(receiver, QStringLiteral("small"), kSmallRun);
    const double ratio = plain > 0 ? pass.seconds / plain : 0;
    std::printf("Learning-statement upload of 10,000 statements in one pass (fake tenant on 127.0.0.1)\n");
    std::printf("  plain blocking Qt poster:            %7.3f s  (%.2f ms a statement)\n", plain, plain * 1000 / kStatements);
    std::printf("  upload pass, rows deleted:           %7.3f s  (%.2f ms a statement; %.2fx the poster, goal: within 1.5x)\n",
                pass.seconds, pass.seconds * 1000 / kStatements, ratio);
    std::printf("  peak memory during the pass:         %7.1f MB  (%.1f MB above the %.1f MB before it)\n", pass.peak,
                pass.peak - pass.residentBefore, pass.residentBefore);
    std::printf("  the same for 2,000 statements:       %7.1f MB  (%.1f MB above the %.1f MB before it; %.3f s)\n", small.peak,
                small.peak - small.residentBefore, small.residentBefore, small.seconds);
    std::printf("learning-statement upload, of a plain poster: ratio = %.2f (goal <= 1.50)\n", ratio);
    std::printf("  each statement arrived once:         %s; rows left: %d\n", once ? "yes" : "NO", pass.left + small.left);
    // A missed goal is printed, not a failure: only lost or repeated statements are.
    return once && pass.left == 0 && small.left == 0 && ratio > 0 ? 0 : 1;
}
