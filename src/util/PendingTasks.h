#pragma once

#include "util/OperationQueue.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

// The thumbnail downloads of the bookshelf: an operation queue that runs at
// most four at a time and a map of the downloads queued or running (download
// key → operation), plus the same pair for downloads made during a sync.
//
// Each member is created on its first read and kept until a setter replaces
// it. Several threads change the maps (the one that queues a batch and the
// download callbacks), so every access takes the holder's lock: getters
// return copies, and update…() applies a change and answers under the lock,
// so "remove the key, then test for empty" is one step.
class PendingTasks
{
public:
    using DownloadMap = QHash<QString, std::shared_ptr<Operation>>;
    static constexpr int MaxConcurrentDownloads = 4;

    PendingTasks() = default;
    ~PendingTasks();
    PendingTasks(const PendingTasks &) = delete;
    PendingTasks &operator=(const PendingTasks &) = delete;

    DownloadMap downloadsInProgress();
    void setDownloadsInProgress(const DownloadMap &map);
    // Runs `change` on the map under the lock; returns the map's size after it.
    qsizetype updateDownloadsInProgress(const std::function<void(DownloadMap &)> &change);

    std::shared_ptr<OperationQueue> downloadQueue();
    void setDownloadQueue(std::shared_ptr<OperationQueue> queue);

    DownloadMap downloadsInProgressForSync();
    void setDownloadsInProgressForSync(const DownloadMap &map);
    qsizetype updateDownloadsInProgressForSync(const std::function<void(DownloadMap &)> &change);

    std::shared_ptr<OperationQueue> downloadQueueForSync();
    void setDownloadQueueForSync(std::shared_ptr<OperationQueue> queue);

private:
    std::mutex m_mutex;
    DownloadMap m_downloadsInProgress;
    std::shared_ptr<OperationQueue> m_downloadQueue;
    DownloadMap m_downloadsInProgressForSync;
    std::shared_ptr<OperationQueue> m_downloadQueueForSync;
};
