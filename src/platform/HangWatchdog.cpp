/*
 * Detects a blocked main thread by queuing numbered heartbeats to an object living there and
 * timing the replies from a second thread. run() posts a heartbeat and waits on m_changed; the
 * main thread's event loop calls answer(), which records the number and wakes it. m_mutex guards
 * m_stop and m_answered, and waiting releases it so that answer() and the destructor can get in.
 * The thread must be joined before the receiver it posts to is deleted.
 */
#include "platform/HangWatchdog.h"

#include <QDebug>
#include <QMetaObject>
#include <QObject>

#include <cctype>
#include <climits>

HangWatchdog::HangWatchdog(double thresholdSeconds)
    : m_threshold(thresholdSeconds), m_receiver(new QObject)
{
    m_thread = std::thread([this] { run(); });
}

HangWatchdog::~HangWatchdog()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
    // Heartbeats still queued go with their receiver.
    delete m_receiver;
}

QString HangWatchdog::description() const
{
    return QStringLiteral("HangWatchdog: watching the main thread, threshold %1 s").arg(thresholdSeconds());
}

int HangWatchdog::leadingInteger(const QByteArray &text)
{
    qsizetype i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text.at(i))))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == '+' || text.at(i) == '-'))
        negative = text.at(i++) == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text.at(i))); ++i) {
        value = value * 10 + (text.at(i) - '0');
        // Tested after each digit, so the long long cannot overflow on a long text. "-2147483648"
        // also ends here, as its digits exceed INT_MAX by one, and gives INT_MIN.
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return int(negative ? -value : value);
}

void HangWatchdog::answer(quint64 heartbeat)
{
    {
        std::lock_guard lock(m_mutex);
        m_answered = heartbeat;
    }
    m_changed.notify_all();
}

void HangWatchdog::run()
{
    using Clock = std::chrono::steady_clock;
    const auto threshold = std::chrono::duration_cast<Clock::duration>(m_threshold);
    quint64 sent = 0;
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        const quint64 heartbeat = ++sent;
        const Clock::time_point posted = Clock::now();
        QMetaObject::invokeMethod(m_receiver, [this, heartbeat] { answer(heartbeat); }, Qt::QueuedConnection);

        const auto answered = [&] { return m_stop || m_answered >= heartbeat; };
        if (!m_changed.wait_until(lock, posted + threshold, answered)) {
            const double waited = std::chrono::duration<double>(Clock::now() - posted).count();
            qWarning().noquote() << QStringLiteral("Hang report: the main thread has not answered for %1 s (threshold %2 s)")
                                        .arg(waited, 0, 'f', 1)
                                        .arg(thresholdSeconds());
            m_changed.wait(lock, answered);
            if (m_stop)
                break;
            const double away = std::chrono::duration<double>(Clock::now() - posted).count();
            qInfo().noquote() << QStringLiteral("HangWatchdog: the main thread answered again after %1 s").arg(away, 0, 'f', 1);
            // The threshold has already passed, so the next heartbeat goes out at once.
            continue;
        }
        // The predicate ignores answers, so only a stop cuts this pause short. With a threshold of
        // 5 s and an answer after 1 s, the next heartbeat follows 4 s later.
        m_changed.wait_until(lock, posted + threshold, [this] { return m_stop; });
    }
}
