#pragma once

#include <QFile>
#include <QtGlobal>

// The resident size of this process, from /proc: its peak can be reset, so
// a test measures the peak of one step alone.
namespace processmemory {

// Under AddressSanitizer freed memory waits in a quarantine of hundreds of
// megabytes before reuse, so a step's peak says nothing about its own needs.
#ifdef __SANITIZE_ADDRESS__
constexpr bool peaksAreMeaningful = false;
#else
constexpr bool peaksAreMeaningful = true;
#endif

// The peak ("VmHWM") or current ("VmRSS") resident size in bytes; -1 when unknown.
inline qint64 residentBytes(const char *field = "VmHWM:")
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Lowers the peak to the current resident size; false when the kernel refuses.
inline bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

} // namespace processmemory
