#pragma once

// What the benchmarks share: a home of their own, quiet logging, medians,
// paired ratios and the process's memory and CPU figures.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace bench {

// Runs the event loop until `done` holds; false when `timeoutMs` passed
// first. The loop wakes at each event, as a program's own loop does:
// QTest::qWaitFor sleeps 10 ms between its rounds, which delays every step
// a flow takes through the main thread (the web engine's included).
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Wakes the loop to look again at what changes without an event.
    QTimer tick;
    tick.start(20);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// The middle value; for an even count the mean of the two middle ones.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// The ratio of each run of a side to the other side's run of the same
// round (the sides alternate, so a pair shares the machine's state).
inline std::vector<double> pairedRatios(const std::vector<double> &numerators, const std::vector<double> &denominators)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(numerators.size(), denominators.size()); ++i) {
        if (denominators[i] > 0)
            ratios.push_back(numerators[i] / denominators[i]);
    }
    return ratios;
}

// The median of the paired ratios, with their range: what a ratio line
// prints (a ratio of medians would pair one side's quiet run with the
// other's busy one).
struct Ratio
{
    double median = -1;
    double min = -1;
    double max = -1;
};

inline Ratio pairedRatio(const std::vector<double> &numerators, const std::vector<double> &denominators)
{
    const std::vector<double> ratios = pairedRatios(numerators, denominators);
    if (ratios.empty())
        return {};
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    return {median(ratios), *low, *high};
}

// CPU time (user and system, every thread) this process has used so far,
// in seconds.
inline double processCpuSeconds()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time (user and system, every thread) of the children this process
// has waited for, in milliseconds: its rise over one child's run is that
// child's CPU time.
inline double waitedChildrenCpuMs()
{
    rusage usage{};
    if (getrusage(RUSAGE_CHILDREN, &usage) != 0)
        return -1;
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// HOME and the XDG folders under `root`, so that a benchmark (or a child it
// starts) writes nowhere else: `environment` with them set.
inline QProcessEnvironment withHome(const QString &root, QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QString folder = root + u'/' + QString::fromLatin1(variable);
        QDir().mkpath(folder);
        environment.insert(QString::fromLatin1(variable), folder);
    }
    return environment;
}

// Points HOME and the XDG folders of this process into `root`, as the tests
// have (kept with BENCH_KEEP set). Call before the application object is made.
inline void isolateHome(QTemporaryDir &root)
{
    root.setAutoRemove(!qEnvironmentVariableIsSet("BENCH_KEEP"));
    const QProcessEnvironment environment = withHome(root.path(), QProcessEnvironment());
    for (const QString &variable : environment.keys())
        qputenv(variable.toLocal8Bit().constData(), QFile::encodeName(environment.value(variable)));
}

// Offscreen unless a platform is named, and the web engine's sandbox off
// for root, which it refuses to start under. Call before the application
// object is made.
inline void headlessWebEngine()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

// Only critical messages reach the error output.
inline void quietMessages()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
}

// The machine's load (the one-minute average), printed beside the figures:
// a goal counts only on a quiet machine. -1 when unread.
inline double loadAverage()
{
    double load = -1;
    if (FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = -1;
        std::fclose(file);
    }
    return load;
}

// A size of /proc/self/status ("VmRSS:", "VmHWM:") in MB; -1 when unread.
inline double statusMegabytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// "key=value" words of a line a benchmark's child printed.
inline std::map<QString, QString> figures(const QString &line)
{
    std::map<QString, QString> out;
    for (const QString &word : line.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype eq = word.indexOf(u'=');
        if (eq > 0)
            out[word.left(eq)] = word.mid(eq + 1);
    }
    return out;
}

// An X server of the benchmark's own, so that a window is timed as a
// desktop shows it: mapped, exposed by the server and drawn through it, not
// into the offscreen platform's memory. Xvfb picks a free display number
// itself (-displayfd) and listens on its local socket only. Stopped with
// the object.
class XServer
{
public:
    XServer() = default;
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    ~XServer() { stop(); }

    // False, with the reason in `why`, when no server came up within 10 s.
    bool start(QString *why)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) {
            *why = QStringLiteral("Xvfb is not installed");
            return false;
        }
        m_process.setStandardErrorFile(QProcess::nullDevice());
        // The display number comes on the standard output once the server
        // takes connections.
        m_process.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                  QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray output;
        const QDeadlineTimer deadline(10000);
        while (!output.contains('\n') && !deadline.hasExpired() && m_process.waitForReadyRead(int(deadline.remainingTime())))
            output += m_process.readAllStandardOutput();
        bool number = false;
        const int display = output.trimmed().toInt(&number);
        if (!number || m_process.state() != QProcess::Running) {
            *why = m_process.state() == QProcess::Running ? QStringLiteral("Xvfb named no display within 10 s")
                                                          : QStringLiteral("Xvfb did not start (%1)").arg(m_process.errorString());
            stop();
            return false;
        }
        m_display = u':' + QString::number(display);
        return true;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
        m_display.clear();
    }

    bool running() const { return !m_display.isEmpty(); }
    QString display() const { return m_display; }
    // What a child needs to show its windows on this server.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        return environment;
    }

private:
    QProcess m_process;
    QString m_display;
};

// Where a start is timed: an X server when one came up, and the offscreen
// platform, printed beside it. The X server's figure carries the goal; with
// no X server the offscreen one does, and says so.
struct Platform
{
    QString label;                   // "xcb on Xvfb" or "offscreen"
    QProcessEnvironment environment; // added to a child's environment
    bool carriesGoal = false;
};

// The platforms to time starts on, the X server's first. `server` is
// started here; when it cannot start, why is printed and offscreen alone is
// returned, carrying the goal.
inline std::vector<Platform> startPlatforms(XServer &server, const char *benchmark)
{
    std::vector<Platform> platforms;
    QString why;
    if (server.start(&why)) {
        platforms.push_back({QStringLiteral("xcb on Xvfb"), server.environment(), true});
        std::printf("%s: an X server of its own on display %s (Xvfb, 1920x1080x24); offscreen printed beside\n", benchmark,
                    qPrintable(server.display()));
        std::fflush(stdout);
    } else {
        std::printf("%s: no X server (%s): only the offscreen platform is timed, and its figure carries the goal\n", benchmark,
                    qPrintable(why));
        std::fflush(stdout);
    }
    QProcessEnvironment offscreen;
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    platforms.push_back({QStringLiteral("offscreen"), offscreen, platforms.empty()});
    return platforms;
}

// A start's ratio on `platform`: the goal line "<name> (<label>)<what>: ratio
// = X (goal <= Y)" where it carries the goal, else the same figure printed
// beside it without one ("<beside> X").
// The ratio is the median of the paired ratios; their range is printed on
// the line before.
inline void printStartRatio(const Platform &platform, const char *name, const char *what, const char *beside, const Ratio &ratio,
                            double goal)
{
    if (platform.carriesGoal) {
        std::printf("  %s (%s): paired ratios [%.2f-%.2f]\n", name, qPrintable(platform.label), ratio.min, ratio.max);
        std::printf("%s (%s)%s: ratio = %.2f (goal <= %.2f)\n", name, qPrintable(platform.label), what, ratio.median, goal);
    } else {
        std::printf("  %s (%s), printed beside: %s %.2f [%.2f-%.2f]\n", name, qPrintable(platform.label), beside, ratio.median,
                    ratio.min, ratio.max);
    }
}

// Milliseconds from the start of `program`, in a fresh home on the
// offscreen platform (or the platform `extra` names), to its first painted
// window, or -1 when it reported none within 30 s. The probe plugin
// (bench/firstpaint) beside the calling benchmark reports the paint;
// FIRSTPAINT_CLASS in `extra` makes it wait for a widget of that class.
// `extra` is added to the environment last. `cpuMs`, when given, receives
// the child's CPU time (user and system, every thread) up to the paint (it
// is stopped there). `arguments` are the program's.
inline double timeToPaint(const QString &program, const QProcessEnvironment &extra = {}, double *cpuMs = nullptr,
                          const QStringList &arguments = {})
{
    QTemporaryDir home;
    QProcessEnvironment environment = withHome(home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QCoreApplication::applicationDirPath() + QStringLiteral("/plugins"));
    environment.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("firstpaint"));
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    environment.insert(extra);

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setStandardErrorFile(QProcess::nullDevice());
    const double cpuBefore = waitedChildrenCpuMs();
    QElapsedTimer timer;
    timer.start();
    child.start(program, arguments);
    QByteArray output;
    double elapsed = -1;
    while (child.waitForReadyRead(30000)) {
        output += child.readAllStandardOutput();
        if (output.contains("painted\n")) {
            elapsed = timer.nsecsElapsed() / 1e6;
            break;
        }
    }
    child.kill();
    child.waitForFinished();
    if (cpuMs)
        *cpuMs = waitedChildrenCpuMs() - cpuBefore;
    return elapsed;
}

} // namespace bench
