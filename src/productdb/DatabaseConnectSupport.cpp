#include "productdb/DatabaseConnectSupport.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/DatabaseFiles.h"
#include "productdb/KeptConnections.h"
#include "productdb/ProductIndexes.h"
#include "productdb/TextForm.h"

#include <QDebug>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <vector>
#include <QRegularExpression>

#include <iterator>
#include <mutex>

namespace dbconnect {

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
        // The bookshelf query reads every product row of a shelf: mapped,
        // the pages are read in place instead of copied out of the file by
        // one system call each (and dropped again from a small page cache).
        db.exec(QStringLiteral("PRAGMA mmap_size=268435456"));
        const bool walMode = db.enableWriteAheadLog();
        // Whatever version the file says: one written without the indexes
        // at the final version would otherwise never get them.
        productindexes::ensureOncePerFile(db);
        return walMode;
    });
    return *kept;
}

QString databasePath()
{
    const QString folder = TavrixManager::singletonInstance()->dataDownloadPath();
    if (folder.isEmpty()) {
        DatabaseFiles::logCopyFailure(QStringLiteral("The data folder is not set."));
        return QString();
    }
    // Every statement asks: the path is made once per data folder.
    static std::mutex mutex;
    static QString madeFor;
    static QString made;
    std::lock_guard lock(mutex);
    if (folder != madeFor) {
        made = DatabaseFiles::fileIn(folder, QStringLiteral("Tavrix"), QStringLiteral("sqlite"));
        madeFor = folder;
    }
    return made;
}

// Reads and writes borrow the same kept connections.
bool openKept(Database &db)
{
    // The lend looks at the file anyway: the seed is copied only when it
    // finds none.
    const QString path = databasePath();
    if (path.isNull())
        return false;
    return keptConnections().lend(db, path)
        || (!QFileInfo::exists(path) && DatabaseFiles::seedIfMissing(QStringLiteral("Tavrix.sqlite"), path)
            && keptConnections().lend(db, path));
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
const QString &productColumnList()
{
    static const QString list = [] {
        QStringList columns;
        for (const ProductColumn &c : kProductColumns)
            columns << QLatin1String(c.column);
        return columns.join(QStringLiteral(", "));
    }();
    return list;
}

const QString &productSelect()
{
    static const QString select = QStringLiteral("SELECT %1 FROM Products").arg(productColumnList());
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

int productColumnIndex(QLatin1String column)
{
    for (int i = 0; i < int(std::size(kProductColumns)); ++i) {
        if (column == QLatin1String(kProductColumns[i].column))
            return i;
    }
    return -1;
}

// The columns in the order of their record keys: a record's map is built
// by adding at its end, without a search for each key.
const std::vector<int> &columnsInKeyOrder()
{
    static const std::vector<int> order = [] {
        std::vector<int> made(std::size(kProductColumns));
        for (int i = 0; i < int(made.size()); ++i)
            made[i] = i;
        const QList<QString> &keys = productKeys();
        std::sort(made.begin(), made.end(), [&keys](int a, int b) { return keys.at(a) < keys.at(b); });
        return made;
    }();
    return order;
}

QVariantMap productRecord(const Statement &row, int firstColumn)
{
    const QList<QString> &keys = productKeys();
    std::map<QString, QVariant> record;
    for (const int i : columnsInKeyOrder()) {
        const int column = firstColumn + i;
        if (i == kReadingLevelAsDigitColumn)
            record.emplace_hint(record.end(), keys.at(i), QString::number(row.intValue(column)));
        else if (!row.isNull(column))
            record.emplace_hint(record.end(), keys.at(i), sharedValue(row.text(column)));
    }
    return QVariantMap(std::move(record));
}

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

// The search's own % and _ stay LIKE's wildcards.
QString likePattern(const QString &searchText)
{
    return u'%' + searchText + u'%';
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

bool isPlainIdentifier(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(name).hasMatch();
}

} // namespace dbconnect
