#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class OperationQueue;

// A unit of work for an OperationQueue. Subclasses put the work in main(),
// which runs on a worker thread of the queue. An asynchronous operation
// (isAsynchronous() true) is still running when main() returns and reports
// its end by calling finish() from any thread.
//
// cancel() only raises a flag (and calls cancelled()); a running operation
// checks isCancelled() and stops itself. A cancelled operation that has not
// started yet never runs main(), but still finishes, so its completion runs.
class Operation : public std::enable_shared_from_this<Operation>
{
public:
    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }
    bool isExecuting() const { return m_state.load() == State::Executing; }
    bool isFinished() const { return m_state.load() == State::Finished; }

    // Runs once, on the worker thread that ends the operation, after finish.
    void setCompletionBlock(std::function<void()> block);

    QString name() const;
    void setName(const QString &name);

protected:
    virtual void main() = 0;
    virtual bool isAsynchronous() const { return false; }
    // True for an operation whose main() only starts work that runs
    // elsewhere (a transfer on the network thread) and returns at once: the
    // queue may start it on the thread that ended the operation before it,
    // instead of waking a worker for it.
    virtual bool startsOnAnyThread() const { return false; }
    // Hook for operations that must interrupt work in flight (a transfer).
    virtual void cancelled() {}
    void finish();

private:
    friend class OperationQueue;
    enum class State { Ready, Executing, Finished };

    void start(std::function<void()> onFinished);

    std::atomic<bool> m_cancelled{false};
    std::atomic<State> m_state{State::Ready};
    mutable std::mutex m_mutex;
    std::function<void()> m_completion;
    std::function<void()> m_onFinished;
    QString m_name;
};

// An operation made from a callable. The callable gets the operation, so it
// can test isCancelled() between steps.
class BlockOperation : public Operation
{
public:
    explicit BlockOperation(std::function<void(BlockOperation &)> block);

protected:
    void main() override;

private:
    std::function<void(BlockOperation &)> m_block;
};

// Runs operations on its own worker threads, at most maxConcurrentOperationCount
// at a time, in the order they were added.
class OperationQueue
{
public:
    static constexpr int DefaultMaxConcurrentOperationCount = -1;

    explicit OperationQueue(const QString &name, int maxConcurrentOperationCount = DefaultMaxConcurrentOperationCount);
    ~OperationQueue(); // cancels everything and waits for running operations

    OperationQueue(const OperationQueue &) = delete;
    OperationQueue &operator=(const OperationQueue &) = delete;

    const QString &name() const { return m_name; }

    void addOperation(std::shared_ptr<Operation> operation);
    std::shared_ptr<BlockOperation> addOperation(std::function<void(BlockOperation &)> block);
    std::shared_ptr<BlockOperation> addOperation(std::function<void()> block);

    void cancelAllOperations();

    // Queued and running operations, in the order they were added.
    std::vector<std::shared_ptr<Operation>> operations() const;
    int operationCount() const;

    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);

    // Blocks until nothing is queued or running. Never call from an operation.
    void waitUntilAllOperationsAreFinished();
    bool isIdle() const;

private:
    int effectiveWidth() const;
    void startReadyOperations(std::unique_lock<std::mutex> &lock);
    void operationFinished(const std::shared_ptr<Operation> &operation);
    void workerLoop();

    QString m_name;
    mutable std::mutex m_mutex;
    // Workers wait on m_work, one woken per operation to run; whoever
    // waits for the queue to go idle waits on m_idle. One variable for
    // both woke every idle worker at every add and every end.
    std::condition_variable m_work;
    std::condition_variable m_idle;
    int m_width;
    std::deque<std::shared_ptr<Operation>> m_pending;
    std::vector<std::shared_ptr<Operation>> m_executing;
    std::deque<std::shared_ptr<Operation>> m_toRun;
    std::vector<std::thread> m_workers;
    int m_idleWorkers = 0;
    bool m_stopping = false;
};
