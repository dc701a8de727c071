/*
 * Writes product rows together with their filter rows and reads them back as shelf records, on
 * connections borrowed through openKept for the length of an operation. A single write runs in a
 * transaction of its own. The group write shares one transaction, with a savepoint round each
 * product, and falls back to single writes when that transaction fails. A collection is changed
 * only after the products it lists, so that it names just those that were written. Reads give an
 * empty result when the database cannot be opened.
 */
#include "productdb/DatabaseConnect.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseConnectSupport.h"
#include "productdb/DatabaseFiles.h"
#include "productdb/KeptConnections.h"
#include "productdb/ProductWriter.h"
#include "productdb/Sqlite.h"
#include "productdb/TextForm.h"

#include <QRegularExpression>
#include <QSet>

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
    const QString path = databasePath();
    // The null test comes first, so no copy is tried without a path.
    if (path.isNull() || !DatabaseFiles::seedIfMissing(QStringLiteral("Tavrix.sqlite"), path))
        return QString();
    return path;
}

bool DatabaseConnect::alterSQLTable(const QString &tableName, const QString &columnName, const QString &dataType,
                                    const QString &defaultValue)
{
    // The parts become statement text: only plain names, a plain type and a
    // literal default are accepted.
    static const QRegularExpression typeRe(QStringLiteral("^[A-Za-z][A-Za-z0-9_ ]*(\\(\\d+(,\\s*\\d+)?\\))?$"));
    // Accepts 0, -1.5, NULL and 'abc'. A quoted text may hold no further quote, so 'it''s' is
    // refused although SQL would allow it.
    static const QRegularExpression literalRe(QStringLiteral("^(-?\\d+(\\.\\d+)?|NULL|null|'[^']*')$"));
    // A type may carry one or two sizes, as in DECIMAL(10,2). A refused part returns false before
    // a connection is borrowed.
    if (!isPlainIdentifier(tableName) || !isPlainIdentifier(columnName) || !typeRe.match(dataType).hasMatch()
        || !literalRe.match(defaultValue).hasMatch())
        return false;
    Database db;
    if (!openKept(db))
        return false;
    // All four parts are filled in by one arg call, so a default such as '%1' is not itself
    // expanded.
    return sqlite::execute(db, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3 DEFAULT %4").arg(tableName, columnName, dataType, defaultValue));
}

bool DatabaseConnect::updateDatabaseSchema()
{
    // SQLite refuses to add a column that is already there, so on an upgraded database this
    // answers false; the answer alone does not mean the column is missing.
    return alterSQLTable(QStringLiteral("Products"), QStringLiteral("ProductOrder"), QStringLiteral("INTEGER"), QStringLiteral("0"));
}

// ============================================================ product writes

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
    // A failed write may have changed some rows already; the rollback takes them back, so a
    // product never stays with half of its data.
    if (!writer.write(bookData, productID, filterDict)) {
        db.rollback();
        return false;
    }
    // The answer comes from the commit, not from the write, since a commit can still fail after
    // every statement succeeded.
    const bool committed = db.commit(&error);
    logCommit(committed, error);
    return committed;
}

QList<bool> DatabaseConnect::insertOrUpdateDataToProductTableForProducts(const QList<ProductWrite> &writes, const QString &collectionName,
                                                                          const QVariantMap &collectionEntry)
{
    // The collection entry of the committed products, when one is asked for.
    const auto addToCollection = [&](const QList<bool> &written, Database *db) {
        // A null name is the default argument and means that no collection was asked for.
        if (collectionName.isNull())
            return;
        // A product written twice in one group is collected once, where it
        // first came.
        QStringList ids;
        QSet<QString> seen;
        // Writes of A, B and A again, all successful, give "A,B".
        for (qsizetype i = 0; i < writes.size(); ++i) {
            const QString &id = writes.at(i).productID;
            if (written.at(i) && !seen.contains(id)) {
                seen.insert(id);
                ids << id;
            }
        }
        if (ids.isEmpty())
            return;
        QVariantMap entry = collectionEntry;
        // Replaces any "productIds" the caller put into the entry.
        entry.insert(QStringLiteral("productIds"), ids.join(u','));
        // With a connection the change joins the open transaction; without one the other overload
        // finds its own.
        if (db)
            insertDataToProductCollection(entry, collectionName, *db);
        else
            insertDataToProductCollection(entry, collectionName);
    };

    // One transaction for many products saves a commit each; a savepoint
    // per product keeps each product's outcome its own, as if written alone.
    QList<bool> written(writes.size(), false);
    // Counts the products whose write was attempted. A failed SAVEPOINT leaves the loop before the
    // increment, so that product counts as not reached.
    qsizetype tried = 0;
    {
        // The inner block gives this connection back, its transaction ended, before the single
        // writes below start theirs; a write transaction still open here would block them.
        Database db;
        QString error;
        // An empty list stops at the first test and opens nothing.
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
                // ROLLBACK TO undoes the product's changes but leaves the savepoint standing,
                // hence the RELEASE that follows in either case.
                if (!written[tried])
                    batched = sqlite::execute(db, QStringLiteral("ROLLBACK TO product_write"));
                // The RELEASE stands left of && so that it runs even when the rollback before it
                // failed.
                batched = sqlite::execute(db, QStringLiteral("RELEASE product_write")) && batched;
            }
            // The collection changes with the rows: a crash keeps both or neither.
            if (batched)
                addToCollection(written, &db);
            // For A, B and C with B failing, the commit keeps A and C, the collection gets "A,C",
            // and the answer is true, false, true.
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
        // If the commit failed in that example, tried is 3, so A and C are written again and B is
        // not. If instead the second SAVEPOINT failed, tried is 1, and B and C are written here
        // for the first time.
        if (i >= tried || written.at(i))
            written[i] = insertOrUpdateDataToProductTable(writes.at(i).bookData, writes.at(i).productID, writes.at(i).filterDict);
    }
    // The collection change made in the batch was rolled back with it, so it is made again from
    // the new outcomes.
    addToCollection(written, nullptr);
    return written;
}

void DatabaseConnect::insertorUpdateDataToProductFiltersTable(const QVariantMap &bookFiltersData,
                                                              const QString &strProductID, Database &database)
{
    // Begins and commits nothing: whether the rows last is up to the caller's transaction.
    ProductWriter(database, nullptr).writeFilters(bookFiltersData, strProductID);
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
    // The whole list is bound as one JSON text, so the statement text stays the same for any
    // number of ids. Unknown ids yield no record and repeated ones no second record, so the result
    // can be shorter than the list.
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
    // An empty map stands for an unknown id as well as for a failed read.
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
        // Rows ("12", "3") and ("12", "5") give "12" the version "3"; a NULL version becomes the
        // empty text.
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
    // The tests run left to right, so a failed binding, a missing row and a NULL version all leave
    // the empty text set above.
    if (select.bindText(1, TextForm::of(productID)) == SQLITE_OK && select.next() && !select.isNull(0))
        version = select.text(0);
    return version;
}
