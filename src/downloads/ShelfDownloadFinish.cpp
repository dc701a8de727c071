// The end of a product download on the shelf: cancel, finish, and the way
// back to not downloaded for content that cannot be used.
#include "downloads/BookshelfDownloads.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "downloads/ProductDownloadServices.h"
#include "platform/TXAlert.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ShelfScreens.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "util/Utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

} // namespace

// ---- cancel and finish ----

void BookshelfDownloads::cancelDownloadZipFile(const QString &productID, const QString &cancelType)
{
    const auto record = changeRecord(productID, [](QVariantMap &r) {
        r.insert(QStringLiteral("isProductDownloading"), kFalse);
        r.insert(QStringLiteral("isDownloadCancelled"), kTrue);
    });
    if (!record)
        return;
    const QString downloadPath = record->value(QStringLiteral("downloadPath")).toString();

    if (cancelType.compare(CancelTypeManual, Qt::CaseInsensitive) == 0 || cancelType == CancelTypeInsufficientMemory) {
        ProductDownloadServices::sharedInstance()->requestForCancelDownloading(productID, downloadPath);
        // A download that never reached the queue (its metadata request still
        // ran) gives its place in the counter back as well.
        m_shelf->removeProductDownloadCounter(productID);
    } else if (cancelType == CancelTypeAuto) {
        m_shelf->removeProductDownloadCounter(productID);
    }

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
        if (hasFolderEntry(r)) {
            r.insert(QStringLiteral("isArchived"), kFalse);
            r.insert(QStringLiteral("isProductExtracted"), kTrue);
        }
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
            if (isPackage)
                BookshelfDownloads(shelf).unZipEBook(productID);
        });
    });
}

// ---- content that cannot be used ----

void BookshelfDownloads::displayDownloadCorruptedErrorMessageForProduct(const QString &productID)
{
    const QString message = CustomLocalizedString(Utility::isUserTypeStudent() ? QStringLiteral("ID_CONTENT_NOT_FOUND_MSG_LEARNER")
                                                                                : QStringLiteral("ID_CONTENT_NOT_FOUND_MSG_TEACHER"));
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), message,
                          CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
    m_shelf->updateArrArchiveEBooks([productID](QStringList &ids) { ids << productID; });
    archiveProducts();
}

void BookshelfDownloads::archiveProducts()
{
    // The list is read on the main queue, after every append queued before.
    DispatchQueue::main().async([shelf = m_shelf] {
        const QStringList ids = shelf->arrArchiveEBooks();
        TavrixManager::singletonInstance()->operationsQueue().async([shelf, ids] {
            BookshelfDownloads downloads(shelf);
            for (const QString &productID : ids) {
                const auto record = downloads.changeRecord(productID, [](QVariantMap &r) {
                    r.insert(QStringLiteral("isProductDownloading"), kFalse);
                    r.insert(QStringLiteral("isProductDownloaded"), kFalse);
                    r.insert(QStringLiteral("isArchived"), kTrue);
                    r.insert(QStringLiteral("productProgess"), QStringLiteral("-1"));
                    r.insert(QStringLiteral("totalSize"), QStringLiteral("null"));
                    r.insert(QStringLiteral("isSelectedForArchive"), kFalse);
                    r.insert(QStringLiteral("isSelectedForCollection"), kFalse);
                    r.insert(QStringLiteral("isProductExtracted"), kFalse);
                    if (!hasFolderEntry(r)) {
                        r.insert(QStringLiteral("ContentVersion"), QString());
                        r.insert(QStringLiteral("NewContentVersion"), QString());
                        r.insert(QStringLiteral("ForceUpdate"), QString());
                    }
                });
                if (record)
                    writeRow(*record);
                // Only names that are safe inside the content folder are removed.
                const QString folder = productFolderPath(productID);
                if (!folder.isEmpty() && QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink())
                    QDir(folder).removeRecursively();
                else if (!folder.isEmpty())
                    QFile::remove(folder);
                const QString package = packagePath(productID);
                if (!package.isEmpty())
                    QFile::remove(package);
                shelf->updateDicPreprocessingMessage([productID](QVariantMap &messages) { messages.remove(productID); });
            }
            DispatchQueue::main().async([shelf, ids] {
                shelf->updateArrArchiveEBooks([ids](QStringList &list) {
                    for (const QString &id : ids)
                        list.removeOne(id);
                });
                if (ShelfScreens::libraryOnTop() || ShelfScreens::folderBrowserOnTop())
                    shelf->updateBookshelf();
                else if (ProductDetailScreen *detail = productDetailOnTopShowingAnyProduct())
                    detail->setProductData();
            });
        });
    });
}
