// The start-up routine on the data folder of a user who used the program
// before: 5,000 assigned product ids (and their product rows), a stored
// filter definition, a signed-in user, and the three databases already at
// the current version. Each start is a fresh process (the routine runs once
// per process); the figures are medians over the starts:
//   - the routine's time on the main thread before the first window (wall
//     and CPU), and each step's (the schema upgrade's on the database queue);
//   - the time from starting the program itself (the client's own binary)
//     to its first paint, reported by the probe plugin (firstpaint/), beside
//     a bare Qt Widgets window built the same way (bench_bare_window),
//     alternately; under an X server of the benchmark's own (Xvfb, Qt's xcb
//     platform), which carries the goal, and on the offscreen platform,
//     printed beside it; the start of this process running the routine before its first
//     window as the program does (the web engine is not started; no
//     start-up step needs it) to that window shown is printed beside, with
//     this process started to a bare window of the same size;
//   - the same starts on a copy of that data folder that also holds 50,000
//     thumbnails (a school's shelf), beside the starts without them, in the
//     same rounds: to the first paint and to the routine's end.
// The process's CPU time (user and system, every thread) is printed beside
// every time. Each ratio is the median of the rounds' paired ratios.
// The routine alone has a budget: no other program does its work.
//
// bench_startup                      prepares the data folders and measures
// bench_startup prepare|start|bare   one child (in the HOME it is given)
#include "BenchSupport.h"
#include "FakeKeychain.h"
#include "LinkedLibraries.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/SingleInstance.h"
#include "app/TavrixManager.h"
#include "platform/CredentialStore.h"
#include "productdb/DatabaseConnect.h"
#include "ui/ScreenWindow.h"
#include "ui/Storyboard.h"
#include "ui/ViewController.h"
#include "util/IdleRegistry.h"
#include "util/PropertyList.h"
#include "util/Scheduler.h"
#include "wiring/AppSetup.h"
#include "wiring/ApplicationHooks.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

namespace {

constexpr int kProducts = 5000;
constexpr int kThumbnails = 50000;
constexpr double kBudgetMs = 200;

double threadMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(const std::vector<double> &values)
{
    return values.empty() ? -1 : bench::median(values);
}

QString settingKey(const char *localisationKey)
{
    return CustomLocalizedString(QString::fromLatin1(localisationKey));
}

// Woken by the expose event itself, not by a poll every 10 ms.
bool waitUntilExposed(QWidget *window)
{
    return bench::waitUntil([window] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 30000);
}

// "<what> <CPU ms of the process so far>", at once.
void printLine(const char *what)
{
    std::printf("%s %.1f\n", what, bench::processCpuSeconds() * 1e3);
    std::fflush(stdout);
}

// A first start, then what the user's earlier sessions left behind.
int prepare()
{
    ApplicationHooks::install();
    AppSetup::initializeApp();
    TavrixManager *store = TavrixManager::singletonInstance();

    QStringList ids;
    for (int i = 0; i < kProducts; ++i) {
        const QString id = QString::number(100000 + i);
        ids << id;
        const QVariantMap record{{"productId", id},
                                 {"productType", "ebook"},
                                 {"title", QStringLiteral("Book %1").arg(i)},
                                 {"author", QStringLiteral("Author %1").arg(i % 500)},
                                 {"gridThumbnailPath", "/thumbs/grid/" + id + ".png"},
                                 {"isProductDownloaded", i % 3 == 0 ? "true" : "false"},
                                 {"productOrder", QString::number(i % 50 + 1)},
                                 {"folder", "false"}};
        if (!DatabaseConnect::insertOrUpdateDataToProductTable(record, id, {{"grade", QStringList{QString::number(i % 8 + 1)}}}))
            return 1;
    }
    store->updateAppSettingsAndWrite([&](QVariantMap &settings) {
        settings.insert(QStringLiteral("ASSIGNED_PRODUCTS"), ids);
        settings.insert(settingKey("ID_TOKEN"), QStringLiteral("bench-token"));
        settings.insert(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("bench.learner"));
        settings.insert(settingKey("ID_USERDETAIL_TYPE"), QStringLiteral("LEARNER"));
    });
    QVariantMap filters;
    for (const char *category : {"grade", "subjects", "readinglevel", "theme", "contentgroup", "productmetalanguage"}) {
        QVariantList values;
        for (int v = 0; v < 20; ++v)
            values << QVariantMap{{"id", QString::number(v)}, {"title", QStringLiteral("%1 %2").arg(QLatin1String(category)).arg(v)}};
        filters.insert(QLatin1String(category), QVariantMap{{"title", QLatin1String(category)}, {"values", values}});
    }
    if (!PropertyList::writeAtomically(store->dataDownloadPath() + QStringLiteral("/filterData.json"), filters))
        return 1;
    DatabaseConnect::releaseKeptConnections();
    return IdleRegistry::waitForAll(60000) ? 0 : 1;
}

// One start: the routine, timed, then the first window as the program makes
// it. Prints "shown" once the window is shown, then the figures as one JSON
// object once the routine has ended.
int start()
{
    QJsonObject steps;
    QString current;
    QElapsedTimer stepTimer;
    AppSetup::setStepObserver([&](const QString &step) {
        if (!current.isEmpty())
            steps.insert(current, stepTimer.nsecsElapsed() / 1e6);
        current = step;
        stepTimer.start();
    });
    ApplicationHooks::install();
    AppDelegate *delegate = AppDelegate::sharedDelegate();

    const double cpuBefore = threadMilliseconds();
    QElapsedTimer wall;
    wall.start();
    delegate->applicationWillFinishLaunching();
    // What holds back the first window: the steps up to the schema upgrade,
    // which goes on on the database queue.
    const double routineMs = wall.nsecsElapsed() / 1e6;
    const double routineCpuMs = threadMilliseconds() - cpuBefore;
    AppSetup::setStepObserver({});

    auto *window = new ScreenWindow;
    window->resize(1024, 720);
    ViewController *initial = delegate->mainStoryboard()->instantiateInitialController();
    window->setContentViewController(initial ? initial : new ViewController);
    delegate->setMainWindow(window);
    window->show();
    if (!waitUntilExposed(window))
        return 1;
    printLine("shown");
    // The upgrade and the steps after it run while the window shows.
    bool ended = false;
    delegate->afterStartupRoutine([&] {
        steps.insert(current, stepTimer.nsecsElapsed() / 1e6);
        ended = true;
    });
    if (!bench::waitUntil([&] { return ended; }, 60000))
        return 1;
    printLine("ended");
    const QJsonObject figures{{"routine", routineMs}, {"routineCpu", routineCpuMs}, {"steps", steps}};
    std::printf("%s\n", QJsonDocument(figures).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    IdleRegistry::waitForAll(60000);
    return 0;
}

// The reference: this program started to a bare window of the same size.
int bare()
{
    QWidget window;
    window.resize(1024, 720);
    window.show();
    if (!waitUntilExposed(&window))
        return 1;
    printLine("shown");
    std::printf("{}\n");
    std::fflush(stdout);
    return 0;
}

struct Run
{
    bool ok = false;
    double toShown = -1;
    double shownCpu = -1;
    double toEnded = -1; // the routine's end (starts only)
    double endedCpu = -1;
    QJsonObject figures;
};

// Each line's time is when it arrived, from the process's start.
Run runChild(const QString &mode, const QProcessEnvironment &environment)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    child.start(QCoreApplication::applicationFilePath(), {mode});
    Run run;
    QByteArray output;
    while (child.waitForReadyRead(60000)) {
        output += child.readAllStandardOutput();
        const double now = timer.nsecsElapsed() / 1e6;
        qsizetype end;
        while ((end = output.indexOf('\n')) >= 0) {
            const QByteArray line = output.left(end).trimmed();
            output.remove(0, end + 1);
            const QList<QByteArray> words = line.split(' ');
            if (words.first() == "shown" && words.size() == 2) {
                run.toShown = now;
                run.shownCpu = words.at(1).toDouble();
            } else if (words.first() == "ended" && words.size() == 2) {
                run.toEnded = now;
                run.endedCpu = words.at(1).toDouble();
            } else if (line.startsWith('{')) {
                run.figures = QJsonDocument::fromJson(line).object();
            }
        }
    }
    child.waitForFinished(60000);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || (mode != QLatin1String("prepare") && run.toShown < 0))
        return Run{};
    run.ok = true;
    return run;
}

// 50,000 small PNG files named as the shelf names its thumbnails, half of
// them grid and half list pictures, in the data folder of `home`.
bool addThumbnails(const QString &home)
{
    const QString data = home + QStringLiteral("/XDG_DATA_HOME/Tavrix/Downloaded_Data");
    if (!QFileInfo(data).isDir())
        return false;
    QByteArray png;
    {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    for (int i = 0; i < kThumbnails; ++i) {
        const QString id = QString::number(100000 + i / 2);
        QFile file(data + u'/' + id + (i % 2 ? QStringLiteral("_LIST_THUMBNAIL.png") : QStringLiteral("_GRID_THUMBNAIL.png")));
        if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
            return false;
    }
    return true;
}

// Milliseconds from starting `program` in the home `environment` names, on
// `platform`, to its first paint (-1 when none came), and its CPU time to it.
std::pair<double, double> timeToPaint(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcessEnvironment extra;
    for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM",
                                 "DISPLAY"}) {
        const QString name = QString::fromLatin1(variable);
        if (environment.contains(name))
            extra.insert(name, environment.value(name));
    }
    // Nothing answers there: no request leaves this machine.
    extra.insert(QStringLiteral("TAVRIX_CONFIG_ENDPOINT"), QStringLiteral("http://127.0.0.1:9"));
    double cpuMs = -1;
    const double ms = bench::timeToPaint(program, extra, &cpuMs, arguments);
    // The program is killed at its paint: its lock stays behind, which a
    // program that ended removes. The next start would take it over, as a
    // start after a crash does; a user's start follows one that ended.
    if (environment.contains(QStringLiteral("XDG_DATA_HOME")))
        QFile::remove(SingleInstance::lockPath(environment.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Tavrix")));
    return {ms, cpuMs};
}


void printRatioRange(const char *name, const bench::Platform &platform, const bench::Ratio &ratio, double goal)
{
    std::printf("  %s (%s): paired ratios [%.2f-%.2f]\n", name, qPrintable(platform.label), ratio.min, ratio.max);
    if (platform.carriesGoal)
        std::printf("%s (%s): ratio = %.2f (goal <= %.2f)\n", name, qPrintable(platform.label), ratio.median, goal);
    else
        std::printf("  %s (%s), printed beside: %.2f\n", name, qPrintable(platform.label), ratio.median);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 2) {
        bench::quietMessages();
        QApplication app(argc, argv);
        // The web code is linked in: no library is loaded.
        useLinkedLibraries();
        app.setApplicationName(QStringLiteral("Tavrix"));
        // No desktop keychain is asked; the password is not what is measured.
        fake::Keychain keychain;
        CredentialStore::setPassword(QStringLiteral("bench-password"));
        // Nothing scheduled at start-up fires while the benchmark runs.
        Scheduler::shared().useManualClock();
        const QByteArray mode = argv[1];
        return mode == "prepare" ? prepare() : mode == "start" ? start() : mode == "bare" ? bare() : 2;
    }

    QTemporaryDir root;
    bench::isolateHome(root);
    QCoreApplication app(argc, argv);
    const QString program = QStringLiteral(TAVRIX_CLIENT_PROGRAM);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString runtime = root.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("WatchdogThresholdValue"));
    // The same user's data folder in a home of its own, with thumbnails.
    const QString shelfHome = root.path() + QStringLiteral("/with-thumbnails");
    const QProcessEnvironment shelfEnvironment = bench::withHome(shelfHome, environment);

    if (!runChild(QStringLiteral("prepare"), environment).ok || !runChild(QStringLiteral("prepare"), shelfEnvironment).ok
        || !addThumbnails(shelfHome)) {
        std::fprintf(stderr, "start-up: the data folders could not be prepared\n");
        return 1;
    }
    ::sync();
    const double loadBefore = bench::loadAverage();
    const int runs = qEnvironmentVariableIntValue("BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("BENCH_RUNS") : 15;
    bench::XServer server;
    const std::vector<bench::Platform> platforms = bench::startPlatforms(server, "start-up to the first paint");
    const auto on = [](const QProcessEnvironment &base, const bench::Platform &platform) {
        QProcessEnvironment child = base;
        child.insert(platform.environment);
        return child;
    };
    // The routine's figures come from the starts on the platform that
    // carries the goal; the windows' from each platform.
    std::vector<double> routine, routineCpu;
    struct Starts
    {
        std::vector<double> shown, shownCpu, ended, endedCpu;
        std::vector<double> painted, paintedCpu; // the program's own, to its first paint
        void add(const Run &run)
        {
            shown.push_back(run.toShown);
            shownCpu.push_back(run.shownCpu);
            ended.push_back(run.toEnded);
            endedCpu.push_back(run.endedCpu);
        }
        bool paint(const std::pair<double, double> &start)
        {
            painted.push_back(start.first);
            paintedCpu.push_back(start.second);
            return start.first >= 0;
        }
    };
    std::vector<Starts> bare(platforms.size()), plain(platforms.size()), shelf(platforms.size());
    const QString bareWindow = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_bare_window");
    std::map<QString, std::vector<double>> steps;
    for (const bench::Platform &platform : platforms) {
        // Not counted: the files come into the cache.
        runChild(QStringLiteral("start"), on(environment, platform));
        runChild(QStringLiteral("start"), on(shelfEnvironment, platform));
        runChild(QStringLiteral("bare"), on(environment, platform));
        timeToPaint(program, {}, on(environment, platform));
        timeToPaint(program, {}, on(shelfEnvironment, platform));
        timeToPaint(bareWindow, {}, on(environment, platform));
    }
    for (int i = 0; i < runs; ++i) {
        for (std::size_t p = 0; p < platforms.size(); ++p) {
            const Run reference = runChild(QStringLiteral("bare"), on(environment, platforms[p]));
            if (!reference.ok) {
                std::fprintf(stderr, "start-up (%s): a bare start failed\n", qPrintable(platforms[p].label));
                return 1;
            }
            bare[p].add(reference);
            // Which data folder starts first alternates between rounds.
            Run run, withThumbnails;
            bool painted = bare[p].paint(timeToPaint(bareWindow, {}, on(environment, platforms[p])));
            // Each timed start follows a start that ended by itself, as the
            // bare window follows this process's bare start: one right
            // after a killed start paints some 20 ms later (the X server
            // and the kernel still clearing up after it).
            for (int k = 0; k < 2; ++k) {
                if ((k == 0) == (i % 2 == 0)) {
                    run = runChild(QStringLiteral("start"), on(environment, platforms[p]));
                    painted = plain[p].paint(timeToPaint(program, {}, on(environment, platforms[p]))) && painted;
                } else {
                    withThumbnails = runChild(QStringLiteral("start"), on(shelfEnvironment, platforms[p]));
                    painted = shelf[p].paint(timeToPaint(program, {}, on(shelfEnvironment, platforms[p]))) && painted;
                }
            }
            if (!painted) {
                std::fprintf(stderr, "start-up (%s): a start reported no paint\n", qPrintable(platforms[p].label));
                return 1;
            }
            if (!run.ok || run.figures.isEmpty() || !withThumbnails.ok || withThumbnails.figures.isEmpty()) {
                std::fprintf(stderr, "start-up (%s): a start failed\n", qPrintable(platforms[p].label));
                return 1;
            }
            plain[p].add(run);
            shelf[p].add(withThumbnails);
            if (!platforms[p].carriesGoal)
                continue;
            routine.push_back(run.figures.value("routine").toDouble());
            routineCpu.push_back(run.figures.value("routineCpu").toDouble());
            const QJsonObject stepFigures = run.figures.value("steps").toObject();
            for (auto it = stepFigures.begin(); it != stepFigures.end(); ++it)
                steps[it.key()].push_back(it.value().toDouble());
        }
    }

    std::printf("Start-up routine with %d assigned products, a filter definition and current databases; medians of %d starts\n",
                kProducts, runs);
    std::printf("  routine on the main thread: %.1f ms wall, %.1f ms CPU (budget %.0f ms)\n", median(routine), median(routineCpu),
                kBudgetMs);
    std::vector<std::pair<double, QString>> slowest;
    for (const auto &[name, values] : steps)
        slowest.emplace_back(median(values), name);
    std::sort(slowest.rbegin(), slowest.rend());
    std::printf("  slowest steps:");
    for (std::size_t i = 0; i < std::min<std::size_t>(5, slowest.size()); ++i)
        std::printf("%s %s %.1f ms", i ? "," : "", qPrintable(slowest[i].second), slowest[i].first);
    std::printf("\n");
    for (std::size_t p = 0; p < platforms.size(); ++p) {
        std::printf("  process start to the first paint, %s: the program %.1f ms (CPU %.1f ms); a bare Qt Widgets window:"
                    " %.1f ms (CPU %.1f ms)\n",
                    qPrintable(platforms[p].label), median(plain[p].painted), median(plain[p].paintedCpu), median(bare[p].painted),
                    median(bare[p].paintedCpu));
        std::printf("    this program running the routine, to its first window shown: %.1f ms (CPU %.1f ms); this program to a"
                    " bare window shown: %.1f ms (CPU %.1f ms)\n",
                    median(plain[p].shown), median(plain[p].shownCpu), median(bare[p].shown), median(bare[p].shownCpu));
        std::printf("    with %d thumbnails in the data folder: the program to its first paint %.1f ms (CPU %.1f ms); this program"
                    " to the routine's end %.1f ms (CPU %.1f ms) against %.1f ms (CPU %.1f ms) without them\n",
                    kThumbnails, median(shelf[p].painted), median(shelf[p].paintedCpu), median(shelf[p].ended),
                    median(shelf[p].endedCpu), median(plain[p].ended), median(plain[p].endedCpu));
    }
    std::printf("  machine load (one-minute average): %.2f before the starts, %.2f after; a goal counts on a quiet machine,\n"
                "  on the median of at least eleven paired rounds\n",
                loadBefore, bench::loadAverage());
    std::printf("start-up routine, main thread: budget = %.1f ms (goal <= %g ms)\n", median(routine), kBudgetMs);
    for (std::size_t p = 0; p < platforms.size(); ++p) {
        const bench::Ratio cpu = bench::pairedRatio(plain[p].paintedCpu, bare[p].paintedCpu);
        std::printf("  CPU to the first paint, of a bare window's (%s): %.2f [%.2f-%.2f]\n", qPrintable(platforms[p].label), cpu.median,
                    cpu.min, cpu.max);
        bench::printStartRatio(platforms[p], "start-up of the program to its first paint", ", of a bare window", "of a bare window",
                               bench::pairedRatio(plain[p].painted, bare[p].painted), 1.1);
    }
    for (std::size_t p = 0; p < platforms.size(); ++p) {
        const bench::Ratio cpu = bench::pairedRatio(shelf[p].paintedCpu, plain[p].paintedCpu);
        const bench::Ratio ended = bench::pairedRatio(shelf[p].ended, plain[p].ended);
        std::printf("  with thumbnails, of none (%s): CPU to the first paint %.2f [%.2f-%.2f]; to the routine's end %.2f [%.2f-%.2f],"
                    " its CPU %.2f\n",
                    qPrintable(platforms[p].label), cpu.median, cpu.min, cpu.max, ended.median, ended.min, ended.max,
                    bench::pairedRatio(shelf[p].endedCpu, plain[p].endedCpu).median);
        printRatioRange("start-up of the program with 50,000 thumbnails to its first paint, of a start with none", platforms[p],
                        bench::pairedRatio(shelf[p].painted, plain[p].painted), 1.2);
    }
    return 0;
}
