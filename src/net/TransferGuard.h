#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <utility>

class QNetworkReply;

// Limits of one HTTP transfer beyond Qt's inactivity time-out, which a
// server defeats by sending a byte now and then.
struct TransferLimits
{
    qint64 maxBytes = 0;              // the answer's body may hold at most this much; 0: any size
    int deadlineMs = 0;               // the whole transfer ends within this; 0: no deadline
    qint64 minimumBytesPerSecond = 0; // the throughput rule: fewer bytes a second than this,
    int speedTimeMs = 0;              // on average over this long, fail the transfer; 0: no rule

    // The rule of file transfers (packages, thumbnails, themes, players):
    // fewer than 1 KB/s over 60 s fails them.
    static TransferLimits fileTransfer();
    // Tests shorten the rule's 60 s; 0 restores it.
    static void setFileTransferSpeedTimeMs(int ms);
};

// Watches one transfer (a reply, or a transfer of the transport without one)
// on its own thread and aborts it when it passes a limit; it then ends as
// after Qt's own time-out (an aborted transfer).
// The reader of the body reports what it took with count(), which also
// enforces the size cap at once, so no more than the cap is ever held.
// The throughput clock starts when the request went out, so time spent
// waiting for a free connection does not count.
class TransferGuard
{
public:
    enum class Verdict { None, DeadlinePassed, TooSlow, TooLarge };

    // What a guard stops, and what wakes it: the guard asks for one wake at
    // a time, at a time of the steady clock (ms); its target then calls
    // wake(). A later ask replaces the earlier one; 0 asks for none.
    class Target
    {
    public:
        virtual bool isRunning() const = 0;
        virtual void abort() = 0;
        virtual void wakeAt(qint64 steadyMs) = 0;

    protected:
        ~Target() = default;
    };

    // A guard owned by `reply`; nullptr when `limits` limit nothing.
    static TransferGuard *watch(QNetworkReply *reply, const TransferLimits &limits);
    // A guard of a transfer without a reply, whose owner tells it when the
    // request went out and when the answer's header came; nullptr when
    // `limits` limit nothing.
    static std::unique_ptr<TransferGuard> watch(Target *target, const TransferLimits &limits);
    ~TransferGuard();
    TransferGuard(const TransferGuard &) = delete;
    TransferGuard &operator=(const TransferGuard &) = delete;

    // The request went out: the throughput clock starts.
    void requestSent();
    // The answer's header came: its announced length (-1: none) is checked
    // unless it is a redirect's.
    void headerCame(qint64 announcedLength, bool redirect);
    // The time the guard asked for came.
    void wake();

    // Adds `bytes` of body taken from the reply. False once the transfer
    // has been stopped (by this call or before): the bytes are not to be kept.
    bool count(qint64 bytes);

    Verdict verdict() const { return m_verdict; }
    bool stopped() const { return m_verdict != Verdict::None; }
    // Why the transfer was stopped, for the log.
    QString reason() const;
    // The words of a verdict under `limits`, as errors of stopped transfers say.
    static QString describe(Verdict verdict, const TransferLimits &limits);

    // Milliseconds of the steady clock, as wakeAt() counts them.
    static qint64 steadyMs();

private:
    class ReplyWatch;
    static bool limitsAnything(const TransferLimits &limits);
    TransferGuard(Target *target, const TransferLimits &limits);
    bool throughputRule() const { return m_limits.minimumBytesPerSecond > 0 && m_limits.speedTimeMs > 0; }
    void stop(Verdict verdict);
    void startThroughputClock();
    void checkThroughput(qint64 now);
    void schedule();

    Target *m_target;
    const TransferLimits m_limits;
    Verdict m_verdict = Verdict::None;
    qint64 m_bytes = 0;
    qint64 m_deadlineAt = 0;   // steady ms; 0: none
    qint64 m_clockStart = 0;   // when the request went out; 0: not yet
    qint64 m_nextSample = 0;   // steady ms of the throughput rule's next look; 0: none
    QList<std::pair<qint64, qint64>> m_samples; // (ms since the request went out, bytes); allocates nothing until used
};

// A guard's verdict as null-safe tests for the readers of finished replies.
inline bool stoppedByGuard(const TransferGuard *guard)
{
    return guard && guard->stopped();
}
