// The way back to not downloaded: the archive of the products in the
// archive list (after a failed download, or asked for by a screen), the
// download-corrupted message, and the content update, which archives one
// product and downloads it again.
#include "downloads/BookshelfDownloads.h"

#include "app/Language.h"
#include "app/LoaderOverlay.h"
#include "app/ReaderConfigurationHelper.h"
#include "app/TavrixManager.h"
#include "downloads/ProductDownloadServices.h"
#include "downloads/ProductFolder.h"
#include "app/TXAlert.h"
#include "productdb/DBAnnotationFilesDataTeacherSubmissionConnect.h"
#include "productdb/DatabaseAnnotationFilesConnect.h"
#include "productdb/DatabaseReaderConnect.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ShelfScreens.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "util/PrivateFolder.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <future>

namespace {

constexpr qint64 kArchiveDelayMs = 1000;
constexpr qint64 kDownloadAfterUpdateDelayMs = 500;

void resetRecord(QVariantMap &r)
{
    const QString kFalse = QStringLiteral("false");
    r.insert(QStringLiteral("isProductDownloading"), kFalse);
    r.insert(QStringLiteral("isProductDownloaded"), kFalse);
    r.insert(QStringLiteral("isArchived"), QStringLiteral("true"));
    r.insert(QStringLiteral("productProgess"), QStringLiteral("-1"));
    r.insert(QStringLiteral("totalSize"), QStringLiteral("null"));
    r.insert(QStringLiteral("isSelectedForArchive"), kFalse);
    r.insert(QStringLiteral("isSelectedForCollection"), kFalse);
    r.insert(QStringLiteral("isProductExtracted"), kFalse);
    // A product of a folder keeps its versions.
    if (!BookshelfDownloads::hasFolderEntry(r)) {
        r.insert(QStringLiteral("ContentVersion"), QStringLiteral(""));
        r.insert(QStringLiteral("NewContentVersion"), QStringLiteral(""));
        r.insert(QStringLiteral("ForceUpdate"), QStringLiteral(""));
    }
}

// The loader of the main window; any thread.
void startMainLoader(const QString &message)
{
    DispatchQueue::main().async([message] { LoaderOverlay::start(message); });
}

void stopMainLoader()
{
    DispatchQueue::main().async([] { LoaderOverlay::stop(); });
}

// Blocks the calling queue until the unpack queue has done what it held:
// an unpack that runs ends before the files of its product go. Never on the
// unpack queue itself.
void waitForQueuedUnpacking()
{
    std::promise<void> passed;
    std::future<void> reached = passed.get_future();
    TavrixManager::singletonInstance()->autoUnzipQueue().async([&passed] { passed.set_value(); });
    reached.wait();
}

// The tile's or the detail screen's download action for a product that a
// content update has just archived. Main thread.
void downloadAgain(const std::shared_ptr<BookshelfManager> &shelf, const QString &productID)
{
    if (!isStringValid(productID))
        return;
    if (LibraryScreen *library = ShelfScreens::libraryOnTop()) {
        const qsizetype index = library->arrProductList().indexOf(productID);
        if (index >= 0)
            library->updateCellAtIndexPath(int(index), productID);
    } else if (FolderBrowserScreen *browser = ShelfScreens::folderBrowserOnTop()) {
        const qsizetype index = browser->arrProductList().indexOf(productID);
        if (index >= 0)
            browser->updateCellAtIndexPath(int(index), productID);
    } else if (ProductDetailScreen *detail = ShelfScreens::productDetailOnTop(productID)) {
        detail->updateProductDetailView();
    }
    shelf->cleanLaunchProductID();
}

} // namespace

// ---- shared steps ----

void BookshelfDownloads::resetRecordAndData(const QString &productID, const QString &readerUserName,
                                            const QString &submissionUserName, std::function<void()> afterRowWrite)
{
    const auto record = changeRecord(productID, resetRecord);
    if (!record)
        return;
    writeRow(*record, std::move(afterRowWrite));

    TavrixManager *store = TavrixManager::singletonInstance();
    store->readerDatabaseQueue().async([readerUserName, productID] {
        DataObjectReaderVO item;
        item.userName = readerUserName;
        item.content_id = productID;
        DatabaseReaderConnect::deleteDataFromProductInformationTable(item);
    });
    // Only recordings the server holds go: they come back with the next
    // sync. Those not uploaded yet, of any user, stay; of the hand-ins only
    // the user's own go.
    const bool pageRecordings = ReaderConfigurationHelper::isFeatureEnable(QStringLiteral("PageLevelAudioRecording"));
    const bool submissions = ReaderConfigurationHelper::isFeatureEnable(QStringLiteral("AudioRecording"));
    if (!pageRecordings && !submissions)
        return;
    store->annotationFileDatabaseQueue().async([productID, submissionUserName, pageRecordings, submissions] {
        if (pageRecordings)
            DatabaseAnnotationFilesConnect::deleteSyncedDataFromAnnotationFilesDataTable(productID);
        if (submissions)
            DBAnnotationFilesDataTeacherSubmissionConnect::deleteSyncedDataFromAnnotationFilesTeacherSubmissionTable(submissionUserName,
                                                                                                            productID);
    });
}

void BookshelfDownloads::stopDownload(const QString &productID)
{
    // Its transfer could otherwise finish after the archive and bring the
    // product back as downloaded.
    ProductDownloadServices *downloads = ProductDownloadServices::sharedInstance();
    bool stopped = false;
    downloads->productDownloadQueue().removeOperations([&](const ProductDownloadOperation &op) {
        const bool match = op.productID() == productID;
        stopped = stopped || match;
        return match;
    });
    if (stopped)
        qInfo().noquote() << QStringLiteral("The download of product %1 stops for its archive").arg(productID);
    removeSizeOfDownloadingProduct(productID);
    m_shelf->removeProductDownloadCounter(productID);
    m_shelf->updateArrBooksDownloading([productID](QStringList &ids) { ids.removeAll(productID); });
}

void BookshelfDownloads::removeProductFiles(const QString &productID)
{
    // Both paths are empty for an id that is not a safe file name.
    ProductFolder::removeKeepingUserData(productFolderPath(productID));
    const QString package = packagePath(productID);
    if (!package.isEmpty() && !QFileInfo(package).isSymLink())
        QFile::remove(package);
    // So is the part of a download the archive stopped: the next download
    // of the product starts over.
    const QString partial = ProductDownloadServices::partialFilePath(productID);
    if (!partial.isEmpty() && !PrivateFolder::removeItem(partial))
        qWarning().noquote() << QStringLiteral("Could not remove the partial download %1: %2").arg(partial, QString::fromLocal8Bit(std::strerror(errno)));
}

// ---- archive ----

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
    startMainLoader(CustomLocalizedString(QStringLiteral("ID_APPLICATION_ARCHIVING_MSG")));
    // The wait starts on the main queue, behind every append to the list
    // that was queued before this call.
    DispatchQueue::main().async([shelf = m_shelf] {
        TavrixManager *store = TavrixManager::singletonInstance();
        Scheduler::shared().after(kArchiveDelayMs, [shelf, store] {
            const QStringList ids = shelf->arrArchiveEBooks();
            // On the main thread, where the download's end is told.
            for (const QString &productID : ids)
                BookshelfDownloads(shelf).stopDownload(productID);
            store->operationsQueue().async([shelf, store, ids] {
                BookshelfDownloads(shelf).resetProductsData(ids);
                waitForQueuedUnpacking();
                for (const QString &productID : ids) {
                    removeProductFiles(productID);
                    shelf->updateDicPreprocessingMessage([productID](QVariantMap &messages) { messages.remove(productID); });
                }
                DispatchQueue::main().async([shelf, ids] {
                    // Ids appended while this archive ran wait for their own.
                    shelf->updateArrArchiveEBooks([ids](QStringList &list) {
                        for (const QString &id : ids)
                            list.removeOne(id);
                    });
                    if (ShelfScreens::libraryOnTop() || ShelfScreens::folderBrowserOnTop())
                        shelf->updateBookshelf();
                    else if (ProductDetailScreen *detail = productDetailOnTopShowingAnyProduct())
                        detail->setProductData();
                });
                stopMainLoader();
                store->writeToFilePath(store->strAppSettingsPath(), store->dicAppSettings());
            });
        });
    });
}

void BookshelfDownloads::resetProductsData(const QStringList &productIDs)
{
    TavrixManager *store = TavrixManager::singletonInstance();
    const QString userName = store->strUserName();
    const QString submissionUserName =
        validStringValue(store->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME"))));
    const QString lastID = productIDs.isEmpty() ? QString() : productIDs.last();
    for (const QString &productID : productIDs) {
        const bool last = lastID.compare(productID, Qt::CaseInsensitive) == 0;
        resetRecordAndData(productID, userName, submissionUserName, [shelf = m_shelf, last] {
            shelf->reloadCollectionView();
            if (last)
                stopMainLoader();
        });
    }
}

// ---- content update ----

void BookshelfDownloads::updateContentWithProductID(const QString &productID)
{
    if (!Utility::checkInternetConnectivity()) {
        m_shelf->cleanLaunchProductID();
        TXAlert::showNetworkErrorMessage();
        return;
    }
    stopDownload(productID);
    TavrixManager::singletonInstance()->operationsQueue().async([shelf = m_shelf, productID] {
        startMainLoader(QString());
        BookshelfDownloads(shelf).archiveProductsForContentUpdate(productID);
        stopMainLoader();
        // The archive's screen update is queued before the wait starts, so
        // the shelf is refreshed before the download action runs.
        Scheduler::shared().after(kDownloadAfterUpdateDelayMs, [shelf, productID] { downloadAgain(shelf, productID); });
    });
}

void BookshelfDownloads::archiveProductsForContentUpdate(const QString &productID)
{
    resetProductsDataForContentUpdate(productID);
    waitForQueuedUnpacking();
    removeProductFiles(productID);
    DispatchQueue::main().async([shelf = m_shelf, productID] {
        shelf->updateDicPreprocessingMessage([productID](QVariantMap &messages) { messages.remove(productID); });
        if (ShelfScreens::libraryOnTop() || ShelfScreens::folderBrowserOnTop())
            shelf->updateBookshelf();
        else if (ProductDetailScreen *detail = ShelfScreens::productDetailOnTop(productID))
            detail->setProductData();
        // Only its own id: others wait for the archive that listed them.
        shelf->updateArrArchiveEBooks([productID](QStringList &ids) { ids.removeAll(productID); });
    });
}

void BookshelfDownloads::resetProductsDataForContentUpdate(const QString &productID)
{
    const QString userName =
        TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME"))).toString();
    resetRecordAndData(productID, userName, userName, {});
}
