// Shelf product records: built from a catalogue item, refreshed through the
// product database, and rebuilt from product rows.
#include "shelf/BookshelfManager.h"

#include "app/Language.h"
#include "app/TXAlert.h"
#include "app/TavrixManager.h"
#include "productdb/TextForm.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "shelf/CompactRecord.h"
#include "shelf/ShelfScreens.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "util/SafePath.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringBuilder>
#include <QUrl>

#include <mutex>
#include <optional>

namespace {

const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");
const QString kAllBooks = QStringLiteral("All Books");

// The text of an item value as the records keep it; a missing value or a
// JSON null reads "(null)".
QString valueText(const QVariant &value)
{
    return isAbsent(value) ? QStringLiteral("(null)") : TextForm::of(value);
}

QString itemText(const QVariantMap &item, const QString &key)
{
    return valueText(item.value(key));
}

QString validTextOr(const QVariantMap &item, const QString &key, const QString &fallback)
{
    const QString text = itemText(item, key);
    return isStringValid(text) ? text : fallback;
}

bool isLinkType(const QString &productType)
{
    for (const char *type : {"EXT_RESOURCE", "External Resources", "link", "LTI_TOOL"}) {
        if (productType.compare(QLatin1String(type), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString thumbnailPath(const QString &productID, const char *suffix)
{
    return SafePath::childPath(TavrixManager::singletonInstance()->dataDownloadPath(),
                               productID + QLatin1String(suffix) + QStringLiteral(".png"));
}

// Derived texts repeat across thousands of records (versions, flags made
// from numbers, tag lists): equal short ones share one string. Bounded, so
// a catalogue of all-different values cannot grow the table without end.
QString sharedText(const QString &text)
{
    constexpr qsizetype kLongest = 32;
    constexpr qsizetype kMostTexts = 4096;
    if (text.isEmpty() || text.size() > kLongest)
        return text;
    static std::mutex mutex;
    static QSet<QString> texts;
    std::lock_guard lock(mutex);
    const auto found = texts.constFind(text);
    if (found != texts.cend())
        return *found;
    if (texts.size() < kMostTexts)
        texts.insert(text);
    return text;
}

// The first item whose id text is `productID`, as the caller holds it
// (compact or a map).
std::optional<QVariant> findItem(const QVariantList &items, const QString &productID)
{
    for (const QVariant &value : items) {
        if (valueText(CompactRecord::valueOf(value, QStringLiteral("productId"))) == productID)
            return value;
    }
    return std::nullopt;
}

// The keys both record paths derive from the server's item. Answers whether
// the item carries a "folder" key.
bool setServerKeys(QVariantMap &record, const QVariantMap &item, const QString &downloadQuery)
{
    const bool hasFolderKey = item.contains(QStringLiteral("folder"));
    if (hasFolderKey) {
        record.insert(QStringLiteral("folder"), TextForm::readsAsTrue(item.value(QStringLiteral("folder"))) ? kTrue : kFalse);
        const QVariant parent = item.value(QStringLiteral("parent"));
        if (parent.typeId() == QMetaType::QVariantMap) {
            const QVariant parentId = parent.toMap().value(QStringLiteral("parentId"));
            record.insert(QStringLiteral("parent"), QString::number(ServiceRequest::integerValue(parentId)));
        } else if (item.contains(QStringLiteral("parent"))) {
            // Any other parent stays as sent: "" puts the item at the top level.
            record.insert(QStringLiteral("parent"), parent);
        }
    } else {
        record.insert(QStringLiteral("folder"), QString());
        record.insert(QStringLiteral("parent"), QString());
    }
    // One allocation of the exact size: the address is kept per product.
    record.insert(QStringLiteral("downloadPath"), QString(itemText(item, QStringLiteral("downloadPath")) % downloadQuery));
    record.insert(QStringLiteral("description"), validTextOr(item, QStringLiteral("description"), QString()));
    const QString keywords = removeOccuranceOfStrings(itemText(item, QStringLiteral("listTagName")),
                                                      {QStringLiteral("("), QStringLiteral(")"), QStringLiteral("\n"), QStringLiteral(" ")});
    record.insert(QStringLiteral("keywords"), isStringValid(keywords) ? sharedText(keywords) : QString());
    record.insert(QStringLiteral("ContentVersion"), sharedText(validTextOr(item, QStringLiteral("contentVersion"), QStringLiteral("null"))));
    record.insert(QStringLiteral("ForceUpdate"), sharedText(validTextOr(item, QStringLiteral("forceUpdate"), QStringLiteral("null"))));
    // Keys made once, not once per record.
    static const QString kCopiedKeys[] = {QStringLiteral("readerThemeId"), QStringLiteral("readerThemeVersion"),
                                          QStringLiteral("thumbnailVersion"), QStringLiteral("launchToolId"),
                                          QStringLiteral("launchToolType")};
    for (const QString &key : kCopiedKeys)
        record.insert(key, sharedText(validTextOr(item, key, QString())));
    record.insert(QStringLiteral("isAvlToTeachers"),
                  hasFolderKey ? QStringLiteral("2") : sharedText(validTextOr(item, QStringLiteral("isAvlToTeachers"), QString())));
    record.insert(QStringLiteral("readingLevel"), sharedText(validTextOr(item, QStringLiteral("readingLevel"), QString())));
    return hasFolderKey;
}

void deleteThumbnail(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.remove())
        qWarning().noquote() << file.errorString();
}

// The shelf record of a product row: its download state as the shelf keeps it.
QVariantMap shelfRecord(QVariantMap record, const QString &productID)
{
    // An interrupted download shows the progress of its partial file.
    const double totalSize = record.value(QStringLiteral("totalSize")).toString().toDouble();
    const QString partial = SafePath::childPath(TavrixManager::singletonInstance()->dataDownloadPath() + QStringLiteral("/Incomplete"),
                                                QStringLiteral("Caches") + productID);
    if (!partial.isEmpty() && totalSize != 0 && QFileInfo::exists(partial)) {
        const float progress = float(QFileInfo(partial).size()) / float(totalSize);
        record.insert(QStringLiteral("productProgess"), QString::asprintf("%f", double(progress)));
    }
    record.insert(QStringLiteral("isProductDownloading"),
                  record.value(QStringLiteral("isProductDownloaded")).toString() == kTrue ? kTrue : kFalse);
    record.insert(QStringLiteral("isSelectedForArchive"), kFalse);
    record.insert(QStringLiteral("isSelectedForCollection"), kFalse);
    // A finished download is stored as "1.0" (and restored as "1.000000"):
    // the progress is compared as a number, so it is not taken as cancelled.
    bool numeric = false;
    const double progress = record.value(QStringLiteral("productProgess")).toString().toDouble(&numeric);
    record.insert(QStringLiteral("isDownloadCancelled"), numeric && (progress == 1.0 || progress == -1.0) ? kFalse : kTrue);
    return record;
}

} // namespace

// ---- download query ----

QString BookshelfManager::prepareDownloadURLForProduct(const QString &productID) const
{
    // Values are encoded (":" of the device id stays), so an id cannot add
    // or change a parameter of the download address.
    const auto value = [](const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text, ":")); };
    WebServices *web = WebServices::singletonInstance();
    // The part after the id is the same for every product: encoded again
    // only when one of its values changed.
    struct Tail
    {
        QString uuid, tenant, appId, encoded;
    };
    thread_local Tail tail;
    const QString uuid = TavrixManager::singletonInstance()->deviceUniqueID();
    const QString tenant = web->strTenantID();
    const QString appId = web->strAppID();
    if (tail.encoded.isNull() || uuid != tail.uuid || tenant != tail.tenant || appId != tail.appId) {
        tail = {uuid, tenant, appId,
                QStringLiteral("&devicetype=mac") + QStringLiteral("&uuid=") + value(uuid) + QStringLiteral("&tenant=") + value(tenant)
                    + QStringLiteral("&appid=") + value(appId) + QStringLiteral("&version=2.0")};
    }
    return QStringLiteral("?productid=") + value(productID) + tail.encoded;
}

// ---- filter list ----

QVariantMap BookshelfManager::prepareProductFilterListDataForDBWithValue(const QVariantList &filterList, const QString &)
{
    QVariantMap filters;
    for (const QVariant &entryValue : filterList) {
        const QVariantMap entry = entryValue.toMap();
        const QString range = itemText(entry, QStringLiteral("range"));
        if (range.isEmpty())
            continue;
        QVariantList values;
        for (const QString &piece : range.split(u','))
            values << piece;
        const QVariant name = entry.value(QStringLiteral("name"));
        if (!isAbsent(name))
            setValidObject(filters, values, TextForm::of(name));
    }
    return filters;
}

// ---- new records ----

void BookshelfManager::setProductsData(const QVariantList &items, const QString &productID)
{
    if (const auto found = findItem(items, productID)) {
        const QVariantMap item = found->toMap();
        setBookShelfProductsDataWithValue(item, itemText(item, QStringLiteral("productId")));
    }
}

void BookshelfManager::setBookShelfProductsDataWithValue(const QVariantMap &item, const QString &productID)
{
    // Of the server's item the record keeps what the screens and the
    // product write read, as sent; the derived keys follow. The whole answer
    // stays in the catalogue result, not once more in every record.
    static const QString kItemKeys[] = {QStringLiteral("productId"), QStringLiteral("productType"), QStringLiteral("title"),
                                        QStringLiteral("author"), QStringLiteral("isbn13"), QStringLiteral("totalContent"),
                                        QStringLiteral("productOrder"), QStringLiteral("renderMetadata")};
    QVariantMap record;
    for (const QString &key : kItemKeys) {
        const auto value = item.constFind(key);
        if (value != item.cend())
            record.insert(key, *value);
    }
    setServerKeys(record, item, prepareDownloadURLForProduct(productID));
    record.insert(QStringLiteral("listThumbnailPath"), thumbnailPath(productID, "_LIST_THUMBNAIL"));
    record.insert(QStringLiteral("gridThumbnailPath"), thumbnailPath(productID, "_GRID_THUMBNAIL"));
    record.insert(QStringLiteral("isThumbnailDownloaded"), kTrue);

    // "reader type|version" keeps the reader type; other forms stay whole.
    const QString renderMetadata = itemText(item, QStringLiteral("renderMetadata"));
    if (isStringValid(renderMetadata)) {
        const QStringList parts = renderMetadata.split(u'|');
        if (parts.size() == 2)
            record.insert(QStringLiteral("renderMetadata"), parts.first());
    }

    const bool link = isLinkType(itemText(item, QStringLiteral("productType")));
    const QList<QPair<QString, QString>> resetKeys{
        {QStringLiteral("productProgess"), QStringLiteral("-1")},
        {QStringLiteral("isProductDownloaded"), link ? kTrue : kFalse},
        {QStringLiteral("isArchived"), link ? kFalse : kTrue},
        {QStringLiteral("totalSize"), QStringLiteral("null")},
        {QStringLiteral("isProductDownloading"), link ? kTrue : kFalse},
        {QStringLiteral("isSelectedForArchive"), kFalse},
        {QStringLiteral("isSelectedForCollection"), kFalse},
        {QStringLiteral("isDownloadCancelled"), kFalse},
    };
    // An empty value that the server sent for a reset key stays.
    for (const auto &[key, value] : resetKeys)
        record.insert(key, itemText(item, key).isEmpty() ? item.value(key) : QVariant(value));
    record.insert(QStringLiteral("isProductExtracted"), link ? kTrue : kFalse);

    const QVariantMap collectionEntry{{QStringLiteral("productIds"), productID},
                                      {QStringLiteral("lastUpdated"), TextForm::currentModifiedDate()},
                                      {QStringLiteral("collectionName"), kAllBooks}};
    const QVariantList filterList = item.value(QStringLiteral("filterList")).toList();
    const QString thumbnailVersion = itemText(item, QStringLiteral("thumbnailVersion"));

    // The shelf and the pending row write share the compact form; the map
    // is let go of here.
    auto store = [self = shared_from_this(), record = CompactRecord::compact(record), filterList, collectionEntry, productID,
                  thumbnailVersion] {
        self->updateDicDataOnDisplay([productID](QVariantMap &onDisplay) { onDisplay.remove(productID); });
        self->updateBookShelfProductsData([record, productID, thumbnailVersion](QVariantMap &records) {
            const auto existing = records.constFind(productID);
            if (existing != records.cend()) {
                // A record on the shelf keeps its state; only its version moves.
                QVariantMap kept = existing->toMap();
                kept.insert(QStringLiteral("thumbnailVersion"), thumbnailVersion);
                records.insert(productID, CompactRecord::compact(kept));
            } else {
                records.insert(productID, record);
            }
        });
        self->queueNewProductWrite({record, filterList, collectionEntry, productID});
    };
    // A picture's outcome is shelved on the main thread already: no second
    // turn of its loop for each product.
    if (DispatchQueue::isMainThread())
        store();
    else
        DispatchQueue::main().async(std::move(store));
}

void BookshelfManager::queueNewProductWrite(PendingProductWrite write)
{
    // The rows of a catalogue run are written together: one transaction for
    // every product queued by the time the write runs.
    bool writeQueued = false;
    bool full = false;
    {
        std::lock_guard lock(m_pendingWriteMutex);
        writeQueued = !m_pendingWrites.isEmpty();
        if (!writeQueued)
            m_firstPendingWriteAt = std::chrono::steady_clock::now();
        m_pendingWrites << std::move(write);
        full = m_pendingWrites.size() >= MaximumProductsPerWrite;
    }
    if (full)
        m_pendingWritesFull.notify_all();
    if (!writeQueued)
        TavrixManager::singletonInstance()->databaseQueue().async([self = shared_from_this()] { self->writeNewProducts(); });
}

void BookshelfManager::waitForMore(Pending kind)
{
    // Pictures arrive a product at a time, a few milliseconds apart; each
    // product written alone costs a commit and a rewrite of "All Books", and
    // each refreshed alone a read of the database and a store on the shelf.
    // The first waits a moment for those after it, unless other work of the
    // database queue waits behind it. Wall-clock time: the rows must come
    // however a test runs the scheduler's clock.
    constexpr std::chrono::milliseconds kLook{10};
    const DispatchQueue *queue = DispatchQueue::current();
    std::unique_lock lock(m_pendingWriteMutex);
    const bool writes = kind == Pending::Writes;
    const auto end = (writes ? m_firstPendingWriteAt : m_firstPendingRefreshAt) + NewProductWriteWindow;
    const auto queued = [&] { return writes ? m_pendingWrites.size() : m_pendingRefreshes.size(); };
    while (queue && queued() < MaximumProductsPerWrite && !queue->hasWaitingTasks()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            break;
        m_pendingWritesFull.wait_until(lock, std::min(end, now + kLook));
    }
}

void BookshelfManager::writeNewProducts()
{
    waitForMore(Pending::Writes);
    QList<PendingProductWrite> pending;
    {
        std::lock_guard lock(m_pendingWriteMutex);
        pending.swap(m_pendingWrites);
    }
    for (qsizetype start = 0; start < pending.size(); start += MaximumProductsPerWrite) {
        const QList<PendingProductWrite> batch = pending.mid(start, MaximumProductsPerWrite);
        QList<DatabaseConnect::ProductWrite> writes;
        writes.reserve(batch.size());
        for (const PendingProductWrite &write : batch)
            writes.append({write.snapshot.toMap(), write.productID,
                           prepareProductFilterListDataForDBWithValue(write.filterList, write.productID)});
        // The "All Books" entries of the written products go in with their
        // rows, dated as the last product's.
        const QList<bool> written = DatabaseConnect::insertOrUpdateDataToProductTableForProducts(writes, kAllBooks,
                                                                                                batch.last().collectionEntry);
        QStringList failed;
        for (qsizetype i = 0; i < batch.size(); ++i) {
            if (!written.at(i))
                failed << batch.at(i).productID;
        }
        if (!failed.isEmpty())
            DispatchQueue::main().async([self = shared_from_this(), failed] { self->removeFailedProducts(failed); });
        if (failed.size() < batch.size())
            tellLibraryOfNewIcons();
    }
}

void BookshelfManager::removeFailedProducts(const QStringList &productIDs)
{
    updateBookShelfProductsData([productIDs](QVariantMap &records) {
        for (const QString &productID : productIDs)
            records.remove(productID);
    });
    for (const QString &productID : productIDs) {
        deleteThumbnail(thumbnailPath(productID, "_GRID_THUMBNAIL"));
        deleteThumbnail(thumbnailPath(productID, "_LIST_THUMBNAIL"));
    }
    qWarning().noquote() << QStringLiteral("%1 products left the shelf: the product database did not store their rows").arg(productIDs.size());
    // A full disk fails every write that follows: one alert stands for all
    // of them until the user has answered it.
    if (m_failedWriteAlertOpen)
        return;
    m_failedWriteAlertOpen = true;
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), CustomLocalizedString(QStringLiteral("ID_LIBRARY_NOT_STORED_MSG")),
                          CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(),
                          [weak = weak_from_this()](int) {
                              if (const auto self = weak.lock())
                                  self->m_failedWriteAlertOpen = false;
                          });
}

void BookshelfManager::tellLibraryOfNewIcons()
{
    // A product stored while a notice waits joins that notice instead of
    // sending one of its own: a refresh stores thousands in a row.
    if (m_newIconsRequests.fetch_add(1) == 0)
        DispatchQueue::main().async([self = shared_from_this()] { self->sendNewIconsNotice(); });
}

void BookshelfManager::sendNewIconsNotice()
{
    if (LibraryScreen *library = ShelfScreens::libraryInStack())
        library->newIconsAdded();
    // A product that joined this notice may have had its record queued to
    // the main thread behind it: one more notice follows those records.
    if (m_newIconsRequests.exchange(0) > 1)
        tellLibraryOfNewIcons();
}

// ---- refresh of a known product ----

void BookshelfManager::updateProductsData(const QVariantList &items, const QString &productID)
{
    const auto item = findItem(items, productID);
    if (!item)
        return;
    // The item becomes a map, without its date, only when the refresh runs:
    // thousands of refreshes may wait. One task runs every refresh queued by
    // the time it starts.
    bool refreshQueued = false;
    bool full = false;
    {
        std::lock_guard lock(m_pendingWriteMutex);
        refreshQueued = !m_pendingRefreshes.isEmpty();
        if (!refreshQueued)
            m_firstPendingRefreshAt = std::chrono::steady_clock::now();
        m_pendingRefreshes.append(*item);
        full = m_pendingRefreshes.size() >= MaximumProductsPerWrite;
    }
    if (full)
        m_pendingWritesFull.notify_all();
    if (!refreshQueued)
        TavrixManager::singletonInstance()->databaseQueue().async([self = shared_from_this()] { self->refreshQueuedProducts(); });
}

void BookshelfManager::updateProductsData(const QVariantList &items)
{
    // Handed over whole, so that each item goes as soon as it is refreshed.
    if (items.isEmpty())
        return;
    auto held = std::make_shared<QVariantList>(items);
    TavrixManager::singletonInstance()->databaseQueue().async(
        [self = shared_from_this(), held] { self->refreshItems(std::exchange(*held, {})); });
}

void BookshelfManager::refreshQueuedProducts()
{
    waitForMore(Pending::Refreshes);
    QVariantList pending;
    {
        std::lock_guard lock(m_pendingWriteMutex);
        pending.swap(m_pendingRefreshes);
    }
    refreshItems(std::move(pending));
}

void BookshelfManager::refreshItems(QVariantList items)
{
    // A hundred at a time: the records made go to the shelf together, not
    // each in a turn of the main thread's loop of its own, and the checks
    // share a read of the database, while few items are held as maps.
    constexpr qsizetype kRefreshesTogether = 100;
    for (qsizetype start = 0; start < items.size(); start += kRefreshesTogether) {
        QList<DatabaseConnect::ProductRefresh> refreshes;
        const qsizetype end = std::min(items.size(), start + kRefreshesTogether);
        refreshes.reserve(end - start);
        for (qsizetype i = start; i < end; ++i) {
            QVariantMap item = items.at(i).toMap();
            items[i] = QVariant();
            item.remove(QStringLiteral("assignmentModifiedDate"));
            const QString productID = itemText(item, QStringLiteral("productId"));
            refreshes << prepareRefresh(std::move(item), productID);
        }
        QVariantMap records;
        refreshRecords(std::move(refreshes), records);
        storeRefreshedRecords(records);
    }
    tellLibraryOfNewIcons();
}

void BookshelfManager::updateProduct(const QString &productID, const QVariantMap &item)
{
    updateBookShelfProductsDataWithValue(item, productID);
}

void BookshelfManager::updateBookShelfProductsDataWithValue(const QVariantMap &item, const QString &productID)
{
    QVariantMap records;
    refreshRecords({prepareRefresh(item, productID)}, records);
    storeRefreshedRecords(records);
    tellLibraryOfNewIcons();
}

DatabaseConnect::ProductRefresh BookshelfManager::prepareRefresh(QVariantMap item, const QString &productID) const
{
    // The item becomes the refreshed record in place: every key the server
    // keys are derived from is read before it is written.
    QVariantMap filters = prepareProductFilterListDataForDBWithValue(item.value(QStringLiteral("filterList")).toList(), productID);
    const QString renderMetadata = itemText(item, QStringLiteral("renderMetadata"));
    setServerKeys(item, item, prepareDownloadURLForProduct(productID));
    item.insert(QStringLiteral("renderMetadata"), isStringValid(renderMetadata) ? renderMetadata.section(u'|', 0, 0) : QString());
    return {std::move(item), productID, std::move(filters)};
}

void BookshelfManager::refreshRecords(QList<DatabaseConnect::ProductRefresh> refreshes, QVariantMap &records)
{
    // A record the shelf holds for an unchanged row stays as it is; one it
    // lacks is made from the row the refresh read. The row is made into a
    // record only then: on a next sign-in the shelf holds nearly every one.
    const auto lacksRecord = [&](const QString &productID) { return !records.contains(productID) && !hasProductRecord(productID); };
    QSet<QString> wanted;
    for (DatabaseConnect::ProductRefresh &refresh : refreshes) {
        refresh.wantsRecord = !wanted.contains(refresh.productID) && lacksRecord(refresh.productID);
        if (refresh.wantsRecord)
            wanted.insert(refresh.productID);
    }
    const QList<DatabaseConnect::RefreshOutcome> outcomes = DatabaseConnect::refreshProducts(refreshes);
    for (qsizetype i = 0; i < refreshes.size(); ++i) {
        const DatabaseConnect::ProductRefresh &refresh = refreshes.at(i);
        const DatabaseConnect::RefreshOutcome &outcome = outcomes.at(i);
        const QString &productID = refresh.productID;
        QVariantMap row;
        if (!outcome.unchanged)
            row = outcome.record;
        else if (lacksRecord(productID))
            row = refresh.wantsRecord ? outcome.record : DatabaseConnect::getProductsDataFromProductTableForProduct(productID);
        if (!row.isEmpty() && isStringValid(productID))
            records.insert(productID, CompactRecord::compact(shelfRecord(row, productID)));
    }
}

void BookshelfManager::storeRefreshedRecords(const QVariantMap &records)
{
    if (records.isEmpty())
        return;
    // One by one: a map inserted whole takes every entry of the shelf into
    // a copy of it.
    updateBookShelfProductsData([records](QVariantMap &shelved) {
        for (auto it = records.cbegin(); it != records.cend(); ++it)
            shelved.insert(it.key(), it.value());
    });
}

// ---- records from the product database ----

void BookshelfManager::getProductsDataFromDBForProduct(const QString &productID)
{
    shelveRow(DatabaseConnect::getProductsDataFromProductTableForProduct(productID), productID);
}

void BookshelfManager::shelveRow(const QVariantMap &row, const QString &productID)
{
    if (row.isEmpty() || !isStringValid(productID))
        return;
    const QVariant record = CompactRecord::compact(shelfRecord(row, productID));
    updateBookShelfProductsData([record, productID](QVariantMap &records) { records.insert(productID, record); });
}

void BookshelfManager::getProductsDataFromDBForSkipLogin()
{
    const QStringList assigned = WebServices::singletonInstance()->arrUserProductIDs();
    QStringList ids;
    {
        std::lock_guard lock(m_mutex);
        ids = m_bookShelfProductIDList + assigned;
    }
    updateBookShelfProductIDList([assigned](QStringList &list) { list << assigned; });
    // One query and one store for the whole shelf: a returning user may
    // have thousands of products.
    QVariantMap restored;
    for (const QVariant &row : DatabaseConnect::getProductsDataFromProductTableForProductIDs(ids)) {
        const QVariantMap fields = row.toMap();
        const QString productID = fields.value(QStringLiteral("productId")).toString();
        if (isStringValid(productID))
            restored.insert(productID, CompactRecord::compact(shelfRecord(fields, productID)));
    }
    updateBookShelfProductsData([restored](QVariantMap &records) { records.insert(restored); });
    // Behind the record stores on the main queue.
    DispatchQueue::main().async([self = shared_from_this()] { self->setPreprocessMessagesOnAppLaunch(); });
}

qsizetype BookshelfManager::keepStoredProducts(const QStringList &productIDs)
{
    if (productIDs.isEmpty())
        return 0;
    QVariantMap stored;
    for (const QVariant &row : DatabaseConnect::getProductsDataFromProductTableForProductIDs(productIDs)) {
        const QVariantMap fields = row.toMap();
        const QString productID = fields.value(QStringLiteral("productId")).toString();
        if (isStringValid(productID))
            stored.insert(productID, CompactRecord::compact(shelfRecord(fields, productID)));
    }
    if (stored.isEmpty())
        return 0;
    // A record already on the shelf (or arriving first) is the newer one.
    updateBookShelfProductsData([stored](QVariantMap &records) {
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            if (!records.contains(it.key()))
                records.insert(it.key(), it.value());
        }
    });
    return stored.size();
}

QStringList BookshelfManager::getProductIdList() const
{
    const std::optional<QStringList> stored = DatabaseConnect::getProductIDFromProductTable();
    if (!stored)
        return {};
    const QSet<QString> inTable(stored->cbegin(), stored->cend());
    QSet<QString> seen;
    QStringList ids;
    for (const QString &id : WebServices::singletonInstance()->arrUserProductIDs()) {
        if (inTable.contains(id) && !seen.contains(id)) {
            seen.insert(id);
            ids << id;
        }
    }
    return ids;
}
