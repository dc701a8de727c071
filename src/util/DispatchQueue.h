#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A named serial queue: one worker thread runs the submitted tasks one at a
// time, in submission order. Tasks are plain callables kept in our own list,
// not Qt events, so a task that spins a local event loop never runs another
// task of its queue in the middle of itself.
//
// DispatchQueue::main() posts to the thread that runs Qt's event loop.
class DispatchQueue
{
public:
    using Task = std::function<void()>;

    explicit DispatchQueue(const QString &label);
    ~DispatchQueue(); // runs what is still queued, then joins the worker

    DispatchQueue(const DispatchQueue &) = delete;
    DispatchQueue &operator=(const DispatchQueue &) = delete;

    const QString &label() const { return m_label; }

    // Queues the task and returns at once. Safe from any thread.
    void async(Task task);

    // True while called from a task of this queue.
    bool isCurrent() const;

    // Blocks until nothing is queued or running on this queue. For tests and
    // shutdown; never call it from a task of the same queue.
    void waitUntilIdle();
    bool isIdle() const;
    // True while tasks wait behind the running one (worker queues only).
    bool hasWaitingTasks() const;

    // The queue of the main thread. Its tasks run from Qt's event loop.
    static DispatchQueue &main();
    // The queue whose task is running on this thread, or nullptr.
    static DispatchQueue *current();
    static bool isMainThread();

    // Drains every queue of the process, the main queue included, until all
    // are idle at the same moment. Must be called on the main thread.
    static void waitUntilAllIdle(int timeoutMs = 30000);

private:
    struct MainTag {};
    explicit DispatchQueue(MainTag);
    void run();
    void taskDone();

    QString m_label;
    bool m_isMain = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Task> m_tasks;
    int m_running = 0;
    bool m_stopping = false;
    std::thread m_thread;
};
