#pragma once

#include "productdb/ProductValueObjects.h"
#include "util/OperationQueue.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class ImageDownloader;

// Told, on the main thread, whether both pictures arrived: one hop from the
// picture's thread, which also carries the last references of both sides.
class ImageDownloaderDelegate
{
public:
    virtual ~ImageDownloaderDelegate() = default;
    virtual void imageDownloaderDidFinish(const std::shared_ptr<ImageDownloader> &downloader) = 0;
    virtual void imageDownloaderDidFail(const std::shared_ptr<ImageDownloader> &downloader) = 0;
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

    // "YES" when the picture was fetched and written, else "NO".
    QString downloadImageOfType(const QString &type);

protected:
    void main() override;

private:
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
