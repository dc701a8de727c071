/*
 * One Qt message handler, shared by the whole process, copies each message to the live captures
 * and then calls the handler that was installed before it. Captures enter and leave the registry
 * under its mutex, which is also held during delivery, so a destructor waits for a delivery in
 * progress. Locks are taken in the order registry, then capture.
 */
#include "LogCapture.h"

#include <QtGlobal>

#include <algorithm>
#include <vector>

struct LogCaptureRegistry
{
    std::mutex mutex;
    std::vector<LogCapture *> captures;
    QtMessageHandler previous = nullptr;
    bool installed = false;

    static LogCaptureRegistry &get()
    {
        // Never deleted, because the handler stays installed and may still be called while static
        // objects are destroyed.
        static LogCaptureRegistry *registry = new LogCaptureRegistry;
        return *registry;
    }

    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        LogCaptureRegistry &r = get();
        QtMessageHandler next;
        {
            std::lock_guard lock(r.mutex);
            for (LogCapture *capture : r.captures)
                capture->append(message);
            next = r.previous;
        }
        // Called with the registry unlocked, so the mutex is not held while foreign code runs.
        if (next)
            next(type, context, message);
    }
};

LogCapture::LogCapture()
{
    LogCaptureRegistry &r = LogCaptureRegistry::get();
    std::lock_guard lock(r.mutex);
    r.captures.push_back(this);
    if (!r.installed) {
        // Installed once and kept: the program's own handler stays behind it.
        r.previous = qInstallMessageHandler(&LogCaptureRegistry::handler);
        r.installed = true;
    }
}

LogCapture::~LogCapture()
{
    LogCaptureRegistry &r = LogCaptureRegistry::get();
    std::lock_guard lock(r.mutex);
    r.captures.erase(std::remove(r.captures.begin(), r.captures.end(), this), r.captures.end());
}

void LogCapture::append(const QString &line)
{
    std::lock_guard lock(m_mutex);
    m_lines << line;
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

int LogCapture::count(const QString &exactLine) const
{
    return int(lines().count(exactLine));
}

int LogCapture::countContaining(const QString &fragment) const
{
    int n = 0;
    // lines() returns a copy, so the search holds no lock.
    for (const QString &line : lines())
        n += line.contains(fragment) ? 1 : 0;
    return n;
}

void LogCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}
