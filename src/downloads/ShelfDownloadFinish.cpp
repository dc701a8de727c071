// The end of a product download on the shelf: cancel and finish.
#include "downloads/BookshelfDownloads.h"

#include "downloads/ProductDownloadServices.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ShelfScreens.h"
#include "util/DispatchQueue.h"

namespace {

// Flags in the product record are stored as text, so code that reads them compares strings, as the
// extracted check below does, ignoring case.
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

} // namespace

// ---- cancel and finish ----

void BookshelfDownloads::cancelDownloadZipFile(const QString &productID, const QString &cancelType)
{
    // changeRecord hands back the changed record, which the row is later written from. With no
    // record, everything below is skipped, including giving back the counter place, which is why
    // handleMetadataAnswer does that itself in that case.
    const auto record = changeRecord(productID, [](QVariantMap &r) {
        r.insert(QStringLiteral("isProductDownloading"), kFalse);
        r.insert(QStringLiteral("isDownloadCancelled"), kTrue);
    });
    if (!record)
        return;
    const QString downloadPath = record->value(QStringLiteral("downloadPath")).toString();

    // A manual or insufficient-memory cancel also has to stop the package request. CancelTypeAuto,
    // which the metadata steps use before any package was requested, only gives back the counter
    // place. Any other type changes just the record, the row and the screen.
    if (cancelType.compare(CancelTypeManual, Qt::CaseInsensitive) == 0 || cancelType == CancelTypeInsufficientMemory) {
        ProductDownloadServices::sharedInstance()->requestForCancelDownloading(productID, downloadPath);
        // A download that never reached the queue (its metadata request still
        // ran) gives its place in the counter back as well.
        m_shelf->removeProductDownloadCounter(productID);
    } else if (cancelType == CancelTypeAuto) {
        m_shelf->removeProductDownloadCounter(productID);
    }

    // The task captures the id and not this, because callers such as the metadata handlers use a
    // temporary BookshelfDownloads that is gone by the time it runs. Just the first matching
    // screen is told.
    DispatchQueue::main().async([productID] {
        if (LibraryScreen *library = ShelfScreens::libraryOnTop())
            library->hideBookDownloadingProgressAndArchive(productID);
        else if (FolderBrowserScreen *browser = ShelfScreens::folderBrowserOnTop())
            browser->hideBookDownloadingProgressAndArchive(productID);
        else if (ProductDetailScreen *detail = ShelfScreens::productDetailOnTop(productID))
            detail->hideBookDownloadingProgressAndArchive(productID);
    });
    writeRow(*record);
}

void BookshelfDownloads::finishedDownloadZipFile(const QString &productID)
{
    const auto record = changeRecord(productID, [](QVariantMap &r) {
        r.insert(QStringLiteral("isProductDownloading"), kTrue);
        r.insert(QStringLiteral("isProductDownloaded"), kTrue);
        r.insert(QStringLiteral("isDownloadCancelled"), kFalse);
        r.insert(QStringLiteral("productProgess"), QStringLiteral("1.0"));
        // A product with a folder entry needs no unpacking, so it counts as extracted at once. For
        // a package, setProductsDataAfterUnzipped sets the same two flags after the unzip.
        if (hasFolderEntry(r)) {
            r.insert(QStringLiteral("isArchived"), kFalse);
            r.insert(QStringLiteral("isProductExtracted"), kTrue);
        }
        // The version just downloaded becomes the newest known one: ContentVersion "3" gives
        // NewContentVersion "3". Without a ContentVersion the old value is removed rather than
        // left stale.
        if (r.contains(QStringLiteral("ContentVersion")))
            r.insert(QStringLiteral("NewContentVersion"), r.value(QStringLiteral("ContentVersion")));
        else
            r.remove(QStringLiteral("NewContentVersion"));
    });
    if (!record)
        return;
    const bool isPackage = !hasFolderEntry(*record);
    // The row first, then the screens, then the unpacking.
    writeRow(*record, [shelf = m_shelf, productID, isPackage] {
        DispatchQueue::main().async([shelf, productID, isPackage] {
            if (LibraryScreen *library = ShelfScreens::libraryOnTop())
                library->updateBookShelfOnDownloadOfProduct(productID);
            else if (FolderBrowserScreen *browser = ShelfScreens::folderBrowserOnTop())
                browser->updateBookShelfOnDownloadOfProduct(productID);
            else if (ProductDetailScreen *detail = ShelfScreens::productDetailOnTop(productID))
                detail->updateBookShelfOnDownloadOfProduct();
            // The resumption of pending unzips may have unpacked it meanwhile.
            const bool extracted = shelf->productRecord(productID)
                                       .value(QStringLiteral("isProductExtracted"))
                                       .toString()
                                       .compare(kTrue, Qt::CaseInsensitive)
                == 0;
            // unZipEBook turns away a second request only while the first is queued or running.
            // Once that one has ended, its package is deleted, so the flag re-read above must stop
            // a repeat.
            if (isPackage && !extracted)
                BookshelfDownloads(shelf).unZipEBook(productID);
        });
    });
}
