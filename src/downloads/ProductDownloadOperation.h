#pragma once

#include "util/OperationQueue.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ProductDownloadQueue;
class QNetworkAccessManager;

// One run of a resumable file download. The body streams into a partial file
// ("Incomplete/<file identifier>" in the data folder) as it arrives; a later
// run of the same identifier asks only for the missing bytes (Range) and
// appends them. A completed run moves the partial file to the target path.
//
// Statuses 200-299 count as success, everything else as failure; only a
// 200 or 206 body is written to the file (a 200 answer to a range request
// replaces what the file held). A body shorter than its announced length is
// a failure, whatever the status. A 416 answer to a range request is the end
// of the file (the kept part is all of it), unless it names another length,
// when the file is asked for whole once more. A kept part as long as the
// file's known length is the whole file: no request goes out.
//
// A body without a length may hold at most what the file's known length
// leaves, or MaximumBodyWithoutLength; while it grows the free space is
// checked every SpaceCheckInterval bytes. A body stopped because the disk
// filled leaves no byte of its own in the partial file.
//
// Progress, success and failure are reported on the main thread. Progress
// reports may cover several received chunks and come at most every 100 ms:
// the first of a run (which always has bytesRead == totalBytesRead) at once,
// bytes received after a report at the latest 100 ms later, and the bytes
// of the end just before the success or failure. A paused run reports
// nothing more.
class ProductDownloadOperation : public Operation
{
public:
    struct Response
    {
        int statusCode = 0;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray header(const QByteArray &name) const;
    };

    struct Error
    {
        static constexpr int FileExists = 516;  // a file already stands at the target path
        static constexpr int OutOfSpace = 640;  // the volume is full
        static constexpr int WriteFailed = 512;
        static constexpr int BadServerResponse = -1011; // a status the download does not accept
        static constexpr int Incomplete = -1005;        // the connection ended before the whole body
        static constexpr int NetworkFailure = -1001;    // no answer, or the transfer broke off
        static constexpr int TooSlow = -2001;           // stopped for running slower than file transfers may
        static constexpr int TooLarge = -1103;          // a body without a length ran past what the file can hold

        int code = 0;
        QString description; // for the log: never holds the address's query
    };

    // (operation, bytes in this report, bytes received in this run, expected
    // length of this answer, bytes in the file so far, length of the whole
    // file); a length that is not known is -1.
    using Progress = std::function<void(ProductDownloadOperation &, qint64 bytesRead, qint64 totalBytesRead,
                                        qint64 totalBytesExpected, qint64 totalBytesReadForFile,
                                        qint64 totalBytesExpectedToReadForFile)>;
    using Success = std::function<void(ProductDownloadOperation &, const Response &)>;
    using Failure = std::function<void(ProductDownloadOperation &, const Error &)>;

    static constexpr int DefaultTimeoutMs = 500000;
    // The most a body without a length may hold when the file's length is not known.
    static constexpr qint64 MaximumBodyWithoutLength = qint64(8) << 30;
    // How often the free space is looked at while a body without a length arrives.
    static constexpr qint64 SpaceCheckInterval = qint64(4) << 20;
    // Less free space than this stops such a body.
    static constexpr qint64 MinimumFreeSpace = qint64(10) << 20;

    ProductDownloadOperation(const QUrl &url, const QString &fileIdentifier, const QString &targetPath,
                             bool shouldResume = true, int timeoutMs = DefaultTimeoutMs);
    ~ProductDownloadOperation() override;

    // "<data folder>/Incomplete".
    static QString incompleteDownloadFolder();

    QUrl url() const { return m_url; }
    QString fileIdentifier() const { return m_fileIdentifier; }
    QString targetPath() const { return m_targetPath; }
    QString tempPath() const { return m_tempPath; }
    bool shouldResume() const { return m_shouldResume; }
    int timeoutMs() const { return m_timeoutMs; }

    QVariantMap userInfo() const;
    void setUserInfo(const QVariantMap &userInfo);
    // The user info's "productID".
    QString productID() const;

    // The length of the whole file as known before the run (the size an
    // earlier answer gave); -1 when not known. Set before the operation is queued.
    void setExpectedFileLength(qint64 bytes) { m_knownFileLength = bytes; }
    qint64 expectedFileLength() const { return m_knownFileLength.load(); }
    // The run ended with the whole file: a complete 200 or 206 body, or a
    // kept part that was all of it. Read by the success and failure handlers.
    bool hasWholeFile() const { return m_wholeFile.load(); }

    // The HTTP answer of this run, once its headers arrived.
    std::optional<Response> response() const;
    int statusCode() const;

    // Set before the operation is queued.
    void setProgressiveDownloadProgressBlock(Progress block);
    void setCompletionBlockWithSuccess(Success success, Failure failure);

    // Stops the transfer and keeps the partial file. The operation stays in
    // its queue; no progress, success or failure follows. Any thread.
    void pause();
    bool isPaused() const { return m_paused.load(); }

protected:
    void main() override;
    bool isAsynchronous() const override { return true; }
    void cancelled() override;

private:
    friend class ProductDownloadQueue;
    struct Transfer;
    struct Outcome
    {
        std::optional<Error> error;
        Response response;
        bool hasResponse = false;
        bool wholeFile = false;
    };

    // On the network thread.
    void startTransfer(QNetworkAccessManager *manager);
    void sendRequest(QNetworkAccessManager *manager, const std::shared_ptr<Transfer> &t);
    void takeHeaders(const std::shared_ptr<Transfer> &t);
    void takeData(const std::shared_ptr<Transfer> &t);
    void queueProgress(const std::shared_ptr<Transfer> &t);
    void transferFinished(QNetworkAccessManager *manager, const std::shared_ptr<Transfer> &t);
    void fail(const std::shared_ptr<Transfer> &t, const Error &error);
    // Takes what this answer wrote out of the partial file.
    void discardBody(const std::shared_ptr<Transfer> &t);
    // The request once more, on the same partial file.
    void resend(QNetworkAccessManager *manager, const std::shared_ptr<Transfer> &t);
    void complete(const std::shared_ptr<Transfer> &t, const Outcome &outcome);
    void stopTransfer();
    // On the main thread.
    void deliverProgress();
    void deliver(const Outcome &outcome);
    void setResponse(const Response &response);

    const QUrl m_url;
    const QString m_fileIdentifier;
    const QString m_targetPath;
    const QString m_tempPath;
    const bool m_shouldResume;
    const int m_timeoutMs;

    mutable std::mutex m_mutex;
    QVariantMap m_userInfo;
    std::optional<Response> m_response;
    Progress m_progress;
    Success m_success;
    Failure m_failure;
    std::function<void()> m_leaveQueue; // set by the queue

    std::atomic<bool> m_paused{false};
    std::atomic<qint64> m_knownFileLength{-1};
    std::atomic<bool> m_wholeFile{false};
    std::shared_ptr<Transfer> m_transfer; // network thread only

    // The latest progress numbers, written on the network thread and read by
    // the one report that is waiting on the main queue.
    std::atomic<qint64> m_runBytes{0};
    std::atomic<qint64> m_expected{-1};
    std::atomic<qint64> m_fileBytes{0};
    std::atomic<qint64> m_fileLength{-1};
    std::atomic<bool> m_progressQueued{false};
    qint64 m_reportedRunBytes = 0; // main thread
};

// The queue of the product downloads: a width-limited operation queue whose
// list also keeps the paused operations (they hold no transfer and no worker,
// but they still count as the product's downloads).
class ProductDownloadQueue
{
public:
    explicit ProductDownloadQueue(const QString &name, int maxConcurrentOperationCount = OperationQueue::DefaultMaxConcurrentOperationCount);

    QString name() const { return m_queue.name(); }

    void addOperation(const std::shared_ptr<ProductDownloadOperation> &operation);
    // Waiting, running and paused operations, in the order they were added.
    std::vector<std::shared_ptr<ProductDownloadOperation>> operations() const;
    int operationCount() const;

    // Pauses the matching operations and takes them off the list.
    void removeOperations(const std::function<bool(const ProductDownloadOperation &)> &match);

private:
    void remove(const ProductDownloadOperation *operation);

    OperationQueue m_queue;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<ProductDownloadOperation>> m_operations;
};
