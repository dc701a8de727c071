// The bookshelf query and the id lists: search, sort, filters.
#include "productdb/DatabaseConnect.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseConnectSupport.h"
#include "productdb/DatabaseFiles.h"
#include "productdb/KeptConnections.h"
#include "productdb/ShelfIdTable.h"
#include "productdb/Sqlite.h"
#include "productdb/TextForm.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QDebug>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <future>
#include <memory>
#include <optional>
#include <vector>

using sqlite::Database;
using sqlite::Statement;

using namespace dbconnect;

namespace {

// What a kept connection holds between bookshelf queries, so that a search
// typed letter by letter pays for neither the caller's ids nor the filter
// categories again.
//
// BookshelfIds holds the caller's ids for the filter categories,
// rewritten only where the list changed. BookshelfFiltered holds those of
// them that pass every selected filter category; it is rebuilt when the
// ids, the categories or the product data change.
struct IdSet
{
    QStringList ids;
    QSet<QString> set;
};

struct BookshelfFiltered
{
    QString sql; // the statement that filled it, with its values
    QStringList binds;
    unsigned dataVersion = 0;
};

// The rows of a search's statement without the search, in the shelf's
// order, with the texts a search looks in; valid while the statement, its
// values and the file's data stay the same. Each letter typed after the
// first tests these texts in memory instead of reading every row again.
struct SearchRows
{
    static constexpr int kTexts = 5; // Title, Author, ISBN13, description, keywords

    struct Row
    {
        qint32 start; // of the row's id in `texts`; its texts follow it
        qint32 idSize;
        std::array<qint32, kTexts> sizes; // -1: NULL or a blob
    };

    QString sql;
    QStringList binds;
    unsigned dataVersion = 0;
    QByteArray texts;
    std::vector<Row> rows;
    // The rows' places in the caller's ids they were last looked up in
    // (-1: not there), while those ids are alive.
    std::weak_ptr<const ShelfIdTable> placesIn;
    std::vector<qint32> places;
};

struct BookshelfTables
{
    std::optional<IdSet> ids; // what temp.BookshelfIds holds
    std::optional<BookshelfFiltered> filtered;
    std::optional<SearchRows> search;
    QStringList filterColumns; // of ProductFilters, read once
};

// Texts kept while rows are read are indexed by 32-bit offsets.
constexpr qsizetype kMostText = std::numeric_limits<qint32>::max();

// A prepared statement with `binds` as its values, in order.
bool bindAll(Statement &statement, const QStringList &binds)
{
    for (int i = 0; i < binds.size(); ++i) {
        if (statement.bindText(i + 1, binds.at(i)) != SQLITE_OK)
            return false;
    }
    return statement.isPrepared();
}

bool stepAll(Database &db, const QString &sql, const QString &value = QString())
{
    Statement statement(db, sql);
    if (!value.isNull() && statement.bindText(1, value) != SQLITE_OK)
        return false;
    return statement.isPrepared() && statement.step() == SQLITE_DONE;
}

// The kept tables' state; a connection of its own keeps nothing, so its
// tables are filled anew each time.
BookshelfTables &tablesOf(Database &db, BookshelfTables &own)
{
    BookshelfTables *kept = db.keptState<BookshelfTables>();
    return kept ? *kept : own;
}

bool loadBookshelfIds(Database &db, BookshelfTables &tables, const QStringList &ids)
{
    if (tables.ids && tables.ids->ids == ids) {
        tables.ids->ids = ids; // shares the caller's list, as above
        return true;
    }
    IdSet held;
    if (tables.ids) {
        held = std::move(*tables.ids);
    } else if (!stepAll(db, QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS BookshelfIds (ProductId TEXT PRIMARY KEY) WITHOUT ROWID"))
               || !stepAll(db, QStringLiteral("DELETE FROM temp.BookshelfIds"))) {
        return false;
    }
    // Unknown until the table is whole again: a failure below leaves it to
    // be emptied and filled at the next query. The filtered ids follow.
    tables.ids.reset();
    tables.filtered.reset();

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
    tables.ids = IdSet{ids, wanted};
    return true;
}

bool sameFiltered(const std::optional<BookshelfFiltered> &held, const BookshelfFiltered &wanted)
{
    return held && held->sql == wanted.sql && held->binds == wanted.binds;
}

// Inside the caller's transaction: BookshelfFiltered made to hold what
// `wanted` keeps of BookshelfIds, for the data the transaction sees.
bool loadBookshelfFiltered(Database &db, BookshelfTables &tables, BookshelfFiltered wanted)
{
    tables.filtered.reset();
    // A read of the file starts the read transaction the version belongs to.
    Statement read(db, QStringLiteral("PRAGMA main.schema_version"));
    const std::optional<unsigned> version = read.next() ? db.dataVersion() : std::nullopt;
    if (!version)
        return false;
    wanted.dataVersion = *version;
    if (!stepAll(db, QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS BookshelfFiltered (ProductId TEXT PRIMARY KEY) WITHOUT ROWID"))
        || !stepAll(db, QStringLiteral("DELETE FROM temp.BookshelfFiltered")))
        return false;
    Statement fill(db, wanted.sql);
    if (!bindAll(fill, wanted.binds) || fill.step() != SQLITE_DONE)
        return false;
    tables.filtered = std::move(wanted);
    return true;
}

// A row of the title order: the id's place in `shown` and its sort key,
// lower(Title), in the keys read so far (size -1: NULL).
struct TitleRow
{
    qint32 place;
    qint32 keyStart;
    qint32 keySize;
};

// ORDER BY lower(Title) ASC as SQLite sorts it: NULL first, then the texts
// bytewise (the BINARY collation), a shorter prefix first. The sort is
// stable, so equal titles keep the order the rows were read in.
void sortByTitle(std::vector<TitleRow> &rows, const QByteArray &keys)
{
    const char *base = keys.constData();
    std::stable_sort(rows.begin(), rows.end(), [base](const TitleRow &a, const TitleRow &b) {
        if (a.keySize < 0 || b.keySize < 0)
            return a.keySize < 0 && b.keySize >= 0;
        const int common = std::min(a.keySize, b.keySize);
        const int order = common ? std::memcmp(base + a.keyStart, base + b.keyStart, size_t(common)) : 0;
        return order != 0 ? order < 0 : a.keySize < b.keySize;
    });
}

// The caller's ids, which it may still be making while the rows are read.
class PendingIds
{
public:
    explicit PendingIds(std::shared_future<std::shared_ptr<const ShelfIdTable>> ids)
        : m_ids(std::move(ids))
    {
    }
    bool isReady() const { return m_ids.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // Waits for the ids.
    const ShelfIdTable &table() const { return *m_ids.get(); }
    const std::shared_ptr<const ShelfIdTable> &shared() const { return m_ids.get(); }

private:
    std::shared_future<std::shared_ptr<const ShelfIdTable>> m_ids;
};

// The rows' ids in their order, each once and only those of `shown`, as the
// caller's own strings. Testing the ids and dropping repeats here costs one
// hash look-up of the row's UTF-8 text, where SQL would look each row up in
// the id table and sort the result into a temporary tree for DISTINCT: more
// than half of a 50,000-row query.
//
// With `byTitle` the statement's second column is the row's lower(Title),
// and the rows are sorted by it here: SQLite's sorter compares unpacked
// records and takes several times as long for a shelf of tens of thousands
// as a sort of the bytes does.
//
// Rows read while the caller's ids are still being made are kept (their
// texts) and tested once the ids are there.
std::optional<QStringList> runShelfQuery(Database &db, const QString &sql, const QStringList &binds, PendingIds &pending,
                                         bool byTitle)
{
    Statement select(db, sql);
    if (!bindAll(select, binds))
        return std::nullopt;
    QByteArray texts; // the kept rows' ids, and the sort keys
    std::vector<TitleRow> waiting; // kept rows: `place` is the id's size, the id just before the key
    std::vector<TitleRow> rows;
    QStringList ids;
    std::vector<bool> taken;
    const ShelfIdTable *shown = nullptr;
    const auto take = [&](qsizetype place) {
        if (taken[size_t(place)])
            return;
        taken[size_t(place)] = true;
        ids << shown->ids().at(place);
    };
    // A row whose id is known to be the caller's.
    const auto add = [&](qsizetype place, qint32 keyStart, qint32 keySize) {
        if (byTitle)
            rows.push_back({qint32(place), keyStart, keySize});
        else
            take(place);
    };
    const auto startTesting = [&] {
        shown = &pending.table();
        taken.assign(size_t(shown->ids().size()), false);
        for (const TitleRow &row : waiting) {
            const qsizetype place = shown->find(QByteArrayView(texts.constData() + row.keyStart - row.place, row.place));
            if (place >= 0)
                add(place, row.keyStart, row.keySize);
        }
        waiting = {};
    };
    qsizetype read = 0;
    while (select.next()) {
        if (select.isNull(0))
            continue;
        if (!shown && read++ % 256 == 0 && pending.isReady())
            startTesting();
        const QByteArrayView id = select.utf8(0);
        const QByteArrayView key = byTitle && !select.isNull(1) ? select.utf8(1) : QByteArrayView();
        qsizetype place = -1;
        if (shown) {
            place = shown->find(id);
            if (place < 0)
                continue;
        } else {
            if (texts.size() > kMostText - id.size())
                return std::nullopt;
            texts.append(id);
        }
        if (texts.size() > kMostText - key.size())
            return std::nullopt;
        const qint32 keyStart = qint32(texts.size());
        const qint32 keySize = byTitle && !select.isNull(1) ? qint32(key.size()) : -1;
        texts.append(key);
        if (shown)
            add(place, keyStart, keySize);
        else
            waiting.push_back({qint32(id.size()), keyStart, keySize});
    }
    if (!shown)
        startTesting();
    if (byTitle) {
        sortByTitle(rows, texts);
        // A taken id's string is copied: it lies anywhere on the heap, so
        // the ids a few rows ahead are asked for before they are needed.
        constexpr size_t ahead = 8;
        ids.reserve(qsizetype(rows.size()));
        const QString *shownIds = shown->ids().constData();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i + ahead < rows.size())
                __builtin_prefetch(shownIds[rows[i + ahead].place].constData());
            take(rows[i].place);
        }
    }
    return ids;
}

// The rows of `sql` (id, lower(Title) with `byTitle`, then the searched
// texts), in the shelf's order: by title sorted here as runShelfQuery does.
std::optional<SearchRows> readSearchRows(Database &db, const QString &sql, const QStringList &binds, bool byTitle)
{
    Statement select(db, sql);
    if (!bindAll(select, binds))
        return std::nullopt;
    const int firstText = byTitle ? 2 : 1;
    SearchRows read;
    QByteArray keys;
    std::vector<TitleRow> order;
    while (select.next()) {
        if (select.isNull(0))
            continue;
        const QByteArrayView id = select.utf8(0);
        SearchRows::Row row{qint32(read.texts.size()), qint32(id.size()), {}};
        read.texts.append(id);
        for (int i = 0; i < SearchRows::kTexts; ++i) {
            const int column = firstText + i;
            const bool none = select.isNull(column) || select.isBlob(column);
            row.sizes[size_t(i)] = none ? -1 : qint32(select.utf8(column).size());
            if (!none)
                read.texts.append(select.utf8(column));
        }
        if (byTitle) {
            const QByteArrayView key = select.isNull(1) ? QByteArrayView() : select.utf8(1);
            order.push_back({qint32(read.rows.size()), qint32(keys.size()), select.isNull(1) ? -1 : qint32(key.size())});
            keys.append(key);
        }
        // A column holds at most a gigabyte: the offsets are checked once a row is in.
        if (read.texts.size() > kMostText || keys.size() > kMostText)
            return std::nullopt;
        read.rows.push_back(row);
    }
    if (byTitle) {
        sortByTitle(order, keys);
        std::vector<SearchRows::Row> sorted;
        sorted.reserve(read.rows.size());
        for (const TitleRow &row : order)
            sorted.push_back(read.rows[size_t(row.place)]);
        read.rows = std::move(sorted);
    }
    read.sql = sql;
    read.binds = binds;
    return read;
}

// The ids of the rows of `sql` whose texts hold the search, in the shelf's
// order, each once and only those of the caller's, as the caller's own
// strings: what runShelfQuery gives for the statement with the search in
// it. The rows come from `kept` while the file's data is the one they were
// read from.
std::optional<QStringList> searchShelf(Database &db, std::optional<SearchRows> &kept, const QString &sql, const QStringList &binds,
                                       const QString &searchText, PendingIds &pending, bool byTitle)
{
    {
        // The statement holds the read transaction open: the version and the
        // rows belong to the same state of the file.
        Statement version(db, QStringLiteral("PRAGMA main.schema_version"));
        const std::optional<unsigned> dataVersion = version.next() ? db.dataVersion() : std::nullopt;
        if (!dataVersion)
            return std::nullopt;
        if (!kept || kept->dataVersion != *dataVersion || kept->sql != sql || kept->binds != binds) {
            kept = readSearchRows(db, sql, binds, byTitle);
            if (!kept)
                return std::nullopt;
            kept->dataVersion = *dataVersion;
        }
    }
    SearchRows &rows = *kept;

    const std::shared_ptr<const ShelfIdTable> shown = pending.shared();
    if (rows.placesIn.lock() != shown) {
        rows.places.resize(rows.rows.size());
        for (size_t i = 0; i < rows.rows.size(); ++i)
            rows.places[i] = qint32(shown->find(QByteArrayView(rows.texts.constData() + rows.rows[i].start, rows.rows[i].idSize)));
        rows.placesIn = shown;
    }

    const QByteArray search = searchText.toUtf8();
    const sqlite::TextSearch textSearch(search);
    QStringList ids;
    std::vector<bool> taken(size_t(shown->ids().size()), false);
    // A found id's string is copied: it lies anywhere on the heap, so the
    // ids a few rows ahead are asked for before they are needed.
    constexpr size_t entryAhead = 16;
    constexpr size_t textAhead = 8;
    const QString *shownIds = shown->ids().constData();
    for (size_t i = 0; i < rows.rows.size(); ++i) {
        if (i + entryAhead < rows.rows.size() && rows.places[i + entryAhead] >= 0)
            __builtin_prefetch(shownIds + rows.places[i + entryAhead]);
        if (i + textAhead < rows.rows.size() && rows.places[i + textAhead] >= 0)
            __builtin_prefetch(shownIds[rows.places[i + textAhead]].constData());
        const qint32 place = rows.places[i];
        if (place < 0 || taken[size_t(place)])
            continue;
        const SearchRows::Row &row = rows.rows[i];
        const char *text = rows.texts.constData() + row.start + row.idSize;
        bool found = false;
        for (const qint32 size : row.sizes) {
            if (size < 0)
                continue;
            found = textSearch.foundIn(QByteArrayView(text, size));
            if (found)
                break;
            text += size;
        }
        if (found) {
            taken[size_t(place)] = true;
            ids << shown->ids().at(place);
        }
    }
    return ids;
}

} // namespace

// ============================================================ bookshelf query

QStringList DatabaseConnect::updateBookShelf(const QString &searchText, const QStringList &productIds,
                                             const BookshelfQueryState &state)
{
    return updateBookShelf(searchText, ShelfIdTable::ready(productIds), state);
}

QStringList DatabaseConnect::updateBookShelf(const QString &searchText, std::shared_future<std::shared_ptr<const ShelfIdTable>> productIds,
                                             const BookshelfQueryState &state)
{
    const QVariantMap filters = TavrixManager::singletonInstance()->dicFilterForSQLQuery();
    const bool teacherOrStudent = Utility::isUserTypeTeacher() || Utility::isUserTypeStudent();

    Database db;
    if (!openKept(db))
        return {};
    BookshelfTables own;
    BookshelfTables &tables = tablesOf(db, own);
    PendingIds pending(std::move(productIds));

    // One statement does the filtering and sorting: the cheap tests first,
    // then the search, then the caller's ids. With filter categories (a
    // product must carry one of the selected values of every category) the
    // ids are those of the caller's that pass them, kept in a table of
    // their own.
    // By title (the usual order) the rows are sorted as they are read, see
    // runShelfQuery.
    const SortKind sortKind = sortKindOf(state.sortType);
    const bool byTitle = sortKind == SortKind::Title;
    const QString columns = byTitle ? QStringLiteral("SELECT ProductId, lower(Products.Title)") : QStringLiteral("SELECT ProductId");
    QString sql = QStringLiteral(" FROM Products WHERE ProductType <> 'assessment'");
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
        // Filter names become column names: only real columns are accepted.
        // A column added since they were read is looked for again.
        QString column = filterColumn(tables.filterColumns, key);
        if (column.isNull()) {
            tables.filterColumns = db.columnNames(QStringLiteral("ProductFilters"));
            column = filterColumn(tables.filterColumns, key);
        }
        // An unknown category matches nothing; like every outcome of the
        // query, it is not logged.
        if (column.isNull())
            return {};
        // The first category is read from the filter rows, each other one
        // from a list of the ids that carry one of its values.
        categories += categories.isEmpty()
                          ? QStringLiteral("INSERT OR IGNORE INTO temp.BookshelfFiltered SELECT ProductId FROM ProductFilters WHERE %1 IN ")
                                    .arg(quotedIdentifier(column))
                                + kBoundList
                          : QStringLiteral(" AND ProductId IN (SELECT ProductId FROM ProductFilters WHERE %1 IN ").arg(quotedIdentifier(column))
                                + kBoundList + u')';
        categoryBinds << values;
    }
    if (!downloadFiltered)
        sql += QStringLiteral(" AND Products.isProductDownloaded IN ('false','true')");

    // The search is used only at the top level: a LIKE of each column, in
    // one call (see sqlite::registerFunctions). Without filter categories
    // the rows are read once for the letters typed one after another, and
    // each search tests their texts (searchShelf).
    const bool searching = !isStringValid(state.currentFolderParentId) && !searchText.isEmpty();
    const bool searchInMemory = searching && categories.isEmpty();
    if (searching && !searchInMemory) {
        sql += QStringLiteral(" AND contains_text(?, Title, Author, ISBN13, description, keywords)");
        binds << searchText;
    }
    // The categories are tested once per change of the ids, the categories
    // or the data, not at every search. Without them the caller's ids are
    // tested as the rows are read.
    if (!categories.isEmpty()) {
        sql += QStringLiteral(" AND Products.ProductId IN (SELECT ProductId FROM temp.BookshelfFiltered)");
        categories += QStringLiteral(" AND ProductId IN temp.BookshelfIds");
    }

    switch (sortKind) {
    case SortKind::Recent:
        sql += QStringLiteral(" ORDER BY Products.ModifiedDate DESC");
        break;
    case SortKind::Title: // sorted as read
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

    if (searchInMemory) {
        const QString searched = columns + QStringLiteral(", Title, Author, ISBN13, description, keywords") + sql;
        return searchShelf(db, tables.search, searched, binds, searchText, pending, byTitle).value_or(QStringList());
    }
    sql.prepend(columns);
    if (categories.isEmpty())
        return runShelfQuery(db, sql, binds, pending, byTitle).value_or(QStringList());
    if (!loadBookshelfIds(db, tables, pending.table().ids()))
        return {};

    BookshelfFiltered wanted{categories, categoryBinds};
    if (sameFiltered(tables.filtered, wanted)) {
        // The query's own read transaction tells whether the data changed
        // since the table was filled; if so, it runs again below.
        std::optional<QStringList> found = runShelfQuery(db, sql, binds, pending, byTitle);
        if (found && db.dataVersion() == tables.filtered->dataVersion)
            return *found;
    }

    // The filtered ids and the query read the same state of the data.
    if (!stepAll(db, QStringLiteral("BEGIN")))
        return {};
    if (!loadBookshelfFiltered(db, tables, std::move(wanted))) {
        db.rollback();
        return {};
    }
    std::optional<QStringList> found = runShelfQuery(db, sql, binds, pending, byTitle);
    if (!found || !stepAll(db, QStringLiteral("COMMIT"))) {
        // The rollback takes the table back to what it held before.
        tables.filtered.reset();
        db.rollback();
        return {};
    }
    return *found;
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
    Statement select(db, QStringLiteral("SELECT ProductId FROM Products WHERE ((Title LIKE ? OR Author LIKE ?) "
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

