#pragma once

#include "productdb/ProductValueObjects.h"
#include "server/URLSession.h"
#include "util/OperationQueue.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class ImageDownloader;

// Told, on the main thread, whether both pictures arrived: one hop from the
// picture's thread, which also carries the last references of both sides.
// Outcomes that come while the main thread has not yet taken the ones
// before them join those: a burst of pictures costs one turn of its loop.
class ImageDownloaderDelegate
{
public:
    virtual ~ImageDownloaderDelegate() = default;
    virtual void imageDownloaderDidFinish(const std::shared_ptr<ImageDownloader> &downloader) = 0;
    virtual void imageDownloaderDidFail(const std::shared_ptr<ImageDownloader> &downloader) = 0;

private:
    friend class ImageDownloader;
    struct Outcome
    {
        std::shared_ptr<ImageDownloader> downloader;
        // The delegate's reference that the picture's thread held: let go
        // of on the main thread with the outcome.
        std::shared_ptr<ImageDownloaderDelegate> delegate;
        bool done = false;
    };
    // Any thread: queues the outcome, and the task that tells them all on
    // the main thread when none waits.
    static void tell(Outcome outcome);
    void tellQueued();

    std::mutex m_outcomesMutex;
    std::vector<Outcome> m_outcomes;
};

// One product's thumbnails: the grid picture, then the list picture, from
// the addresses of the product value, written as
// "<data folder>/<key>_GRID_THUMBNAIL.png" and "…_LIST_THUMBNAIL.png".
// Every run ends in exactly one delegate call. Only an HTTP 200 answer that
// carries an image header is written, atomically; a key that is not a safe file
// name gets no file. A picture past 10 MB, or one that arrives slower than
// file transfers may, is not taken.
class ImageDownloader : public Operation
{
public:
    static constexpr qint64 MaximumPictureBytes = 10 * 1024 * 1024;

    ImageDownloader(const Products &productRecord, const QString &key, std::shared_ptr<ImageDownloaderDelegate> delegate);
    ~ImageDownloader() override;

    QString indexPath() const { return m_indexPath; }
    // The product id, picture addresses, picture state and update flag of
    // the product value it was made with.
    Products productRecord() const;
    // 104: no usable data (an answer other than 200 included); or the
    // system's error number of a failed file write. 0 until a fetch fails.
    qint64 responseCode() const { return m_responseCode; }

protected:
    void main() override;
    bool isAsynchronous() const override { return true; }
    bool startsOnAnyThread() const override { return true; }

private:
    // Starts the fetch of the picture of `type` ("_GRID_THUMBNAIL", then
    // "_LIST_THUMBNAIL"); its answer is written on the network thread.
    void fetch(const QString &type);
    // Writes a fetched picture; false, logged, when it is none or cannot
    // be written.
    bool store(const QString &type, const QString &fullAddress, bool replacing, const ServiceResponseInfo &info);
    void failed(const QString &type, const QString &fullAddress, qint64 code, const QString &why);
    // Tells the delegate and ends the operation.
    void end(bool done);

    // Of the product value only what the pictures need: thousands of
    // these wait in the queue at once.
    struct Pictures
    {
        QString productID;
        QString gridThumbnailPath;
        QString listThumbnailPath;
        QString isThumbnailDownloaded;
        bool isThumbnailUpdateRequired = false;
    };

    const QString m_indexPath;
    mutable std::mutex m_mutex;
    Pictures m_productRecord;
    std::shared_ptr<ImageDownloaderDelegate> m_delegate;
    std::atomic<qint64> m_responseCode{0};
};
