#pragma once

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class DispatchQueue;
class QTimer;

// Every delay and repeating timer of the program goes through here, so tests
// can swap the wall clock for a manual one and run a 120-second timer at once.
//
// A due task is posted to its queue (the main queue unless another is given);
// timers are safe to create and cancel from any thread.
class Scheduler
{
public:
    using TimerId = quint64;

    static Scheduler &shared();

    TimerId after(qint64 delayMs, std::function<void()> task, DispatchQueue *queue = nullptr);
    TimerId every(qint64 intervalMs, std::function<void()> task, DispatchQueue *queue = nullptr);
    void cancel(TimerId id);
    bool isActive(TimerId id) const;
    int activeCount() const;

    // Milliseconds on the scheduler's clock (monotonic, or the manual clock).
    qint64 now() const;

    // Tests: stop following the wall clock. Time then moves only by advance().
    void useManualClock();
    bool isManual() const;
    // Moves the manual clock forward, firing what falls due in order of due
    // time. After each firing the whole process is drained, so a task that
    // schedules a follow-up sees it fire at the right moment. Main thread only.
    void advance(qint64 ms);
    // As advance(), for tests that hold background work on purpose (a
    // server that never answers): what falls due fires without waiting for
    // the whole process to go idle; the main thread's events run between
    // firings. Main thread only.
    void advanceWhileBusy(qint64 ms);

    // Cancels every timer (for tests and shutdown).
    void reset();

    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

private:
    Scheduler();
    ~Scheduler();

    struct Entry
    {
        qint64 due = 0;
        qint64 interval = 0; // 0: fires once
        std::function<void()> task;
        DispatchQueue *queue = nullptr;
    };

    TimerId add(qint64 delayMs, qint64 interval, std::function<void()> task, DispatchQueue *queue);
    qint64 nowLocked() const;
    // Takes the earliest entry due at or before `limit` and posts its task.
    bool fireNext(qint64 limit);
    void rearm();
    void onTimeout();

    mutable std::mutex m_mutex;
    std::map<TimerId, Entry> m_entries;
    TimerId m_nextId = 1;
    bool m_manual = false;
    qint64 m_manualNow = 0;
    qint64 m_offset = 0; // keeps now() monotonic when switching clocks
    struct Clock;
    std::unique_ptr<Clock> m_clock;
};
