#pragma once

#include "recordings/Operation.h"
#include "util/DispatchQueue.h"

#include <QList>

#include <atomic>
#include <deque>
#include <memory>

class QNetworkAccessManager;

namespace recordings {

// The transfer queue of the recording files. A transfer record of category
// Upload sends its file (fileLocalPath) as a multipart form of one file part
// to fileDownloadPath; one of category Download fetches fileDownloadPath into
// fileLocalPath. Any other category is ignored.
//
// Transfers run on the network thread, at most kMaxTransfersInFlight at a
// time; the others wait in order and open their file only when they start.
// Each transfer ends in exactly one call of its delegate, on the main
// thread: a refused address, an unreadable file or a refused target fail at
// once, without a request.
//
// Uploads stream from the file and succeed on a 2xx answer whose body is
// empty or JSON ("ResponseObject"). Downloads take http and https addresses
// only, stream into a temporary file beside the target and move it into
// place only after a 200 or 206 whose whole announced length arrived; the
// target must lie directly in the signed-in user's recordings folder of the
// record's product. A failed download leaves whatever stood at the target.
class FileSyncManager
{
public:
    static constexpr int kMaxTransfersInFlight = 5;

    static FileSyncManager *sharedInstance();
    // Forgets the one instance: the next sharedInstance() makes a new one.
    // The old one lives on for the transfers it still runs.
    static void releaseSharedInstance();

    // Starts the transfer that the record's category names and returns at
    // once. Any thread.
    void addSyncOperation(const std::shared_ptr<Operation> &operation);
    void addSyncOperations(const QList<std::shared_ptr<Operation>> &operations);

    void manageUploadOperation(const std::shared_ptr<Operation> &operation);
    void manageDownloadOperation(const std::shared_ptr<Operation> &operation);

    // Tell the record's delegate of success or failure (main thread).
    void requestFinished(const OperationResponse &response);
    void requestFailed(const OperationResponse &response);

    // Does nothing: a transfer, once handed over, runs to its end.
    void cancelSyncOperation(const std::shared_ptr<Operation> &operation);
    // Logs the start of the transfer whose record the request carries in
    // its userInfo map under "operationInfo".
    void requestStarted(const CustomURLRequest &request);
    // "key=value" of each entry, joined with "&", as UTF-8.
    QByteArray httpBodyForParameters(const QVariantMap &parameters) const;

    // Kept, not applied: the limit stays kMaxTransfersInFlight.
    quint64 maxConcurrentOperationCount() const { return m_maxConcurrentOperationCount; }
    void setMaxConcurrentOperationCount(quint64 count) { m_maxConcurrentOperationCount = count; }

    FileSyncManager(const FileSyncManager &) = delete;
    FileSyncManager &operator=(const FileSyncManager &) = delete;

private:
    struct Transfer;

    FileSyncManager();
    void enqueue(const std::shared_ptr<Transfer> &transfer);
    void startWaiting(QNetworkAccessManager *manager);
    // Ends a transfer: its delegate is told on the main thread.
    void complete(const std::shared_ptr<Transfer> &transfer, bool success);
    void failAtOnce(const std::shared_ptr<Transfer> &transfer, const QString &reason, int errorCode);

    // False when the transfer ended at once (its delegate is told).
    bool startUpload(QNetworkAccessManager *manager, const std::shared_ptr<Transfer> &transfer);
    bool startDownload(QNetworkAccessManager *manager, const std::shared_ptr<Transfer> &transfer);

    // Downloaded files are moved into place here.
    DispatchQueue m_commitQueue{QStringLiteral("com.Kestovine.RecordingFileQueue")};

    // Network thread only.
    std::deque<std::shared_ptr<Transfer>> m_waiting;
    int m_running = 0;

    std::atomic<int> m_outstanding{0}; // handed over, delegate not yet told
    std::atomic<quint64> m_maxConcurrentOperationCount{0};
};

} // namespace recordings
