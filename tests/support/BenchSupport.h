#pragma once

// What the benchmarks share: a home of their own, quiet logging and the
// process's memory figures.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdio>

namespace bench {

// Points HOME and the XDG folders into `root`, as the tests have (kept with
// BENCH_KEEP set). Call before the application object is made.
inline void isolateHome(QTemporaryDir &root)
{
    root.setAutoRemove(!qEnvironmentVariableIsSet("BENCH_KEEP"));
    for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QString folder = root.path() + u'/' + QString::fromLatin1(variable);
        QDir().mkpath(folder);
        qputenv(variable, folder.toUtf8());
    }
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
