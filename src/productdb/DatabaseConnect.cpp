#include "productdb/DatabaseConnect.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseConnectSupport.h"
#include "productdb/DatabaseFiles.h"
#include "productdb/KeptConnections.h"
#include "productdb/Sqlite.h"
#include "productdb/TextForm.h"
#include "util/RecordHelpers.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

using sqlite::Database;
using sqlite::Statement;

using namespace dbconnect;

// ============================================================ file, schema

void DatabaseConnect::releaseKeptConnections()
{
    keptConnections().closeAll();
}

int DatabaseConnect::keptConnectionCount()
{
    return keptConnections().openCount();
}

QString DatabaseConnect::connectToDatabase()
{
    const QString folder = TavrixManager::singletonInstance()->dataDownloadPath();
    if (folder.isEmpty()) {
        DatabaseFiles::logCopyFailure(QStringLiteral("The data folder is not set."));
        return QString();
    }
    const QString path = DatabaseFiles::fileIn(folder, QStringLiteral("Tavrix"), QStringLiteral("sqlite"));
    if (!DatabaseFiles::seedIfMissing(QStringLiteral("Tavrix.sqlite"), path))
        return QString();
    return path;
}

bool DatabaseConnect::alterSQLTable(const QString &tableName, const QString &columnName, const QString &dataType,
                                    const QString &defaultValue)
{
    // The parts become statement text: only plain names, a plain type and a
    // literal default are accepted.
    static const QRegularExpression typeRe(QStringLiteral("^[A-Za-z][A-Za-z0-9_ ]*(\\(\\d+(,\\s*\\d+)?\\))?$"));
    static const QRegularExpression literalRe(QStringLiteral("^(-?\\d+(\\.\\d+)?|NULL|null|'[^']*')$"));
    if (!isPlainIdentifier(tableName) || !isPlainIdentifier(columnName) || !typeRe.match(dataType).hasMatch()
        || !literalRe.match(defaultValue).hasMatch())
        return false;
    Database db;
    if (!openKept(db))
        return false;
    return sqlite::execute(db, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3 DEFAULT %4").arg(tableName, columnName, dataType, defaultValue));
}

bool DatabaseConnect::updateDatabaseSchema()
{
    return alterSQLTable(QStringLiteral("Products"), QStringLiteral("ProductOrder"), QStringLiteral("INTEGER"), QStringLiteral("0"));
}

// ============================================================ product writes

namespace {

// The product's filter rows; `knownColumns`, when given, are the columns of
// ProductFilters, read once for a batch of products.
void writeFilterRows(const QVariantMap &bookFiltersData, const QString &strProductID, Database &database, const QStringList *knownColumns);

// How a column of a product row takes its value from the shelf record.
enum class ValueForm {
    Unchanged,    // not written (update only: local state stays)
    Text,         // text form of the key ("(null)" when missing)
    NonEmpty,     // the key's value when present and not empty, else ""
    InsertedType, // text form of productType, external resources named alike
    ReadingLevel, // whole number derived from readingLevel
    Order,        // whole number derived from productOrder
    Now,          // the current time
};

struct ProductColumn
{
    const char *column;
    const char *key;
    ValueForm insert;
    ValueForm update;
};

// The product row's columns in the insert's order; the update rewrites the
// server-side columns in the same order and leaves the local state alone.
// A missing description or keywords is inserted as its text form but
// rewritten as "" (the inserted product type is named alike, the rewritten
// one is taken as sent).
constexpr ProductColumn kProductColumns[] = {
    {"ProductId", "productId", ValueForm::Text, ValueForm::Unchanged},
    {"ProductType", "productType", ValueForm::InsertedType, ValueForm::Text},
    {"Title", "title", ValueForm::Text, ValueForm::Text},
    {"ISBN13", "isbn13", ValueForm::Text, ValueForm::Text},
    {"RenderMetaData", "renderMetadata", ValueForm::Text, ValueForm::Text},
    {"ReadingLevel", "readingLevel", ValueForm::Text, ValueForm::Text},
    {"GridThumbnailPath", "gridThumbnailPath", ValueForm::Text, ValueForm::Unchanged},
    {"ListThumbnailPath", "listThumbnailPath", ValueForm::Text, ValueForm::Unchanged},
    {"isThumbnailDownloaded", "isThumbnailDownloaded", ValueForm::Text, ValueForm::Unchanged},
    {"isProductDownloaded", "isProductDownloaded", ValueForm::Text, ValueForm::Unchanged},
    {"ProductServerPath", "downloadPath", ValueForm::Text, ValueForm::Text},
    {"Downloaded", "productProgess", ValueForm::Text, ValueForm::Unchanged},
    {"TotalSize", "totalSize", ValueForm::Text, ValueForm::Unchanged},
    {"Author", "author", ValueForm::Text, ValueForm::Text},
    {"isArchived", "isArchived", ValueForm::Text, ValueForm::Unchanged},
    {"TotalContent", "totalContent", ValueForm::Text, ValueForm::Unchanged},
    {"ModifiedDate", nullptr, ValueForm::Now, ValueForm::Unchanged},
    {"ReadingLevelAsDigit", nullptr, ValueForm::ReadingLevel, ValueForm::ReadingLevel},
    {"isProductExtracted", "isProductExtracted", ValueForm::Text, ValueForm::Unchanged},
    {"ProductOrder", nullptr, ValueForm::Order, ValueForm::Order},
    {"ContentVersion", "ContentVersion", ValueForm::Text, ValueForm::Text},
    {"ForceUpdate", "ForceUpdate", ValueForm::Text, ValueForm::Text},
    {"description", "description", ValueForm::Text, ValueForm::NonEmpty},
    {"keywords", "keywords", ValueForm::Text, ValueForm::NonEmpty},
    {"ReaderThemeId", "readerThemeId", ValueForm::NonEmpty, ValueForm::NonEmpty},
    {"ReaderThemeVersion", "readerThemeVersion", ValueForm::Text, ValueForm::Text},
    {"isAvlToTeachers", "isAvlToTeachers", ValueForm::Text, ValueForm::Text},
    {"thumbnailVersion", "thumbnailVersion", ValueForm::Text, ValueForm::Text},
    {"launchToolId", "launchToolId", ValueForm::Text, ValueForm::Text},
    {"launchToolType", "launchToolType", ValueForm::Text, ValueForm::Text},
    {"folder", "folder", ValueForm::Text, ValueForm::Text},
    {"parent", "parent", ValueForm::Text, ValueForm::Text},
};

QString productWriteSQL(bool insert)
{
    QStringList columns;
    for (const ProductColumn &c : kProductColumns) {
        if ((insert ? c.insert : c.update) != ValueForm::Unchanged)
            columns << QLatin1String(c.column);
    }
    if (insert) {
        const QStringList marks(columns.size(), QStringLiteral("?"));
        return QStringLiteral("INSERT INTO Products (%1) VALUES (%2)").arg(columns.join(u','), marks.join(u','));
    }
    return QStringLiteral("UPDATE Products SET %1 = ? WHERE ProductId = ?").arg(columns.join(QStringLiteral(" = ?, ")));
}

// The record keys that product writes read, each with the ProductColumn
// whose key it is (kOrderKey for productOrder, read only for its number).
struct RecordKey
{
    QString key;
    int column;
};
constexpr int kColumnCount = int(std::size(kProductColumns));
constexpr int kOrderKey = kColumnCount; // slot of "productOrder"

// The keys by length and first letter: a record's key is then found with
// one or two equality tests rather than a search of the record's map.
class RecordKeys
{
public:
    RecordKeys()
    {
        for (int c = 0; c < kColumnCount; ++c) {
            if (kProductColumns[c].key)
                add(QString::fromLatin1(kProductColumns[c].key), c);
        }
        add(QStringLiteral("productOrder"), kOrderKey);
    }
    // The slot of a record key, or -1 when writes do not read it.
    int slotOf(const QString &key) const
    {
        if (key.isEmpty())
            return -1;
        for (const RecordKey &k : m_buckets[bucket(key)]) {
            if (k.key == key)
                return k.column;
        }
        return -1;
    }

private:
    static std::size_t bucket(const QString &key) { return (std::size_t(key.size()) * 31 + key.front().unicode()) % kBuckets; }
    void add(const QString &key, int column) { m_buckets[bucket(key)].push_back({key, column}); }

    static constexpr std::size_t kBuckets = 64;
    std::vector<RecordKey> m_buckets[kBuckets];
};

const RecordKeys &recordKeys()
{
    static const RecordKeys keys;
    return keys;
}

// Appends the UTF-8 form of a text; ASCII, the usual case, byte by byte.
void appendUtf8(std::string &out, QStringView text)
{
    const qsizetype start = qsizetype(out.size());
    out.resize(out.size() + std::size_t(text.size()));
    char *to = out.data() + start;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            out.resize(std::size_t(start));
            const QByteArray utf8 = text.toUtf8();
            out.append(utf8.constData(), std::size_t(utf8.size()));
            return;
        }
        *to++ = char(c.unicode());
    }
}

// Writes products on one connection, with the statements prepared once for
// all the products it writes (a batch shares one writer). A statement that
// failed to prepare is tried again at the next product.
class ProductWriter
{
public:
    ProductWriter(Database &db, const QStringList *filterColumns)
        : m_db(db)
        , m_filterColumns(filterColumns)
    {
    }

    // The product's row (inserted, or its server-side columns rewritten)
    // and its filter rows, inside the caller's transaction. False when the
    // row was not written; the caller then drops what this product wrote.
    bool write(const QVariantMap &bookData, const QString &productID, const QVariantMap &filterDict)
    {
        static const QString insertSQL = productWriteSQL(true);
        static const QString updateSQL = productWriteSQL(false);
        bool written = false;
        if (countProducts(productID) == 0)
            written = writeRow(m_insert, insertSQL, bookData, productID, true);
        else
            written = writeRow(m_update, updateSQL, bookData, productID, false);
        // The row and its filter rows are stored together or not at all.
        if (written)
            writeFilters(filterDict, productID);
        return written;
    }

private:
    static constexpr const char *kOperation = "+[DatabaseConnect insertOrUpdateDataToProductTable:productID:FilterDict:]";
    static constexpr const char *kFilterOperation = "+[DatabaseConnect insertorUpdateDataToProductFiltersTable:productID:database:]";

    // The statement of `sql`, prepared unless it failed before; null (and
    // the failure logged for an operation) when it does not prepare.
    Statement *prepared(std::unique_ptr<Statement> &slot, const QString &sql, const char *operation)
    {
        if (!slot || !slot->isPrepared())
            slot = std::make_unique<Statement>(m_db, sql);
        if (!slot->isPrepared()) {
            if (operation)
                logPrepareFailure(operation, m_db.errorMessage(), slot->prepareResult());
            return nullptr;
        }
        return slot.get();
    }

    int countProducts(const QString &productID)
    {
        Statement *count = prepared(m_count, QStringLiteral("Select count(ProductId) from Products where ProductId = ?"), nullptr);
        if (!count)
            return 0;
        const int n = count->bindText(1, productID) == SQLITE_OK && count->next() ? count->intValue(0) : 0;
        count->reset();
        return n;
    }

    // The insert, or the update whose last parameter is the product's id.
    bool writeRow(std::unique_ptr<Statement> &slot, const QString &sql, const QVariantMap &bookData, const QString &productID, bool insert)
    {
        Statement *statement = prepared(slot, sql, kOperation);
        if (!statement)
            return false;
        // The record's values, found in one pass over the record.
        const QVariant *found[kColumnCount + 1] = {};
        const RecordKeys &keys = recordKeys();
        for (auto it = bookData.cbegin(), end = bookData.cend(); it != end; ++it) {
            const int slotIndex = keys.slotOf(it.key());
            if (slotIndex >= 0)
                found[slotIndex] = &it.value();
        }
        static const QVariant missing;
        const auto value = [&](int slotIndex) -> const QVariant & { return found[slotIndex] ? *found[slotIndex] : missing; };
        constexpr int readingLevelKey = 5; // the ReadingLevel column, keyed "readingLevel"
        static_assert(std::string_view(kProductColumns[readingLevelKey].key) == "readingLevel");

        // The texts go into one buffer first: binding them without a copy
        // needs every one in place until the step.
        m_texts.clear();
        struct Bound
        {
            std::size_t at;
            std::size_t size;
            int number;
            bool isNumber;
        };
        Bound bound[kColumnCount + 1];
        int count = 0;
        const auto addText = [&](const QString &text) {
            const std::size_t at = m_texts.size();
            appendUtf8(m_texts, text);
            bound[count++] = {at, m_texts.size() - at, 0, false};
        };
        const auto addNumber = [&](int number) { bound[count++] = {0, 0, number, true}; };
        for (int c = 0; c < kColumnCount; ++c) {
            switch (insert ? kProductColumns[c].insert : kProductColumns[c].update) {
            case ValueForm::Unchanged:
                break;
            case ValueForm::Text:
                if (value(c).metaType().id() == QMetaType::QString) {
                    // The usual value: its text, read in place.
                    const std::size_t at = m_texts.size();
                    appendUtf8(m_texts, *static_cast<const QString *>(value(c).constData()));
                    bound[count++] = {at, m_texts.size() - at, 0, false};
                } else {
                    addText(TextForm::of(value(c)));
                }
                break;
            case ValueForm::NonEmpty:
                addText(TextForm::nonEmptyOrEmpty(value(c)));
                break;
            case ValueForm::InsertedType: {
                const QString type = TextForm::of(value(c));
                const bool external = type.compare(QLatin1String("EXT_RESOURCE"), Qt::CaseInsensitive) == 0
                                      || type.compare(QLatin1String("External Resources"), Qt::CaseInsensitive) == 0;
                addText(external ? QStringLiteral("External Resources") : type);
                break;
            }
            case ValueForm::ReadingLevel:
                addNumber(TextForm::readingLevelNumber(value(readingLevelKey)));
                break;
            case ValueForm::Order:
                addNumber(TextForm::productOrderNumber(value(kOrderKey)));
                break;
            case ValueForm::Now:
                addText(modifiedDate());
                break;
            }
        }
        if (!insert)
            addText(productID);

        bool ok = true;
        for (int i = 0; i < count && ok; ++i) {
            const int rc = bound[i].isNumber ? statement->bindInt(i + 1, bound[i].number)
                                             : statement->bindUtf8(i + 1, m_texts.data() + bound[i].at, int(bound[i].size));
            if (rc != SQLITE_OK) {
                logBindFailure(kOperation, i + 1, m_db.errorMessage(), rc);
                ok = false;
            }
        }
        if (ok && statement->step() != SQLITE_DONE) {
            logStepFailure(kOperation, m_db.errorMessage());
            ok = false;
        }
        statement->reset();
        return ok;
    }

    // The current time's text, formatted again only when the second changes.
    const QString &modifiedDate()
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        if (now != m_dateSecond || m_date.isNull()) {
            m_date = TextForm::modifiedDateAt(now);
            m_dateSecond = now;
        }
        return m_date;
    }

    void writeFilters(const QVariantMap &bookFiltersData, const QString &productID)
    {
        if (Statement *remove = prepared(m_deleteFilters, QStringLiteral("Delete from ProductFilters WHERE ProductId = ?"), kFilterOperation)) {
            const int rc = remove->bindText(1, productID);
            if (rc != SQLITE_OK)
                logBindFailure(kFilterOperation, 1, m_db.errorMessage(), rc);
            else if (remove->step() != SQLITE_DONE)
                logStepFailure(kFilterOperation, m_db.errorMessage());
            remove->reset();
        }
        if (bookFiltersData.isEmpty())
            return;

        if (!m_filterColumns) {
            m_ownColumns = m_db.columnNames(QStringLiteral("ProductFilters"));
            m_filterColumns = &m_ownColumns;
        }
        m_id.clear();
        appendUtf8(m_id, productID);
        for (auto it = bookFiltersData.cbegin(); it != bookFiltersData.cend(); ++it) {
            // A list of texts, the usual form, is read in place.
            const QStringList *strings = it.value().metaType().id() == QMetaType::QStringList
                                             ? static_cast<const QStringList *>(it.value().constData())
                                             : nullptr;
            const QVariantList values = strings ? QVariantList() : it.value().toList();
            const qsizetype count = strings ? strings->size() : values.size();
            if (count == 0)
                continue;
            const QString column = filterColumn(*m_filterColumns, it.key());
            if (column.isNull()) {
                // Filter names come from the server: only real columns are written.
                for (qsizetype i = 0; i < count; ++i)
                    logPrepareFailure(kFilterOperation, QStringLiteral("table ProductFilters has no column named %1").arg(it.key()), SQLITE_ERROR);
                continue;
            }
            std::unique_ptr<Statement> &slot = m_filterInserts[column];
            if (!slot || !slot->isPrepared())
                slot = std::make_unique<Statement>(m_db, QStringLiteral("INSERT INTO ProductFilters (ProductId, %1) VALUES (?,?)").arg(quotedIdentifier(column)));
            Statement &insert = *slot;
            if (!insert.isPrepared()) {
                for (qsizetype i = 0; i < count; ++i)
                    logPrepareFailure(kFilterOperation, m_db.errorMessage(), insert.prepareResult());
                continue;
            }
            for (qsizetype i = 0; i < count; ++i) {
                insert.reset();
                int rc = insert.bindUtf8(1, m_id.data(), int(m_id.size()));
                if (rc != SQLITE_OK) {
                    logBindFailure(kFilterOperation, 1, m_db.errorMessage(), rc);
                    continue;
                }
                m_filterValue.clear();
                appendUtf8(m_filterValue, strings ? strings->at(i) : TextForm::of(values.at(i)));
                rc = insert.bindUtf8(2, m_filterValue.data(), int(m_filterValue.size()));
                if (rc != SQLITE_OK) {
                    logBindFailure(kFilterOperation, 2, m_db.errorMessage(), rc);
                    continue;
                }
                if (insert.step() != SQLITE_DONE)
                    logStepFailure(kFilterOperation, m_db.errorMessage());
            }
            insert.reset();
        }
    }

    Database &m_db;
    const QStringList *m_filterColumns;
    QStringList m_ownColumns;
    std::string m_texts;
    std::string m_id;
    std::string m_filterValue;
    QString m_date;
    qint64 m_dateSecond = 0;
    std::unique_ptr<Statement> m_count;
    std::unique_ptr<Statement> m_insert;
    std::unique_ptr<Statement> m_update;
    std::unique_ptr<Statement> m_deleteFilters;
    std::map<QString, std::unique_ptr<Statement>> m_filterInserts;
};

} // namespace

bool DatabaseConnect::insertOrUpdateDataToProductTable(const QVariantMap &bookData, const QString &productID,
                                                       const QVariantMap &filterDict)
{
    Database db;
    if (!openKept(db))
        return false;
    QString error;
    if (!db.begin(&error)) {
        logCommit(false, error);
        return false;
    }
    ProductWriter writer(db, nullptr);
    if (!writer.write(bookData, productID, filterDict)) {
        db.rollback();
        return false;
    }
    const bool committed = db.commit(&error);
    logCommit(committed, error);
    return committed;
}

QList<bool> DatabaseConnect::insertOrUpdateDataToProductTableForProducts(const QList<ProductWrite> &writes, const QString &collectionName,
                                                                          const QVariantMap &collectionEntry)
{
    // The collection entry of the committed products, when one is asked for.
    const auto addToCollection = [&](const QList<bool> &written, Database *db) {
        if (collectionName.isNull())
            return;
        QStringList ids;
        for (qsizetype i = 0; i < writes.size(); ++i) {
            if (written.at(i))
                ids << writes.at(i).productID;
        }
        if (ids.isEmpty())
            return;
        QVariantMap entry = collectionEntry;
        entry.insert(QStringLiteral("productIds"), ids.join(u','));
        if (db)
            insertDataToProductCollection(entry, collectionName, *db);
        else
            insertDataToProductCollection(entry, collectionName);
    };

    // One transaction for many products saves a commit each; a savepoint
    // per product keeps each product's outcome its own, as if written alone.
    QList<bool> written(writes.size(), false);
    qsizetype tried = 0;
    {
        Database db;
        QString error;
        if (!writes.isEmpty() && openKept(db) && db.begin(&error)) {
            // The filter columns do not change inside the transaction.
            const QStringList filterColumns = db.columnNames(QStringLiteral("ProductFilters"));
            ProductWriter writer(db, &filterColumns);
            bool batched = true;
            for (; tried < writes.size() && batched; ++tried) {
                const ProductWrite &write = writes.at(tried);
                batched = sqlite::execute(db, QStringLiteral("SAVEPOINT product_write"));
                if (!batched)
                    break;
                written[tried] = writer.write(write.bookData, write.productID, write.filterDict);
                if (!written[tried])
                    batched = sqlite::execute(db, QStringLiteral("ROLLBACK TO product_write"));
                batched = sqlite::execute(db, QStringLiteral("RELEASE product_write")) && batched;
            }
            // The collection changes with the rows: a crash keeps both or neither.
            if (batched)
                addToCollection(written, &db);
            if (batched && db.commit(&error)) {
                for (const bool committed : std::as_const(written)) {
                    if (committed)
                        logCommit(true, QString());
                }
                return written;
            }
            db.rollback();
        }
    }
    // Nothing of the batch was kept: every product it wrote, and every one
    // it did not reach, is written on its own. Those that failed inside it
    // failed as they would alone, and their failure is logged already.
    for (qsizetype i = 0; i < writes.size(); ++i) {
        if (i >= tried || written.at(i))
            written[i] = insertOrUpdateDataToProductTable(writes.at(i).bookData, writes.at(i).productID, writes.at(i).filterDict);
    }
    addToCollection(written, nullptr);
    return written;
}

void DatabaseConnect::insertorUpdateDataToProductFiltersTable(const QVariantMap &bookFiltersData,
                                                              const QString &strProductID, Database &database)
{
    writeFilterRows(bookFiltersData, strProductID, database, nullptr);
}

namespace {

void writeFilterRows(const QVariantMap &bookFiltersData, const QString &strProductID, Database &database, const QStringList *knownColumns)
{
    static const char *const kOperation = "+[DatabaseConnect insertorUpdateDataToProductFiltersTable:productID:database:]";
    {
        LoggedStatement remove(database, kOperation, QStringLiteral("Delete from ProductFilters WHERE ProductId = ?"));
        remove.text(strProductID).run();
    }
    if (bookFiltersData.isEmpty())
        return;

    const QStringList columns = knownColumns ? *knownColumns : database.columnNames(QStringLiteral("ProductFilters"));
    for (auto it = bookFiltersData.cbegin(); it != bookFiltersData.cend(); ++it) {
        const QVariantList values = it.value().toList();
        if (values.isEmpty())
            continue;
        const QString column = filterColumn(columns, it.key());
        if (column.isNull()) {
            // Filter names come from the server: only real columns are written.
            for (qsizetype i = 0; i < values.size(); ++i)
                logPrepareFailure(kOperation, QStringLiteral("table ProductFilters has no column named %1").arg(it.key()), SQLITE_ERROR);
            continue;
        }
        Statement insert(database, QStringLiteral("INSERT INTO ProductFilters (ProductId, %1) VALUES (?,?)").arg(quotedIdentifier(column)));
        if (!insert.isPrepared()) {
            for (qsizetype i = 0; i < values.size(); ++i)
                logPrepareFailure(kOperation, database.errorMessage(), insert.prepareResult());
            continue;
        }
        for (const QVariant &value : values) {
            insert.reset();
            int rc = insert.bindText(1, strProductID);
            if (rc != SQLITE_OK) {
                logBindFailure(kOperation, 1, database.errorMessage(), rc);
                continue;
            }
            rc = insert.bindText(2, TextForm::of(value));
            if (rc != SQLITE_OK) {
                logBindFailure(kOperation, 2, database.errorMessage(), rc);
                continue;
            }
            if (insert.step() != SQLITE_DONE)
                logStepFailure(kOperation, database.errorMessage());
        }
    }
}

} // namespace

namespace {

// The columns a refresh rewrites, in the order of refreshValues().
constexpr const char *kRefreshColumns[] = {
    "ProductType", "Title", "ISBN13", "RenderMetaData", "ReadingLevel", "ProductServerPath", "Author", "ReadingLevelAsDigit",
    "ProductOrder", "ContentVersion", "ForceUpdate", "description", "keywords", "ReaderThemeId", "ReaderThemeVersion",
    "isProductDownloaded", "isArchived", "isProductExtracted", "isAvlToTeachers", "thumbnailVersion", "launchToolId",
    "launchToolType", "folder", "parent"};

// What a refresh writes into a row whose type and flags are `stored`: a
// text, a number, or (invalid) NULL.
QVariantList refreshValues(const QVariantMap &bookData, const QVariantMap &stored)
{
    QString downloaded = stored.value(QStringLiteral("isProductDownloaded")).toString();
    QString archived = stored.value(QStringLiteral("isArchived")).toString();
    QString extracted = stored.value(QStringLiteral("isProductExtracted")).toString();
    if (isLinkLikeType(stored.value(QStringLiteral("ProductType")).toString())) {
        downloaded = QStringLiteral("true");
        archived = QStringLiteral("false");
        extracted = QStringLiteral("true");
    }
    QString type = text(bookData, "productType");
    if (type == QLatin1String("EXT_RESOURCE"))
        type = QStringLiteral("External Resources");
    const auto orNull = [](const QString &value) { return value.isNull() ? QVariant() : QVariant(value); };
    return {type,
            text(bookData, "title"),
            text(bookData, "isbn13"),
            text(bookData, "renderMetadata"),
            text(bookData, "readingLevel"),
            text(bookData, "downloadPath"),
            text(bookData, "author"),
            readingLevel(bookData),
            productOrder(bookData),
            text(bookData, "ContentVersion"),
            text(bookData, "ForceUpdate"),
            text(bookData, "description"),
            text(bookData, "keywords"),
            nonEmpty(bookData, "readerThemeId"),
            text(bookData, "readerThemeVersion"),
            orNull(downloaded),
            orNull(archived),
            orNull(extracted),
            text(bookData, "isAvlToTeachers"),
            text(bookData, "thumbnailVersion"),
            text(bookData, "launchToolId"),
            text(bookData, "launchToolType"),
            text(bookData, "folder"),
            text(bookData, "parent")};
}

// Whether a column holds what binding `value` would store.
bool holds(const Statement &row, int column, const QVariant &value)
{
    if (!value.isValid())
        return row.isNull(column);
    if (row.isNull(column))
        return false;
    if (value.typeId() == QMetaType::Int)
        return row.intValue(column) == value.toInt();
    return row.text(column) == value.toString();
}

// The default of a column as pragma_table_info gives it: a null QString
// for NULL, the text of a quoted literal, or the literal itself.
QString columnDefault(const Statement &info, int column)
{
    if (info.isNull(column))
        return QString();
    const QString literal = info.text(column);
    if (literal.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0)
        return QString();
    if (literal.size() >= 2 && literal.startsWith(u'\'') && literal.endsWith(u'\''))
        return literal.mid(1, literal.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"));
    return literal;
}

// The filter table's columns and their defaults, as of one content version
// of the file.
struct FilterColumns
{
    std::optional<unsigned> dataVersion;
    QStringList columns;
    QStringList defaults;
};

// The filter table's columns: read again on a kept connection only after a
// commit to the file (a new column is one), since reading the table's
// description prepares a statement of its own each time; a connection of
// its own reads them into `own`. Called after a read of the same check, so
// the version is the file's current one.
const FilterColumns &filterColumnsOf(Database &db, FilterColumns &own)
{
    FilterColumns *kept = db.keptState<FilterColumns>();
    FilterColumns &columns = kept ? *kept : own;
    const std::optional<unsigned> version = db.dataVersion();
    if (kept && version && columns.dataVersion == version)
        return columns;
    columns = FilterColumns();
    Statement info(db, QStringLiteral("SELECT name, dflt_value FROM pragma_table_info('ProductFilters')"));
    while (info.next()) {
        columns.columns << info.text(0);
        columns.defaults << columnDefault(info, 1);
    }
    columns.dataVersion = version;
    return columns;
}

// Whether the product's filter rows are exactly those that writing
// `filterDict` would leave: one row per value, in order, with the value in
// its column and every other column at its default. False as well when a
// filter name is not a column, so the write logs it.
bool filterRowsHold(Database &db, const QString &productID, const QVariantMap &filterDict)
{
    FilterColumns own;
    const FilterColumns &filterColumns = filterColumnsOf(db, own);
    const QStringList &columns = filterColumns.columns;
    const QStringList &defaults = filterColumns.defaults;
    QList<QPair<qsizetype, QString>> expected;
    for (auto it = filterDict.cbegin(); it != filterDict.cend(); ++it) {
        const QVariantList values = it.value().toList();
        if (values.isEmpty())
            continue;
        const QString column = filterColumn(columns, it.key());
        if (column.isNull())
            return false;
        for (const QVariant &value : values)
            expected.append({columns.indexOf(column), TextForm::of(value)});
    }
    Statement stored(db, QStringLiteral("SELECT * FROM ProductFilters WHERE ProductId = ? ORDER BY rowid"));
    if (stored.bindText(1, productID) != SQLITE_OK)
        return false;
    qsizetype row = 0;
    for (; stored.next(); ++row) {
        // Counted once a row came: a kept statement takes a changed schema
        // only when it runs.
        if (row >= expected.size() || stored.columnCount() != columns.size())
            return false;
        for (int c = 0; c < columns.size(); ++c) {
            const bool productColumn = columns.at(c).compare(QLatin1String("ProductId"), Qt::CaseInsensitive) == 0;
            const QString want = productColumn ? productID : c == expected.at(row).first ? expected.at(row).second : defaults.at(c);
            if (stored.isNull(c) != want.isNull() || (!want.isNull() && stored.text(c) != want))
                return false;
        }
    }
    return row == expected.size();
}

// Whether the product has one row, and it and its filter rows already hold
// everything the refresh would write. Then `record`, when given, gets the
// row as a shelf record.
bool refreshChangesNothing(Database &db, const QVariantMap &bookData, const QString &productID, const QVariantMap &filterDict,
                           QVariantMap *record)
{
    constexpr int kStateColumns = 4;
    constexpr int kRecordColumn = kStateColumns + int(std::size(kRefreshColumns));
    static const QString select = [] {
        QStringList columns{QStringLiteral("ProductType"), QStringLiteral("isProductDownloaded"), QStringLiteral("isArchived"),
                            QStringLiteral("isProductExtracted")};
        for (const char *column : kRefreshColumns)
            columns << QLatin1String(column);
        // The whole row follows, so an unchanged product's record needs no
        // second read.
        columns << productColumnList();
        return QStringLiteral("SELECT %1 FROM Products WHERE ProductId = ?").arg(columns.join(QStringLiteral(", ")));
    }();
    QVariantMap stored;
    {
        Statement row(db, select);
        if (row.bindText(1, productID) != SQLITE_OK || !row.next())
            return false;
        QVariantMap state;
        static const char *const kStateKeys[] = {"ProductType", "isProductDownloaded", "isArchived", "isProductExtracted"};
        for (int i = 0; i < kStateColumns; ++i) {
            if (!row.isNull(i))
                state.insert(QLatin1String(kStateKeys[i]), row.text(i));
        }
        const QVariantList values = refreshValues(bookData, state);
        for (int i = 0; i < values.size(); ++i) {
            if (!holds(row, kStateColumns + i, values.at(i)))
                return false;
        }
        if (record)
            stored = productRecord(row, kRecordColumn);
        if (row.next()) // two rows of one id: the write decides
            return false;
    }
    if (!filterRowsHold(db, productID, filterDict))
        return false;
    if (record)
        *record = std::move(stored);
    return true;
}

} // namespace

bool DatabaseConnect::updateDataToProductTable(const QVariantMap &bookData, const QString &productID,
                                               const QVariantMap &filterDict, QVariantMap *unchangedRecord)
{
    static const char *const kOperation = "+[DatabaseConnect updateDataToProductTable:productID:FilterDict:]";
    Database db;
    if (!openKept(db))
        return false;
    // A refresh that changes nothing takes no write lock and writes nothing.
    if (refreshChangesNothing(db, bookData, productID, filterDict, unchangedRecord)) {
        logCommit(true, QString());
        return true;
    }
    QString error;
    if (!db.begin(&error)) {
        logCommit(false, error);
        return false;
    }

    if (countProducts(db, productID) > 0) {
        static const QString sql = [] {
            QStringList assignments;
            for (const char *column : kRefreshColumns)
                assignments << QLatin1String(column) + QStringLiteral(" = ?");
            return QStringLiteral("UPDATE Products SET %1 WHERE ProductId = ?").arg(assignments.join(QStringLiteral(", ")));
        }();
        LoggedStatement update(db, kOperation, sql);
        for (const QVariant &value : refreshValues(bookData, getProductsDataFromProductsTable(productID, db)))
            update.value(value);
        if (!update.text(productID).run()) {
            db.rollback();
            return false;
        }
    }

    insertorUpdateDataToProductFiltersTable(filterDict, productID, db);
    const bool committed = db.commit(&error);
    logCommit(committed, error);
    return false;
}

QVariantMap DatabaseConnect::getProductsDataFromProductsTable(const QString &productID, Database &database)
{
    QVariantMap state;
    Statement select(database, QStringLiteral("SELECT ProductType,isProductDownloaded,isArchived,isProductExtracted "
                                              "FROM Products WHERE ProductId = ?"));
    if (select.bindText(1, productID) != SQLITE_OK)
        return state;
    static const char *const kKeys[] = {"ProductType", "isProductDownloaded", "isArchived", "isProductExtracted"};
    while (select.next()) {
        for (int i = 0; i < 4; ++i) {
            if (!select.isNull(i))
                state.insert(QLatin1String(kKeys[i]), select.text(i));
        }
    }
    return state;
}

void DatabaseConnect::updateDataToProductTable(const QVariantMap &bookData)
{
    static const char *const kOperation = "+[DatabaseConnect updateDataToProductTable:]";
    Database db;
    if (!openKept(db))
        return;
    // The unpacked content version is kept only while the product is unpacked.
    const QString newContentVersion = TextForm::readsAsTrue(text(bookData, "isProductExtracted"))
                                          ? text(bookData, "NewContentVersion")
                                          : QStringLiteral("");
    LoggedStatement update(db, kOperation,
                           QStringLiteral("UPDATE Products SET isThumbnailDownloaded = ?, isProductDownloaded = ?, ProductServerPath = ?, "
                                          "Downloaded = ?, TotalSize = ?,  isArchived = ?, TotalContent = ?, isProductExtracted = ?, "
                                          "ContentVersion = ?, NewContentVersion = ?, ForceUpdate = ?, description= ?, keywords = ?, "
                                          "ReaderThemeId = ?, ReaderThemeVersion = ?, thumbnailVersion = ?, launchToolId = ?, "
                                          "launchToolType = ?, folder = ?, parent = ? WHERE ProductId = ?"));
    update.text(text(bookData, "isThumbnailDownloaded"))
        .text(text(bookData, "isProductDownloaded"))
        .text(text(bookData, "downloadPath"))
        .text(text(bookData, "productProgess"))
        .text(text(bookData, "totalSize"))
        .text(text(bookData, "isArchived"))
        .text(text(bookData, "totalContent"))
        .text(text(bookData, "isProductExtracted"))
        .text(text(bookData, "ContentVersion"))
        .text(newContentVersion)
        .text(text(bookData, "ForceUpdate"))
        .text(nonEmpty(bookData, "description"))
        .text(nonEmpty(bookData, "keywords"))
        .text(nonEmpty(bookData, "readerThemeId"))
        .text(text(bookData, "readerThemeVersion"))
        .text(text(bookData, "thumbnailVersion"))
        .text(text(bookData, "launchToolId"))
        .text(text(bookData, "launchToolType"))
        .text(text(bookData, "folder"))
        .text(text(bookData, "parent"))
        .text(text(bookData, "productId"));
    update.run();
}

bool DatabaseConnect::updateModifiedDateForProduct(const QString &productID)
{
    static const char *const kOperation = "+[DatabaseConnect updateModifiedDateForProduct:]";
    Database db;
    if (!openKept(db))
        return true;
    LoggedStatement update(db, kOperation, QStringLiteral("UPDATE Products SET ModifiedDate = ? WHERE ProductId = ?"));
    update.text(TextForm::currentModifiedDate()).text(productID).run();
    return true;
}

void DatabaseConnect::updateDataToProductTableForProducts(const QVariantList &bookDataArr)
{
    static const char *const kOperation = "+[DatabaseConnect updateDataToProductTableForProducts:]";
    Database db;
    if (!openKept(db))
        return;
    QString error;
    if (!db.begin(&error)) {
        logCommit(false, error);
        return;
    }
    for (const QVariant &item : bookDataArr) {
        const QVariantMap record = item.toMap();
        LoggedStatement update(db, kOperation,
                               QStringLiteral("UPDATE Products SET ProductType = ?, Title = ?, ISBN13 = ?, RenderMetaData = ?, "
                                              "ReadingLevel = ?, GridThumbnailPath = ?, ListThumbnailPath = ?, isThumbnailDownloaded = ?, "
                                              "isProductDownloaded = ?, ProductServerPath = ?, Downloaded = ?, TotalSize = ?, Author = ?,  "
                                              "isArchived = ?, TotalContent = ?, ReadingLevelAsDigit = ?, ProductOrder = ?, "
                                              "ContentVersion = ?, ForceUpdate = ?, description = ?, keywords = ?, ReaderThemeId = ?, "
                                              "ReaderThemeVersion = ?, isAvlToTeachers = ?, thumbnailVersion = ?, launchToolId = ?, "
                                              "launchToolType = ?, folder = ?, parent = ? WHERE ProductId = ?"));
        update.text(text(record, "productType"))
            .text(text(record, "title"))
            .text(text(record, "isbn13"))
            .text(text(record, "renderMetadata"))
            .text(text(record, "readingLevel"))
            .text(text(record, "gridThumbnailPath"))
            .text(text(record, "listThumbnailPath"))
            .text(text(record, "isThumbnailDownloaded"))
            .text(text(record, "isProductDownloaded"))
            .text(text(record, "downloadPath"))
            .text(text(record, "productProgess"))
            .text(text(record, "totalSize"))
            .text(text(record, "author"))
            .text(text(record, "isArchived"))
            .text(text(record, "totalContent"))
            .integer(readingLevel(record))
            .integer(productOrder(record))
            .text(text(record, "ContentVersion"))
            .text(text(record, "ForceUpdate"))
            .text(nonEmpty(record, "description"))
            .text(nonEmpty(record, "keywords"))
            .text(nonEmpty(record, "readerThemeId"))
            .text(text(record, "readerThemeVersion"))
            .text(text(record, "isAvlToTeachers"))
            .text(text(record, "thumbnailVersion"))
            .text(text(record, "launchToolId"))
            .text(text(record, "launchToolType"))
            .text(text(record, "folder"))
            .text(text(record, "parent"))
            .text(text(record, "productId"));
        update.run();
    }
    const bool committed = db.commit(&error);
    logCommit(committed, error);
}

// ============================================================ product reads

QVariantList DatabaseConnect::getProductsDataFromProductTable()
{
    QVariantList rows;
    Database db;
    if (!openKept(db))
        return rows;
    Statement select(db, productSelect() + QStringLiteral(" ORDER BY rowid"));
    while (select.next())
        rows << productRecord(select);
    return rows;
}

QVariantList DatabaseConnect::getProductsDataFromProductTableForProductIDs(const QStringList &productIDList)
{
    QVariantList rows;
    Database db;
    if (!openKept(db))
        return rows;
    // Stored order, whatever the order of the list.
    Statement select(db, productSelect() + QStringLiteral(" WHERE ProductId IN ") + kBoundList + QStringLiteral(" ORDER BY rowid"));
    if (select.bindText(1, sqlite::jsonTextArray(productIDList)) != SQLITE_OK)
        return rows;
    while (select.next())
        rows << productRecord(select);
    return rows;
}

QVariantMap DatabaseConnect::getProductsDataFromProductTableForProduct(const QString &strProductID)
{
    Database db;
    if (!openKept(db))
        return {};
    Statement select(db, productSelect() + QStringLiteral(" WHERE ProductId = ?"));
    if (select.bindText(1, strProductID) != SQLITE_OK || !select.next())
        return {};
    return productRecord(select);
}

QHash<QString, QString> DatabaseConnect::getThumbnailVersionsOfProducts()
{
    QHash<QString, QString> versions;
    Database db;
    if (!openKept(db))
        return versions;
    // The first row of an id counts, as in the single read.
    Statement select(db, QStringLiteral("SELECT ProductId, thumbnailVersion FROM Products ORDER BY rowid"));
    while (select.next()) {
        const QString id = select.text(0);
        if (!versions.contains(id))
            versions.insert(id, select.isNull(1) ? QStringLiteral("") : select.text(1));
    }
    return versions;
}

QString DatabaseConnect::getthubmailVersionForProductWithId(const QVariant &productID)
{
    QString version = QStringLiteral("");
    Database db;
    if (!openKept(db))
        return version;
    Statement select(db, QStringLiteral("SELECT thumbnailVersion FROM Products WHERE ProductId = ?"));
    if (select.bindText(1, TextForm::of(productID)) == SQLITE_OK && select.next() && !select.isNull(0))
        version = select.text(0);
    return version;
}
