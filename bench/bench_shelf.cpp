// The catalogue of a sign-in, from the tenant's answers to shelf records,
// product rows and thumbnails, at 5,000 and 50,000 products. Three kinds of
// process:
// - the fake tenant (tests/support) serves on 127.0.0.1 in a process of its
//   own, every answer held back by a round trip of kRoundTripMs as over a
//   real network;
// - the client runs the catalogue road of the sign-in twice in a fresh
//   process: the first sign-in (every thumbnail to fetch), then the next one
//   (thumbnails on disk, nothing changed), so that its peak resident size is
//   its own;
// - the reference, a plain process, does the same work twice: it fetches
//   the same catalogue answers and pictures (four at a time, as the client
//   does), builds a record per product and writes the rows in the client's
//   transactions; then fetches the answers again and checks every row and
//   picture file.
// The first sign-in ends when every picture is in or, at the latest, at the
// client's picture deadline with every product shelved (pictures still
// coming, as with 50,000 products at a 20 ms round trip); the reference
// stops its clock at the same deadline. Both let the late pictures land,
// untimed, before the next sign-in. Client and reference run alternately;
// the figures are medians.
//
// bench_shelf [<products> ...]                        the driver (5000 50000)
// bench_shelf tenant <products>                       the tenant
// bench_shelf client <configuration address> <app id> <tenant name> <products>
// bench_shelf fetch <tenant address> <products> <folder>
#include "BenchReferenceShelf.h"
#include "BenchSupport.h"
#include "CoreStart.h"
#include "FakeReachability.h"
#include "FakeTenant.h"
#include "FakeTenantServer.h"
#include "LinkedLibraries.h"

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


#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBatch = ProductCatalogueServices::BatchSize;
// A school's server seen over a real network: on loopback alone, the cost of
// each answer is the client's own and no network hides it.
constexpr int kRoundTripMs = 20;

QStringList productIds(int count)
{
    QStringList ids;
    ids.reserve(count);
    for (int i = 0; i < count; ++i)
        ids << QString::number(100000 + i);
    return ids;
}

// A figure of /proc/self/status ("VmRSS", "VmHWM"), in KB.
qint64 statusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

using bench::figures;

// ---- the tenant ----

int runTenant(int products)
{
    fake::TenantServer server;
    if (!server.start())
        return 1;
    server.setRoundTripMs(kRoundTripMs);
    fake::Tenant tenant(server);
    fake::Tenant::User ann;
    ann.userName = QStringLiteral("ann");
    ann.password = QStringLiteral("pw");
    tenant.addUser(ann);
    int i = 0;
    for (const QString &id : productIds(products))
        tenant.addCatalogueProduct(id, {{"isAvlToTeachers", i++ % 3}});
    std::printf("ready %s %s %s %s\n", qPrintable(tenant.configurationEndpointUrl()), qPrintable(tenant.baseUrl()), qPrintable(tenant.appId()),
                qPrintable(tenant.tenantName()));
    std::fflush(stdout);
    // Serves until the driver closes its input; "clear" forgets the
    // requests recorded so far.
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "clear")
            server.clearRequests();
    }
    return 0;
}

// ---- the client ----

bool signIn(const QString &appId, const QString &tenantName)
{
    bool configured = false;
    TenantConfigurationServices::getTenantConfigurationDataForAppID(appId, [&](bool ok, ServiceResponseCode) { configured = ok; });
    if (!configured)
        return false;
    const QString key = QStringLiteral("0123456789abcde=");
    const QVariantMap object{{"userName", fake::Tenant::encrypt("ann", key)},
                             {"password", fake::Tenant::encrypt("pw", key)},
                             {"tenant", tenantName.toLower()},
                             {"device", "Mac"},
                             {"key", key}};
    URLRequest request(QUrl(WebServices::singletonInstance()->strServerURL() + QStringLiteral("/services/authenticate/getToken.json?version=1")));
    request.method = "POST";
    request.body = QJsonDocument::fromVariant(QVariantMap{{"object", object}}).toJson();
    const ServiceResponseInfo info = URLSession::defaultSessionConfigurationWithDelegate()->sendSynchronousRequest(request);
    const QString token = info.data ? QJsonDocument::fromJson(*info.data).toVariant().toMap().value("object").toMap().value("token").toString()
                                    : QString();
    TavrixManager *store = TavrixManager::singletonInstance();
    store->setAppSetting(CustomLocalizedString(QStringLiteral("ID_TOKEN")), token);
    store->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME")), QStringLiteral("ann"));
    return !token.isEmpty();
}

struct Run
{
    double catalogueSeconds = 0; // the answers, parsed
    double seconds = 0;          // to the sign-in's end
    double picturesSeconds = 0;  // from the pictures' start to the pictures' completion
    bool ended = false;
    bool thumbnailsOk = false;
    int records = 0;             // shelved once every queue is idle
};

// The catalogue road of the sign-in chain, from the catalogue request to the
// sign-in's end: every queue idle (records, rows and thumbnails in place)
// or, when the pictures' completion came at their deadline, that
// completion; the late pictures are waited for untimed.
Run runCatalogue(const QStringList &assigned)
{
    // What a sign-out leaves: no shelf, no open database.
    BookshelfManager::releaseSingletonInstance();
    DatabaseConnect::releaseKeptConnections();
    WebServices::singletonInstance()->setArrUserProductIDs(assigned);
    Run run;
    QElapsedTimer timer;
    timer.start();
    ProductCatalogueServices::manageCatalogueServiceRequestForAction(1, [&run, &timer](bool ok, ServiceResponseCode code,
                                                                              const QVariantMap &result) {
        run.catalogueSeconds = timer.nsecsElapsed() / 1e9;
        if (!ok) {
            std::fprintf(stderr, "catalogue failed: %lld\n", static_cast<long long>(code));
            return;
        }
        DispatchQueue::main().async([&run, &timer, result] {
            const double picturesStart = timer.nsecsElapsed() / 1e9;
            ProductThumbnailDownload::create()->callForProductIconsDownload(result, [&run, &timer, picturesStart](bool success) {
                run.seconds = timer.nsecsElapsed() / 1e9;
                run.picturesSeconds = run.seconds - picturesStart;
                run.thumbnailsOk = success;
                run.ended = true;
            });
        });
    });
    IdleRegistry::waitForAll(3600000);
    // With every picture in, the records and rows stored after the
    // completion belong to the sign-in.
    if (run.thumbnailsOk)
        run.seconds = timer.nsecsElapsed() / 1e9;
    run.records = int(BookshelfManager::singletonInstance()->bookShelfProductsData().size());
    return run;
}

int runClient(const QString &appId, const QString &tenantName, int products)
{
    FakeReachability online(true);
    startCore();
    if (!signIn(appId, tenantName))
        return 1;
    const QStringList ids = productIds(products);
    const qint64 idle = statusKilobytes("VmRSS");
    const Run first = runCatalogue(ids);
    const Run next = runCatalogue(ids);
    const qint64 peak = statusKilobytes("VmHWM");
    const int rows = int(DatabaseConnect::getProductIDFromProductTable().value_or(QStringList()).size());
    // All pictures in, or the sign-in ended at the deadline (a few seconds
    // of slack for a busy machine) with every picture in afterwards.
    const double deadline = ProductThumbnailDownload::deadlineMs() / 1000.0;
    const char *pictures = !first.ended                         ? "unended"
        : !next.ended || !next.thumbnailsOk                      ? "next-failed"
        : first.thumbnailsOk                                     ? "ok"
        : first.picturesSeconds < deadline - 1                   ? "some-failed"
        : first.picturesSeconds <= deadline + 5                  ? "deadline"
                                                                 : "late";
    std::printf("client answers=%.3f,%.3f first=%.3f next=%.3f idle=%lld peak=%lld records=%d,%d rows=%d thumbnails=%s\n",
                first.catalogueSeconds, next.catalogueSeconds, first.seconds, next.seconds,
                static_cast<long long>(idle), static_cast<long long>(peak), first.records, next.records, rows, pictures);
    std::fflush(stdout);
    return 0;
}

// ---- the reference ----

int runFetch(const QString &address, int products, const QString &folder)
{
    const qint64 idle = statusKilobytes("VmRSS");
    bench::ReferenceShelf shelf{QUrl(address), productIds(products), folder};
    if (!shelf.open())
        return 1;
    QElapsedTimer timer;
    timer.start();
    QVariantList items;
    bool ok = shelf.fetchAnswers(items);
    const double answersSeconds = timer.nsecsElapsed() / 1e9;
    shelf.buildRecords(items);
    ok = shelf.writeRows(items) && ok;
    // The client's sign-in waits for the pictures at most its deadline; so
    // does this clock. The rest land before the next sign-in.
    auto pictures = std::async(std::launch::async, [&shelf, &items] { return shelf.fetchPictures(items); });
    pictures.wait_for(std::chrono::milliseconds(ProductThumbnailDownload::deadlineMs()));
    const double firstSeconds = timer.nsecsElapsed() / 1e9;
    ok = pictures.get() && ok;
    items.clear();

    timer.restart();
    ok = shelf.fetchAnswers(items) && ok;
    const double nextAnswersSeconds = timer.nsecsElapsed() / 1e9;
    shelf.buildRecords(items);
    int unchanged = 0;
    ok = shelf.checkRows(items, &unchanged) && ok;
    items.clear();
    const double nextSeconds = timer.nsecsElapsed() / 1e9;
    std::printf("fetch answers=%.3f,%.3f first=%.3f next=%.3f idle=%lld peak=%lld unchanged=%d ok=%s\n", answersSeconds,
                nextAnswersSeconds, firstSeconds, nextSeconds, static_cast<long long>(idle),
                static_cast<long long>(statusKilobytes("VmHWM")), unchanged, ok ? "yes" : "no");
    std::fflush(stdout);
    return ok ? 0 : 1;
}

// ---- the driver ----

// Runs a child of this program and answers the last line it printed.
QString runChild(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        std::fprintf(stderr, "%s failed\n", qPrintable(arguments.first()));
    return QString::fromUtf8(lines.last());
}

bool benchCatalogue(int products)
{
    QProcess tenant;
    tenant.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tenant.start(QCoreApplication::applicationFilePath(), {QStringLiteral("tenant"), QString::number(products)});
    if (!tenant.waitForStarted() || !tenant.waitForReadyRead(600000))
        return false;
    const QStringList ready = QString::fromUtf8(tenant.readLine()).trimmed().split(u' ');
    if (ready.size() != 5 || ready.first() != QLatin1String("ready"))
        return false;
    const QString configuration = ready.at(1);
    const QString address = ready.at(2);

    const int rounds = qEnvironmentVariableIntValue("BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("BENCH_ROUNDS")
                                                                         : 5;
    std::vector<double> reference;
    std::vector<double> referenceNext;
    std::vector<double> referenceAnswers;
    std::vector<double> referenceKilobytes;
    std::vector<double> first;
    std::vector<double> next;
    std::vector<double> firstAnswers;
    std::vector<double> nextAnswers;
    std::vector<double> kilobytesPerProduct;
    bool ok = true;
    QString counts;
    QSet<QString> pictureOutcomes;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir pictures;
        const auto fetched = figures(runChild({QStringLiteral("fetch"), address, QString::number(products), pictures.path()}));
        tenant.write("clear\n");
        if (!fetched.count("first") || fetched.at("ok") != QLatin1String("yes")) {
            std::fprintf(stderr, "the reference failed\n");
            ok = false;
            break;
        }
        reference.push_back(fetched.at("first").toDouble());
        referenceNext.push_back(fetched.at("next").toDouble());
        referenceAnswers.push_back(fetched.at("answers").section(u',', 0, 0).toDouble());
        referenceKilobytes.push_back(double(fetched.at("peak").toLongLong() - fetched.at("idle").toLongLong()) / products);

        QTemporaryDir home;
        QProcessEnvironment environment = bench::withHome(home.path());
        environment.insert(QStringLiteral("TAVRIX_CONFIG_ENDPOINT"), configuration);
        const auto client = figures(runChild({QStringLiteral("client"), ready.at(3), ready.at(4), QString::number(products)}, environment));
        tenant.write("clear\n");
        if (!client.count("first")) {
            ok = false;
            break;
        }
        first.push_back(client.at("first").toDouble());
        next.push_back(client.at("next").toDouble());
        firstAnswers.push_back(client.at("answers").section(u',', 0, 0).toDouble());
        nextAnswers.push_back(client.at("answers").section(u',', 1, 1).toDouble());
        kilobytesPerProduct.push_back(double(client.at("peak").toLongLong() - client.at("idle").toLongLong()) / products);
        counts = QStringLiteral("records %1, rows %2, thumbnails %3").arg(client.at("records"), client.at("rows"), client.at("thumbnails"));
        pictureOutcomes.insert(client.at("thumbnails"));
        ok = ok && client.at("records") == QStringLiteral("%1,%1").arg(products) && client.at("rows") == QString::number(products)
             && (client.at("thumbnails") == QLatin1String("ok") || client.at("thumbnails") == QLatin1String("deadline"));
    }
    tenant.closeWriteChannel();
    tenant.waitForFinished(60000);
    if (first.empty())
        return false;

    QStringList outcomes(pictureOutcomes.cbegin(), pictureOutcomes.cend());
    outcomes.sort();
    std::printf("Catalogue of %d products (%d batches, %d pictures); medians of %d alternating rounds; %s\n", products,
                (products + kBatch - 1) / kBatch, 2 * products, rounds, qPrintable(counts));
    std::printf("  the first sign-in ends with every picture in or at the %.0f s picture deadline with every product shelved\n"
                "  (pictures: %s); the reference's clock stops at the same deadline\n",
                ProductThumbnailDownload::deadlineMs() / 1000.0, qPrintable(outcomes.join(QStringLiteral(", "))));
    std::printf("  reference: a plain process fetching the same answers and pictures, building a record per product and\n"
                "  writing the rows in the client's transactions; its next sign-in compares every row and picture file\n");
    using bench::median;
    std::printf("  first sign-in: client %.3f s (catalogue answers %.3f s), reference %.3f s (answers %.3f s)\n", median(first),
                median(firstAnswers), median(reference), median(referenceAnswers));
    std::printf("  next sign-in:  client %.3f s (catalogue answers %.3f s), reference %.3f s\n", median(next), median(nextAnswers),
                median(referenceNext));
    std::printf("  peak resident memory over idle, per product: client %.2f KB, reference %.2f KB\n", median(kilobytesPerProduct),
                median(referenceKilobytes));
    std::printf("catalogue first sign-in %d, of the reference: ratio = %.2f (goal <= 1.50)\n", products, median(first) / median(reference));
    std::printf("catalogue next sign-in %d, of the reference: ratio = %.2f (goal <= 1.50)\n", products, median(next) / median(referenceNext));
    std::printf("catalogue peak memory over idle %d, of the reference: ratio = %.2f (goal <= 1.50)\n", products,
                median(kilobytesPerProduct) / median(referenceKilobytes));
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QCoreApplication app(argc, argv);
    useLinkedLibraries();
    app.setApplicationName(QStringLiteral("Tavrix"));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    const QStringList args = app.arguments();

    if (mode == QLatin1String("tenant") && args.size() == 3)
        return runTenant(args.at(2).toInt());
    if (mode == QLatin1String("client") && args.size() == 5)
        return runClient(args.at(2), args.at(3), args.at(4).toInt());
    if (mode == QLatin1String("fetch") && args.size() == 5)
        return runFetch(args.at(2), args.at(3).toInt(), args.at(4));

    QList<int> sizes;
    for (int i = 1; i < args.size(); ++i)
        sizes << args.at(i).toInt();
    if (sizes.isEmpty())
        sizes = {5000, 50000};
    bool ok = true;
    for (const int products : std::as_const(sizes))
        ok = benchCatalogue(products) && ok;
    return ok ? 0 : 1;
}
