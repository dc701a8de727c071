/*
 * Decides what becomes of products whose package arrived but was never unpacked.
 * startUnzippingProcess() goes through the unpack queue to the main queue, where resume() looks at
 * the product's record and at the disk and picks one of three operations. These are held in hooks
 * shared by the whole process, so setOperations() has to come before the first step runs; until
 * then a pending product is only logged.
 */
#include "downloads/PendingUnzips.h"

#include "app/TavrixManager.h"
#include "downloads/BookshelfDownloads.h"
#include "downloads/ProductFolder.h"
#include "shelf/BookshelfManager.h"
#include "util/DispatchQueue.h"
#include "util/Hook.h"
#include "util/RecordHelpers.h"

#include <QDebug>
#include <QFileInfo>

#include <mutex>

namespace {

Hook<void(const QString &)> gUnZipEBook("PendingUnzips unpacking");
Hook<void(const QString &)> gSetProductsDataAfterUnzipped("PendingUnzips unpacked-product acceptance");
Hook<void(const QStringList &)> gResetProductsData("PendingUnzips record reset");

PendingUnzips::Operations operations()
{
    return {gUnZipEBook.get(), gSetProductsDataAfterUnzipped.get(), gResetProductsData.get()};
}

// Leaves the record alone, so a later startUnzippingProcess() can still find the product pending.
void missing(const char *operation, const QString &productID)
{
    qWarning().noquote() << QStringLiteral("Pending unzip of product %1: no %2 installed; the product stays pending")
                                .arg(productID, QLatin1String(operation));
}

// Main thread.
void resume(const QString &productID)
{
    // The record is read now and not when the step was queued, as earlier steps or other
    // main-thread work may have settled the product meanwhile.
    if (!PendingUnzips::isPending(BookshelfManager::singletonInstance()->productRecord(productID)))
        return;
    // Its unpacking (a finished download's, or an earlier resumption's) ends it.
    if (BookshelfDownloads::isBeingUnpacked(productID))
        return;
    const QString productPath = BookshelfDownloads::productFolderPath(productID);
    // Going on with an empty path would look for a file named just ".zip" in the working
    // directory.
    if (productPath.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Pending unzip: product id \"%1\" cannot name a folder").arg(productID);
        return;
    }
    const QString zipPath = productPath + QStringLiteral(".zip");
    qInfo().noquote() << QStringLiteral("Zip file Path ::: strUnzippedPath =%1").arg(zipPath);
    qInfo().noquote() << QStringLiteral("Product Path ::::%1 :::: Product ID :::%2").arg(productPath, productID);

    const PendingUnzips::Operations ops = operations();
    // The zip is looked for first: a folder beside it may be half filled by an interrupted
    // unpacking and must not be accepted as the finished product.
    if (QFileInfo::exists(zipPath)) {
        qInfo().noquote() << QStringLiteral("Zip file exist. ::: strUnzippedPath =%1").arg(zipPath);
        if (ops.unZipEBook)
            ops.unZipEBook(productID);
        else
            missing("unpacking", productID);
    } else if (ProductFolder::hasContent(productPath)) {
        if (ops.setProductsDataAfterUnzipped)
            ops.setProductsDataAfterUnzipped(productID);
        else
            missing("unpacked-product acceptance", productID);
    } else if (ops.resetProductsData) {
        ops.resetProductsData({productID});
    } else {
        missing("record reset", productID);
    }
}

} // namespace

void PendingUnzips::setOperations(Operations operations)
{
    gUnZipEBook.set(std::move(operations.unZipEBook));
    gSetProductsDataAfterUnzipped.set(std::move(operations.setProductsDataAfterUnzipped));
    gResetProductsData.set(std::move(operations.resetProductsData));
}

bool PendingUnzips::isPending(const QVariantMap &record)
{
    if (!TavrixManager::boolValue(record.value(QStringLiteral("isProductDownloaded"))))
        return false;
    // A record without the flag counts as extracted.
    const QVariant extracted = record.value(QStringLiteral("isProductExtracted"));
    // Compared as text, so a boolean true, "true" and "TRUE" all mean extracted, while "false",
    // "1" or an empty string leave the product pending.
    return !isAbsent(extracted) && extracted.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) != 0;
}

bool PendingUnzips::isUnzippingRequiredForProducts(const QStringList &productIDs)
{
    // One fetch of the records serves the whole list; an id without a record gives an empty map,
    // which is not pending.
    const QVariantMap records = BookshelfManager::singletonInstance()->bookShelfProductsData();
    for (const QString &productID : productIDs) {
        if (isPending(records.value(productID).toMap()) && !BookshelfDownloads::isUnpackStopped(productID))
            return true;
    }
    return false;
}

void PendingUnzips::startUnzippingProcess(const QStringList &productIDs)
{
    // Behind whatever the unpack queue holds (the start's sweep of what a
    // kill left), so a product's folder is whole when its state is read.
    TavrixManager::singletonInstance()->autoUnzipQueue().async([productIDs] {
        // The unpack queue serves only as a barrier here; each product gets its own main-queue
        // step, so other main-thread tasks can run in between.
        for (const QString &productID : productIDs)
            DispatchQueue::main().async([productID] { resume(productID); });
    });
}
