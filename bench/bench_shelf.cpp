// The catalogue of a sign-in, from the tenant's answers to shelf records and
// product rows: 5,000 products against the fake tenant on 127.0.0.1, first
// with every thumbnail to fetch, then again with the thumbnails on disk.
#include "FakeReachability.h"
#include "CoreStart.h"
#include "FakeTenant.h"
#include "FakeTenantServer.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseConnect.h"
#include "server/TenantConfigurationServices.h"
#include "server/URLSession.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ProductCatalogueServices.h"
#include "shelf/ProductThumbnailDownload.h"
#include "util/DispatchQueue.h"
#include "util/IdleRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kProducts = 5000;

// The peak resident size of this process so far, in MB (the fake tenant
// runs in the same process and is counted too).
double peakMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

bool signIn(fake::Tenant &tenant)
{
    bool configured = false;
    TenantConfigurationServices::getTenantConfigurationDataForAppID(tenant.appId(), [&](bool ok, ServiceResponseCode) { configured = ok; });
    if (!configured)
        return false;
    const QString key = QStringLiteral("0123456789abcde=");
    const QVariantMap object{{"userName", fake::Tenant::encrypt("ann", key)},
                             {"password", fake::Tenant::encrypt("pw", key)},
                             {"tenant", tenant.tenantName().toLower()},
                             {"device", "Mac"},
                             {"key", key}};
    URLRequest request(QUrl(tenant.baseUrl() + QStringLiteral("/services/authenticate/getToken.json?version=1")));
    request.method = "POST";
    request.body = QJsonDocument::fromVariant(QVariantMap{{"object", object}}).toJson();
    URLSession::defaultSessionConfigurationWithDelegate()->sendSynchronousRequest(request);
    TavrixManager *store = TavrixManager::singletonInstance();
    store->setAppSetting(CustomLocalizedString(QStringLiteral("ID_TOKEN")), tenant.lastIssuedToken());
    store->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME")), QStringLiteral("ann"));
    return !tenant.lastIssuedToken().isEmpty();
}

struct Run
{
    double catalogueSeconds = 0;
    double totalSeconds = 0;
    bool thumbnailsOk = false;
    int records = 0;
    int rows = 0;
};

// The catalogue road of the sign-in chain, until every queue is idle.
Run runCatalogue(const QStringList &assigned)
{
    BookshelfManager::releaseSingletonInstance();
    WebServices::singletonInstance()->setArrUserProductIDs(assigned);
    Run run;
    QElapsedTimer timer;
    timer.start();
    ProductCatalogueServices::manageCatalogueServiceRequestForAction(1, [&run, &timer](bool ok, ServiceResponseCode code, const QVariantMap &result) {
        run.catalogueSeconds = timer.nsecsElapsed() / 1e9;
        if (!ok) {
            std::fprintf(stderr, "catalogue failed: %lld\n", static_cast<long long>(code));
            return;
        }
        DispatchQueue::main().async([&run, result] {
            ProductThumbnailDownload::create()->callForProductIconsDownload(result, [&run](bool success) { run.thumbnailsOk = success; });
        });
    });
    IdleRegistry::waitForAll(600000);
    run.totalSeconds = timer.nsecsElapsed() / 1e9;
    run.records = int(BookshelfManager::singletonInstance()->bookShelfProductsData().size());
    run.rows = int(DatabaseConnect::getProductIDFromProductTable().value_or(QStringList()).size());
    return run;
}

void print(const char *title, const Run &run)
{
    std::printf("%s\n", title);
    std::printf("  catalogue answers (%d batches):      %7.3f s\n", (kProducts + 49) / 50, run.catalogueSeconds);
    std::printf("  to records and rows, queues idle:    %7.3f s  (goal: under 5 s; %d records, %d rows, thumbnails %s)\n",
                run.totalSeconds, run.records, run.rows, run.thumbnailsOk ? "ok" : "FAILED");
}

} // namespace

int main(int argc, char *argv[])
{
    // A home of its own, as the tests have.
    QTemporaryDir root;
    root.setAutoRemove(!qEnvironmentVariableIsSet("BENCH_KEEP"));
    for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QString folder = root.path() + u'/' + QString::fromLatin1(variable);
        QDir().mkpath(folder);
        qputenv(variable, folder.toUtf8());
    }
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });

    FakeReachability online(true);
    fake::TenantServer server;
    if (!server.start())
        return 1;
    fake::Tenant tenant(server);
    fake::Tenant::User ann;
    ann.userName = QStringLiteral("ann");
    ann.password = QStringLiteral("pw");
    tenant.addUser(ann);
    qputenv("TAVRIX_CONFIG_ENDPOINT", tenant.configurationEndpointUrl().toUtf8());
    startCore();
    if (!signIn(tenant))
        return 1;

    QStringList ids;
    for (int i = 0; i < kProducts; ++i) {
        ids << QString::number(100000 + i);
        tenant.addCatalogueProduct(ids.last(), {{"isAvlToTeachers", i % 3}});
    }

    const double setupPeak = peakMegabytes();
    const Run first = runCatalogue(ids);
    print("Catalogue of 5,000 products, first sign-in (10,000 thumbnails fetched, 4 at a time)", first);
    const Run again = runCatalogue(ids);
    print("Catalogue of 5,000 products, next sign-in (thumbnails on disk, versions unchanged)", again);
    std::printf("  peak memory of the process:          %7.1f MB  (goal: under 200 MB; %.1f MB before the first sign-in,\n"
                "                                                  the fake tenant and its 5,000 products included)\n",
                peakMegabytes(), setupPeak);
    const bool ok = first.records == kProducts && again.records == kProducts && first.rows == kProducts && first.thumbnailsOk;
    return ok ? 0 : 1;
}
