/*
 * Holds two separate pairs of a download map and an operation queue behind one mutex. A queue is
 * made on first request. Replacing one swaps the pointer under the lock and passes the old queue
 * to release(), which lets it finish its work if nobody else holds it.
 */
#include "util/PendingTasks.h"

#include <thread>
#include <utility>

namespace {

std::shared_ptr<OperationQueue> makeQueue(const char *name)
{
    return std::make_shared<OperationQueue>(QString::fromLatin1(name), PendingTasks::MaxConcurrentDownloads);
}

// Letting go of a queue must not cancel what it still runs (destroying an
// OperationQueue cancels and waits): a queue with work left is kept alive
// on a thread of its own until that work is done.
void release(std::shared_ptr<OperationQueue> queue)
{
    // With another owner, or with no work left, our reference can simply be dropped.
    if (!queue || queue.use_count() > 1 || queue->isIdle())
        return;
    // The thread's lambda owns the queue, so the queue is destroyed there after its work has ended
    // and its destructor finds nothing to cancel.
    std::thread([queue = std::move(queue)] { queue->waitUntilAllOperationsAreFinished(); }).detach();
}

} // namespace

PendingTasks::~PendingTasks()
{
    // Clearing the map cancels nothing, as the queue holds its own references to queued and
    // running operations.
    m_downloadsInProgress.clear();
    release(std::move(m_downloadQueue));
    m_downloadsInProgressForSync.clear();
    release(std::move(m_downloadQueueForSync));
}

PendingTasks::DownloadMap PendingTasks::downloadsInProgress()
{
    std::lock_guard lock(m_mutex);
    return m_downloadsInProgress;
}

void PendingTasks::setDownloadsInProgress(const DownloadMap &map)
{
    std::lock_guard lock(m_mutex);
    m_downloadsInProgress = map;
}

qsizetype PendingTasks::updateDownloadsInProgress(const std::function<void(DownloadMap &)> &change)
{
    std::lock_guard lock(m_mutex);
    // The change runs with the mutex held and may not call back into this object. Removing the
    // last key makes the result 0.
    change(m_downloadsInProgress);
    return m_downloadsInProgress.size();
}

std::shared_ptr<OperationQueue> PendingTasks::downloadQueue()
{
    std::lock_guard lock(m_mutex);
    // Checked and created under one lock, so two threads asking first get the same queue.
    if (!m_downloadQueue)
        m_downloadQueue = makeQueue("com.Kestovine.ImageDownloadQueue");
    return m_downloadQueue;
}

void PendingTasks::setDownloadQueue(std::shared_ptr<OperationQueue> queue)
{
    std::shared_ptr<OperationQueue> old;
    {
        std::lock_guard lock(m_mutex);
        old = std::exchange(m_downloadQueue, std::move(queue));
    }
    // Done after unlocking, because destroying an idle queue joins its workers and would hold up
    // other callers. After a null queue is set, the next downloadQueue() makes a new one.
    release(std::move(old));
}

PendingTasks::DownloadMap PendingTasks::downloadsInProgressForSync()
{
    std::lock_guard lock(m_mutex);
    return m_downloadsInProgressForSync;
}

void PendingTasks::setDownloadsInProgressForSync(const DownloadMap &map)
{
    std::lock_guard lock(m_mutex);
    m_downloadsInProgressForSync = map;
}

qsizetype PendingTasks::updateDownloadsInProgressForSync(const std::function<void(DownloadMap &)> &change)
{
    std::lock_guard lock(m_mutex);
    // As with the other map, the callable runs under the lock and may not use this object's
    // methods.
    change(m_downloadsInProgressForSync);
    return m_downloadsInProgressForSync.size();
}

std::shared_ptr<OperationQueue> PendingTasks::downloadQueueForSync()
{
    std::lock_guard lock(m_mutex);
    if (!m_downloadQueueForSync)
        m_downloadQueueForSync = makeQueue("com.Kestovine.ImageDownloadQueueForSync");
    return m_downloadQueueForSync;
}

void PendingTasks::setDownloadQueueForSync(std::shared_ptr<OperationQueue> queue)
{
    std::shared_ptr<OperationQueue> old;
    {
        std::lock_guard lock(m_mutex);
        old = std::exchange(m_downloadQueueForSync, std::move(queue));
    }
    release(std::move(old));
}
