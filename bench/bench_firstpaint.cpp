// Start-up to the painted window: the client beside a bare Qt Widgets
// window built the same way (bench_bare_window), started alternately, each
// in a fresh home. Every start is timed under an X server of the
// benchmark's own (Xvfb, Qt's xcb platform), as a desktop shows a window,
// and on Qt's offscreen platform, printed beside it; the X server's figure
// carries the goal (with no X server, the offscreen one does, labelled so).
// A probe plugin loaded into both (firstpaint/) reports the first paint;
// the figure is the time from starting the process to that report, median
// of the starts, with the process's CPU time (user and system, every
// thread) up to it beside; the ratio is the median of each round's client
// start over the bare start of the same round. The bare window also runs
// with every shared library the client loads preloaded, which shows the
// dynamic loader's share of the difference.
//
// bench_firstpaint [<client program>]
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <vector>

namespace {

// The shared libraries the dynamic loader loads for `program`, as for ldd.
QStringList loadedLibraries(const QString &program)
{
    QProcess loader;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
    loader.setProcessEnvironment(environment);
    loader.start(program);
    loader.waitForFinished();
    QStringList paths;
    for (const QByteArray &line : loader.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        // "libX.so.6 => /usr/lib/.../libX.so.6 (0x...)"
        if (words.size() == 4 && words.at(1) == "=>")
            paths << QString::fromLocal8Bit(words.at(2));
    }
    return paths;
}

// Milliseconds from the start of `program` on `platform` to its first
// painted window, or -1 when it reported none.
double timeToPaint(const QString &program, const bench::Platform &platform, std::vector<double> &cpu, const QStringList &preload = {})
{
    QProcessEnvironment extra = platform.environment;
    // Nothing answers there: no request leaves this machine.
    extra.insert(QStringLiteral("TAVRIX_CONFIG_ENDPOINT"), QStringLiteral("http://127.0.0.1:9"));
    if (!preload.isEmpty())
        extra.insert(QStringLiteral("LD_PRELOAD"), preload.join(u':'));
    double cpuMs = -1;
    const double ms = bench::timeToPaint(program, extra, &cpuMs);
    cpu.push_back(cpuMs);
    return ms;
}


struct Starts
{
    std::vector<double> client, bare, preloaded;
    std::vector<double> clientCpu, bareCpu, preloadedCpu;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString client = app.arguments().size() > 1 ? app.arguments().at(1) : QStringLiteral(TAVRIX_CLIENT_PROGRAM);
    const QString bare = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_bare_window");
    const int runs = qEnvironmentVariableIntValue("BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("BENCH_RUNS") : 15;

    const QStringList libraries = loadedLibraries(client);
    const double loadBefore = bench::loadAverage();
    bench::XServer server;
    const std::vector<bench::Platform> platforms = bench::startPlatforms(server, "start-up");
    std::vector<Starts> starts(platforms.size());
    // One start of each first, not counted: the files come into the cache.
    for (const bench::Platform &platform : platforms) {
        std::vector<double> uncounted;
        timeToPaint(client, platform, uncounted);
        timeToPaint(bare, platform, uncounted, libraries);
    }
    for (int run = 0; run < runs; ++run) {
        for (std::size_t p = 0; p < platforms.size(); ++p) {
            Starts &s = starts[p];
            s.client.push_back(timeToPaint(client, platforms[p], s.clientCpu));
            s.bare.push_back(timeToPaint(bare, platforms[p], s.bareCpu));
            s.preloaded.push_back(timeToPaint(bare, platforms[p], s.preloadedCpu, libraries));
            if (s.client.back() < 0 || s.bare.back() < 0 || s.preloaded.back() < 0) {
                std::fprintf(stderr, "start-up (%s): %s reported no painted window\n", qPrintable(platforms[p].label),
                             s.client.back() < 0 ? "the client" : "the bare window");
                return 1;
            }
        }
    }
    std::printf("Start-up to the painted window (fresh home); medians of %d starts each, alternately (CPU: user and system,"
                " every thread, up to the paint)\n",
                runs);
    for (std::size_t p = 0; p < platforms.size(); ++p) {
        const Starts &s = starts[p];
        std::printf("  %s: client %.1f ms (CPU %.1f ms), bare Qt Widgets window %.1f ms (CPU %.1f ms), CPU ratio %.2f;\n"
                    "    the bare window with the client's %lld shared libraries preloaded %.1f ms (CPU %.1f ms) (client / that %.2f)\n",
                    qPrintable(platforms[p].label), bench::median(s.client), bench::median(s.clientCpu), bench::median(s.bare),
                    bench::median(s.bareCpu), bench::pairedRatio(s.clientCpu, s.bareCpu).median, static_cast<long long>(libraries.size()),
                    bench::median(s.preloaded), bench::median(s.preloadedCpu), bench::pairedRatio(s.client, s.preloaded).median);
    }
    std::printf("  machine load (one-minute average): %.2f before the starts, %.2f after; a goal counts on a quiet machine,\n"
                "  on the median of at least eleven paired rounds\n",
                loadBefore, bench::loadAverage());
    for (std::size_t p = 0; p < platforms.size(); ++p) {
        const bench::Ratio cpu = bench::pairedRatio(starts[p].clientCpu, starts[p].bareCpu);
        std::printf("  start-up (%s), CPU to the first paint beside the bare window's: paired ratios %.2f [%.2f-%.2f]\n",
                    qPrintable(platforms[p].label), cpu.median, cpu.min, cpu.max);
        bench::printStartRatio(platforms[p], "start-up", "", "client / bare window", bench::pairedRatio(starts[p].client, starts[p].bare),
                               1.2);
    }
    return 0;
}
