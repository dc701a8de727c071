#pragma once

// What the benchmarks share: a home of their own, quiet logging, medians and
// the process's memory figures.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace bench {

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

} // namespace bench
