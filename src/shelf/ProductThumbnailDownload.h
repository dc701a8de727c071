#pragma once

#include "shelf/ImageDownloader.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class BookshelfManager;
class PendingTasks;

// Turns a catalogue result into shelf records and thumbnails. Each product
// is a folder (its record is built at once), a stored product (one with a
// row) whose thumbnails are on disk with an unchanged version (refreshed at
// once), one whose version changed or whose thumbnails are missing or do
// not decode (thumbnails fetched again, then refreshed from its row, its
// download state kept) or a new one: no row, whatever files stand on disk
// (thumbnails fetched, then its record and row built).
// Thumbnails are fetched four at a time on this object's own queue.
//
// Made with create() for one catalogue result; it stays alive while any of
// its downloads is queued or running. Everything but the downloads runs on
// the main thread, the completion included, which is called exactly once.
//
// The completion waits for the pictures at most deadlineMs(): then every
// product still waiting is shelved without its picture (one with changed
// pictures keeps its old ones) and the completion gets false. The downloads
// go on; each picture that arrives later is shown as it comes.
class ProductThumbnailDownload : public ImageDownloaderDelegate,
                                 public std::enable_shared_from_this<ProductThumbnailDownload>
{
public:
    using Completion = std::function<void(bool success)>;

    // Works on `shelf`, the current shelf holder when none is given.
    static std::shared_ptr<ProductThumbnailDownload> create(std::shared_ptr<BookshelfManager> shelf = nullptr);

    std::shared_ptr<PendingTasks> pendingOperations();
    void setPendingOperations(std::shared_ptr<PendingTasks> tasks);

    // Main thread. The completion gets false at once when the result has no
    // product, true at once when no thumbnail must be fetched, and otherwise,
    // when the last download ended, whether every picture arrived. A new
    // product whose pictures failed is shelved all the same.
    void callForProductIconsDownload(const QVariantMap &catalogueResult, Completion completion);

    // How long the completion waits for pictures: the whole-request
    // deadline of one service request, whatever the number of products.
    static qint64 deadlineMs();

    // Main thread, as every outcome is handled.
    void imageDownloaderDidFinish(const std::shared_ptr<ImageDownloader> &downloader) override;
    void imageDownloaderDidFail(const std::shared_ptr<ImageDownloader> &downloader) override;

    ProductThumbnailDownload(const ProductThumbnailDownload &) = delete;
    ProductThumbnailDownload &operator=(const ProductThumbnailDownload &) = delete;

private:
    explicit ProductThumbnailDownload(std::shared_ptr<BookshelfManager> shelf);
    void downloadFinished(const std::shared_ptr<ImageDownloader> &downloader);
    void downloadFailed(const std::shared_ptr<ImageDownloader> &downloader);
    // The product's record and row after its download ended, either way.
    void shelve(const ImageDownloader &downloader);
    // The product item of an id, when the stored catalogue result still
    // holds its product array.
    std::optional<QVariantMap> catalogueItem(const QString &productID) const;
    // Empties the product's entry in the stored result once nothing of this
    // run reads it again.
    void releaseCatalogueItem(const QString &productID);
    // A stored product whose pictures are still missing keeps, or gets
    // back, the record its row holds.
    void keepStoredRecord(const QString &productID);
    void complete(bool success);
    // The completion's wait for pictures is over.
    void deadlinePassed();

    std::shared_ptr<BookshelfManager> m_shelf;
    std::shared_ptr<PendingTasks> m_pendingOperations;
    Completion m_completion;
    bool m_completed = false;
    bool m_everyPictureArrived = true;
    QHash<QString, qsizetype> m_itemIndexes; // id text → where its first item is in the result
    QSet<QString> m_shelvedWithoutPictures;   // new products shelved at the deadline, pictures still coming
    quint64 m_deadline = 0;                   // the scheduler's timer id; 0: none
};
