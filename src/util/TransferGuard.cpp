/*
 * Stops a network transfer that takes too long, runs too slowly or brings too many bytes. watch()
 * ties a guard to a reply or to a caller's Target; a deadline runs from then on, and a sliding
 * window over the byte count starts once the request has gone out. The reader of the transfer has
 * to report what it receives through count(), or the guard sees no progress. A broken limit ends
 * in stop(), which records the verdict and aborts, and reason() puts it into words.
 */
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
    // Zero or a negative value brings back the default. Limits already handed out keep the time
    // they were made with.
    gFileTransferSpeedTimeMs = ms > 0 ? ms : kFileTransferSpeedTimeMs;
}

class TransferGuard::ReplyTarget final : public TransferGuard::Target
{
public:
    explicit ReplyTarget(QNetworkReply *reply)
        : m_reply(reply)
    {
    }
    bool isRunning() const override { return m_reply->isRunning(); }
    void abort() override { m_reply->abort(); }

private:
    QNetworkReply *m_reply;
};

// A rate without a time window, or the reverse, does not count as a limit. With no limit at all,
// watch() returns null.
bool TransferGuard::limitsAnything(const TransferLimits &limits)
{
    const bool throughput = limits.minimumBytesPerSecond > 0 && limits.speedTimeMs > 0;
    return limits.maxBytes > 0 || limits.deadlineMs > 0 || throughput;
}

TransferGuard *TransferGuard::watch(QNetworkReply *reply, const TransferLimits &limits)
{
    if (!reply || !limitsAnything(limits))
        return nullptr;
    auto target = std::make_unique<ReplyTarget>(reply);
    // The reply is the guard's parent and deletes it. The guard in turn takes over the
    // ReplyTarget, which it calls through for as long as it lives.
    auto *guard = new TransferGuard(target.get(), limits, reply);
    guard->m_replyTarget = std::move(target);
    if (limits.maxBytes > 0 || (limits.minimumBytesPerSecond > 0 && limits.speedTimeMs > 0)) {
        connect(reply, &QNetworkReply::metaDataChanged, guard, [guard, reply] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            guard->headerCame(length.isValid() ? length.toLongLong() : -1,
                              !reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isNull());
        });
    }
    if (limits.minimumBytesPerSecond > 0 && limits.speedTimeMs > 0)
        connect(reply, &QNetworkReply::requestSent, guard, &TransferGuard::requestSent);
    return guard;
}

std::unique_ptr<TransferGuard> TransferGuard::watch(Target *target, const TransferLimits &limits)
{
    if (!target || !limitsAnything(limits))
        return nullptr;
    // Here the caller owns the guard and keeps the target alive for as long as the guard may call
    // it.
    return std::unique_ptr<TransferGuard>(new TransferGuard(target, limits, nullptr));
}

TransferGuard::TransferGuard(Target *target, const TransferLimits &limits, QObject *parent)
    : QObject(parent)
    , m_target(target)
    , m_limits(limits)
{
    // A timer of the guard's own goes with the transfer; a single-shot timer
    // would outlive it until it fired.
    if (m_limits.deadlineMs > 0)
        m_deadline.start(m_limits.deadlineMs, this);
}

TransferGuard::~TransferGuard() = default;

void TransferGuard::requestSent()
{
    // A request waiting for a free connection has not gone out yet; a
    // connection that is already busy sends it at once.
    if (m_limits.minimumBytesPerSecond > 0 && m_limits.speedTimeMs > 0)
        startThroughputClock();
}

void TransferGuard::headerCame(qint64 announcedLength, bool redirect)
{
    // A redirect's own body is not the answer, so its length is not held against maxBytes. An
    // unknown length comes as -1 and never exceeds the limit.
    if (m_limits.maxBytes > 0 && announcedLength > m_limits.maxBytes && !redirect)
        stop(Verdict::TooLarge);
    // Headers prove that the request went out, so the clock starts here if it is not running yet.
    requestSent();
}

bool TransferGuard::count(qint64 bytes)
{
    if (stopped())
        return false;
    m_bytes += bytes;
    // Exactly maxBytes passes: with a limit of 100, a total of 100 goes on and 101 stops.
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
    // The first verdict stands, and a transfer that has already ended gets none. The verdict is
    // set before abort(), so handlers that run inside it can already ask for reason().
    if (stopped() || !m_target->isRunning())
        return;
    m_verdict = verdict;
    m_throughputTimer.stop();
    m_deadline.stop();
    m_target->abort(); // the end follows at once
}

void TransferGuard::startThroughputClock()
{
    if (m_clock.isValid() || stopped())
        return;
    m_clock.start();
    // Bytes counted before the clock started form the baseline and do not help the first window.
    m_samples.push_back({0, m_bytes});
    // About ten checks per window, kept between 10 and 1000 ms apart: 500 gives 50, 60000 gives
    // 1000.
    m_throughputTimer.start(std::clamp(m_limits.speedTimeMs / 10, 10, 1000), this);
}

void TransferGuard::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_deadline.timerId()) {
        // This timer repeats until stopped, and stop() returns early without stopping it when the
        // transfer has already ended.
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
    // At 1024 bytes a second over 60000 ms this is 61440 bytes.
    const qint64 needed = m_limits.minimumBytesPerSecond * m_limits.speedTimeMs / 1000;
    if (m_bytes - bytesThen < needed)
        stop(Verdict::TooSlow);
}
