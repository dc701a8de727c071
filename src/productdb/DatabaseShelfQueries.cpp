// The bookshelf query and the id lists: search, sort, filters.
#include "productdb/DatabaseConnect.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseConnectSupport.h"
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

using sqlite::Database;
using sqlite::Statement;

using namespace dbconnect;

namespace {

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

} // namespace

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

