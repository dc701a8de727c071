/*
 * Keeps a table of tasks with due times and posts each to a dispatch queue when its time comes. On
 * the real clock, rearm() sets one single-shot QTimer for the earliest due time, and onTimeout()
 * fires what is due and rearms. On the manual clock that timer is idle, and advance() or
 * advanceWhileBusy() step time from one due entry to the next. Both ways take entries through
 * fireNext(), and m_mutex guards the table and the manual time.
 */
#include "util/Scheduler.h"

#include "util/DispatchQueue.h"
#include "util/IdleRegistry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <limits>

struct Scheduler::Clock
{
    QElapsedTimer elapsed;
    QPointer<QTimer> timer; // lives on the main thread, child of the application
};

Scheduler &Scheduler::shared()
{
    static Scheduler *instance = new Scheduler; // outlives every queue
    return *instance;
}

Scheduler::Scheduler()
    : m_clock(std::make_unique<Clock>())
{
    m_clock->elapsed.start();
}

Scheduler::~Scheduler() = default;

// The caller holds m_mutex. The mutex is not recursive, so code under the lock calls this and not
// now(), which would deadlock.
qint64 Scheduler::nowLocked() const
{
    return m_manual ? m_manualNow : m_clock->elapsed.elapsed() + m_offset;
}

qint64 Scheduler::now() const
{
    std::lock_guard lock(m_mutex);
    return nowLocked();
}

Scheduler::TimerId Scheduler::after(qint64 delayMs, std::function<void()> task, DispatchQueue *queue)
{
    return add(delayMs, 0, std::move(task), queue);
}

// The first firing comes after one interval. The period is at least 1 ms because fireNext() takes
// an interval of 0 as a one-shot.
Scheduler::TimerId Scheduler::every(qint64 intervalMs, std::function<void()> task, DispatchQueue *queue)
{
    return add(intervalMs, std::max<qint64>(1, intervalMs), std::move(task), queue);
}

Scheduler::TimerId Scheduler::add(qint64 delayMs, qint64 interval, std::function<void()> task, DispatchQueue *queue)
{
    TimerId id;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextId++;
        m_entries[id] = Entry{nowLocked() + std::max<qint64>(0, delayMs), interval, std::move(task), queue};
    }
    rearm();
    return id;
}

void Scheduler::cancel(TimerId id)
{
    {
        std::lock_guard lock(m_mutex);
        m_entries.erase(id);
    }
    rearm();
}

// A one-shot entry stops being active when fireNext() takes it, even if its queue has not run the
// task yet.
bool Scheduler::isActive(TimerId id) const
{
    std::lock_guard lock(m_mutex);
    return m_entries.count(id) != 0;
}

int Scheduler::activeCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_entries.size());
}

void Scheduler::reset()
{
    {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }
    rearm();
}

void Scheduler::useManualClock()
{
    std::lock_guard lock(m_mutex);
    if (m_manual)
        return;
    m_manualNow = nowLocked();
    m_manual = true;
}

bool Scheduler::isManual() const
{
    std::lock_guard lock(m_mutex);
    return m_manual;
}

bool Scheduler::fireNext(qint64 limit)
{
    std::function<void()> task;
    DispatchQueue *queue = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto best = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            // The strict < lets the lower id win a tie, so tasks due at the same moment are posted
            // in order of creation.
            if (it->second.due <= limit && (best == m_entries.end() || it->second.due < best->second.due))
                best = it;
        }
        if (best == m_entries.end())
            return false;
        if (m_manual)
            m_manualNow = std::max(m_manualNow, best->second.due);
        task = best->second.task;
        queue = best->second.queue;
        // With due 100 and interval 50, an entry taken at 110 is next due at 150, and one taken at
        // 230 at 231.
        if (best->second.interval > 0) {
            // A late repeating timer fires once, not once per missed period.
            best->second.due = std::max(best->second.due + best->second.interval, nowLocked() + 1);
        } else {
            m_entries.erase(best);
        }
    }
    (queue ? *queue : DispatchQueue::main()).async(std::move(task));
    return true;
}

void Scheduler::advance(qint64 ms)
{
    qint64 target;
    {
        std::lock_guard lock(m_mutex);
        Q_ASSERT(m_manual);
        target = m_manualNow + std::max<qint64>(0, ms);
    }
    IdleRegistry::waitForAll();
    // The clock stands at each due moment while its task runs: in advance(100) from 0, a task due
    // at 30 that asks for 50 ms more is given 80 and still fires in this call.
    while (fireNext(target))
        IdleRegistry::waitForAll();
    std::lock_guard lock(m_mutex);
    m_manualNow = target;
}

void Scheduler::advanceWhileBusy(qint64 ms)
{
    qint64 target;
    {
        std::lock_guard lock(m_mutex);
        Q_ASSERT(m_manual);
        target = m_manualNow + std::max<qint64>(0, ms);
    }
    QCoreApplication::processEvents();
    while (fireNext(target))
        QCoreApplication::processEvents();
    std::lock_guard lock(m_mutex);
    m_manualNow = target;
}

void Scheduler::rearm()
{
    auto *app = QCoreApplication::instance();
    if (!app)
        return;
    // Queued to the application's thread, where the QTimer has to be created and started, since
    // callers may be on any thread.
    QMetaObject::invokeMethod(app, [this] {
        std::unique_lock lock(m_mutex);
        if (!m_clock->timer) {
            m_clock->timer = new QTimer(QCoreApplication::instance());
            m_clock->timer->setSingleShot(true);
            m_clock->timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(m_clock->timer, &QTimer::timeout, [this] { onTimeout(); });
        }
        if (m_manual || m_entries.empty()) {
            m_clock->timer->stop();
            return;
        }
        qint64 earliest = std::numeric_limits<qint64>::max();
        for (const auto &[id, e] : m_entries)
            earliest = std::min(earliest, e.due);
        // An overdue entry gives 0. A wait too long for QTimer's int is cut short; onTimeout()
        // then finds nothing due and rearms.
        const qint64 wait = std::clamp<qint64>(earliest - nowLocked(), 0, std::numeric_limits<int>::max());
        lock.unlock();
        m_clock->timer->start(int(wait));
    }, Qt::QueuedConnection);
}

void Scheduler::onTimeout()
{
    if (isManual())
        return;
    while (fireNext(now())) {
    }
    rearm();
}
