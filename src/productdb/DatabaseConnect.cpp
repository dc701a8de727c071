#include "productdb/DatabaseConnect.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseFiles.h"
#include "productdb/KeptConnections.h"
#include "productdb/Sqlite.h"
#include "productdb/TextForm.h"
#include "util/RecordHelpers.h"
#include "util/Utility.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSet>

#include <sqlite3.h>

#include <any>
#include <charconv>
#include <cmath>
#include <string>

using sqlite::Database;
using sqlite::Statement;

namespace {

// ---- logging, by the statement conventions ----

void logPrepareFailure(const char *operation, const QString &message, int code)
{
    qWarning().noquote() << QStringLiteral("%1: prepare failure '%2' (%3)")
                                .arg(QLatin1String(operation), message, QString::number(code));
}

void logBindFailure(const char *operation, int index, const QString &message, int code)
{
    qWarning().noquote() << QStringLiteral("%1: bind #%2 failure '%3' (%4)")
                                .arg(QLatin1String(operation), QString::number(index), message, QString::number(code));
}

void logStepFailure(const char *operation, const QString &message)
{
    qWarning().noquote() << QStringLiteral("%1: step failure: '%2'").arg(QLatin1String(operation), message);
}

void logCommit(bool committed, const QString &error)
{
    if (committed)
        qInfo().noquote() << "data updateSQL to DB : Products Table";
    else
        qWarning().noquote() << QStringLiteral("Failed to update data to DB : Products Table : ERROR %1").arg(error);
}

// A writing statement that logs its failures: a failed prepare or bind
// leaves it unstepped, and run() reports whether it ran to completion.
class LoggedStatement
{
public:
    LoggedStatement(Database &db, const char *operation, const QString &sql)
        : m_db(db)
        , m_operation(operation)
        , m_statement(db, sql)
    {
        if (!m_statement.isPrepared()) {
            logPrepareFailure(m_operation, m_db.errorMessage(), m_statement.prepareResult());
            m_failed = true;
        }
    }

    LoggedStatement &text(const QString &value)
    {
        return bound(m_failed ? SQLITE_OK : m_statement.bindText(m_index + 1, value));
    }
    // A null QString binds NULL.
    LoggedStatement &textOrNull(const QString &value)
    {
        if (!value.isNull())
            return text(value);
        return bound(m_failed ? SQLITE_OK : m_statement.bindNull(m_index + 1));
    }
    LoggedStatement &integer(int value)
    {
        return bound(m_failed ? SQLITE_OK : m_statement.bindInt(m_index + 1, value));
    }
    // A number, a text, or (invalid) NULL.
    LoggedStatement &value(const QVariant &value)
    {
        if (!value.isValid())
            return textOrNull(QString());
        if (value.typeId() == QMetaType::Int)
            return integer(value.toInt());
        return text(value.toString());
    }

    bool run()
    {
        if (m_failed)
            return false;
        const int rc = m_statement.step();
        if (rc != SQLITE_DONE) {
            logStepFailure(m_operation, m_db.errorMessage());
            m_statement.finalize();
            return false;
        }
        m_statement.finalize();
        return true;
    }

private:
    LoggedStatement &bound(int rc)
    {
        if (m_failed)
            return *this;
        ++m_index;
        if (rc != SQLITE_OK) {
            logBindFailure(m_operation, m_index, m_db.errorMessage(), rc);
            m_statement.finalize();
            m_failed = true;
        }
        return *this;
    }

    Database &m_db;
    const char *m_operation;
    Statement m_statement;
    int m_index = 0;
    bool m_failed = false;
};

// ---- connections ----

// Kept connections to the product database: each is opened once, with the
// pragmas below, and keeps its prepared statements between operations.
// Never destroyed: queued work may still use the database while the
// program exits (the write-ahead log a connection leaves is folded in at
// the next start, see AppUpgrade).
sqlite::KeptConnections &keptConnections()
{
    static auto *kept = new sqlite::KeptConnections([](Database &db) {
        // With write-ahead logging readers never block a writer, and a
        // commit need not wait for the disk; the database stays consistent
        // after a crash. The mode is kept in the file; switching fails
        // while another connection reads in the old mode, and is tried
        // again at the next operation.
        db.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        // The bookshelf query's id table stays in memory.
        db.exec(QStringLiteral("PRAGMA temp_store=MEMORY"));
        return db.enableWriteAheadLog();
    });
    return *kept;
}

// Reads and writes borrow the same kept connections.
bool openKept(Database &db)
{
    const QString path = DatabaseConnect::connectToDatabase();
    return !path.isNull() && keptConnections().lend(db, path);
}

// ---- record values ----

QString text(const QVariantMap &record, const char *key)
{
    return TextForm::of(record.value(QLatin1String(key)));
}

QString nonEmpty(const QVariantMap &record, const char *key)
{
    return TextForm::nonEmptyOrEmpty(record.value(QLatin1String(key)));
}

int readingLevel(const QVariantMap &record)
{
    return TextForm::readingLevelNumber(record.value(QStringLiteral("readingLevel")));
}

int productOrder(const QVariantMap &record)
{
    return TextForm::productOrderNumber(record.value(QStringLiteral("productOrder")));
}

bool isLinkLikeType(const QString &type)
{
    for (const char *linkType : {"EXT_RESOURCE", "External Resources", "link", "LTI_TOOL"}) {
        if (type.compare(QLatin1String(linkType), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// ---- Products rows ----

// Table order of Products and the record key of each column.
struct ProductColumn
{
    const char *column;
    const char *key;
};
constexpr ProductColumn kProductColumns[] = {
    {"ProductId", "productId"},
    {"ProductType", "productType"},
    {"RenderMetaData", "renderMetadata"},
    {"Title", "title"},
    {"ISBN13", "ISBN13"},
    {"ReadingLevel", "readingLevel"},
    {"GridThumbnailPath", "gridThumbnailPath"},
    {"ListThumbnailPath", "listThumbnailPath"},
    {"isThumbnailDownloaded", "isBookThumbnailDownload"},
    {"isProductDownloaded", "isProductDownloaded"},
    {"ProductServerPath", "downloadPath"},
    {"Downloaded", "productProgess"},
    {"TotalSize", "totalSize"},
    {"Author", "author"},
    {"isArchived", "isArchived"},
    {"TotalContent", "totalContent"},
    {"ModifiedDate", "ModifiedDate"},
    {"ReadingLevelAsDigit", "ReadingLevelAsDigit"},
    {"isProductExtracted", "isProductExtracted"},
    {"ProductOrder", "productOrder"},
    {"ContentVersion", "ContentVersion"},
    {"NewContentVersion", "NewContentVersion"},
    {"ForceUpdate", "ForceUpdate"},
    {"description", "description"},
    {"keywords", "keywords"},
    {"ReaderThemeId", "readerThemeId"},
    {"ReaderThemeVersion", "readerThemeVersion"},
    {"isAvlToTeachers", "isAvlToTeachers"},
    {"thumbnailVersion", "thumbnailVersion"},
    {"launchToolId", "launchToolId"},
    {"launchToolType", "launchToolType"},
    {"folder", "folder"},
    {"parent", "parent"},
};
constexpr int kReadingLevelAsDigitColumn = 17;

// The columns are named rather than taken with "*", so a table whose
// columns were added in another order still reads right.
const QString &productSelect()
{
    static const QString select = [] {
        QStringList columns;
        for (const ProductColumn &c : kProductColumns)
            columns << QLatin1String(c.column);
        return QStringLiteral("SELECT %1 FROM Products").arg(columns.join(QStringLiteral(", ")));
    }();
    return select;
}

// The record keys, made once: every shelf record shares them.
const QList<QString> &productKeys()
{
    static const QList<QString> keys = [] {
        QList<QString> made;
        for (const ProductColumn &c : kProductColumns)
            made << QString::fromLatin1(c.key);
        return made;
    }();
    return keys;
}

// Flags and progress repeat in every record: these values are handed out as
// static texts, so thousands of records hold no copy of them.
QString sharedValue(QString text)
{
    static const QString common[] = {QStringLiteral("true"), QStringLiteral("false"), QStringLiteral("0"), QStringLiteral("1"),
                                     QStringLiteral("-1"),   QStringLiteral(""),      QStringLiteral("ebook"), QStringLiteral("ePub")};
    if (text.size() <= 5) {
        for (const QString &value : common) {
            if (value == text)
                return value;
        }
    }
    return text;
}

QVariantMap productRecord(const Statement &row)
{
    const QList<QString> &keys = productKeys();
    QVariantMap record;
    for (int i = 0; i < int(std::size(kProductColumns)); ++i) {
        if (i == kReadingLevelAsDigitColumn)
            record.insert(keys.at(i), QString::number(row.intValue(i)));
        else if (!row.isNull(i))
            record.insert(keys.at(i), sharedValue(row.text(i)));
    }
    return record;
}

// A list of values (ids, filter options) is bound as one JSON array parameter.
const QString kBoundList = QStringLiteral("(SELECT value FROM json_each(?))");

int countRows(Database &db, const QString &sql, const QString &id)
{
    Statement count(db, sql);
    if (count.bindText(1, id) != SQLITE_OK || !count.next())
        return 0;
    return count.intValue(0);
}

int countProducts(Database &db, const QString &productID)
{
    return countRows(db, QStringLiteral("Select count(ProductId) from Products where ProductId = ?"), productID);
}

// ---- sort orders ----

enum class SortKind { None, Recent, Title, Lexile, Theme };

SortKind sortKindOf(const QString &sortType)
{
    if (sortType == CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_RECENT")))
        return SortKind::Recent;
    if (sortType == CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_TITLE")))
        return SortKind::Title;
    if (sortType == QLatin1String("Lexile Level"))
        return SortKind::Lexile;
    if (sortType == CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_THEME")))
        return SortKind::Theme;
    return SortKind::None;
}

// Orders of the id lists, without the title tie-break of the bookshelf.
QString idListOrder(SortKind kind)
{
    switch (kind) {
    case SortKind::Recent:
        return QStringLiteral(" ORDER BY ModifiedDate DESC");
    case SortKind::Title:
        return QStringLiteral(" ORDER BY lower(Title) ASC");
    case SortKind::Lexile:
        return QStringLiteral(" ORDER BY ReadingLevelAsDigit ASC");
    case SortKind::Theme:
        return QStringLiteral(" ORDER BY ProductOrder ASC");
    case SortKind::None:
        break;
    }
    return QString();
}

QStringList readIds(Statement &statement)
{
    QStringList ids;
    while (statement.next()) {
        if (!statement.isNull(0))
            ids << statement.text(0);
    }
    return ids;
}

QString likePattern(const QString &searchText)
{
    return u'%' + sqlite::escapeLike(searchText) + u'%';
}

// A filter option value as the filter panel stores it: a text literal in
// single quotes. The quotes go; the value is bound.
QString unquotedFilterValue(const QString &value)
{
    if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\''))
        return value.mid(1, value.size() - 2);
    return value;
}

QStringList filterValues(const QVariant &values)
{
    QStringList out;
    for (const QVariant &value : values.toList())
        out << unquotedFilterValue(TextForm::of(value));
    return out;
}

// The declared column that `name` names (any letter case), or a null QString.
QString declaredColumn(const QStringList &columns, const QString &name)
{
    for (const QString &column : columns) {
        if (column.compare(name, Qt::CaseInsensitive) == 0)
            return column;
    }
    return QString();
}

// The filter column of ProductFilters that a filter name names.
QString filterColumn(const QStringList &columns, const QString &name)
{
    const QString column = declaredColumn(columns, name);
    return column.compare(QLatin1String("ProductId"), Qt::CaseInsensitive) == 0 ? QString() : column;
}

QString quotedIdentifier(const QString &name)
{
    return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// The caller's ids of the bookshelf query, in a temporary table of the
// connection. A kept connection keeps the table and what it holds, so the
// table is rewritten only where the list changed since the last query on
// that connection (a search or a sort reuses it as it is).
struct BookshelfIds
{
    QStringList ids; // what the table holds
    QSet<QString> set;
};

bool stepAll(Database &db, const QString &sql, const QString &value = QString())
{
    Statement statement(db, sql);
    if (!value.isNull() && statement.bindText(1, value) != SQLITE_OK)
        return false;
    return statement.isPrepared() && statement.step() == SQLITE_DONE;
}

bool loadBookshelfIds(Database &db, const QStringList &ids)
{
    std::any *kept = db.keptState();
    BookshelfIds *table = kept ? std::any_cast<BookshelfIds>(kept) : nullptr;
    if (table && table->ids == ids) {
        table->ids = ids; // shares the caller's list: the next look is quicker
        return true;
    }
    BookshelfIds held;
    if (table) {
        held = std::move(*table);
    } else if (!stepAll(db, QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS BookshelfIds (ProductId TEXT PRIMARY KEY) WITHOUT ROWID"))
               || !stepAll(db, QStringLiteral("DELETE FROM temp.BookshelfIds"))) {
        return false;
    }
    // Unknown until the table is whole again: a failure below leaves it to
    // be emptied and filled at the next query.
    if (kept)
        kept->reset();

    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    // Only the temporary table is written: the database file stays unlocked.
    bool ok = stepAll(db, QStringLiteral("BEGIN"));
    for (auto it = held.set.cbegin(); ok && it != held.set.cend(); ++it) {
        if (!wanted.contains(*it))
            ok = stepAll(db, QStringLiteral("DELETE FROM temp.BookshelfIds WHERE ProductId = ?"), *it);
    }
    for (auto it = wanted.cbegin(); ok && it != wanted.cend(); ++it) {
        if (!held.set.contains(*it))
            ok = stepAll(db, QStringLiteral("INSERT INTO temp.BookshelfIds (ProductId) VALUES (?)"), *it);
    }
    if (!ok || !stepAll(db, QStringLiteral("COMMIT"))) {
        db.rollback();
        return false;
    }
    if (kept)
        kept->emplace<BookshelfIds>(BookshelfIds{ids, wanted});
    return true;
}

// Whether a comma-separated id list holds `id` as one of its items.
bool listsId(QStringView list, QStringView id)
{
    for (qsizetype from = list.indexOf(id); from >= 0; from = list.indexOf(id, from + 1)) {
        const qsizetype end = from + id.size();
        if ((from == 0 || list.at(from - 1) == u',') && (end == list.size() || list.at(end) == u','))
            return true;
    }
    return false;
}

bool isPlainIdentifier(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(name).hasMatch();
}

} // namespace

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

bool DatabaseConnect::insertOrUpdateDataToProductTable(const QVariantMap &bookData, const QString &productID,
                                                       const QVariantMap &filterDict)
{
    static const char *const kOperation = "+[DatabaseConnect insertOrUpdateDataToProductTable:productID:FilterDict:]";
    Database db;
    if (!openKept(db))
        return false;
    QString error;
    if (!db.begin(&error)) {
        logCommit(false, error);
        return false;
    }

    bool written = false;
    if (countProducts(db, productID) == 0) {
        QString type = text(bookData, "productType");
        if (type.compare(QLatin1String("EXT_RESOURCE"), Qt::CaseInsensitive) == 0
            || type.compare(QLatin1String("External Resources"), Qt::CaseInsensitive) == 0)
            type = QStringLiteral("External Resources");
        LoggedStatement insert(db, kOperation,
                               QStringLiteral("INSERT INTO Products (ProductId, ProductType, Title, ISBN13, RenderMetaData, ReadingLevel, "
                                              "GridThumbnailPath, ListThumbnailPath, isThumbnailDownloaded, isProductDownloaded, "
                                              "ProductServerPath, Downloaded, TotalSize, Author, isArchived, TotalContent, ModifiedDate, "
                                              "ReadingLevelAsDigit ,isProductExtracted,ProductOrder,ContentVersion,ForceUpdate,description,"
                                              "keywords,ReaderThemeId,ReaderThemeVersion,isAvlToTeachers, thumbnailVersion, launchToolId,"
                                              "launchToolType,folder,parent) VALUES "
                                              "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
        insert.text(text(bookData, "productId"))
            .text(type)
            .text(text(bookData, "title"))
            .text(text(bookData, "isbn13"))
            .text(text(bookData, "renderMetadata"))
            .text(text(bookData, "readingLevel"))
            .text(text(bookData, "gridThumbnailPath"))
            .text(text(bookData, "listThumbnailPath"))
            .text(text(bookData, "isThumbnailDownloaded"))
            .text(text(bookData, "isProductDownloaded"))
            .text(text(bookData, "downloadPath"))
            .text(text(bookData, "productProgess"))
            .text(text(bookData, "totalSize"))
            .text(text(bookData, "author"))
            .text(text(bookData, "isArchived"))
            .text(text(bookData, "totalContent"))
            .text(TextForm::currentModifiedDate())
            .integer(readingLevel(bookData))
            .text(text(bookData, "isProductExtracted"))
            .integer(productOrder(bookData))
            .text(text(bookData, "ContentVersion"))
            .text(text(bookData, "ForceUpdate"))
            .text(text(bookData, "description"))
            .text(text(bookData, "keywords"))
            .text(nonEmpty(bookData, "readerThemeId"))
            .text(text(bookData, "readerThemeVersion"))
            .text(text(bookData, "isAvlToTeachers"))
            .text(text(bookData, "thumbnailVersion"))
            .text(text(bookData, "launchToolId"))
            .text(text(bookData, "launchToolType"))
            .text(text(bookData, "folder"))
            .text(text(bookData, "parent"));
        written = insert.run();
    } else {
        LoggedStatement update(db, kOperation,
                               QStringLiteral("UPDATE Products SET ProductType = ?, Title = ?, ISBN13 = ?, RenderMetaData = ?, "
                                              "ReadingLevel = ?, ProductServerPath = ?, Author = ?, ReadingLevelAsDigit = ? ,"
                                              "ProductOrder = ?, ContentVersion = ?, ForceUpdate = ?, description= ?, keywords = ?, "
                                              "ReaderThemeId = ?, ReaderThemeVersion = ?, isAvlToTeachers = ?, thumbnailVersion = ?, "
                                              "launchToolId = ?, launchToolType = ?, folder = ?, parent = ? WHERE ProductId = ?"));
        update.text(text(bookData, "productType"))
            .text(text(bookData, "title"))
            .text(text(bookData, "isbn13"))
            .text(text(bookData, "renderMetadata"))
            .text(text(bookData, "readingLevel"))
            .text(text(bookData, "downloadPath"))
            .text(text(bookData, "author"))
            .integer(readingLevel(bookData))
            .integer(productOrder(bookData))
            .text(text(bookData, "ContentVersion"))
            .text(text(bookData, "ForceUpdate"))
            .text(nonEmpty(bookData, "description"))
            .text(nonEmpty(bookData, "keywords"))
            .text(nonEmpty(bookData, "readerThemeId"))
            .text(text(bookData, "readerThemeVersion"))
            .text(text(bookData, "isAvlToTeachers"))
            .text(text(bookData, "thumbnailVersion"))
            .text(text(bookData, "launchToolId"))
            .text(text(bookData, "launchToolType"))
            .text(text(bookData, "folder"))
            .text(text(bookData, "parent"))
            .text(productID);
        written = update.run();
    }

    // The row and its filter rows are stored together or not at all.
    if (!written) {
        db.rollback();
        return false;
    }
    insertorUpdateDataToProductFiltersTable(filterDict, productID, db);
    const bool committed = db.commit(&error);
    logCommit(committed, error);
    return committed;
}

void DatabaseConnect::insertorUpdateDataToProductFiltersTable(const QVariantMap &bookFiltersData,
                                                              const QString &strProductID, Database &database)
{
    static const char *const kOperation = "+[DatabaseConnect insertorUpdateDataToProductFiltersTable:productID:database:]";
    {
        LoggedStatement remove(database, kOperation, QStringLiteral("Delete from ProductFilters WHERE ProductId = ?"));
        remove.text(strProductID).run();
    }
    if (bookFiltersData.isEmpty())
        return;

    const QStringList columns = database.columnNames(QStringLiteral("ProductFilters"));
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

// Whether the product's filter rows are exactly those that writing
// `filterDict` would leave: one row per value, in order, with the value in
// its column and every other column at its default. False as well when a
// filter name is not a column, so the write logs it.
bool filterRowsHold(Database &db, const QString &productID, const QVariantMap &filterDict)
{
    QStringList columns;
    QStringList defaults;
    {
        Statement info(db, QStringLiteral("SELECT name, dflt_value FROM pragma_table_info('ProductFilters')"));
        while (info.next()) {
            columns << info.text(0);
            defaults << columnDefault(info, 1);
        }
    }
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
    if (stored.bindText(1, productID) != SQLITE_OK || stored.columnCount() != columns.size())
        return false;
    qsizetype row = 0;
    for (; stored.next(); ++row) {
        if (row >= expected.size())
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
// everything the refresh would write.
bool refreshChangesNothing(Database &db, const QVariantMap &bookData, const QString &productID, const QVariantMap &filterDict)
{
    static const QString select = [] {
        QStringList columns{QStringLiteral("ProductType"), QStringLiteral("isProductDownloaded"), QStringLiteral("isArchived"),
                            QStringLiteral("isProductExtracted")};
        for (const char *column : kRefreshColumns)
            columns << QLatin1String(column);
        return QStringLiteral("SELECT %1 FROM Products WHERE ProductId = ?").arg(columns.join(QStringLiteral(", ")));
    }();
    {
        Statement row(db, select);
        if (row.bindText(1, productID) != SQLITE_OK || !row.next())
            return false;
        QVariantMap stored;
        static const char *const kStateKeys[] = {"ProductType", "isProductDownloaded", "isArchived", "isProductExtracted"};
        for (int i = 0; i < 4; ++i) {
            if (!row.isNull(i))
                stored.insert(QLatin1String(kStateKeys[i]), row.text(i));
        }
        const QVariantList values = refreshValues(bookData, stored);
        for (int i = 0; i < values.size(); ++i) {
            if (!holds(row, 4 + i, values.at(i)))
                return false;
        }
        if (row.next()) // two rows of one id: the write decides
            return false;
    }
    return filterRowsHold(db, productID, filterDict);
}

} // namespace

bool DatabaseConnect::updateDataToProductTable(const QVariantMap &bookData, const QString &productID,
                                               const QVariantMap &filterDict)
{
    static const char *const kOperation = "+[DatabaseConnect updateDataToProductTable:productID:FilterDict:]";
    Database db;
    if (!openKept(db))
        return false;
    // A refresh that changes nothing takes no write lock and writes nothing.
    if (refreshChangesNothing(db, bookData, productID, filterDict)) {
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

// ============================================================ bookshelf query

QStringList DatabaseConnect::updateBookShelf(const QString &searchText, const QStringList &productIds,
                                             const BookshelfQueryState &state)
{
    const QVariantMap filters = TavrixManager::singletonInstance()->dicFilterForSQLQuery();
    const bool teacherOrStudent = Utility::isUserTypeTeacher() || Utility::isUserTypeStudent();

    Database db;
    if (!openKept(db))
        return {};

    // One statement does the filtering and sorting. The cheap tests come
    // first, then the search, then one test per filter category: a product
    // must carry one of the selected values of every category.
    QString sql = QStringLiteral("SELECT DISTINCT ProductId FROM Products WHERE ProductType <> 'assessment'");
    QStringList binds;

    if (teacherOrStudent) {
        sql += QStringLiteral(" AND Products.isAvlToTeachers IN (?)");
        binds << QString::number(state.resourceType);
    } else {
        sql += QStringLiteral(" AND Products.isAvlToTeachers IN ('0','1','2')");
    }

    // A folder shows its own items; the top level shows its own items
    // unless a search or a filter spans every folder.
    if (!state.currentFolderParentId.isEmpty()) {
        sql += QStringLiteral(" AND parent = ?");
        binds << state.currentFolderParentId;
    } else if (searchText.isEmpty() && filters.isEmpty()) {
        sql += QStringLiteral(" AND parent = ''");
    }

    QString categories;
    QStringList categoryBinds;
    bool downloadFiltered = false;
    QStringList filterColumns;
    for (auto it = filters.cbegin(); it != filters.cend(); ++it) {
        const QString &key = it.key();
        if (key == QLatin1String("teacherResources"))
            continue;
        const QString values = sqlite::jsonTextArray(filterValues(it.value()));
        if (key == QLatin1String("DownloadStatus")) {
            sql += QStringLiteral(" AND Products.isProductDownloaded IN ") + kBoundList;
            binds << values;
            downloadFiltered = true;
            continue;
        }
        if (filterColumns.isEmpty())
            filterColumns = db.columnNames(QStringLiteral("ProductFilters"));
        // Filter names become column names: only real columns are accepted.
        const QString column = filterColumn(filterColumns, key);
        if (column.isNull()) {
            qWarning().noquote() << QStringLiteral("Bookshelf query: unknown filter category '%1'").arg(key);
            return {};
        }
        categories += QStringLiteral(" AND EXISTS (SELECT 1 FROM ProductFilters WHERE ProductFilters.ProductId = Products.ProductId "
                                     "AND ProductFilters.%1 IN ")
                          .arg(quotedIdentifier(column))
                      + kBoundList + u')';
        categoryBinds << values;
    }
    if (!downloadFiltered)
        sql += QStringLiteral(" AND Products.isProductDownloaded IN ('false','true')");

    // The search is used only at the top level; % and _ are plain characters.
    if (!isStringValid(state.currentFolderParentId) && !searchText.isEmpty()) {
        sql += QStringLiteral(" AND (Title LIKE ? ESCAPE '\\' OR Author LIKE ? ESCAPE '\\' OR ISBN13 LIKE ? ESCAPE '\\' "
                              "OR description LIKE ? ESCAPE '\\' OR keywords LIKE ? ESCAPE '\\')");
        binds << QStringList(5, likePattern(searchText));
    }
    sql += categories;
    binds << categoryBinds;
    sql += QStringLiteral(" AND Products.ProductId IN (SELECT ProductId FROM temp.BookshelfIds)");

    switch (sortKindOf(state.sortType)) {
    case SortKind::Recent:
        sql += QStringLiteral(" ORDER BY Products.ModifiedDate DESC");
        break;
    case SortKind::Title:
        sql += QStringLiteral(" ORDER BY (lower(Products.Title)) ASC");
        break;
    case SortKind::Lexile:
        sql += QStringLiteral(" ORDER BY Products.ReadingLevelAsDigit ASC, (lower(Products.Title)) ASC");
        break;
    case SortKind::Theme:
        sql += QStringLiteral(" ORDER BY Products.ProductOrder ASC, (lower(Products.Title)) ASC");
        break;
    case SortKind::None:
        break;
    }

    if (!loadBookshelfIds(db, productIds)) {
        qWarning().noquote() << QStringLiteral("Bookshelf query: the product ids could not be loaded: %1").arg(db.errorMessage());
        return {};
    }
    Statement select(db, sql);
    for (int i = 0; i < binds.size(); ++i) {
        if (select.bindText(i + 1, binds.at(i)) != SQLITE_OK)
            return {};
    }
    return readIds(select);
}

// ============================================================ id lists

QStringList DatabaseConnect::getFreeBookDataFromProductTable(const QStringList &productIds)
{
    QStringList missing;
    Database db;
    if (!openKept(db))
        return missing;
    for (const QString &id : productIds) {
        if (countProducts(db, id) <= 0)
            missing << id;
    }
    return missing;
}

std::optional<QStringList> DatabaseConnect::getProductIDFromProductTable()
{
    Database db;
    if (!openKept(db))
        return std::nullopt;
    Statement select(db, QStringLiteral("Select ProductId from Products"));
    const QStringList ids = readIds(select);
    if (ids.isEmpty())
        return std::nullopt;
    return ids;
}

QStringList DatabaseConnect::getProductIDListForSearchTerm(const QString &searchText, const QString &sortType,
                                                           const QStringList &productIds)
{
    Database db;
    if (!openKept(db))
        return {};
    Statement select(db, QStringLiteral("SELECT ProductId FROM Products WHERE ((Title LIKE ? ESCAPE '\\' OR Author LIKE ? ESCAPE '\\') "
                                        "AND ProductId IN %1)")
                                 .arg(kBoundList)
                             + idListOrder(sortKindOf(sortType)));
    const QString pattern = likePattern(searchText);
    if (select.bindText(1, pattern) != SQLITE_OK || select.bindText(2, pattern) != SQLITE_OK
        || select.bindText(3, sqlite::jsonTextArray(productIds)) != SQLITE_OK)
        return {};
    return readIds(select);
}

std::optional<QStringList> DatabaseConnect::getFinalProductIDListFromProductIDs(const QStringList &productIds,
                                                                                const BookshelfQueryState &state)
{
    Database db;
    if (!openKept(db))
        return QStringList();
    const SortKind kind = sortKindOf(state.sortType);
    if (kind == SortKind::None)
        return std::nullopt;
    QString sql = QStringLiteral("SELECT ProductId FROM Products WHERE ProductId IN ") + kBoundList;
    if (state.displayMode == QLatin1String("Pending Download"))
        sql += QStringLiteral(" AND isProductDownloaded = 'false'");
    else if (state.displayMode == QLatin1String("Downloaded"))
        sql += QStringLiteral(" AND isProductDownloaded = 'true'");
    sql += idListOrder(kind);
    Statement select(db, sql);
    if (select.bindText(1, sqlite::jsonTextArray(productIds)) != SQLITE_OK)
        return QStringList();
    return readIds(select);
}

std::optional<QStringList> DatabaseConnect::getSortedProductIDListForSortingType(const QString &sortType,
                                                                                 const QStringList &productIds)
{
    Database db;
    if (!openKept(db))
        return QStringList();
    const SortKind kind = sortKindOf(sortType);
    if (kind == SortKind::None)
        return std::nullopt;
    Statement select(db, QStringLiteral("SELECT ProductId FROM Products WHERE ProductId IN ") + kBoundList + idListOrder(kind));
    if (select.bindText(1, sqlite::jsonTextArray(productIds)) != SQLITE_OK)
        return QStringList();
    return readIds(select);
}

std::optional<QStringList> DatabaseConnect::getProductIDListForCollection(const QString &collectionName, const QString &,
                                                                          const QString &, const QStringList &productIds,
                                                                          const BookshelfQueryState &state)
{
    QString stored;
    {
        Database db;
        if (!openKept(db))
            return std::nullopt;
        Statement select(db, QStringLiteral("SELECT PRODUCT_ID FROM Product_Collection WHERE COLLECTION_NAME = ?"));
        if (select.bindText(1, collectionName) != SQLITE_OK || !select.next())
            return std::nullopt;
        stored = select.text(0);
    }
    if (stored.isEmpty())
        return std::nullopt;
    const QStringList collected = stored.split(u',');
    const QSet<QString> inCollection(collected.cbegin(), collected.cend());
    QStringList both;
    QSet<QString> seen;
    for (const QString &id : productIds) {
        if (inCollection.contains(id) && !seen.contains(id)) {
            both << id;
            seen.insert(id);
        }
    }
    return getFinalProductIDListFromProductIDs(both, state);
}

// ============================================================ collections, counts

void DatabaseConnect::insertDataToProductCollection(const QVariantMap &collectionData, const QString &collectionName)
{
    static const char *const kOperation = "+[DatabaseConnect insertDataToProductCollection:collectionName:]";
    Database db;
    if (!openKept(db))
        return;

    QString storedName;
    bool found = false;
    {
        Statement exists(db, QStringLiteral("Select COLLECTION_NAME from Product_Collection WHERE COLLECTION_NAME = ?"));
        if (exists.bindText(1, collectionName) == SQLITE_OK && exists.next()) {
            found = true;
            storedName = exists.text(0);
        }
    }

    if (!found) {
        LoggedStatement insert(db, kOperation,
                               QStringLiteral("INSERT INTO Product_Collection (COLLECTION_NAME,LAST_UPDATED,PRODUCT_ID) VALUES(?,?,?)"));
        const auto valueOrNull = [&](const char *key) {
            const QVariant value = collectionData.value(QLatin1String(key));
            return isAbsent(value) ? QString() : TextForm::of(value);
        };
        insert.textOrNull(valueOrNull("collectionName")).textOrNull(valueOrNull("lastUpdated")).textOrNull(valueOrNull("productIds")).run();
        return;
    }

    QString storedIds;
    {
        Statement read(db, QStringLiteral("SELECT PRODUCT_ID FROM Product_Collection where COLLECTION_NAME = ?"));
        if (read.bindText(1, storedName) != SQLITE_OK || !read.next()) {
            // The row was found but its ids cannot be read: writing now
            // could replace them with the new ids alone.
            return;
        }
        storedIds = read.isNull(0) ? QStringLiteral("(null)") : read.text(0);
    }

    const QString newIds = text(collectionData, "productIds");
    QString ids = storedIds;
    if (Utility::containSubString(QStringLiteral("null"), storedIds)) {
        ids = newIds;
    } else if (!isAbsent(collectionData.value(QStringLiteral("productIds"))) && !newIds.isEmpty()) {
        // Only ids not yet listed are added, so repeated catalogue runs do
        // not grow the list without end.
        for (const QString &id : newIds.split(u',', Qt::SkipEmptyParts)) {
            if (!listsId(ids, id))
                ids += u',' + id;
        }
    }

    LoggedStatement update(db, kOperation,
                           QStringLiteral("UPDATE Product_Collection SET LAST_UPDATED = ? , PRODUCT_ID = ?,COLLECTION_NAME = ? "
                                          "WHERE COLLECTION_NAME = ?"));
    update.text(text(collectionData, "lastUpdated")).text(ids).text(text(collectionData, "collectionName")).text(storedName).run();
}

void DatabaseConnect::deleteDataFromProductCollection(const QString &collectionName)
{
    Database db;
    if (!openKept(db))
        return;
    Statement remove(db, QStringLiteral("DELETE FROM Product_Collection WHERE COLLECTION_NAME = ?"));
    if (remove.isPrepared() && remove.bindText(1, collectionName) == SQLITE_OK && remove.step() == SQLITE_DONE)
        qInfo().noquote() << "data DELETED to DB : Product Collection Table";
    else
        qWarning().noquote() << QStringLiteral("Failed to Delete data from DB : Product Collection Table : Error %1").arg(db.errorMessage());
}

void DatabaseConnect::updateDataToProductCollection(const QVariantMap &collectionData)
{
    static const char *const kOperation = "+[DatabaseConnect updateDataToProductCollection:]";
    Database db;
    if (!openKept(db))
        return;
    LoggedStatement update(db, kOperation,
                           QStringLiteral("UPDATE Product_Collection SET COLLECTION_NAME = ?, LAST_UPDATED = ?, PRODUCT_ID = ? "
                                          "WHERE PRODUCT_COLLECTION_ID = ?"));
    update.text(text(collectionData, "collectionName"))
        .text(text(collectionData, "lastUpdated"))
        .text(text(collectionData, "productIDs"))
        .text(text(collectionData, "productCollectionID"))
        .run();
}

QStringList DatabaseConnect::getCollectionNamesFromProductCollection()
{
    QStringList names;
    Database db;
    if (!openKept(db))
        return names;
    Statement select(db, QStringLiteral("SELECT COLLECTION_NAME FROM Product_Collection"));
    while (select.next())
        names << (select.isNull(0) ? QStringLiteral("(null)") : select.text(0));
    return names;
}

QString DatabaseConnect::getProductIdFromProductCollection(const QString &collectionName)
{
    QString ids = QStringLiteral("");
    Database db;
    if (!openKept(db))
        return ids;
    Statement select(db, QStringLiteral("SELECT PRODUCT_ID FROM Product_Collection WHERE COLLECTION_NAME = ?"));
    if (select.bindText(1, collectionName) != SQLITE_OK)
        return ids;
    while (select.next())
        ids = select.isNull(0) ? QStringLiteral("(null)") : select.text(0);
    return ids;
}

QVariantList DatabaseConnect::countPurchasedDownloadedAndPendingProductsIDsFromPurchasedProduct()
{
    Database db;
    if (!openKept(db))
        return {};
    QVariantMap counts;
    const std::pair<const char *, const char *> queries[] = {
        {"Purchased", "Select count(*) from PurchasedProducts"},
        {"Pending", "Select count(*) from Products where isProductDownloaded = 'false'"},
        {"Available", "Select count(*) from Products where isProductDownloaded = 'true'"},
    };
    for (const auto &[key, sql] : queries) {
        Statement count(db, QLatin1String(sql));
        if (count.next())
            counts.insert(QLatin1String(key), QString::number(count.intValue(0)));
    }
    return {counts};
}

void DatabaseConnect::insertPurchasedProduct(const QStringList &) {}

// ============================================================ reader engine versions

void DatabaseConnect::insertReaderDataToTable(const QVariantMap &readerData)
{
    static const char *const kOperation = "+[DatabaseConnect insertReaderDataToTable:]";
    for (auto it = readerData.cbegin(); it != readerData.cend(); ++it) {
        Database db;
        if (!openKept(db))
            continue;
        LoggedStatement insert(db, kOperation, QStringLiteral("INSERT OR IGNORE INTO Reader_Types(Reader_Name,Reader_Version_Update) VALUES(?,?)"));
        insert.text(it.key()).text(TextForm::of(it.value())).run();
    }
}

QString DatabaseConnect::getReaderVersionFromDatabase(const QString &readerName)
{
    QString version;
    Database db;
    if (!openKept(db))
        return version;
    Statement select(db, QStringLiteral("SELECT Reader_Version_Update FROM Reader_Types WHERE Reader_Name = ?"));
    if (select.bindText(1, readerName) != SQLITE_OK)
        return version;
    while (select.next()) {
        if (!select.isNull(0))
            version = select.text(0);
    }
    return version;
}

QStringList DatabaseConnect::getReaderNameFromDatabase()
{
    Database db;
    if (!openKept(db))
        return {};
    Statement select(db, QStringLiteral("Select Reader_Name from Reader_Types"));
    return readIds(select);
}

void DatabaseConnect::updateReaderVersionToDatabase(const QString &readerName, const QString &readerVersion)
{
    static const char *const kOperation = "+[DatabaseConnect updateReaderVersionToDatabase:ReaderVersion:]";
    if (!getReaderNameFromDatabase().isEmpty()) {
        Database db;
        if (!openKept(db))
            return;
        LoggedStatement update(db, kOperation, QStringLiteral("UPDATE Reader_Types SET Reader_Version_Update = ? WHERE Reader_Name=?"));
        update.textOrNull(readerVersion).text(readerName).run();
        return;
    }
    if (!readerVersion.isNull())
        insertReaderDataToTable({{readerName, readerVersion}});
}

void DatabaseConnect::updateReaderVersionColumn(const QString &columnName, Database &database)
{
    Statement select(database, QStringLiteral("SELECT Reader_Name,Reader_Version FROM Reader_Types"));
    if (!select.isPrepared())
        return;
    while (select.next()) {
        const QString name = select.text(0);
        const double version = select.doubleValue(1);
        updateReaderVersionColumn(columnName, formatReaderVersionNumber(version), database, name);
    }
}

void DatabaseConnect::updateReaderVersionColumn(const QString &columnName, const QString &oldReaderVersion,
                                                Database &database, const QString &readerName)
{
    static const char *const kOperation = "+[DatabaseConnect updateReaderVersionColumn:oldReaderVersion:databaseHandle:readerName:]";
    // The column name becomes statement text: it must be a column of the table.
    const QString column = declaredColumn(database.columnNames(QStringLiteral("Reader_Types")), columnName);
    if (column.isNull()) {
        logPrepareFailure(kOperation, QStringLiteral("no such column: %1").arg(columnName), SQLITE_ERROR);
        return;
    }
    LoggedStatement update(database, kOperation,
                           QStringLiteral("UPDATE Reader_Types SET %1 = ? WHERE Reader_Name = ?").arg(quotedIdentifier(column)));
    update.text(oldReaderVersion).textOrNull(readerName).run();
}

QString DatabaseConnect::formatReaderVersionNumber(double version)
{
    // The number is kept in single precision, then rounded half to even at
    // two fraction digits on its exact decimal expansion.
    const double value = double(float(version));
    if (!std::isfinite(value))
        return QString::number(value);
    // to_chars ignores the process locale; 160 digits hold any float exactly.
    char buffer[400];
    const auto converted = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed, 160);
    const std::string expansion(buffer, converted.ptr);
    const std::size_t dot = expansion.find('.');
    std::string digits = expansion.substr(0, dot) + expansion.substr(dot + 1, 2); // whole part and two fraction digits
    const std::string rest = expansion.substr(dot + 3);

    bool roundUp = false;
    if (!rest.empty() && rest[0] > '5') {
        roundUp = true;
    } else if (!rest.empty() && rest[0] == '5') {
        const bool moreThanHalf = rest.find_first_not_of('0', 1) != std::string::npos;
        roundUp = moreThanHalf || ((digits.back() - '0') % 2 == 1);
    }
    if (roundUp) {
        int i = int(digits.size()) - 1;
        while (i >= 0 && digits[std::size_t(i)] == '9')
            digits[std::size_t(i--)] = '0';
        if (i < 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[std::size_t(i)];
    }
    std::string whole = digits.substr(0, digits.size() - 2);
    std::string fraction = digits.substr(digits.size() - 2);
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    const bool isZero = whole == "0" && fraction.empty();
    std::string out = (value < 0 && !isZero ? "-" : "") + whole;
    if (!fraction.empty())
        out += "." + fraction;
    return QString::fromStdString(out);
}

// ============================================================ notifications

void DatabaseConnect::insertNotificationToTable(const NotificationVO &notification)
{
    static const char *const kOperation = "+[DatabaseConnect insertNotificationToTable:]";
    Database db;
    if (!openKept(db))
        return;
    if (countRows(db, QStringLiteral("Select count(NotificationID) from User_Notifications where NotificationID = ?"),
                  notification.strNotificationId)
        != 0) {
        qInfo().noquote() << "Data already available to DB : User_Notifications Table";
        return;
    }
    LoggedStatement insert(db, kOperation,
                           QStringLiteral("INSERT INTO User_Notifications(NotificationID, NotificationTitle, NotificationType, "
                                          "NotificationDescription, NotificationCreatorUserName, NotificationIsRead, NotificationCreatedDate, "
                                          "NotificationGroup, NotificationCategory, NotificationTypeID, NotificationTypeTitle, "
                                          "NotificationTypeDescription, EntityID, EntityTitle, EntityAuthor, EntityDescription, EntityType, "
                                          "ActionURL, ActionName, EntityObjectID,NotificationMessage) "
                                          "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    const NotificationVO &n = notification;
    // Every property is stored as its text form; an unset one as "(null)".
    const auto text = [](const QString &value) { return value.isNull() ? QStringLiteral("(null)") : value; };
    insert.text(text(n.strNotificationId))
        .text(text(n.strNotificationTitle))
        .text(text(n.strNotificationType))
        .text(text(n.strNotificationDescription))
        .text(text(n.strCreatorUserName).toLower())
        .text(text(n.strNotificationIsRead))
        .text(text(n.strNotificationCreatedOn))
        .text(text(n.strNotificationGroup))
        .text(text(n.strNotificationCategory))
        .text(text(n.notificationTypeID))
        .text(text(n.notificationTypeTitle))
        .text(text(n.notificationTypeDescription))
        .text(text(n.strEntityID))
        .text(text(n.strEntityTitle))
        .text(text(n.strEntityAuthor))
        .text(text(n.strEntityDescription))
        .text(text(n.strEntityType))
        .text(text(n.strActionURL))
        .text(text(n.strActionName))
        .text(text(n.strEntityObjectID))
        .text(text(n.strNotificationMessage))
        .run();
}

NotificationList DatabaseConnect::getAllNotificationDataFromTable()
{
    NotificationList list;
    Database db;
    if (!openKept(db))
        return list;
    Statement select(db, QStringLiteral("SELECT NotificationID, NotificationTitle, NotificationType, NotificationDescription, "
                                        "NotificationCreatorUserName, NotificationIsRead, NotificationCreatedDate, NotificationGroup, "
                                        "NotificationCategory, NotificationTypeID, NotificationTypeTitle, NotificationTypeDescription, "
                                        "EntityID, EntityTitle, EntityAuthor, EntityDescription, EntityType, ActionURL, ActionName, "
                                        "EntityObjectID, NotificationMessage FROM User_Notifications ORDER BY rowid"));
    while (select.next()) {
        NotificationVO n;
        QString *const fields[] = {
            &n.strNotificationId, &n.strNotificationTitle, &n.strNotificationType, &n.strNotificationDescription,
            &n.strCreatorUserName, &n.strNotificationIsRead, &n.strNotificationCreatedOn, &n.strNotificationGroup,
            &n.strNotificationCategory, &n.notificationTypeID, &n.notificationTypeTitle, &n.notificationTypeDescription,
            &n.strEntityID, &n.strEntityTitle, &n.strEntityAuthor, &n.strEntityDescription, &n.strEntityType,
            &n.strActionURL, &n.strActionName, &n.strEntityObjectID, &n.strNotificationMessage,
        };
        for (int i = 0; i < int(std::size(fields)); ++i) {
            if (!select.isNull(i))
                *fields[i] = select.text(i);
        }
        list << n;
    }
    return list;
}

void DatabaseConnect::updateNotificationStatusTo(const QString &status, const QString &notificationID)
{
    static const char *const kOperation = "+[DatabaseConnect updateNotificationStatusTo:ForID:]";
    Database db;
    if (!openKept(db))
        return;
    LoggedStatement update(db, kOperation, QStringLiteral("UPDATE User_Notifications SET NotificationIsRead = ? WHERE NotificationID = ?"));
    update.text(status).text(notificationID).run();
}

void DatabaseConnect::updateAllNotificationStatusTo(const QString &status)
{
    static const char *const kOperation = "+[DatabaseConnect updateAllNotificationStatusTo:]";
    Database db;
    if (!openKept(db))
        return;
    LoggedStatement update(db, kOperation, QStringLiteral("UPDATE User_Notifications SET NotificationIsRead = ?"));
    update.text(status).run();
}

void DatabaseConnect::deleteDataFromNotificationTable()
{
    Database db;
    if (!openKept(db))
        return;
    QString error;
    if (db.exec(QStringLiteral("Delete from User_Notifications"), &error))
        qInfo().noquote() << "data deleteSQL to DB : User_Notifications Table";
    else
        qWarning().noquote() << QStringLiteral("Failed to deleteSQL data to DB : User_Notifications Table :Error %1").arg(error);
}

void DatabaseConnect::queueDeleteDataFromNotificationTable()
{
    TavrixManager::singletonInstance()->databaseQueue().async([] { deleteDataFromNotificationTable(); });
}

// ============================================================ reader themes

void DatabaseConnect::insertOrUpdateReaderThemeInfoToTable(const QVariantMap &readerThemeData)
{
    static const char *const kOperation = "+[DatabaseConnect insertOrUpdateReaderThemeInfoToTable:]";
    Database db;
    if (!openKept(db))
        return;
    const QString id = text(readerThemeData, "readerThemeId");
    const QString version = text(readerThemeData, "readerThemeVersion");
    const bool stored = countRows(db, QStringLiteral("Select count(ReaderThemeId) from ReaderTheme where ReaderThemeId = ?"), id) != 0;
    LoggedStatement write(db, kOperation,
                          stored ? QStringLiteral("Update ReaderTheme SET ReaderThemeVersion = ? WHERE ReaderThemeId = ?")
                                 : QStringLiteral("INSERT INTO ReaderTheme(ReaderThemeVersion, ReaderThemeId) VALUES(?,?)"));
    write.text(version).text(id).run();
}

namespace {

QVariantMap themeRecord(const Statement &row)
{
    QVariantMap record;
    if (!row.isNull(0))
        record.insert(QStringLiteral("readerThemeId"), row.text(0));
    if (!row.isNull(1))
        record.insert(QStringLiteral("readerThemeVersion"), row.text(1));
    return record;
}

} // namespace

QVariantList DatabaseConnect::getAllReaderThemesData()
{
    QVariantList themes;
    Database db;
    if (!openKept(db))
        return themes;
    Statement select(db, QStringLiteral("SELECT ReaderThemeId, ReaderThemeVersion FROM ReaderTheme ORDER BY rowid"));
    while (select.next())
        themes << themeRecord(select);
    return themes;
}

QVariantMap DatabaseConnect::getReaderThemeDataForReaderThemeWithId(const QString &readerThemeId)
{
    Database db;
    if (!openKept(db))
        return {};
    Statement select(db, QStringLiteral("SELECT ReaderThemeId, ReaderThemeVersion FROM ReaderTheme WHERE ReaderThemeId = ?"));
    if (select.bindText(1, readerThemeId) != SQLITE_OK || !select.next())
        return {};
    return themeRecord(select);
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
