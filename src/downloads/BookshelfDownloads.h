#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class BookshelfManager;
class ProductDetailScreen;

// The shelf's side of a product download: progress and sizes in the shelf
// product record, the cancel and the finish of a download, the unpacking of a
// finished package with its preprocessing messages, the download-corrupted
// message with its archive, and the space estimate of the queued downloads.
//
// A light handle on one shelf holder (the current one by default); work it
// queues keeps that holder alive, so nothing reaches the shelf of a user who
// signed in after the work was queued.
//
// Unless a method says otherwise it runs on the main thread: the download
// service's reports arrive there, and the shelf's containers change there.
class BookshelfDownloads
{
public:
    static const QString CancelTypeManual;             // "MANUAL", compared without regard to case
    static const QString CancelTypeAuto;               // "AUTO"
    static const QString CancelTypeInsufficientMemory; // "INSUFFICIENT_MEMORY"
    static constexpr qint64 SpaceReserve = 10485760;   // added once to a non-zero estimate

    explicit BookshelfDownloads(std::shared_ptr<BookshelfManager> shelf = {});

    // ---- progress and sizes ----
    // Stores the fraction ("%f") in the record and tells the screen on top.
    // Any thread: the work is queued on the main queue.
    void updateProgressBar(float progress, const QString &productID);
    // The expected size of the running download, kept until it ends.
    void updateSizeOfDownloadingProduct(const QString &productID, qint64 sizeOfProductInBytes);
    void removeSizeOfDownloadingProduct(const QString &productID);
    // The record's "totalSize", and its product row on the product-database queue.
    void saveDownloadSize(qint64 sizeInBytes, const QString &productID);

    // ---- cancel and finish ----
    // "MANUAL" and "INSUFFICIENT_MEMORY" pause the product's transfers; every
    // type marks the record cancelled, gives the download counter back,
    // resets the tile and writes the row.
    void cancelDownloadZipFile(const QString &productID, const QString &cancelType);
    // Marks the record downloaded, writes the row, tells the screen on top,
    // then unpacks a package (a product with a folder entry is ready as is).
    void finishedDownloadZipFile(const QString &productID);

    // ---- unpacking ----
    // Books of the reader engine ("ebook" rendered by "orilla") get the stage
    // messages and the session stamp; every other product a plain unpack.
    void unZipEBook(const QString &productID);
    void unZipAndPreprocessEPub(const QString &productID);
    void normalUnzip(const QString &productID);
    // Marks the product extracted, checks its reader theme, refreshes the views.
    void setProductsDataAfterUnzipped(const QString &productID);
    // False (after a forced reload of the shelf) when no user is signed in or
    // the preprocessing session changed since the unpacking began. Any thread.
    bool shouldContinuePreprocessingOperations();

    // ---- a download or package that cannot be used ----
    // The content-not-found alert, then the product is archived. Any thread.
    void displayDownloadCorruptedErrorMessageForProduct(const QString &productID);
    // Returns every product waiting in arrArchiveEBooks to not downloaded:
    // record and row reset, unpacked folder, package and preprocessing
    // message removed. The work runs on the operations queue. Any thread.
    void archiveProducts();

    // ---- space ----
    // Bytes the queued, running and paused downloads still need. Any thread.
    qint64 getMinimumSpaceRequiredForDownload() const;

    // Starts the download of a reader theme that a freshly unpacked book
    // needs (the reader-theme pipeline installs it). Without one the book is
    // shown as ready.
    static void setReaderThemeDownloadStarter(std::function<void(const QString &readerThemeID)> starter);

    // "<content folder>/<id>.zip" and "<content folder>/<id>", or empty paths
    // for an id that is not a safe file name.
    static QString packagePath(const QString &productID);
    static QString productFolderPath(const QString &productID);

    // A record has a folder entry when its "folder" value is not empty.
    static bool hasFolderEntry(const QVariantMap &record);

private:
    // Applies `change` to a copy of the product's record, stores the copy on
    // the shelf and returns it; none when the product has no record.
    std::optional<QVariantMap> changeRecord(const QString &productID, const std::function<void(QVariantMap &)> &change);
    // The product row, written from `record` on the product-database queue;
    // `then` runs there afterwards.
    static void writeRow(const QVariantMap &record, std::function<void()> then = {});
    void unpack(const QString &productID, bool engineBook);
    // The detail screen on top, whichever product it shows.
    static ProductDetailScreen *productDetailOnTopShowingAnyProduct();

    std::shared_ptr<BookshelfManager> m_shelf;
};
