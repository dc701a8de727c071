// Start-up to the painted window: the client beside a bare Qt Widgets
// window built the same way (bench_bare_window), started alternately, each
// in a fresh home on Qt's offscreen platform. A probe plugin loaded into
// both (firstpaint/) reports the first paint; the figure is the time from
// starting the process to that report, median of the starts. The bare
// window also runs with every shared library the client loads preloaded,
// which shows the dynamic loader's share of the difference.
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

// Milliseconds from the start of `program` to its first painted window, or
// -1 when it reported none.
double timeToPaint(const QString &program, const QStringList &preload = {})
{
    QProcessEnvironment extra;
    // Nothing answers there: no request leaves this machine.
    extra.insert(QStringLiteral("TAVRIX_CONFIG_ENDPOINT"), QStringLiteral("http://127.0.0.1:9"));
    if (!preload.isEmpty())
        extra.insert(QStringLiteral("LD_PRELOAD"), preload.join(u':'));
    return bench::timeToPaint(program, extra);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString client = app.arguments().size() > 1 ? app.arguments().at(1) : QStringLiteral(TAVRIX_CLIENT_PROGRAM);
    const QString bare = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_bare_window");
    const int runs = qEnvironmentVariableIntValue("BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("BENCH_RUNS") : 15;

    const QStringList libraries = loadedLibraries(client);
    std::vector<double> clientTimes;
    std::vector<double> bareTimes;
    std::vector<double> preloadedTimes;
    // One start of each first, not counted: the files come into the cache.
    timeToPaint(client);
    timeToPaint(bare, libraries);
    for (int run = 0; run < runs; ++run) {
        clientTimes.push_back(timeToPaint(client));
        bareTimes.push_back(timeToPaint(bare));
        preloadedTimes.push_back(timeToPaint(bare, libraries));
        if (clientTimes.back() < 0 || bareTimes.back() < 0 || preloadedTimes.back() < 0) {
            std::fprintf(stderr, "start-up: %s reported no painted window\n", clientTimes.back() < 0 ? "the client" : "the bare window");
            return 1;
        }
    }
    std::printf("Start-up to the painted window (offscreen platform, fresh home); medians of %d starts each, alternately\n", runs);
    std::printf("  client %.1f ms, bare Qt Widgets window %.1f ms;\n"
                "  the bare window with the client's %lld shared libraries preloaded %.1f ms (client / that %.2f)\n",
                bench::median(clientTimes), bench::median(bareTimes), static_cast<long long>(libraries.size()), bench::median(preloadedTimes),
                bench::median(clientTimes) / bench::median(preloadedTimes));
    std::printf("start-up: ratio = %.2f (goal <= 1.50)\n", bench::median(clientTimes) / bench::median(bareTimes));
    return 0;
}
