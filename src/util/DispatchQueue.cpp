/*
 * Runs tasks one after another in two ways. A worker queue keeps them in m_tasks: async() appends,
 * run() takes them out on the queue's own thread, and taskDone() wakes waiters when nothing is
 * left. The main queue has neither thread nor list; async() counts the task in m_running and posts
 * it to Qt's event loop. In both, m_mutex guards the list, the counter and the stop flag, and idle
 * means a zero counter with an empty list.
 */
#include "util/DispatchQueue.h"

#include "util/IdleRegistry.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>


namespace {

// Set once for a worker's whole life, but only around each task on the main thread.
thread_local DispatchQueue *tCurrentQueue = nullptr;

// An exception leaving a worker's thread function would end the process. Catching it here also
// lets the caller reach taskDone(), without which the queue would never become idle.
void runGuarded(const DispatchQueue::Task &task, const QString &label)
{
    try {
        task();
    } catch (const std::exception &e) {
        qCritical().noquote() << "Uncaught exception on queue" << label << ":" << e.what();
    } catch (...) {
        qCritical().noquote() << "Uncaught exception on queue" << label;
    }
}

} // namespace

DispatchQueue::DispatchQueue(const QString &label)
    : m_label(label)
{
    // The callback captures `this`, so the destructor has to remove it before the object goes.
    IdleRegistry::add(this, [this] { return isIdle(); });
    m_thread = std::thread([this] { run(); });
}

DispatchQueue::DispatchQueue(MainTag)
    : m_label(QStringLiteral("com.Kestovine.main"))
    , m_isMain(true)
{
}

DispatchQueue::~DispatchQueue()
{
    if (m_isMain)
        return;
    IdleRegistry::remove(this);
    {
        std::lock_guard lock(m_mutex);
        // Changed under the mutex, so that the worker cannot miss the wake-up between testing its
        // condition and going to sleep.
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void DispatchQueue::async(Task task)
{
    if (!task)
        return;
    if (m_isMain) {
        {
            std::lock_guard lock(m_mutex);
            // Counted when posted, not when started: m_tasks stays empty here, and isIdle() would
            // otherwise overlook a pending event.
            ++m_running;
        }
        auto *app = QCoreApplication::instance();
        if (!app) {
            qWarning() << "Main queue used without an application object; task dropped";
            taskDone();
            return;
        }
        // Qt may destroy the posted functor on the posting thread, when the
        // main thread has run it before the post returns. The task is moved
        // out and dies here, so what it holds is always released on the main
        // thread, and before the queue reports the task done.
        QMetaObject::invokeMethod(
            app,
            [this, task = std::move(task)]() mutable {
                {
                    const Task running = std::move(task);
                    // A task that spins the event loop can have another main-queue task run inside
                    // it; the outer value is put back afterwards.
                    DispatchQueue *previous = tCurrentQueue;
                    tCurrentQueue = this;
                    runGuarded(running, m_label);
                    tCurrentQueue = previous;
                }
                taskDone();
            },
            Qt::QueuedConnection);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void DispatchQueue::run()
{
    tCurrentQueue = this;
    for (;;) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty())
                return; // stopping and drained
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
            // Same lock as the removal from the list, so no one can see an empty list and a zero
            // counter while the task is about to run.
            ++m_running;
        }
        runGuarded(task, m_label);
        task = nullptr; // release captures before reporting idle
        taskDone();
    }
}

void DispatchQueue::taskDone()
{
    std::lock_guard lock(m_mutex);
    --m_running;
    if (m_running == 0 && m_tasks.empty())
        m_idle.notify_all();
}

bool DispatchQueue::isCurrent() const
{
    // For the main queue this holds for any code on the main thread, not just for its tasks.
    if (m_isMain)
        return isMainThread();
    return tCurrentQueue == this;
}

bool DispatchQueue::isIdle() const
{
    std::lock_guard lock(m_mutex);
    return m_running == 0 && m_tasks.empty();
}

bool DispatchQueue::hasWaitingTasks() const
{
    std::lock_guard lock(m_mutex);
    return !m_tasks.empty();
}

void DispatchQueue::waitUntilIdle()
{
    if (m_isMain) {
        // Waiting on m_idle would block the very event loop that has to run the tasks, so events
        // are processed here, in rounds of up to 5 ms.
        while (!isIdle())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return;
    }
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_running == 0 && m_tasks.empty(); });
}

DispatchQueue &DispatchQueue::main()
{
    static DispatchQueue queue{MainTag{}};
    return queue;
}

DispatchQueue *DispatchQueue::current()
{
    if (isMainThread())
        return &main();
    return tCurrentQueue;
}

bool DispatchQueue::isMainThread()
{
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void DispatchQueue::waitUntilAllIdle(int timeoutMs)
{
    IdleRegistry::waitForAll(timeoutMs);
}
