// The catalogue of a sign-in, from the tenant's answers to shelf records,
// product rows and thumbnails, at 5,000 and 50,000 products. Three kinds of
// process:
// - the fake tenant (tests/support) serves on 127.0.0.1 in a process of its
//   own behind a proxy that holds every byte back half of the round trip in
//   each direction, as a real network does (20 ms: a school's server over
//   the internet; 1 ms: one on the school's own network); both sides reach
//   it only through the proxy;
// - the client runs the catalogue road of the sign-in twice in a fresh
//   process: the first sign-in (every thumbnail to fetch), then the next one
//   (thumbnails on disk, nothing changed), so that its peak resident size is
//   its own;
// - the reference, a plain, lean process, does the same work twice: it
//   fetches the same catalogue answers and pictures (four at a time, as the
//   client does), builds a record per product and writes the rows in the
//   client's transactions, keeping no answer past its rows; then fetches the
//   answers again and checks every row and picture file.
// The first sign-in ends when every picture is in or, at the latest, at the
// client's picture deadline with every product shelved (pictures still
// coming, as with 50,000 products at a 20 ms round trip); the reference
// stops its clock at the same deadline. Both let the late pictures land,
// untimed, before the next sign-in. Each side reports its wall times and
// the CPU time (user and system, all threads) of each sign-in and of its
// whole process. Client and reference run alternately; a ratio is the
// median of the rounds' client-to-reference ratios.
//
//
// Then the next sign-in on a product database at the final version that lacks
// its three indexes (as an older client left it), beside the same database
// with them: each a fresh process after a first sign-in in the same home,
// the order alternating by round.
//
// bench_shelf [<products>[@<round trip ms>] ...]      the driver (5000@1 5000 50000;
//                                                     20 ms unless given; then
//                                                     the indexes at 5000)
// bench_shelf indexes [<products>[@<round trip ms>]]  the indexes alone
// bench_shelf refetch [<products>[@<round trip ms>]]  stored products' pictures
//                                                     fetched again, beside the
//                                                     same as new products (5000@1)
// bench_shelf tenant <products> <round trip ms>       the tenant
// bench_shelf client <configuration address> <app id> <tenant name> <products>
// bench_shelf client-first|client-next <app id> <tenant name> <products>
// bench_shelf fetch <tenant address> <products> <folder>
#include "BenchLatencyProxy.h"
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
#include "productdb/Sqlite.h"
#include "server/ServiceRequest.h"
#include "server/TenantConfigurationServices.h"
#include "server/URLSession.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ProductCatalogueServices.h"
#include "shelf/ProductThumbnailDownload.h"
#include "util/DispatchQueue.h"
#include "util/IdleRegistry.h"


#include <httplib.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTimer>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBatch = ProductCatalogueServices::BatchSize;
// A school's server seen over the internet; the proxy in front of the
// tenant delays each direction by half of the round trip.
constexpr double kRoundTripMs = 20;

// The first sign-in's wall-time goal: on a short round trip the client's
// own work is a larger share of the wait.
double firstSignInGoal(double roundTripMs)
{
    return roundTripMs < 10 ? 1.10 : 1.05;
}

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

int runTenant(int products, double roundTripMs)
{
    fake::TenantServer server;
    if (!server.start())
        return 1;
    bench::LatencyProxy network(server.port(), std::chrono::microseconds(qRound64(roundTripMs * 500)));
    if (!network.start())
        return 1;
    // Every address the tenant hands out (configuration, services, pictures)
    // leads through the proxy.
    server.setAdvertisedPort(network.port());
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
    double cpuSeconds = 0;       // of the whole process, to the sign-in's end
    double picturesSeconds = 0;  // from the pictures' start to the pictures' completion
    bool failed = false;
    bool ended = false;
    bool thumbnailsOk = false;
    int records = 0;             // shelved once every queue is idle
};

// Sleeps until every queue of the process is idle, looking again only when
// something may have changed: at each event of the main thread (where the
// road's steps end), when the database queue has drained (waited for on its
// own condition), and at a slow backstop for work that ends elsewhere
// without a word. IdleRegistry::waitForAll looks every millisecond, which
// costs the harness seconds of CPU over a long sign-in.
void waitUntilIdle()
{
    DispatchQueue &database = TavrixManager::singletonInstance()->databaseQueue();
    QTimer backstop;
    backstop.setSingleShot(true);
    int idlePasses = 0;
    while (idlePasses < 2) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (IdleRegistry::allIdle()) {
            ++idlePasses;
            continue;
        }
        idlePasses = 0;
        if (!database.isIdle()) {
            database.waitUntilIdle();
            continue;
        }
        backstop.start(50);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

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
    QEventLoop loop;
    // The completions may come on any thread; the loop ends on its own.
    const auto end = [&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); };
    const double cpuStart = bench::processCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    ProductCatalogueServices::manageCatalogueServiceRequestForAction(1, [&run, &timer, &end, cpuStart](bool ok, ServiceResponseCode code,
                                                                              const QVariantMap &result) {
        run.catalogueSeconds = timer.nsecsElapsed() / 1e9;
        if (!ok) {
            std::fprintf(stderr, "catalogue failed: %lld\n", static_cast<long long>(code));
            run.failed = true;
            end();
            return;
        }
        DispatchQueue::main().async([&run, &timer, &end, cpuStart, result] {
            const double picturesStart = timer.nsecsElapsed() / 1e9;
            ProductThumbnailDownload::create()->callForProductIconsDownload(result, [&run, &timer, &end, cpuStart,
                                                                                      picturesStart](bool success) {
                run.seconds = timer.nsecsElapsed() / 1e9;
                run.cpuSeconds = bench::processCpuSeconds() - cpuStart;
                run.picturesSeconds = run.seconds - picturesStart;
                run.thumbnailsOk = success;
                run.ended = true;
                end();
            });
        });
    });
    // Woken by the completion alone, not by a clock; a completion already
    // in has its quit waiting in the queue.
    loop.exec();
    waitUntilIdle();
    // With every picture in, the records and rows stored after the
    // completion belong to the sign-in.
    if (run.thumbnailsOk) {
        run.seconds = timer.nsecsElapsed() / 1e9;
        run.cpuSeconds = bench::processCpuSeconds() - cpuStart;
    }
    run.records = int(BookshelfManager::singletonInstance()->bookShelfProductsData().size());
    return run;
}

int runClient(const QString &appId, const QString &tenantName, int products)
{
    FakeReachability online(true);
    // A client under valgrind answers far slower than a user's: a longer
    // request time-out (and picture deadline) keeps its sign-in on the
    // road it takes at full speed.
    if (const int timeoutMs = qEnvironmentVariableIntValue("BENCH_REQUEST_TIMEOUT_MS"); timeoutMs > 0)
        ServiceRequest::setRequestTimeoutMs(timeoutMs);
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
    std::printf("client answers=%.3f,%.3f first=%.3f next=%.3f cpufirst=%.3f cpunext=%.3f cpu=%.3f idle=%lld peak=%lld "
                "records=%d,%d rows=%d thumbnails=%s\n",
                first.catalogueSeconds, next.catalogueSeconds, first.seconds, next.seconds, first.cpuSeconds, next.cpuSeconds,
                bench::processCpuSeconds(), static_cast<long long>(idle), static_cast<long long>(peak), first.records,
                next.records, rows, pictures);
    std::fflush(stdout);
    return 0;
}

// The first sign-in alone, every picture in: a home for client-next.
int runClientFirst(const QString &appId, const QString &tenantName, int products)
{
    FakeReachability online(true);
    startCore();
    if (!signIn(appId, tenantName))
        return 1;
    const Run first = runCatalogue(productIds(products));
    const int rows = int(DatabaseConnect::getProductIDFromProductTable().value_or(QStringList()).size());
    std::printf("seeded records=%d rows=%d db=%s\n", first.records, rows, qPrintable(DatabaseConnect::connectToDatabase()));
    std::fflush(stdout);
    return first.failed ? 1 : 0;
}

// The next sign-in alone, in a fresh process on the home client-first made:
// the product database is first opened during it.
int runClientNext(const QString &appId, const QString &tenantName, int products)
{
    FakeReachability online(true);
    startCore();
    if (!signIn(appId, tenantName))
        return 1;
    const Run next = runCatalogue(productIds(products));
    const int rows = int(DatabaseConnect::getProductIDFromProductTable().value_or(QStringList()).size());
    std::printf("client next=%.3f cpunext=%.3f records=%d rows=%d thumbnails=%s\n", next.seconds, next.cpuSeconds, next.records,
                rows, next.ended && next.thumbnailsOk ? "ok" : "failed");
    std::fflush(stdout);
    return next.failed ? 1 : 0;
}

// ---- the reference ----

int runFetch(const QString &address, int products, const QString &folder)
{
    const qint64 idle = statusKilobytes("VmRSS");
    bench::ReferenceShelf shelf{QUrl(address), productIds(products), folder};
    if (!shelf.open())
        return 1;
    double cpuStart = bench::processCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    double answersSeconds = 0;
    bool ok = shelf.fetchAndWriteRows(&answersSeconds);
    // The client's sign-in waits for the pictures at most its deadline; so
    // does this clock. The rest land before the next sign-in.
    auto pictures = std::async(std::launch::async, [&shelf] { return shelf.fetchPictures(); });
    pictures.wait_for(std::chrono::milliseconds(ProductThumbnailDownload::deadlineMs()));
    const double firstSeconds = timer.nsecsElapsed() / 1e9;
    const double firstCpu = bench::processCpuSeconds() - cpuStart;
    ok = pictures.get() && ok;
    const int firstRecords = shelf.records();

    cpuStart = bench::processCpuSeconds();
    timer.restart();
    double nextAnswersSeconds = 0;
    int unchanged = 0;
    ok = shelf.fetchAndCheckRows(&nextAnswersSeconds, &unchanged) && ok;
    const double nextSeconds = timer.nsecsElapsed() / 1e9;
    const double nextCpu = bench::processCpuSeconds() - cpuStart;
    ok = ok && firstRecords == products && shelf.records() == products && unchanged == products;
    std::printf("fetch answers=%.3f,%.3f first=%.3f next=%.3f cpufirst=%.3f cpunext=%.3f cpu=%.3f idle=%lld peak=%lld "
                "unchanged=%d ok=%s\n",
                answersSeconds, nextAnswersSeconds, firstSeconds, nextSeconds, firstCpu, nextCpu, bench::processCpuSeconds(),
                static_cast<long long>(idle), static_cast<long long>(statusKilobytes("VmHWM")), unchanged, ok ? "yes" : "no");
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

// Starts the tenant in a process of its own; its "ready" line's five words,
// or none when it did not start.
QStringList startTenant(QProcess &tenant, int products, double roundTripMs)
{
    tenant.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tenant.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("tenant"), QString::number(products), QString::number(roundTripMs)});
    if (!tenant.waitForStarted() || !tenant.waitForReadyRead(600000))
        return {};
    const QStringList ready = QString::fromUtf8(tenant.readLine()).trimmed().split(u' ');
    if (ready.size() != 5 || ready.first() != QLatin1String("ready"))
        return {};
    return ready;
}

bool benchCatalogue(int products, double roundTripMs)
{
    QProcess tenant;
    const QStringList ready = startTenant(tenant, products, roundTripMs);
    if (ready.isEmpty())
        return false;
    const QString configuration = ready.at(1);
    const QString address = ready.at(2);

    // A CPU goal counts when the median of at least eleven paired rounds
    // meets it; a round of 50,000 products takes about twenty minutes.
    const int rounds = qEnvironmentVariableIntValue("BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("BENCH_ROUNDS")
                       : products <= 5000                                 ? 11
                                                                          : 5;
    const double loadBefore = bench::loadAverage();
    // One sample per round of each side.
    struct Side
    {
        std::vector<double> first, next, answers, nextAnswers, cpuFirst, cpuNext, cpu, kilobytesPerProduct;

        void add(const std::map<QString, QString> &f, int products)
        {
            first.push_back(f.at("first").toDouble());
            next.push_back(f.at("next").toDouble());
            answers.push_back(f.at("answers").section(u',', 0, 0).toDouble());
            nextAnswers.push_back(f.at("answers").section(u',', 1, 1).toDouble());
            cpuFirst.push_back(f.at("cpufirst").toDouble());
            cpuNext.push_back(f.at("cpunext").toDouble());
            cpu.push_back(f.at("cpu").toDouble());
            kilobytesPerProduct.push_back(double(f.at("peak").toLongLong() - f.at("idle").toLongLong()) / products);
        }
    };
    Side reference;
    Side client;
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

        QTemporaryDir home;
        QProcessEnvironment environment = bench::withHome(home.path());
        environment.insert(QStringLiteral("TAVRIX_CONFIG_ENDPOINT"), configuration);
        const auto ran = figures(runChild({QStringLiteral("client"), ready.at(3), ready.at(4), QString::number(products)}, environment));
        tenant.write("clear\n");
        if (!ran.count("first")) {
            ok = false;
            break;
        }
        // Only whole rounds count, so that the runs pair up.
        reference.add(fetched, products);
        client.add(ran, products);
        counts = QStringLiteral("records %1, rows %2, thumbnails %3").arg(ran.at("records"), ran.at("rows"), ran.at("thumbnails"));
        pictureOutcomes.insert(ran.at("thumbnails"));
        ok = ok && ran.at("records") == QStringLiteral("%1,%1").arg(products) && ran.at("rows") == QString::number(products)
             && (ran.at("thumbnails") == QLatin1String("ok") || ran.at("thumbnails") == QLatin1String("deadline"));
    }
    tenant.closeWriteChannel();
    tenant.waitForFinished(60000);
    if (client.first.empty())
        return false;

    QStringList outcomes(pictureOutcomes.cbegin(), pictureOutcomes.cend());
    outcomes.sort();
    const int samples = int(client.first.size());
    std::printf("Catalogue of %d products (%d batches, %d pictures); %d alternating rounds, %g ms round trip through a delaying "
                "proxy; %s\n",
                products, (products + kBatch - 1) / kBatch, 2 * products, samples, roundTripMs, qPrintable(counts));
    std::printf("  the first sign-in ends with every picture in or at the %.0f s picture deadline with every product shelved\n"
                "  (pictures: %s); the reference's clock stops at the same deadline\n",
                ProductThumbnailDownload::deadlineMs() / 1000.0, qPrintable(outcomes.join(QStringLiteral(", "))));
    std::printf("  reference: a lean plain process fetching the same answers and pictures, building a record per product and\n"
                "  writing the rows in the client's transactions, keeping no answer past its rows; its next sign-in compares\n"
                "  every row and picture file\n");
    std::printf("  medians; CPU is user and system time of every thread, per product in microseconds\n");
    using bench::median;
    const auto perProduct = [products](const std::vector<double> &seconds) { return median(seconds) * 1e6 / products; };
    const auto line = [&](const char *name, const std::vector<double> &wall, const std::vector<double> &cpu) {
        std::printf("    %-9s wall %7.3f s, CPU %7.3f s (%6.1f us/product)\n", name, median(wall), median(cpu), perProduct(cpu));
    };
    std::printf("  first sign-in (catalogue answers: client %.3f s, reference %.3f s):\n", median(client.answers),
                median(reference.answers));
    line("client", client.first, client.cpuFirst);
    line("reference", reference.first, reference.cpuFirst);
    std::printf("  next sign-in (catalogue answers: client %.3f s, reference %.3f s):\n", median(client.nextAnswers),
                median(reference.nextAnswers));
    line("client", client.next, client.cpuNext);
    line("reference", reference.next, reference.cpuNext);
    std::printf("  whole process CPU: client %.3f s (%.1f us/product), reference %.3f s (%.1f us/product)\n", median(client.cpu),
                perProduct(client.cpu), median(reference.cpu), perProduct(reference.cpu));
    std::printf("  peak resident memory over idle, per product: client %.2f KB, reference %.2f KB\n",
                median(client.kilobytesPerProduct), median(reference.kilobytesPerProduct));

    // Each round's client run over the reference run just before it.
    const auto ratio = [&](const char *name, const std::vector<double> &mine, const std::vector<double> &theirs) {
        const std::vector<double> ratios = bench::pairedRatios(mine, theirs);
        const auto [low, high] = std::minmax_element(ratios.cbegin(), ratios.cend());
        std::printf("  paired ratios, %s: median %.2f [%.2f-%.2f]\n", name, median(ratios), ratios.empty() ? 0 : *low,
                    ratios.empty() ? 0 : *high);
        return median(ratios);
    };
    const double firstRatio = ratio("first sign-in wall", client.first, reference.first);
    const bench::Ratio firstCpu = bench::pairedRatio(client.cpuFirst, reference.cpuFirst);
    ratio("first sign-in CPU", client.cpuFirst, reference.cpuFirst);
    const double nextRatio = ratio("next sign-in wall", client.next, reference.next);
    const bench::Ratio nextCpu = bench::pairedRatio(client.cpuNext, reference.cpuNext);
    ratio("next sign-in CPU", client.cpuNext, reference.cpuNext);
    ratio("whole process CPU", client.cpu, reference.cpu);
    const double memoryRatio = ratio("peak memory", client.kilobytesPerProduct, reference.kilobytesPerProduct);
    // Each wall time's goal line with its CPU time's beside it.
    const QByteArray tag = QStringLiteral("%1 at %2 ms").arg(products).arg(roundTripMs).toUtf8();
    std::printf("catalogue first sign-in %s, of the reference: ratio = %.2f (goal <= %.2f)\n", tag.constData(), firstRatio,
                firstSignInGoal(roundTripMs));
    // The CPU goals' lines carry their rounds, range and load: a figure
    // of fewer than eleven rounds, or of a busy machine, does not count.
    const double loadAfter = bench::loadAverage();
    const auto cpuLine = [&](const char *which, const bench::Ratio &paired, double goal) {
        std::printf("catalogue %s sign-in CPU %s, of the reference (%d rounds, range %.2f-%.2f, load %.1f to %.1f): ratio = %.2f (goal <= %.2f)\n",
                    which, tag.constData(), samples, paired.min, paired.max, loadBefore, loadAfter, paired.median, goal);
    };
    cpuLine("first", firstCpu, 1.50);
    std::printf("catalogue next sign-in %s, of the reference: ratio = %.2f (goal <= 1.50)\n", tag.constData(), nextRatio);
    cpuLine("next", nextCpu, 1.30);
    std::printf("catalogue peak memory over idle %s, of the reference: ratio = %.2f (goal <= 1.50)\n", tag.constData(), memoryRatio);
    return ok;
}

// ---- the next sign-in without the indexes ----

const char *const kProductIndexes[] = {"Products_ProductId", "Products_shelf", "ProductFilters_ProductId"};

// How many of the three indexes the database file has; -1 when it cannot be read.
int productIndexCount(const QString &path)
{
    sqlite::Database db(path, sqlite::OpenMode::ReadWrite);
    sqlite::Statement count(db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN (?, ?, ?)"));
    if (!count.isPrepared())
        return -1;
    for (int i = 0; i < 3; ++i)
        count.bindText(i + 1, QLatin1String(kProductIndexes[i]));
    return count.next() ? count.intValue(0) : -1;
}

bool dropProductIndexes(const QString &path)
{
    sqlite::Database db(path, sqlite::OpenMode::ReadWrite);
    bool ok = db.isOpen();
    for (const char *name : kProductIndexes)
        ok = sqlite::execute(db, QStringLiteral("DROP INDEX IF EXISTS %1").arg(QLatin1String(name))) && ok;
    return ok;
}

bool benchIndexes(int products, double roundTripMs)
{
    QProcess tenant;
    const QStringList ready = startTenant(tenant, products, roundTripMs);
    if (ready.isEmpty())
        return false;
    const QString configuration = ready.at(1);
    const QStringList clientArguments{ready.at(3), ready.at(4), QString::number(products)};

    const int rounds = qEnvironmentVariableIntValue("BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("BENCH_ROUNDS") : 5;
    std::vector<double> withWall, withCpu, withoutWall, withoutCpu;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        QTemporaryDir home;
        QProcessEnvironment environment = bench::withHome(home.path());
        environment.insert(QStringLiteral("TAVRIX_CONFIG_ENDPOINT"), configuration);
        const auto seeded = figures(runChild(QStringList{QStringLiteral("client-first")} + clientArguments, environment));
        tenant.write("clear\n");
        if (!seeded.count("db") || seeded.at("rows") != QString::number(products)) {
            std::fprintf(stderr, "the first sign-in failed\n");
            ok = false;
            break;
        }
        const QString database = seeded.at("db");
        const auto next = [&](bool indexed) {
            // The database with its indexes, or as an older client left it.
            if (!indexed && !dropProductIndexes(database))
                return false;
            const int before = productIndexCount(database);
            if (before != (indexed ? 3 : 0)) {
                std::fprintf(stderr, "the database has %d of its indexes before the run %s them\n", before,
                             indexed ? "with" : "without");
                return false;
            }
            const auto ran = figures(runChild(QStringList{QStringLiteral("client-next")} + clientArguments, environment));
            tenant.write("clear\n");
            if (!ran.count("next") || ran.at("rows") != QString::number(products) || ran.at("thumbnails") != QLatin1String("ok")) {
                std::fprintf(stderr, "the next sign-in failed\n");
                return false;
            }
            (indexed ? withWall : withoutWall).push_back(ran.at("next").toDouble());
            (indexed ? withCpu : withoutCpu).push_back(ran.at("cpunext").toDouble());
            // The open made them again; the figure stands either way.
            if (productIndexCount(database) != 3) {
                std::fprintf(stderr, "the next sign-in left the database without its indexes\n");
                return false;
            }
            return true;
        };
        // Which goes first alternates, so that neither always finds the
        // other's file cache.
        const bool withFirst = round % 2 == 0;
        ok = next(withFirst) && next(!withFirst);
    }
    tenant.closeWriteChannel();
    tenant.waitForFinished(60000);
    const size_t samples = std::min(withWall.size(), withoutWall.size());
    if (samples == 0)
        return false;
    withWall.resize(samples);
    withCpu.resize(samples);
    withoutWall.resize(samples);
    withoutCpu.resize(samples);

    using bench::median;
    std::printf("Next sign-in of %d products, %g ms round trip, on a product database at the final version without its three\n"
                "indexes (as an older client left it), beside the same database with them; each a fresh process after a first\n"
                "sign-in in the same home, which goes first alternating; %zu rounds; medians\n",
                products, roundTripMs, samples);
    std::printf("    without   wall %7.3f s, CPU %7.3f s\n", median(withoutWall), median(withoutCpu));
    std::printf("    with      wall %7.3f s, CPU %7.3f s\n", median(withWall), median(withCpu));
    const auto ratio = [](const char *name, const std::vector<double> &mine, const std::vector<double> &theirs) {
        const std::vector<double> ratios = bench::pairedRatios(mine, theirs);
        const auto [low, high] = std::minmax_element(ratios.cbegin(), ratios.cend());
        std::printf("  paired ratios, %s: median %.2f [%.2f-%.2f]\n", name, median(ratios), *low, *high);
        return median(ratios);
    };
    const double wallRatio = ratio("next sign-in wall", withoutWall, withWall);
    const double cpuRatio = ratio("next sign-in CPU", withoutCpu, withCpu);
    const QByteArray tag = QStringLiteral("%1 at %2 ms").arg(products).arg(roundTripMs).toUtf8();
    std::printf("catalogue next sign-in %s without the indexes, of the same with them: ratio = %.2f (goal <= 1.10)\n",
                tag.constData(), wallRatio);
    std::printf("catalogue next sign-in CPU %s without the indexes, of the same with them: ratio = %.2f (goal <= 1.10)\n",
                tag.constData(), cpuRatio);
    return ok;
}

// ---- pictures of stored products fetched again ----

// Removes both picture files of the first `count` products; with
// `forgetRows`, their rows and filter rows too, so that the next sign-in
// takes them as new products.
bool losePictures(const QString &database, const QString &dataFolder, int count, bool forgetRows)
{
    const QStringList ids = productIds(count);
    for (const QString &id : ids) {
        for (const char *type : {"_GRID_THUMBNAIL.png", "_LIST_THUMBNAIL.png"}) {
            if (!QFile::remove(dataFolder + u'/' + id + QLatin1String(type)))
                return false;
        }
    }
    if (!forgetRows)
        return true;
    sqlite::Database db(database, sqlite::OpenMode::ReadWrite);
    if (!db.isOpen() || !sqlite::execute(db, QStringLiteral("BEGIN")))
        return false;
    for (const char *table : {"Products", "ProductFilters"}) {
        sqlite::Statement forget(db, QStringLiteral("DELETE FROM %1 WHERE ProductId = ?").arg(QLatin1String(table)));
        if (!forget.isPrepared())
            return false;
        for (const QString &id : ids) {
            forget.reset();
            if (forget.bindText(1, id) != SQLITE_OK || forget.step() != SQLITE_DONE)
                return false;
        }
    }
    return sqlite::execute(db, QStringLiteral("COMMIT"));
}

// A next sign-in of `products` whose first thousand products' pictures are
// missing, their rows kept (stored products: their pictures fetched again,
// their records rebuilt from their rows), beside the same sign-in with those
// rows gone too (new products: pictures fetched, rows written), the way an
// earlier client took stored products without pictures; each a fresh
// process after a first sign-in in the same home, which goes first
// alternating.
bool benchRefetch(int products, double roundTripMs)
{
    QProcess tenant;
    const QStringList ready = startTenant(tenant, products, roundTripMs);
    if (ready.isEmpty())
        return false;
    const QString configuration = ready.at(1);
    const QStringList clientArguments{ready.at(3), ready.at(4), QString::number(products)};
    const int missing = std::min(1000, products);

    const int rounds = qEnvironmentVariableIntValue("BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("BENCH_ROUNDS") : 11;
    const double loadBefore = bench::loadAverage();
    std::vector<double> storedWall, storedCpu, newWall, newCpu;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        QTemporaryDir home;
        QProcessEnvironment environment = bench::withHome(home.path());
        environment.insert(QStringLiteral("TAVRIX_CONFIG_ENDPOINT"), configuration);
        const auto seeded = figures(runChild(QStringList{QStringLiteral("client-first")} + clientArguments, environment));
        tenant.write("clear\n");
        if (!seeded.count("db") || seeded.at("rows") != QString::number(products)) {
            std::fprintf(stderr, "the first sign-in failed\n");
            ok = false;
            break;
        }
        const QString database = seeded.at("db");
        const QString dataFolder = QFileInfo(database).absolutePath();
        const auto next = [&](bool stored) {
            if (!losePictures(database, dataFolder, missing, !stored)) {
                std::fprintf(stderr, "the pictures could not be removed\n");
                return false;
            }
            const auto ran = figures(runChild(QStringList{QStringLiteral("client-next")} + clientArguments, environment));
            tenant.write("clear\n");
            if (!ran.count("next") || ran.at("rows") != QString::number(products) || ran.at("thumbnails") != QLatin1String("ok")
                || ran.at("records") != QString::number(products)) {
                std::fprintf(stderr, "the next sign-in failed\n");
                return false;
            }
            for (const QString &id : productIds(missing)) {
                if (!QFile::exists(dataFolder + u'/' + id + QStringLiteral("_LIST_THUMBNAIL.png"))) {
                    std::fprintf(stderr, "the next sign-in left product %s without its picture\n", qPrintable(id));
                    return false;
                }
            }
            (stored ? storedWall : newWall).push_back(ran.at("next").toDouble());
            (stored ? storedCpu : newCpu).push_back(ran.at("cpunext").toDouble());
            return true;
        };
        const bool storedFirst = round % 2 == 0;
        ok = next(storedFirst) && next(!storedFirst);
    }
    tenant.closeWriteChannel();
    tenant.waitForFinished(60000);
    const size_t samples = std::min(storedWall.size(), newWall.size());
    if (samples == 0)
        return false;
    storedWall.resize(samples);
    storedCpu.resize(samples);
    newWall.resize(samples);
    newCpu.resize(samples);

    using bench::median;
    std::printf("Next sign-in of %d products, %g ms round trip, whose first %d products' pictures are missing: their rows kept\n"
                "(stored products, pictures fetched again), beside the same with their rows gone too (taken as new products,\n"
                "as an earlier client took them); each a fresh process after a first sign-in in the same home, which goes first\n"
                "alternating; %zu rounds; medians\n",
                products, roundTripMs, missing, samples);
    std::printf("    stored    wall %7.3f s, CPU %7.3f s\n", median(storedWall), median(storedCpu));
    std::printf("    as new    wall %7.3f s, CPU %7.3f s\n", median(newWall), median(newCpu));
    const auto ratio = [](const char *name, const std::vector<double> &mine, const std::vector<double> &theirs) {
        const std::vector<double> ratios = bench::pairedRatios(mine, theirs);
        const auto [low, high] = std::minmax_element(ratios.cbegin(), ratios.cend());
        std::printf("  paired ratios, %s: median %.2f [%.2f-%.2f]\n", name, median(ratios), *low, *high);
        return bench::pairedRatio(mine, theirs);
    };
    ratio("refetch wall", storedWall, newWall);
    const bench::Ratio cpu = ratio("refetch CPU", storedCpu, newCpu);
    const QByteArray tag = QStringLiteral("%1 at %2 ms").arg(products).arg(roundTripMs).toUtf8();
    std::printf("catalogue refetch CPU %s of %d stored products' pictures, of the same as new products (%zu rounds, range "
                "%.2f-%.2f, load %.1f to %.1f): ratio = %.2f (goal <= 1.00)\n",
                tag.constData(), missing, samples, cpu.min, cpu.max, loadBefore, bench::loadAverage(), cpu.median);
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

    if (mode == QLatin1String("tenant") && args.size() == 4)
        return runTenant(args.at(2).toInt(), args.at(3).toDouble());
    if (mode == QLatin1String("client") && args.size() == 5)
        return runClient(args.at(2), args.at(3), args.at(4).toInt());
    if (mode == QLatin1String("fetch") && args.size() == 5)
        return runFetch(args.at(2), args.at(3).toInt(), args.at(4));
    if (mode == QLatin1String("client-first") && args.size() == 5)
        return runClientFirst(args.at(2), args.at(3), args.at(4).toInt());
    if (mode == QLatin1String("client-next") && args.size() == 5)
        return runClientNext(args.at(2), args.at(3), args.at(4).toInt());

    // "<products>" or "<products>@<round trip ms>".
    const bool indexesOnly = mode == QLatin1String("indexes");
    const bool refetchOnly = mode == QLatin1String("refetch");
    QStringList cases = args.mid(indexesOnly || refetchOnly ? 2 : 1);
    const bool defaults = cases.isEmpty();
    if (defaults)
        cases = indexesOnly || refetchOnly ? QStringList{QStringLiteral("5000@1")}
                                           : QStringList{QStringLiteral("5000@1"), QStringLiteral("5000"), QStringLiteral("50000")};
    if (defaults && indexesOnly)
        cases = {QStringLiteral("5000")};
    bool ok = true;
    for (const QString &sizeAndTrip : std::as_const(cases)) {
        const int products = sizeAndTrip.section(u'@', 0, 0).toInt();
        const double roundTripMs = sizeAndTrip.contains(u'@') ? sizeAndTrip.section(u'@', 1, 1).toDouble() : kRoundTripMs;
        if (products <= 0 || roundTripMs <= 0) {
            std::fprintf(stderr, "bench_shelf: %s is no <products>[@<round trip ms>]\n", qPrintable(sizeAndTrip));
            return 2;
        }
        ok = (indexesOnly    ? benchIndexes(products, roundTripMs)
              : refetchOnly ? benchRefetch(products, roundTripMs)
                            : benchCatalogue(products, roundTripMs))
            && ok;
    }
    if (defaults && !indexesOnly && !refetchOnly) {
        ok = benchIndexes(5000, kRoundTripMs) && ok;
        ok = benchRefetch(5000, 1) && ok;
    }
    return ok ? 0 : 1;
}
