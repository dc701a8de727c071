#include "productdb/DatabaseConnect.h"

#include "productdb/DatabaseConnectSupport.h"
#include "productdb/Sqlite.h"
#include "productdb/TextForm.h"

#include <QAnyStringView>
#include <QHash>
#include <QUtf8StringView>

#include <iterator>
#include <vector>
#include <optional>

#include <sqlite3.h>

using sqlite::Database;
using sqlite::Statement;

using namespace dbconnect;

// Updates of products already stored: the catalogue's refresh (which writes
// nothing for a product it would not change), a product's download and
// unpacking state, and its modified date.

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
    // Compared where it lies, without a string made of it.
    return QAnyStringView::equal(QUtf8StringView(row.utf8(column)), value.toString());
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
    // The whole row once: SQLite copies every column it hands out, so the
    // compared columns are not selected a second time beside it.
    static const QString select = productSelect() + QStringLiteral(" WHERE ProductId = ?");
    static const char *const kStateColumns[] = {"ProductType", "isProductDownloaded", "isArchived", "isProductExtracted"};
    const auto columnsOf = [](const auto &names) {
        std::vector<int> columns;
        for (const char *name : names) {
            columns.push_back(productColumnIndex(QLatin1String(name)));
            Q_ASSERT(columns.back() >= 0);
        }
        return columns;
    };
    static const std::vector<int> stateColumns = columnsOf(kStateColumns);
    static const std::vector<int> refreshColumns = columnsOf(kRefreshColumns);
    QVariantMap stored;
    {
        Statement row(db, select);
        if (row.bindText(1, productID) != SQLITE_OK || !row.next())
            return false;
        QVariantMap state;
        for (size_t i = 0; i < stateColumns.size(); ++i) {
            if (!row.isNull(stateColumns[i]))
                state.insert(QLatin1String(kStateColumns[i]), row.text(stateColumns[i]));
        }
        const QVariantList values = refreshValues(bookData, state);
        for (int i = 0; i < values.size(); ++i) {
            if (!holds(row, refreshColumns[size_t(i)], values.at(i)))
                return false;
        }
        if (record)
            stored = productRecord(row);
        if (row.next()) // two rows of one id: the write decides
            return false;
    }
    if (!filterRowsHold(db, productID, filterDict))
        return false;
    if (record)
        *record = std::move(stored);
    return true;
}

// The refresh's writes on a connection in a transaction: the row's catalogue
// columns (when the row exists) and the filter rows. False when the row's
// update failed (logged).
bool writeRefresh(Database &db, const QVariantMap &bookData, const QString &productID, const QVariantMap &filterDict)
{
    static const char *const kOperation = "+[DatabaseConnect updateDataToProductTable:productID:FilterDict:]";
    if (countProducts(db, productID) > 0) {
        static const QString sql = [] {
            QStringList assignments;
            for (const char *column : kRefreshColumns)
                assignments << QLatin1String(column) + QStringLiteral(" = ?");
            return QStringLiteral("UPDATE Products SET %1 WHERE ProductId = ?").arg(assignments.join(QStringLiteral(", ")));
        }();
        LoggedStatement update(db, kOperation, sql);
        for (const QVariant &value : refreshValues(bookData, DatabaseConnect::getProductsDataFromProductsTable(productID, db)))
            update.value(value);
        if (!update.text(productID).run())
            return false;
    }
    DatabaseConnect::insertorUpdateDataToProductFiltersTable(filterDict, productID, db);
    return true;
}

} // namespace

bool DatabaseConnect::updateDataToProductTable(const QVariantMap &bookData, const QString &productID,
                                               const QVariantMap &filterDict, QVariantMap *unchangedRecord)
{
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
    if (!writeRefresh(db, bookData, productID, filterDict)) {
        db.rollback();
        return false;
    }
    const bool committed = db.commit(&error);
    logCommit(committed, error);
    return false;
}

QList<DatabaseConnect::RefreshOutcome> DatabaseConnect::refreshProducts(const QList<ProductRefresh> &refreshes)
{
    QList<RefreshOutcome> outcomes(refreshes.size());
    QList<qsizetype> changed;
    bool writtenTogether = false;
    {
        Database db;
        if (refreshes.isEmpty() || !openKept(db))
            return outcomes;
        // Mostly nothing changed: the checks read under one take of the
        // file's lock, not two for each product.
        const bool reading = db.beginRead();
        for (qsizetype i = 0; i < refreshes.size(); ++i) {
            const ProductRefresh &refresh = refreshes.at(i);
            RefreshOutcome &outcome = outcomes[i];
            outcome.unchanged = refreshChangesNothing(db, refresh.bookData, refresh.productID, refresh.filterDict,
                                                      refresh.wantsRecord ? &outcome.record : nullptr);
            if (outcome.unchanged)
                logCommit(true, QString());
            else
                changed << i;
        }
        if (reading)
            db.commit();
        if (changed.isEmpty())
            return outcomes;

        // One commit for the changed products; a savepoint each keeps each
        // product's outcome its own, as if written alone.
        QString error;
        if (db.begin(&error)) {
            QList<qsizetype> written;
            bool batched = true;
            for (const qsizetype i : std::as_const(changed)) {
                const ProductRefresh &refresh = refreshes.at(i);
                batched = sqlite::execute(db, QStringLiteral("SAVEPOINT product_refresh"));
                if (!batched)
                    break;
                const bool ok = writeRefresh(db, refresh.bookData, refresh.productID, refresh.filterDict);
                if (!ok)
                    batched = sqlite::execute(db, QStringLiteral("ROLLBACK TO product_refresh"));
                batched = sqlite::execute(db, QStringLiteral("RELEASE product_refresh")) && batched;
                if (!batched)
                    break;
                if (ok)
                    written << i;
            }
            writtenTogether = batched && db.commit(&error);
            if (writtenTogether) {
                for (qsizetype n = written.size(); n > 0; --n)
                    logCommit(true, QString());
            } else {
                db.rollback();
            }
        }
    }
    if (!writtenTogether) {
        for (const qsizetype i : std::as_const(changed)) {
            const ProductRefresh &refresh = refreshes.at(i);
            updateDataToProductTable(refresh.bookData, refresh.productID, refresh.filterDict);
        }
    }
    // The changed products' rows as they now stand: the first row of each id,
    // as the single read takes it.
    QStringList ids;
    for (const qsizetype i : std::as_const(changed))
        ids << refreshes.at(i).productID;
    QHash<QString, QVariantMap> rows;
    for (const QVariant &row : getProductsDataFromProductTableForProductIDs(ids)) {
        QVariantMap fields = row.toMap();
        const QString id = fields.value(QStringLiteral("productId")).toString();
        if (!rows.contains(id))
            rows.insert(id, std::move(fields));
    }
    for (const qsizetype i : std::as_const(changed))
        outcomes[i].record = rows.value(refreshes.at(i).productID);
    return outcomes;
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
