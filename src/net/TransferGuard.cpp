#include "net/TransferGuard.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimerEvent>

#include <QBasicTimer>
#include <QObject>

#include <algorithm>
#include <chrono>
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

// A reply's guard: the reply's child, its target and its clock.
class TransferGuard::ReplyWatch final : public QObject, public TransferGuard::Target
{
public:
    ReplyWatch(QNetworkReply *reply, const TransferLimits &limits)
        : QObject(reply)
        , m_reply(reply)
        , m_guard(this, limits)
    {
    }
    TransferGuard *guard() { return &m_guard; }

    bool isRunning() const override { return m_reply->isRunning(); }
    void abort() override { m_reply->abort(); }
    void wakeAt(qint64 at) override
    {
        // A timer of the guard's own goes with the reply; a single-shot
        // timer would outlive it until it fired.
        if (at <= 0)
            m_timer.stop();
        else
            m_timer.start(int(std::max<qint64>(0, at - steadyMs())), Qt::PreciseTimer, this);
    }

protected:
    void timerEvent(QTimerEvent *event) override
    {
        if (event->timerId() != m_timer.timerId())
            return QObject::timerEvent(event);
        m_timer.stop();
        m_guard.wake();
    }

private:
    QNetworkReply *m_reply;
    QBasicTimer m_timer;
    TransferGuard m_guard;
};

qint64 TransferGuard::steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool TransferGuard::limitsAnything(const TransferLimits &limits)
{
    const bool throughput = limits.minimumBytesPerSecond > 0 && limits.speedTimeMs > 0;
    return limits.maxBytes > 0 || limits.deadlineMs > 0 || throughput;
}

TransferGuard *TransferGuard::watch(QNetworkReply *reply, const TransferLimits &limits)
{
    if (!reply || !limitsAnything(limits))
        return nullptr;
    auto *watch = new ReplyWatch(reply, limits);
    TransferGuard *guard = watch->guard();
    if (limits.maxBytes > 0 || guard->throughputRule()) {
        QObject::connect(reply, &QNetworkReply::metaDataChanged, watch, [guard, reply] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            guard->headerCame(length.isValid() ? length.toLongLong() : -1,
                              !reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isNull());
        });
    }
    if (guard->throughputRule())
        QObject::connect(reply, &QNetworkReply::requestSent, watch, [guard] { guard->requestSent(); });
    return guard;
}

std::unique_ptr<TransferGuard> TransferGuard::watch(Target *target, const TransferLimits &limits)
{
    if (!target || !limitsAnything(limits))
        return nullptr;
    return std::unique_ptr<TransferGuard>(new TransferGuard(target, limits));
}

TransferGuard::TransferGuard(Target *target, const TransferLimits &limits)
    : m_target(target)
    , m_limits(limits)
{
    if (m_limits.deadlineMs > 0) {
        m_deadlineAt = steadyMs() + m_limits.deadlineMs;
        schedule();
    }
}

TransferGuard::~TransferGuard() = default;

void TransferGuard::requestSent()
{
    // A request waiting for a free connection has not gone out yet; a
    // connection that is already busy sends it at once.
    if (throughputRule())
        startThroughputClock();
}

void TransferGuard::headerCame(qint64 announcedLength, bool redirect)
{
    if (m_limits.maxBytes > 0 && announcedLength > m_limits.maxBytes && !redirect)
        stop(Verdict::TooLarge);
    requestSent();
}

void TransferGuard::schedule()
{
    qint64 next = m_deadlineAt;
    if (m_nextSample > 0 && (next == 0 || m_nextSample < next))
        next = m_nextSample;
    m_target->wakeAt(next);
}

void TransferGuard::wake()
{
    if (stopped())
        return;
    const qint64 now = steadyMs();
    if (m_deadlineAt > 0 && now >= m_deadlineAt) {
        stop(Verdict::DeadlinePassed);
        return;
    }
    if (m_nextSample > 0 && now >= m_nextSample) {
        m_nextSample = now + std::clamp(m_limits.speedTimeMs / 10, 10, 1000);
        checkThroughput(now);
        if (stopped())
            return;
    }
    schedule();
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
    if (stopped() || !m_target->isRunning())
        return;
    m_verdict = verdict;
    m_nextSample = 0;
    m_deadlineAt = 0;
    m_target->wakeAt(0);
    m_target->abort(); // the end follows at once
}

void TransferGuard::startThroughputClock()
{
    if (m_clockStart > 0 || stopped())
        return;
    m_clockStart = steadyMs();
    m_samples.push_back({0, m_bytes});
    m_nextSample = m_clockStart + std::clamp(m_limits.speedTimeMs / 10, 10, 1000);
    schedule();
}

void TransferGuard::checkThroughput(qint64 steadyNow)
{
    const qint64 now = steadyNow - m_clockStart;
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
