// The shelf's download bookkeeping: shared helpers, progress and sizes.
#include "downloads/BookshelfDownloads.h"

#include "app/TavrixManager.h"
#include "downloads/ProductDownloadOperation.h"
#include "productdb/DatabaseConnect.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ShelfScreens.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "util/SafePath.h"

#include <QDebug>

#include <algorithm>

const QString BookshelfDownloads::CancelTypeManual = QStringLiteral("MANUAL");
const QString BookshelfDownloads::CancelTypeAuto = QStringLiteral("AUTO");
const QString BookshelfDownloads::CancelTypeInsufficientMemory = QStringLiteral("INSUFFICIENT_MEMORY");

// The holder is chosen once, here: without one given, the handle keeps the shelf that is current
// now, even if another becomes current later.
BookshelfDownloads::BookshelfDownloads(std::shared_ptr<BookshelfManager> shelf)
    : m_shelf(shelf ? std::move(shelf) : BookshelfManager::singletonInstance())
{
}

// The change runs twice, on a local copy for the return value and on the live record, possibly
// after this method has returned. It must therefore give the same result each time and capture
// what it needs by value.
std::optional<QVariantMap> BookshelfDownloads::changeRecord(const QString &productID,
                                                            const std::function<void(QVariantMap &)> &change)
{
    QVariantMap record = m_shelf->productRecord(productID);
    if (record.isEmpty())
        return std::nullopt;
    change(record);
    // Applied to the record as it stands when the change runs on the main
    // thread, so no other change of it is lost.
    m_shelf->updateBookShelfProductsData([productID, change](QVariantMap &records) {
        // The product may have left the shelf before this runs; it is then left out and not
        // created anew.
        const auto it = records.find(productID);
        if (it == records.end())
            return;
        QVariantMap live = it->toMap();
        change(live);
        *it = live;
    });
    return record;
}

// The row is written from the record as passed in, so shelf changes made after the call are not in
// it.
void BookshelfDownloads::writeRow(const QVariantMap &record, std::function<void()> then)
{
    TavrixManager::singletonInstance()->databaseQueue().async([record, then = std::move(then)] {
        DatabaseConnect::updateDataToProductTable(record);
        if (then)
            then();
    });
}

bool BookshelfDownloads::hasFolderEntry(const QVariantMap &record)
{
    const QVariant folder = record.value(QStringLiteral("folder"));
    return !isAbsent(folder) && !folder.toString().isEmpty();
}

QString BookshelfDownloads::packagePath(const QString &productID)
{
    // The bare id is checked before the suffix is added. Callers must expect an empty path for a
    // refused id.
    if (!TavrixManager::isProductFolderName(productID))
        return QString();
    return SafePath::childPath(TavrixManager::singletonInstance()->productDownloadPath(), productID + QStringLiteral(".zip"));
}

QString BookshelfDownloads::productFolderPath(const QString &productID)
{
    // A product named like the shared user-data folder would be unpacked
    // over the users' recordings, themes and players.
    if (!TavrixManager::isProductFolderName(productID))
        return QString();
    return SafePath::childPath(TavrixManager::singletonInstance()->productDownloadPath(), productID);
}

ProductDetailScreen *BookshelfDownloads::productDetailOnTopShowingAnyProduct()
{
    return ShelfScreens::productDetailOnTop();
}

// ---- progress and sizes ----

void BookshelfDownloads::updateProgressBar(float progress, const QString &productID)
{
    // Minus one means that no byte count is known; zero is a real count and is shown as bytes.
    showProgress(progress, -1, productID);
}

void BookshelfDownloads::updateDownloadedBytes(qint64 bytes, const QString &productID)
{
    // Divided as doubles, since whole numbers would give 0 until the cap is reached. A quarter of
    // the cap gives 0.25, and anything beyond the cap stays at 1.0.
    const float ofCap = float(std::clamp(double(bytes) / double(ProductDownloadOperation::MaximumBodyWithoutLength), 0.0, 1.0));
    showProgress(ofCap, bytes, productID);
}

// The record is updated before a screen is told. At most one screen hears of it, the library
// first, then the folder browser, then a detail screen showing this very product.
void BookshelfDownloads::showProgress(float progress, qint64 bytes, const QString &productID)
{
    auto apply = [shelf = m_shelf, progress, bytes, productID] {
        // Without this check the insert below would create a record holding nothing but the
        // progress, for a product the shelf does not have.
        if (!shelf->hasProductRecord(productID))
            return;
        shelf->updateBookShelfProductsData([productID, progress](QVariantMap &records) {
            QVariantMap updated = records.value(productID).toMap();
            // Stored as text with six decimals, 0.5 as "0.500000". The space estimate reads it
            // back: with a total size of 1000 it then needs 500 still to come plus 1500, so 2000
            // bytes before the reserve.
            updated.insert(QStringLiteral("productProgess"), QString::asprintf("%f", double(progress)));
            records.insert(productID, updated);
        });
        if (LibraryScreen *library = ShelfScreens::libraryOnTop())
            library->updateProgressBar(progress, productID);
        else if (FolderBrowserScreen *browser = ShelfScreens::folderBrowserOnTop())
            browser->updateProgressBar(progress, productID);
        else if (ProductDetailScreen *detail = ShelfScreens::productDetailOnTop(productID)) {
            if (bytes >= 0)
                detail->updateDownloadedBytes(bytes, progress, productID);
            else
                detail->updateProgressBar(progress, productID);
        }
    };
    // On the main thread at once: a report queued behind the download's end
    // would put the progress back on a finished or cancelled tile.
    if (DispatchQueue::isMainThread())
        apply();
    else
        DispatchQueue::main().async(std::move(apply));
}

void BookshelfDownloads::updateSizeOfDownloadingProduct(const QString &productID, qint64 sizeOfProductInBytes)
{
    m_shelf->updateDicTotalSizeOfDownloadingProduct([productID, sizeOfProductInBytes](QVariantMap &sizes) {
        // The first size stays until it is removed: after 5000, a later report of 7000 changes
        // nothing. A new download of the product therefore needs removeSizeOfDownloadingProduct()
        // first.
        if (sizes.contains(productID))
            return;
        qInfo().noquote() << QStringLiteral("<<<Add product size from dictionary for product id = %1").arg(productID);
        if (isStringValid(productID))
            sizes.insert(productID, QString::number(sizeOfProductInBytes));
    });
}

void BookshelfDownloads::removeSizeOfDownloadingProduct(const QString &productID)
{
    m_shelf->updateDicTotalSizeOfDownloadingProduct([productID](QVariantMap &sizes) {
        if (!sizes.contains(productID))
            return;
        qInfo().noquote() << QStringLiteral("<<<Remove product size from dictionary for product id = %1").arg(productID);
        sizes.remove(productID);
    });
}

// The size is kept as decimal text, which getMinimumSpaceRequiredForDownload() parses back; text
// that is no number counts there as 0.
void BookshelfDownloads::saveDownloadSize(qint64 sizeInBytes, const QString &productID)
{
    const QString size = QString::number(sizeInBytes);
    QVariantMap record = m_shelf->productRecord(productID);
    if (record.isEmpty())
        return;
    record.insert(QStringLiteral("totalSize"), size);
    if (isStringValid(productID))
        changeRecord(productID, [size](QVariantMap &r) { r.insert(QStringLiteral("totalSize"), size); });
    // Written from the local copy, which already holds the size, because the change to the shelf's
    // own record may still be waiting for the main thread.
    writeRow(record);
}
