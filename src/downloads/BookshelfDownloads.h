#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class BookshelfManager;
class ProductDetailScreen;
struct URLRequest;

// The shelf's side of a product download: the metadata request before it,
// progress and sizes in the shelf product record, the cancel and the finish
// of a download, the unpacking of a finished package with its preprocessing
// messages, the archive back to not downloaded (with the download-corrupted
// message) and the content update, and the space estimate of the queued
// downloads.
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
    // The same for a download whose size nobody declared: the bytes that
    // have arrived, shown as such where a screen can, and as the part of the
    // most such a download may grow to elsewhere (the tile's ring).
    void updateDownloadedBytes(qint64 bytes, const QString &productID);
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
    // A product whose unpacking is queued or running is left to it.
    void unZipEBook(const QString &productID);
    // From unZipEBook until the record shows the unpacking's end. Any thread.
    static bool isBeingUnpacked(const QString &productID);
    // The last unpacking stopped with the package intact (the disk was full,
    // or another start removed its unpacking folder): the package stays, the
    // product waits downloaded but not unpacked until asked again. Any thread.
    static bool isUnpackStopped(const QString &productID);
    void unZipAndPreprocessEPub(const QString &productID);
    void normalUnzip(const QString &productID);
    // Marks the product extracted, checks its reader theme, refreshes the views.
    void setProductsDataAfterUnzipped(const QString &productID);
    // False (after a forced reload of the shelf) when no user is signed in or
    // the preprocessing session changed since the unpacking began. Any thread.
    bool shouldContinuePreprocessingOperations();

    // ---- product metadata, before a package download ----
    // The click decision has marked the product downloading and counted it.
    // Asks the server for the product's current details, refreshes the
    // record from them and starts the package download. While the product's
    // request still runs, a second call cancels it and the product's
    // download ("AUTO") and sends nothing. Every failure ends in that cancel.
    void downloadProductMetaData(const QString &productID);
    // Sends the request on the shelf's session; its handlers run later on
    // the main thread.
    void startMetadataDownloadOperationForRequest(const URLRequest &request, const QString &productID);
    // The product download error for `code`, then the "AUTO" cancel.
    void metadataErrorHandlingForProduct(const QString &productID, qint64 code);

    // ---- archive: back to not downloaded ----
    // The content-not-found alert, then the product is archived. Any thread.
    void displayDownloadCorruptedErrorMessageForProduct(const QString &productID);
    // Archives every product waiting in arrArchiveEBooks: the loader shows
    // at once; a second later, on the operations queue, the records and
    // rows are reset, the unpacked folders (all but their "UserData"),
    // packages and preprocessing messages removed, the screen on top
    // refreshed and the settings file written. Any thread.
    void archiveProducts();
    // The records of the products back to not downloaded (on the calling
    // thread), then on the database queues: each product's row, the signed-in
    // user's synchronised reader items, and the recordings rows that are in
    // step with the server (of the hand-ins, only the user's).
    void resetProductsData(const QStringList &productIDs);

    // ---- content update: archive, then download again ----
    // Offline: clears the launch state and shows the network-error alert.
    // Otherwise archives the product on the operations queue and, half a
    // second later on the main thread, runs the download action of its tile
    // (library or folder browser on top) or of the detail screen showing it,
    // and clears the launch state. Main thread.
    void updateContentWithProductID(const QString &productID);
    // The archive step of one product, on the calling thread (the operations
    // queue); the screen update follows on the main thread.
    void archiveProductsForContentUpdate(const QString &productID);
    // The record reset of one product, as resetProductsData.
    void resetProductsDataForContentUpdate(const QString &productID);

    // ---- space ----
    // Bytes the queued, running and paused downloads still need. Any thread.
    qint64 getMinimumSpaceRequiredForDownload() const;

    // Starts the download of a reader theme that a freshly unpacked book
    // needs (the reader-theme pipeline installs it). Without one the book is
    // shown as ready.
    static void setReaderThemeDownloadStarter(std::function<void(const QString &readerThemeID)> starter);

    // "<content folder>/<id>.zip" and "<content folder>/<id>", or empty paths
    // for an id that is not a safe file name or names the shared user-data
    // folder (TavrixManager::isProductFolderName).
    static QString packagePath(const QString &productID);
    static QString productFolderPath(const QString &productID);

    // A record has a folder entry when its "folder" value is not empty.
    static bool hasFolderEntry(const QVariantMap &record);

private:
    // The metadata request's answer (main thread).
    void handleMetadataAnswer(const QString &productID, const QVariant &answer);
    // The record reset and the database work shared by the archive and the
    // content update; `afterRowWrite` runs on the database queue after the
    // product's row was written.
    void resetRecordAndData(const QString &productID, const QString &readerUserName, const QString &submissionUserName,
                            std::function<void()> afterRowWrite);
    // The unpacked folder (all but its "UserData") and the package.
    static void removeProductFiles(const QString &productID);
    // Stores the fraction in the record and tells the screen on top; with
    // `bytes` (not negative) a detail screen is told the bytes as well.
    void showProgress(float progress, qint64 bytes, const QString &productID);
    // Takes the product's transfers off the download queue, with its size,
    // counter and running-list entries, before it is archived.
    void stopDownload(const QString &productID);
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
