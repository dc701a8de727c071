#pragma once

#include <QString>
#include <QStringList>

#include <mutex>

// Collects every log line written while it lives, from any thread, and still
// passes each line on. Captures may nest; a line written while a capture is
// being destroyed is never delivered to freed memory.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    QString all() const { return lines().join(u'\n'); }
    int count(const QString &exactLine) const;
    int countContaining(const QString &fragment) const;
    void clear();

private:
    friend struct LogCaptureRegistry;
    void append(const QString &line);

    mutable std::mutex m_mutex;
    QStringList m_lines;
};
