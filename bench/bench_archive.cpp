// Archiving a product of 2,000 files (200 MB):
//   - removing its unpacked folder (all but "UserData") beside `rm -rf` of
//     an identical tree, alternately: medians over a few rounds with the CPU
//     time (user and system) beside, and the median of the rounds' paired
//     ratios;
//   - the whole archive (archiveProducts: loader, the one-second wait, the
//     record and row reset, the removal, the screen update) with the main
//     thread's longest stretch without handling events while it runs, beside
//     the same figure for a second with nothing to do. A 1 ms timer's ticks
//     measure the stretches; the loop sleeps between events.
#include "BenchSupport.h"
#include "CoreStart.h"
#include "LinkedLibraries.h"

#include "app/AppDelegate.h"
#include "downloads/BookshelfDownloads.h"
#include "downloads/ProductFolder.h"
#include "shelf/BookshelfManager.h"
#include "util/IdleRegistry.h"
#include "ui/ScreenSeams.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFiles = 2000;
constexpr int kFileBytes = 100 * 1024; // 2,000 x 100 KiB: about 200 MB
constexpr int kFolders = 40;
constexpr int kRounds = 5;
constexpr double kGoalRatio = 1.2;

double median(const std::vector<double> &values)
{
    return values.empty() ? -1 : bench::median(values);
}

// A product tree: kFolders folders of files, plus a recording in UserData.
bool makeTree(const QString &root, bool withUserData)
{
    QByteArray data(kFileBytes, Qt::Uninitialized);
    for (int i = 0; i < kFileBytes; ++i)
        data[i] = char((i * 131 + 7) & 0xff);
    for (int i = 0; i < kFiles; ++i) {
        const QString folder = root + QStringLiteral("/OPS/part%1").arg(i % kFolders);
        if (i < kFolders && !QDir().mkpath(folder))
            return false;
        QFile file(folder + QStringLiteral("/page%1.xhtml").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return false;
    }
    if (withUserData) {
        QDir().mkpath(root + QStringLiteral("/UserData/rec"));
        QFile rec(root + QStringLiteral("/UserData/rec/1.wav"));
        if (!rec.open(QIODevice::WriteOnly))
            return false;
        rec.write("RIFF");
    }
    return true;
}

struct Timed
{
    double ms = -1;
    double cpuMs = -1;
};

Timed timeRmRf(const QString &root)
{
    const double cpuBefore = bench::waitedChildrenCpuMs();
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), root});
    return {timer.nsecsElapsed() / 1e6, bench::waitedChildrenCpuMs() - cpuBefore};
}

Timed timeArchiveRemoval(const QString &root)
{
    const double cpuBefore = bench::processCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    ProductFolder::removeKeepingUserData(root);
    return {timer.nsecsElapsed() / 1e6, (bench::processCpuSeconds() - cpuBefore) * 1e3};
}

// The main thread's longest stretch between two ticks of a 1 ms timer
// while the loop runs until `done` holds, in nanoseconds; -1 when it did
// not hold within `timeoutMs`.
qint64 longestStallNs(const std::function<bool()> &done, int timeoutMs)
{
    qint64 longest = 0;
    QElapsedTimer since;
    since.start();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&longest, &since] {
        longest = std::max(longest, since.nsecsElapsed());
        since.restart();
    });
    tick.start(1);
    if (!bench::waitUntil(done, timeoutMs))
        return -1;
    return std::max(longest, since.nsecsElapsed());
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    bench::isolateHome(home);
    bench::quietMessages();
    QApplication app(argc, argv);
    // As the program does at start-up: alerts and loaders reach the screens.
    ScreenSeams::install();
    useLinkedLibraries();
    startCore();
    const QString content = TavrixManager::singletonInstance()->productDownloadPath();

    std::printf("archive: a product of %d files (%d MB)\n", kFiles, kFiles * kFileBytes / 1000000);

    std::vector<double> rm, rmCpu;
    std::vector<double> ours, oursCpu;
    const auto add = [](std::vector<double> &ms, std::vector<double> &cpu, const Timed &timed) {
        ms.push_back(timed.ms);
        cpu.push_back(timed.cpuMs);
    };
    for (int round = 0; round < kRounds; ++round) {
        const QString a = content + QStringLiteral("/bench-a%1").arg(round);
        const QString b = content + QStringLiteral("/bench-b%1").arg(round);
        if (!makeTree(a, true) || !makeTree(b, true)) {
            std::fprintf(stderr, "could not write the trees\n");
            return 1;
        }
        ::sync();
        // Alternate which goes first, so neither always finds a warmer cache.
        if (round % 2 == 0) {
            add(ours, oursCpu, timeArchiveRemoval(a));
            add(rm, rmCpu, timeRmRf(b));
        } else {
            add(rm, rmCpu, timeRmRf(b));
            add(ours, oursCpu, timeArchiveRemoval(a));
        }
        if (!QFileInfo::exists(a + QStringLiteral("/UserData/rec/1.wav")) || QFileInfo::exists(a + QStringLiteral("/OPS"))) {
            std::fprintf(stderr, "the removal left the wrong files\n");
            return 1;
        }
        QDir(a).removeRecursively();
    }
    const bench::Ratio ratio = bench::pairedRatio(ours, rm);
    std::printf("  rm -rf                 median %8.1f ms (CPU %.1f ms)\n", median(rm), median(rmCpu));
    std::printf("  archive removal        median %8.1f ms (CPU %.1f ms)\n", median(ours), median(oursCpu));
    std::printf("  paired ratios [%.2f-%.2f] of %d rounds; CPU %.2f\n", ratio.min, ratio.max, kRounds,
                bench::pairedRatio(oursCpu, rmCpu).median);
    std::printf("archive removal beside rm -rf: ratio = %.2f (goal <= %.1f)\n", ratio.median, kGoalRatio);

    // The whole archive, with the main thread's longest busy stretch.
    QWidget window;
    window.resize(800, 600);
    window.show();
    AppDelegate::sharedDelegate()->setMainWindow(&window);
    const QString id = QStringLiteral("9001");
    if (!makeTree(content + u'/' + id, false))
        return 1;
    ::sync();
    auto shelf = BookshelfManager::singletonInstance();
    shelf->setBookShelfProductsData({{id, QVariantMap{{"productId", id}, {"isProductDownloaded", "true"}, {"folder", ""}}}});
    shelf->setArrArchiveEBooks({id});

    // The same ticks for a second with nothing to do: what the machine alone gives.
    QElapsedTimer idle;
    idle.start();
    const qint64 idleStallNs = longestStallNs([&idle] { return idle.elapsed() >= 1000; }, 5000);

    QElapsedTimer total;
    total.start();
    const double cpuBefore = bench::processCpuSeconds();
    BookshelfDownloads().archiveProducts();
    const qint64 stallNs = longestStallNs(
        [&] { return !QFileInfo::exists(content + u'/' + id) && shelf->arrArchiveEBooks().isEmpty(); }, 120000);
    if (stallNs < 0) {
        std::fprintf(stderr, "the archive did not end\n");
        return 1;
    }
    const double totalMs = total.nsecsElapsed() / 1e6;
    const double totalCpuMs = (bench::processCpuSeconds() - cpuBefore) * 1e3;
    IdleRegistry::waitForAll(30000);
    std::printf("  archiveProducts end to end %8.1f ms (CPU %.1f ms; 1,000 ms of it the set wait); longest main-thread stall %.1f ms"
                " (%.1f ms with nothing to do)\n",
                totalMs, totalCpuMs, stallNs / 1e6, idleStallNs / 1e6);
    return 0;
}
