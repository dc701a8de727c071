#pragma once

#include "downloads/ProductDownloadOperation.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

// The product downloads: one resumable download operation per run of a
// product's download on the queue "com.Kestovine.FileDownloadQueue", and what
// a finished or failed run means for the shelf (sizes and progress, the space
// check, the completion report, the finish and the unpacking, the retry after
// a redirect status, the messages).
//
// The start, the cancel and every handler run on the main thread.
class ProductDownloadServices
{
public:
    static constexpr int MaximumRetryCount = 3;   // so at most four attempts
    static constexpr int NoResponseCode = 105;    // shown when no HTTP status came
    static constexpr int MaximumDownloads = 5;

    static ProductDownloadServices *sharedInstance();

    ProductDownloadQueue &productDownloadQueue() { return *m_productDownloadQueue; }
    // Replaces the queue (on the main thread); the old one is kept, as the
    // operations it holds run to their end there.
    void setProductDownloadQueue(std::shared_ptr<ProductDownloadQueue> queue);

    // Builds the address (the record's download path, the token and the
    // download status), the target file and the operation, and queues it.
    // `strURL` is the shelf record's "downloadPath".
    void requestForProductDownloading(const QString &strURL, const QString &zipID);
    // Start path: clears the target, ends any other transfer of the product,
    // attaches the handlers and queues the operation.
    void downloadProductRequest(const std::shared_ptr<ProductDownloadOperation> &request);
    void productDownloadCompletionBlockForRequest(const std::shared_ptr<ProductDownloadOperation> &request);
    void productDownloadProgressBlockForRequest(const std::shared_ptr<ProductDownloadOperation> &request);

    void downloadRequestOperationFinished(ProductDownloadOperation &request, const ProductDownloadOperation::Response &response);
    void downloadRequestOperationFailed(ProductDownloadOperation &request, const ProductDownloadOperation::Error &error);
    // Queues the next attempt of a run answered with a redirect; false once
    // the retries are used up.
    bool retryProductDownloadForFailedRequest(ProductDownloadOperation &request);
    // Cancels the download ("AUTO") and tells the user why it failed.
    void displayDownloadFailMessage(ProductDownloadOperation &request, const ProductDownloadOperation::Error *error);

    // Pauses every operation of the product (the partial file stays for a
    // later resume) and drops its size and counter entries. `strURL` is not used.
    void requestForCancelDownloading(const QString &productID, const QString &strURL);
    // Distinct products among the queue's operations, paused ones included.
    quint64 productsUnderDownloading() const;
    bool isProductDownloadAllowed() const;

    // Downloads one video to "video.mp4" in the Documents folder (a file
    // already there is replaced). Callbacks run on the main thread.
    static void downloadVideoFromURL(const QString &urlString, std::function<void(double)> progress,
                                     std::function<void(const QUrl &fileURL)> completion,
                                     std::function<void(const QString &error)> onError);
    static void removeVideoAtPath(const QUrl &fileURL);

    // The address for the log: the token's value replaced by "****".
    static QString urlForLog(const QUrl &url);

    // Where the package of a product's download grows until it is whole
    // ("<data folder>/Incomplete/Caches<id>"); empty for an id that is not a
    // safe file name.
    static QString partialFilePath(const QString &productID);

    ProductDownloadServices(const ProductDownloadServices &) = delete;
    ProductDownloadServices &operator=(const ProductDownloadServices &) = delete;

private:
    ProductDownloadServices();
    // Ends a download that cannot start (an unsafe name, an unusable address).
    void refuseDownload(const QString &productID, const QString &reason);

    std::shared_ptr<ProductDownloadQueue> m_productDownloadQueue;
    std::vector<std::shared_ptr<ProductDownloadQueue>> m_replacedQueues;
};
