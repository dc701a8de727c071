// Unpacking a downloaded package and what follows it: the stage messages,
// the extracted record and the book's reader theme.
#include "downloads/BookshelfDownloads.h"

#include "app/Language.h"
#include "app/LoaderOverlay.h"
#include "app/TXAlert.h"
#include "app/TavrixManager.h"
#include "downloads/ProductFolder.h"
#include "productdb/DatabaseConnect.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ShelfScreens.h"
#include "util/DateAndTimeSettings.h"
#include "util/DispatchQueue.h"
#include "util/Hook.h"
#include "util/RecordHelpers.h"
#include "zip/ZipArchive.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <QSet>

#include <mutex>

namespace {

Hook<void(const QString &)> gThemeStarter("BookshelfDownloads reader theme download starter");

// Products whose unpacking is queued or running, from the request until the
// record says how it ended. A finished download and the resumption of
// pending unzips can both ask for the same package; a second unpack would
// find it gone and archive the product.
std::mutex gUnpackingMutex;
QSet<QString> gUnpacking;
// Products whose last unpacking stopped with the package intact (guarded by
// the same mutex).
QSet<QString> gStopped;

bool beginUnpacking(const QString &productID)
{
    std::lock_guard<std::mutex> lock(gUnpackingMutex);
    if (gUnpacking.contains(productID))
        return false;
    gUnpacking.insert(productID);
    gStopped.remove(productID);
    return true;
}

void stopUnpacking(const QString &productID)
{
    std::lock_guard<std::mutex> lock(gUnpackingMutex);
    gStopped.insert(productID);
    gUnpacking.remove(productID);
}

void endUnpacking(const QString &productID)
{
    std::lock_guard<std::mutex> lock(gUnpackingMutex);
    gUnpacking.remove(productID);
}

// An archive puts a product back to not downloaded; its unpacking then
// leaves the product as the archive left it (the archive removes the files
// once the unpacking is over).
bool archivedMeanwhile(const std::shared_ptr<BookshelfManager> &shelf, const QString &productID)
{
    if (TavrixManager::boolValue(shelf->productRecord(productID).value(QStringLiteral("isProductDownloaded"))))
        return false;
    qInfo().noquote() << QStringLiteral("Product %1 was archived before its unpacking ended").arg(productID);
    return true;
}

// The stage texts come from the application's main localisation.
QString stageText(const char *key)
{
    return DateAndTimeSettings::mainLocalizedString(QString::fromLatin1(key));
}

} // namespace

void BookshelfDownloads::setReaderThemeDownloadStarter(std::function<void(const QString &)> starter)
{
    gThemeStarter.set(std::move(starter));
}

bool BookshelfDownloads::isBeingUnpacked(const QString &productID)
{
    std::lock_guard<std::mutex> lock(gUnpackingMutex);
    return gUnpacking.contains(productID);
}

bool BookshelfDownloads::isUnpackStopped(const QString &productID)
{
    std::lock_guard<std::mutex> lock(gUnpackingMutex);
    return gStopped.contains(productID);
}

void BookshelfDownloads::unZipEBook(const QString &productID)
{
    const QVariantMap record = m_shelf->productRecord(productID);
    if (record.isEmpty())
        return;
    if (!beginUnpacking(productID)) {
        qInfo().noquote() << QStringLiteral("Product %1 is being unpacked already").arg(productID);
        return;
    }
    const bool engineBook =
        record.value(QStringLiteral("productType")).toString().compare(QLatin1String("ebook"), Qt::CaseInsensitive) == 0
        && record.value(QStringLiteral("renderMetadata")).toString().compare(QLatin1String("orilla"), Qt::CaseInsensitive) == 0;
    if (engineBook)
        unZipAndPreprocessEPub(productID);
    else
        normalUnzip(productID);
}

void BookshelfDownloads::unZipAndPreprocessEPub(const QString &productID)
{
    m_shelf->showPreprocessingMessage(stageText("ID_PREPROCESSING_MESSAGE_STAGE1"), productID, true);
    m_shelf->setSecondryPreProcessingSessionID(m_shelf->primaryPreProcessingSessionID());
    unpack(productID, true);
}

void BookshelfDownloads::normalUnzip(const QString &productID)
{
    unpack(productID, false);
}

void BookshelfDownloads::unpack(const QString &productID, bool engineBook)
{
    TavrixManager::singletonInstance()->autoUnzipQueue().async([shelf = m_shelf, productID, engineBook] {
        const QString package = packagePath(productID);
        const QString folder = productFolderPath(productID);
        if (archivedMeanwhile(shelf, productID)) {
            if (engineBook)
                shelf->showPreprocessingMessage(QStringLiteral(""), productID, false);
            endUnpacking(productID);
            return;
        }
        if (engineBook)
            shelf->showPreprocessingMessage(stageText("ID_PREPROCESSING_MESSAGE_STAGE2"), productID, true);

        // The package's folder named by the product becomes the product's
        // folder only once every entry unpacked and passed its CRC check.
        ZipArchive::Result result;
        if (package.isEmpty() || folder.isEmpty()) {
            result.error = ZipArchive::Error::UnsafeEntry;
            result.message = QStringLiteral("the product id \"%1\" is not a safe file name").arg(productID);
        } else {
            // A "UserData" kept from an older version's layout stays,
            // whatever becomes of the content around it.
            result = ProductFolder::unpackKeepingUserData(package, productID, folder);
        }
        if (!result.ok())
            shelf->ErrorMessage(QStringLiteral("%1: %2").arg(ZipArchive::errorText(result.error), result.message));

        if (result.error == ZipArchive::Error::NoSpace || result.error == ZipArchive::Error::StagingLost) {
            // The package is intact (the disk filled, or something else
            // removed the unpacking folder): it stays for the next try, the
            // record stays downloaded but not unpacked, and the product waits
            // for a click.
            if (engineBook)
                shelf->showPreprocessingMessage(QStringLiteral(""), productID, false);
            stopUnpacking(productID);
            const QString message = result.error == ZipArchive::Error::NoSpace
                ? CustomLocalizedString(QStringLiteral("ID_UNPACK_NO_SPACE_MSG"))
                : CustomLocalizedString(QStringLiteral("ID_UNPACK_FOLDER_LOST_MSG"))
                      .replace(QStringLiteral("%@"), validStringValue(shelf->productRecord(productID).value(QStringLiteral("title"))));
            DispatchQueue::main().async([shelf, productID, message] {
                LoaderOverlay::stop();
                TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), message,
                                      CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
                // The detail screen stops showing an unpacking that no longer runs.
                if (ProductDetailScreen *detail = ShelfScreens::productDetailOnTop(productID))
                    detail->setProductData();
                shelf->reloadCollectionView();
            });
            return;
        }
        if (!result.ok() || !QFileInfo(folder).isDir()) {
            DispatchQueue::main().async([] { LoaderOverlay::stop(); });
            BookshelfDownloads(shelf).displayDownloadCorruptedErrorMessageForProduct(productID);
            if (engineBook)
                shelf->showPreprocessingMessage(QStringLiteral(""), productID, false);
            endUnpacking(productID);
            return;
        }
        QFile::remove(package);
        DispatchQueue::main().async([shelf, productID, engineBook] {
            if (archivedMeanwhile(shelf, productID)) {
                if (engineBook)
                    shelf->showPreprocessingMessage(QStringLiteral(""), productID, false);
                endUnpacking(productID);
                shelf->reloadCollectionView();
                return;
            }
            BookshelfDownloads(shelf).setProductsDataAfterUnzipped(productID);
            // Ready in the record before anyone may ask for the package again.
            endUnpacking(productID);
            if (engineBook)
                return;
            if (ProductDetailScreen *detail = ShelfScreens::productDetailOnTop(productID))
                detail->updateViewAfterUnzippingOfProduct();
        });
    });
}

void BookshelfDownloads::setProductsDataAfterUnzipped(const QString &productID)
{
    const auto record = changeRecord(productID, [](QVariantMap &r) {
        r.insert(QStringLiteral("isArchived"), QStringLiteral("false"));
        r.insert(QStringLiteral("isProductExtracted"), QStringLiteral("true"));
    });
    if (!record) {
        m_shelf->showPreprocessingMessage(QStringLiteral(""), productID, false);
        return;
    }
    writeRow(*record);

    const QString themeID = validStringValue(record->value(QStringLiteral("readerThemeId")));
    const QVariantMap themeRow = themeID.isEmpty() ? QVariantMap() : DatabaseConnect::getReaderThemeDataForReaderThemeWithId(themeID);
    m_shelf->showPreprocessingMessage(QStringLiteral(""), productID, false);

    const bool themeDownloading = !themeID.isEmpty() && m_shelf->arrReaderThemesDownloading().contains(themeID);
    // Any installed version will do; only a book with a theme id asks for one.
    const bool themeNeeded = !themeID.isEmpty() && !themeDownloading
        && themeRow.value(QStringLiteral("readerThemeVersion")).toString().isEmpty()
        && record->value(QStringLiteral("productType")).toString() == QLatin1String("ebook");
    const auto starter = gThemeStarter.get();
    if (themeNeeded && starter) {
        starter(themeID);
    } else {
        if (themeDownloading)
            m_shelf->updateArrReaderThemesDownloading([themeID](QStringList &ids) { ids.removeAll(themeID); });
        if (ProductDetailScreen *detail = productDetailOnTopShowingAnyProduct()) {
            if (detail->selectedProductID() == productID)
                detail->updateViewAfterUnzippingOfProduct();
            detail->managePreprocessingMessages();
        }
    }
    m_shelf->reloadCollectionView();
}

bool BookshelfDownloads::shouldContinuePreprocessingOperations()
{
    if (!TavrixManager::singletonInstance()->isUserLoggedIn()) {
        m_shelf->forceReloadBookshelf();
        return false;
    }
    const quint64 primary = m_shelf->primaryPreProcessingSessionID();
    const quint64 secondary = m_shelf->secondryPreProcessingSessionID();
    if (primary == secondary || secondary == 0)
        return true;
    m_shelf->forceReloadBookshelf();
    return false;
}
