#include "productdb/ProductWriter.h"

#include "productdb/DatabaseConnectSupport.h"
#include "productdb/TextForm.h"

#include <QDateTime>

#include <iterator>
#include <string_view>
#include <vector>

#include <sqlite3.h>

using sqlite::Database;
using sqlite::Statement;

namespace dbconnect {

namespace {

constexpr const char *kOperation = "+[DatabaseConnect insertOrUpdateDataToProductTable:productID:FilterDict:]";
constexpr const char *kFilterOperation = "+[DatabaseConnect insertorUpdateDataToProductFiltersTable:productID:database:]";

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

struct WriteColumn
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
constexpr WriteColumn kWriteColumns[] = {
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
    for (const WriteColumn &c : kWriteColumns) {
        if ((insert ? c.insert : c.update) != ValueForm::Unchanged)
            columns << QLatin1String(c.column);
    }
    if (insert) {
        const QStringList marks(columns.size(), QStringLiteral("?"));
        return QStringLiteral("INSERT INTO Products (%1) VALUES (%2)").arg(columns.join(u','), marks.join(u','));
    }
    return QStringLiteral("UPDATE Products SET %1 = ? WHERE ProductId = ?").arg(columns.join(QStringLiteral(" = ?, ")));
}

// The record keys that product writes read, each with the WriteColumn
// whose key it is (kOrderKey for productOrder, read only for its number).
struct RecordKey
{
    QString key;
    int column;
};
constexpr int kColumnCount = int(std::size(kWriteColumns));
constexpr int kOrderKey = kColumnCount; // slot of "productOrder"

// The keys by length and first letter: a record's key is then found with
// one or two equality tests rather than a search of the record's map.
class RecordKeys
{
public:
    RecordKeys()
    {
        for (int c = 0; c < kColumnCount; ++c) {
            if (kWriteColumns[c].key)
                add(QString::fromLatin1(kWriteColumns[c].key), c);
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

} // namespace

ProductWriter::ProductWriter(Database &db, const QStringList *filterColumns)
    : m_db(db)
    , m_filterColumns(filterColumns)
{
}

bool ProductWriter::write(const QVariantMap &bookData, const QString &productID, const QVariantMap &filterDict)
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

Statement *ProductWriter::prepared(std::unique_ptr<Statement> &slot, const QString &sql, const char *operation)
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

int ProductWriter::countProducts(const QString &productID)
{
    Statement *count = prepared(m_count, QStringLiteral("Select count(ProductId) from Products where ProductId = ?"), nullptr);
    if (!count)
        return 0;
    const int n = count->bindText(1, productID) == SQLITE_OK && count->next() ? count->intValue(0) : 0;
    count->reset();
    return n;
}

bool ProductWriter::writeRow(std::unique_ptr<Statement> &slot, const QString &sql, const QVariantMap &bookData, const QString &productID, bool insert)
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
    static_assert(std::string_view(kWriteColumns[readingLevelKey].key) == "readingLevel");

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
        switch (insert ? kWriteColumns[c].insert : kWriteColumns[c].update) {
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

const QString &ProductWriter::modifiedDate()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != m_dateSecond || m_date.isNull()) {
        m_date = TextForm::modifiedDateAt(now);
        m_dateSecond = now;
    }
    return m_date;
}

void ProductWriter::writeFilters(const QVariantMap &bookFiltersData, const QString &productID)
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

} // namespace dbconnect
