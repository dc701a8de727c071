// How many bytes the product downloads in the queue still need.
#include "downloads/BookshelfDownloads.h"

#include "downloads/ProductDownloadServices.h"
#include "shelf/BookshelfManager.h"

qint64 BookshelfDownloads::getMinimumSpaceRequiredForDownload() const
{
    qint64 sum = 0;
    const QVariantMap records = m_shelf->bookShelfProductsData();
    // Waiting, running and paused operations alike; a product has at most
    // one operation in the queue, so none is counted twice.
    for (const auto &op : ProductDownloadServices::sharedInstance()->productDownloadQueue().operations()) {
        const QVariantMap record = records.value(op->productID()).toMap();
        bool isNumber = false;
        qint64 size = record.value(QStringLiteral("totalSize")).toString().toLongLong(&isNumber);
        if (!isNumber)
            size = 0;
        const double progress = double(record.value(QStringLiteral("productProgess")).toString().toFloat());
        const double total = double(size);
        // What is still to come, plus one and a half times the file for the
        // package and its unpacked content.
        const double need = (total - progress * total) + 1.5 * total;
        sum = qint64(double(sum) + need);
    }
    if (sum != 0)
        sum += SpaceReserve;
    return sum;
}
