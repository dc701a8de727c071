#include "util/TransferGuard.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>

namespace {

constexpr qint64 kFileTransferMinimumBytesPerSecond = 1024;
constexpr int kFileTransferSpeedTimeMs = 60000;
std::atomic<int> gFileTransferSpeedTimeMs{kFileTransferSpeedTimeMs};

} // namespace

TransferLimits TransferLimits::fileTransfer()
{
    TransferLimits limits;
    limits.minimumBytesPerSecond = kFileTransferMinimumBytesPerSecond;
    limits.speedTimeMs = gFileTransferSpeedTimeMs;
    return limits;
}

void TransferLimits::setFileTransferSpeedTimeMs(int ms)
{
    gFileTransferSpeedTimeMs = ms > 0 ? ms : kFileTransferSpeedTimeMs;
}

TransferGuard *TransferGuard::watch(QNetworkReply *reply, const TransferLimits &limits)
{
    const bool throughput = limits.minimumBytesPerSecond > 0 && limits.speedTimeMs > 0;
    if (!reply || (limits.maxBytes <= 0 && limits.deadlineMs <= 0 && !throughput))
        return nullptr;
    return new TransferGuard(reply, limits);
}

TransferGuard::TransferGuard(QNetworkReply *reply, const TransferLimits &limits)
    : QObject(reply)
    , m_reply(reply)
    , m_limits(limits)
{
    // A timer of the guard's own goes with the reply; a single-shot timer
    // would outlive it until it fired.
    if (m_limits.deadlineMs > 0)
        m_deadline.start(m_limits.deadlineMs, this);
    if (m_limits.maxBytes > 0)
        connect(reply, &QNetworkReply::metaDataChanged, this, &TransferGuard::checkLength);
    if (m_limits.minimumBytesPerSecond > 0 && m_limits.speedTimeMs > 0) {
        // A request waiting for a free connection has not gone out yet; a
        // connection that is already busy sends it at once.
        connect(reply, &QNetworkReply::requestSent, this, &TransferGuard::startThroughputClock);
        connect(reply, &QNetworkReply::metaDataChanged, this, &TransferGuard::startThroughputClock);
    }
}

bool TransferGuard::count(qint64 bytes)
{
    if (stopped())
        return false;
    m_bytes += bytes;
    if (m_limits.maxBytes > 0 && m_bytes > m_limits.maxBytes) {
        stop(Verdict::TooLarge);
        return false;
    }
    return true;
}

QString TransferGuard::reason() const
{
    return describe(m_verdict, m_limits);
}

QString TransferGuard::describe(Verdict verdict, const TransferLimits &limits)
{
    switch (verdict) {
    case Verdict::None:
        return QString();
    case Verdict::DeadlinePassed:
        return QStringLiteral("the transfer did not end within %1 ms").arg(limits.deadlineMs);
    case Verdict::TooSlow:
        return QStringLiteral("the transfer ran below %1 bytes a second for %2 ms").arg(limits.minimumBytesPerSecond).arg(limits.speedTimeMs);
    case Verdict::TooLarge:
        return QStringLiteral("the answer is larger than %1 bytes").arg(limits.maxBytes);
    }
    return QString();
}

void TransferGuard::stop(Verdict verdict)
{
    if (stopped() || !m_reply->isRunning())
        return;
    m_verdict = verdict;
    m_throughputTimer.stop();
    m_deadline.stop();
    m_reply->abort(); // finished() follows at once
}

void TransferGuard::checkLength()
{
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_limits.maxBytes
        && m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isNull())
        stop(Verdict::TooLarge);
}

void TransferGuard::startThroughputClock()
{
    if (m_clock.isValid() || stopped())
        return;
    m_clock.start();
    m_samples.push_back({0, m_bytes});
    m_throughputTimer.start(std::clamp(m_limits.speedTimeMs / 10, 10, 1000), this);
}

void TransferGuard::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_deadline.timerId()) {
        m_deadline.stop();
        stop(Verdict::DeadlinePassed);
    } else if (event->timerId() == m_throughputTimer.timerId()) {
        checkThroughput();
    } else {
        QObject::timerEvent(event);
    }
}

void TransferGuard::checkThroughput()
{
    const qint64 now = m_clock.elapsed();
    m_samples.push_back({now, m_bytes});
    // Keep the newest sample that is at least one window old: the window
    // runs from it to now.
    while (m_samples.size() > 1 && m_samples[1].first <= now - m_limits.speedTimeMs)
        m_samples.pop_front();
    const auto &[since, bytesThen] = m_samples.front();
    if (now - since < m_limits.speedTimeMs)
        return;
    const qint64 needed = m_limits.minimumBytesPerSecond * m_limits.speedTimeMs / 1000;
    if (m_bytes - bytesThen < needed)
        stop(Verdict::TooSlow);
}
