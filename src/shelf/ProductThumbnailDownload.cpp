#include "shelf/ProductThumbnailDownload.h"

#include "app/TavrixManager.h"
#include "app/TenantSettingsManager.h"
#include "productdb/TextForm.h"
#include "server/ServiceRequest.h"
#include "server/URLSession.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "shelf/CompactRecord.h"
#include "shelf/GridImage.h"
#include "shelf/ShelfScreens.h"
#include "util/DispatchQueue.h"
#include "util/PendingTasks.h"
#include "util/RecordHelpers.h"
#include "util/Scheduler.h"
#include "util/SafePath.h"
#include "app/Utility.h"

#include <QDebug>
#include <QDirIterator>
#include <QHash>
#include <QMap>
#include <QSet>

#include <optional>

namespace {

// Items are held compactly: single values are read without making the map.
QString idText(const QVariant &item)
{
    const QVariant id = CompactRecord::valueOf(item, QStringLiteral("productId"));
    return isAbsent(id) ? QStringLiteral("(null)") : TextForm::of(id);
}

const QString kProductDetail = QStringLiteral("productdetail");

bool hasProductArray(const QVariantMap &catalogueResult)
{
    return catalogueResult.value(kProductDetail).typeId() == QMetaType::QVariantList;
}

// The names in `folder` matching `pattern`, of whatever exists there as
// QFileInfo::exists counts it.
QSet<QString> filesIn(const QString &folder, const QString &pattern)
{
    // Iterated, not listed: a sorted listing holds every entry's details at
    // once.
    QSet<QString> names;
    QDirIterator it(folder, {pattern}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::CaseSensitive);
    while (it.hasNext()) {
        it.next();
        names.insert(it.fileName());
    }
    return names;
}

} // namespace

std::shared_ptr<ProductThumbnailDownload> ProductThumbnailDownload::create(std::shared_ptr<BookshelfManager> shelf)
{
    return std::shared_ptr<ProductThumbnailDownload>(
        new ProductThumbnailDownload(shelf ? std::move(shelf) : BookshelfManager::singletonInstance()));
}

ProductThumbnailDownload::ProductThumbnailDownload(std::shared_ptr<BookshelfManager> shelf)
    : m_shelf(std::move(shelf))
{
}

std::shared_ptr<PendingTasks> ProductThumbnailDownload::pendingOperations()
{
    if (!m_pendingOperations)
        m_pendingOperations = std::make_shared<PendingTasks>();
    return m_pendingOperations;
}

void ProductThumbnailDownload::setPendingOperations(std::shared_ptr<PendingTasks> tasks)
{
    m_pendingOperations = std::move(tasks);
}

qint64 ProductThumbnailDownload::deadlineMs()
{
    return qint64(URLSession::DeadlineFactor) * ServiceRequest::requestTimeoutMs();
}

void ProductThumbnailDownload::callForProductIconsDownload(const QVariantMap &catalogueResult, Completion completion)
{
    m_completion = std::move(completion);
    m_completed = false;
    m_everyPictureArrived = true;
    m_shelvedWithoutPictures.clear();
    WebServices *web = WebServices::singletonInstance();
    web->setEBookData(catalogueResult);
    const QVariantList items = catalogueResult.value(kProductDetail).toList();
    if (items.isEmpty()) {
        complete(false);
        return;
    }
    m_itemIndexes.clear();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString id = idText(items.at(i));
        if (!m_itemIndexes.contains(id))
            m_itemIndexes.insert(id, i);
    }

    const QString dataFolder = TavrixManager::singletonInstance()->dataDownloadPath();
    // One listing of the folder and one read of the stored rows, not a file
    // check and a query per product.
    const QSet<QString> thumbnailFiles = filesIn(dataFolder, QStringLiteral("*_THUMBNAIL.png"));
    // A product is known by its row alone: pictures are put in place before
    // the rows, so a kill between the two leaves pictures of products the
    // database never held.
    const QHash<QString, QString> storedVersions = DatabaseConnect::getThumbnailVersionsOfProducts();
    // The items as the catalogue holds them (compact), not as maps.
    QMap<QString, QVariant> toBeUpdated;
    QMap<QString, QVariant> toBeUpdatedForThumbnails;
    QMap<QString, QVariant> toBeDownloaded;
    QStringList folderKeyIds;
    for (const QVariant &value : items) {
        const QString id = idText(value);
        const QVariant productId = CompactRecord::valueOf(value, QStringLiteral("productId"));
        const QString folderId = QString::number(ServiceRequest::integerValue(productId));
        const bool hasFolderKey = CompactRecord::contains(value, QStringLiteral("folder"));
        if (hasFolderKey)
            folderKeyIds << folderId;
        if (hasFolderKey && TextForm::readsAsTrue(CompactRecord::valueOf(value, QStringLiteral("folder")))) {
            if (const auto folderItem = catalogueItem(folderId))
                m_shelf->setBookShelfProductsDataWithValue(*folderItem, folderId);
            continue;
        }
        // The id names the thumbnail files.
        if (!SafePath::isSafeName(id)) {
            qWarning().noquote() << "Product skipped: its id is not a safe file name:" << id;
            continue;
        }
        const auto stored = storedVersions.constFind(id);
        if (stored == storedVersions.cend()) {
            toBeDownloaded.insert(id, value);
            continue;
        }
        // A stored product whose pictures are missing, or whose grid picture
        // would not decode, has them fetched again; it stays a stored
        // product, its download state untouched.
        const bool picturesInPlace = thumbnailFiles.contains(id + QStringLiteral("_GRID_THUMBNAIL.png"))
            && thumbnailFiles.contains(id + QStringLiteral("_LIST_THUMBNAIL.png"))
            && !GridImage::isThumbnailKnownBroken(dataFolder, id);
        const QString serverVersion =
            QString::number(CompactRecord::valueOf(value, QStringLiteral("thumbnailVersion")).toDouble(), 'f', 2);
        if (picturesInPlace && serverVersion.toDouble() == stored->toDouble())
            toBeUpdated.insert(id, value);
        else
            toBeUpdatedForThumbnails.insert(id, value);
    }
    if (!folderKeyIds.isEmpty())
        web->updateArrUserProductIDs([&](QStringList &ids) { ids << folderKeyIds; });

    if (TenantSettingsManager::isFeatureAvailable(QStringLiteral("MyResourcesVisibility"))) {
        const QStringList assigned = web->arrUserProductIDs();
        TavrixManager::singletonInstance()->updateAppSettingsAndWrite(
            [&](QVariantMap &settings) { settings.insert(QStringLiteral("ASSIGNED_PRODUCTS"), assigned); });
    }

    m_shelf->updateProductsData(toBeUpdated.values());
    // Folders and unchanged products are done with; the others are let go
    // of as their pictures arrive.
    for (const QString &id : m_itemIndexes.keys()) {
        if (!toBeUpdatedForThumbnails.contains(id) && !toBeDownloaded.contains(id))
            releaseCatalogueItem(id);
    }

    if (toBeUpdatedForThumbnails.isEmpty() && toBeDownloaded.isEmpty()) {
        complete(true);
        return;
    }

    const auto makeOperation = [this](const QVariant &item, bool updateRequired, const QString &id) {
        Products product;
        product.productID = id;
        product.gridThumbnailPath = TextForm::of(CompactRecord::valueOf(item, QStringLiteral("thumnailImage")));
        product.listThumbnailPath = TextForm::of(CompactRecord::valueOf(item, QStringLiteral("cartImage")));
        product.isThumbnailUpdateRequired = updateRequired;
        return std::make_shared<ImageDownloader>(product, id, shared_from_this());
    };
    QMap<QString, std::shared_ptr<ImageDownloader>> operations;
    for (auto it = toBeUpdatedForThumbnails.cbegin(); it != toBeUpdatedForThumbnails.cend(); ++it)
        operations.insert(it.key(), makeOperation(it.value(), true, it.key()));
    for (auto it = toBeDownloaded.cbegin(); it != toBeDownloaded.cend(); ++it)
        operations.insert(it.key(), makeOperation(it.value(), false, it.key()));

    // Outcomes are handled on the main thread, after this loop: the map is
    // complete before any of them is looked at.
    const std::shared_ptr<PendingTasks> tasks = pendingOperations();
    const std::shared_ptr<OperationQueue> queue = tasks->downloadQueue();
    // Each picture has limits of its own, but four at a time a slow picture
    // server would hold the caller for as many rounds as there are products.
    const std::weak_ptr<ProductThumbnailDownload> weak = weak_from_this();
    m_deadline = Scheduler::shared().after(deadlineMs(), [weak] {
        if (const auto self = weak.lock())
            self->deadlinePassed();
    });
    for (auto it = operations.cbegin(); it != operations.cend(); ++it) {
        tasks->updateDownloadsInProgress([&](PendingTasks::DownloadMap &map) { map.insert(it.key(), it.value()); });
        queue->addOperation(it.value());
    }
}

void ProductThumbnailDownload::deadlinePassed()
{
    m_deadline = 0;
    if (m_completed)
        return;
    const PendingTasks::DownloadMap waiting = pendingOperations()->downloadsInProgress();
    qWarning().noquote() << QStringLiteral("Thumbnails: %1 products shelved without their pictures, which are still coming")
                                .arg(waiting.size());
    for (const auto &operation : waiting) {
        const auto downloader = std::dynamic_pointer_cast<ImageDownloader>(operation);
        if (!downloader)
            continue;
        const QString id = downloader->indexPath();
        if (downloader->productRecord().isThumbnailUpdateRequired) {
            keepStoredRecord(id); // with its old pictures, or none
            continue;
        }
        // The item stays held: the record is shown again when the picture comes.
        if (const auto item = catalogueItem(id)) {
            m_shelf->setBookShelfProductsDataWithValue(*item, id);
            m_shelvedWithoutPictures.insert(id);
        }
    }
    m_everyPictureArrived = false;
    complete(false);
}

std::optional<QVariantMap> ProductThumbnailDownload::catalogueItem(const QString &productID) const
{
    const QVariant array = WebServices::singletonInstance()->eBookData().value(kProductDetail);
    const auto index = m_itemIndexes.constFind(productID);
    if (array.typeId() != QMetaType::QVariantList || index == m_itemIndexes.cend())
        return std::nullopt;
    const QVariantList items = array.toList();
    if (*index < items.size() && idText(items.at(*index)) == productID)
        return items.at(*index).toMap();
    // A newer catalogue result has replaced this one: its first item of the id.
    for (const QVariant &value : items) {
        if (idText(value) == productID)
            return value.toMap();
    }
    return std::nullopt;
}

void ProductThumbnailDownload::releaseCatalogueItem(const QString &productID)
{
    const auto index = m_itemIndexes.constFind(productID);
    if (index == m_itemIndexes.cend())
        return;
    const qsizetype at = *index;
    m_itemIndexes.erase(index);
    WebServices::singletonInstance()->updateEBookData([&](QVariantMap &result) {
        const auto array = result.find(kProductDetail);
        if (array == result.end() || array->typeId() != QMetaType::QVariantList)
            return;
        QVariantList items = array->toList();
        if (at >= items.size() || idText(items.at(at)) != productID)
            return;
        // The result must not hold the list while it changes, or the
        // change would copy it.
        *array = QVariant();
        items[at] = QVariant();
        *array = QVariant(items);
    });
}

void ProductThumbnailDownload::imageDownloaderDidFinish(const std::shared_ptr<ImageDownloader> &downloader)
{
    downloadFinished(downloader);
}

void ProductThumbnailDownload::imageDownloaderDidFail(const std::shared_ptr<ImageDownloader> &downloader)
{
    downloadFailed(downloader);
}

void ProductThumbnailDownload::downloadFinished(const std::shared_ptr<ImageDownloader> &downloader)
{
    const QString id = downloader->indexPath();
    const qsizetype left = pendingOperations()->updateDownloadsInProgress([&](PendingTasks::DownloadMap &map) { map.remove(id); });
    shelve(*downloader);
    if (left == 0)
        complete(m_everyPictureArrived);
}

void ProductThumbnailDownload::downloadFailed(const std::shared_ptr<ImageDownloader> &downloader)
{
    m_everyPictureArrived = false;
    const std::shared_ptr<PendingTasks> tasks = pendingOperations();
    if (!Utility::checkInternetConnectivity()) {
        const PendingTasks::DownloadMap left = tasks->downloadsInProgress();
        if (left.isEmpty())
            return;
        tasks->downloadQueue()->cancelAllOperations();
        tasks->setDownloadsInProgress({});
        // The products whose pictures were still to come go on the shelf
        // without them.
        for (const auto &operation : left) {
            if (const auto waiting = std::dynamic_pointer_cast<ImageDownloader>(operation))
                shelve(*waiting);
        }
        complete(false);
        return;
    }
    const QString id = downloader->indexPath();
    const qsizetype left = tasks->updateDownloadsInProgress([&](PendingTasks::DownloadMap &map) { map.remove(id); });
    qWarning().noquote() << QStringLiteral("Image download failed for product : %1\nError code : %2").arg(id).arg(downloader->responseCode());
    shelve(*downloader);
    if (left == 0)
        complete(false);
}

void ProductThumbnailDownload::shelve(const ImageDownloader &downloader)
{
    const QString id = downloader.indexPath();
    if (!hasProductArray(WebServices::singletonInstance()->eBookData())) {
        qWarning().noquote() << QStringLiteral("Could not find metadat for the Image downloaded for product : %1\n").arg(id);
        return;
    }
    const auto item = catalogueItem(id);
    if (!item)
        return;
    const bool arrived = downloader.productRecord().isThumbnailDownloaded == QLatin1String("YES");
    if (m_shelvedWithoutPictures.remove(id)) {
        // On the shelf since the deadline: only its picture is new. The
        // record and row are not made again, so nothing the user did with
        // the product meanwhile is undone.
        if (arrived) {
            m_shelf->updateDicDataOnDisplay([id](QVariantMap &onDisplay) { onDisplay.remove(id); });
            if (LibraryScreen *library = ShelfScreens::libraryInStack())
                library->newIconsAdded();
        }
    } else if (downloader.productRecord().isThumbnailUpdateRequired) {
        // Without its new pictures a product keeps its record and its row's
        // old thumbnail version, so the next refresh fetches them again.
        if (arrived) {
            m_shelf->updateDicDataOnDisplay([id](QVariantMap &onDisplay) { onDisplay.remove(id); });
            m_shelf->updateProductsData(QVariantList{*item}, id);
        } else {
            keepStoredRecord(id);
        }
    } else {
        // A new product reaches the shelf and the database with or without
        // its pictures; one without shows the placeholder and has them
        // fetched at the next refresh, as its files are missing.
        m_shelf->setBookShelfProductsDataWithValue(*item, id);
    }
    // Its record and row are made: a catalogue of thousands of products is
    // not held whole beside their records.
    releaseCatalogueItem(id);
}

void ProductThumbnailDownload::keepStoredRecord(const QString &productID)
{
    // A resync empties the shelf first: a stored product whose pictures did
    // not come gets its record back from its row, download state and all.
    if (m_shelf->hasProductRecord(productID))
        return;
    TavrixManager::singletonInstance()->databaseQueue().async([shelf = m_shelf, productID] {
        // The record reaches the shelf on the main queue: the reload is asked
        // for behind it, or one already waiting would run without it.
        if (shelf->keepStoredProducts({productID}) > 0)
            DispatchQueue::main().async([shelf] { shelf->reloadBookshelf(); });
    });
}

void ProductThumbnailDownload::complete(bool success)
{
    if (m_completed)
        return;
    m_completed = true;
    if (m_deadline != 0) {
        Scheduler::shared().cancel(m_deadline);
        m_deadline = 0;
    }
    if (m_completion)
        m_completion(success);
}
