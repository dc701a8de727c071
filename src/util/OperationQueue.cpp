/*
 * Runs operations on worker threads that are created on demand, up to a width. An operation moves
 * from m_pending to m_executing when a slot is free, and normally through m_toRun to a worker. Its
 * finish() calls back into operationFinished(), which frees the slot and lets in the next one.
 * Atomic state changes make an operation start and end once, while the queue's mutex guards its
 * lists and counters.
 */
#include "util/OperationQueue.h"

#include "util/IdleRegistry.h"

#include <QDebug>
#include <QThread>

#include <algorithm>

// ---- Operation ----

void Operation::cancel()
{
    if (m_cancelled.exchange(true))
        return;
    // The hook also runs for an operation that has not started, so an override cannot assume there
    // is work in flight.
    if (m_state.load() != State::Finished)
        cancelled();
}

void Operation::setCompletionBlock(std::function<void()> block)
{
    std::lock_guard lock(m_mutex);
    m_completion = std::move(block);
}

QString Operation::name() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}

void Operation::setName(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_name = name;
}

void Operation::start(std::function<void()> onFinished)
{
    {
        // Stored before the state leaves Ready: once main() runs, finish() may come from another
        // thread and must find the callback.
        std::lock_guard lock(m_mutex);
        m_onFinished = std::move(onFinished);
    }
    State expected = State::Ready;
    if (!m_state.compare_exchange_strong(expected, State::Executing))
        return;
    if (isCancelled()) {
        finish();
        return;
    }
    // An exception that left a worker thread would terminate the program, so it is logged and ends
    // the operation. This holds for an asynchronous one too; a later finish() of its own then does
    // nothing.
    try {
        main();
    } catch (const std::exception &e) {
        qCritical().noquote() << "Operation" << name() << "threw:" << e.what();
        finish();
        return;
    } catch (...) {
        qCritical().noquote() << "Operation" << name() << "threw";
        finish();
        return;
    }
    if (!isAsynchronous())
        finish();
}

void Operation::finish()
{
    State previous = m_state.exchange(State::Finished);
    if (previous == State::Finished)
        return;
    // Both callbacks are moved out under the lock and run without it, so they may use name() or
    // setCompletionBlock(). The completion goes first: the queue counts the operation as executing
    // until its completion has returned.
    std::function<void()> completion;
    std::function<void()> onFinished;
    {
        std::lock_guard lock(m_mutex);
        completion = std::move(m_completion);
        onFinished = std::move(m_onFinished);
        m_completion = nullptr;
        m_onFinished = nullptr;
    }
    if (completion)
        completion();
    if (onFinished)
        onFinished();
}

BlockOperation::BlockOperation(std::function<void(BlockOperation &)> block)
    : m_block(std::move(block))
{
}

void BlockOperation::main()
{
    if (m_block)
        m_block(*this);
}

// ---- OperationQueue ----

OperationQueue::OperationQueue(const QString &name, int maxConcurrentOperationCount)
    : m_name(name)
    , m_width(maxConcurrentOperationCount)
{
    IdleRegistry::add(this, [this] { return isIdle(); });
}

OperationQueue::~OperationQueue()
{
    // The registered callback captures this queue, so it goes before teardown begins. The stop
    // flag is set after the wait, under the lock, so that a worker about to sleep cannot miss the
    // wake-up. The destructor may not run on one of the queue's own workers, as a thread cannot
    // join itself.
    IdleRegistry::remove(this);
    cancelAllOperations();
    waitUntilAllOperationsAreFinished();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    for (auto &t : m_workers)
        t.join();
}

// Zero or a negative width means automatic: with 8 hardware threads max(4, 16) = 16, with one
// max(4, 2) = 4. It takes no lock, so callers hold m_mutex.
int OperationQueue::effectiveWidth() const
{
    if (m_width > 0)
        return m_width;
    return std::max(4, QThread::idealThreadCount() * 2);
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(m_mutex);
    return m_width;
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    std::unique_lock lock(m_mutex);
    m_width = count;
    // A larger width lets pending operations in at once. A smaller one interrupts nothing; it
    // holds back new starts until enough operations have ended.
    startReadyOperations(lock);
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation)
{
    if (!operation)
        return;
    std::unique_lock lock(m_mutex);
    m_pending.push_back(std::move(operation));
    startReadyOperations(lock);
}

std::shared_ptr<BlockOperation> OperationQueue::addOperation(std::function<void(BlockOperation &)> block)
{
    auto op = std::make_shared<BlockOperation>(std::move(block));
    addOperation(std::static_pointer_cast<Operation>(op));
    return op;
}

std::shared_ptr<BlockOperation> OperationQueue::addOperation(std::function<void()> block)
{
    return addOperation(std::function<void(BlockOperation &)>([b = std::move(block)](BlockOperation &) { b(); }));
}

// The unnamed parameter shows that the caller holds m_mutex. An operation enters m_executing
// before a thread has taken it, so those still waiting for a worker count against the width.
void OperationQueue::startReadyOperations(std::unique_lock<std::mutex> &)
{
    const int width = effectiveWidth();
    int added = 0;
    while (!m_pending.empty() && int(m_executing.size()) < width) {
        auto op = m_pending.front();
        m_pending.pop_front();
        m_executing.push_back(op);
        m_toRun.push_back(op);
        ++added;
    }
    // One worker per operation that is waiting for a thread.
    const int needed = int(m_toRun.size()) - m_idleWorkers;
    // With width 4, three operations in m_toRun and one idle worker, two threads are added if the
    // cap allows. A notified worker counts as idle until it takes its operation, which is still in
    // m_toRun until then, so the difference stays right.
    for (int i = 0; i < needed && int(m_workers.size()) < width; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
    for (int i = 0; i < added; ++i)
        m_work.notify_one();
    if (m_executing.empty() && m_pending.empty())
        m_idle.notify_all();
}

void OperationQueue::workerLoop()
{
    for (;;) {
        std::shared_ptr<Operation> op;
        {
            std::unique_lock lock(m_mutex);
            ++m_idleWorkers;
            m_work.wait(lock, [this] { return m_stopping || !m_toRun.empty(); });
            --m_idleWorkers;
            // The wait ends with nothing to run only when the queue is stopping; operations still
            // in m_toRun are run before a worker leaves.
            if (m_toRun.empty())
                return;
            op = m_toRun.front();
            m_toRun.pop_front();
        }
        // The operation stores this callback, so a shared pointer in it would make the operation
        // own itself. An asynchronous one is kept alive by m_executing after the worker moves on.
        std::weak_ptr<Operation> weak = op;
        op->start([this, weak] {
            if (auto strong = weak.lock())
                operationFinished(strong);
        });
    }
}

namespace {
// Set while this thread starts an operation that its last one's end let in.
thread_local bool t_startingNext = false;
} // namespace

void OperationQueue::operationFinished(const std::shared_ptr<Operation> &operation)
{
    std::shared_ptr<Operation> next;
    {
        std::unique_lock lock(m_mutex);
        auto it = std::find(m_executing.begin(), m_executing.end(), operation);
        if (it != m_executing.end())
            m_executing.erase(it);
        // The next operation, when it may start anywhere, is started here
        // rather than by a woken worker: one sleep and wake-up less each.
        // Not while starting one so already: one that ends at once would
        // nest the starts without bound.
        if (!t_startingNext && !m_stopping && !m_pending.empty() && m_pending.front()->startsOnAnyThread()
            && int(m_executing.size()) < effectiveWidth()) {
            // It goes into m_executing but not into m_toRun, otherwise a worker would pick it up
            // as well.
            next = m_pending.front();
            m_pending.pop_front();
            m_executing.push_back(next);
        }
        // Needed with or without a direct start: it fills other free slots and wakes those waiting
        // for the queue to go idle.
        startReadyOperations(lock);
    }
    if (!next)
        return;
    // If next ends inside start(), the nested operationFinished() sees the flag and leaves the
    // following operation to a worker.
    t_startingNext = true;
    std::weak_ptr<Operation> weak = next;
    next->start([this, weak] {
        if (auto strong = weak.lock())
            operationFinished(strong);
    });
    t_startingNext = false;
}

void OperationQueue::cancelAllOperations()
{
    // Works on a copy, because cancelled() may end an operation and so re-enter the queue, which
    // needs the mutex. Pending operations stay queued and finish without main() when their turn
    // comes.
    std::vector<std::shared_ptr<Operation>> all = operations();
    for (auto &op : all)
        op->cancel();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<Operation>> all(m_executing.begin(), m_executing.end());
    all.insert(all.end(), m_pending.begin(), m_pending.end());
    return all;
}

int OperationQueue::operationCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_executing.size() + m_pending.size());
}

bool OperationQueue::isIdle() const
{
    std::lock_guard lock(m_mutex);
    return m_executing.empty() && m_pending.empty();
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_executing.empty() && m_pending.empty(); });
}
