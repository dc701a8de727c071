#pragma once

#include "productdb/NotificationVO.h"
#include "productdb/ShelfIdTable.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <future>
#include <memory>
#include <optional>

namespace sqlite {
class Database;
}

// What the bookshelf manager holds and the bookshelf query reads.
struct BookshelfQueryState
{
    QString sortType;              // bookShelfDataDefaultSortType
    QString displayMode;           // bookShelfDataDisplayMode ("All Books", "Pending Download", "Downloaded")
    quint64 resourceType = 0;      // selectedResourceType: 0 class, 1 teacher, 2 my resources
    QString currentFolderParentId; // "" at the library's top level
};

// The product database "Tavrix.sqlite" in the data folder. Class operations
// only, each on the calling thread: an operation borrows a kept connection
// (opened once with its pragmas, its prepared statements reused), runs its
// statements, in its own transaction where it writes several rows, and
// gives the connection back before returning. Operations running at the
// same time on several threads get a connection each. Writers are called on
// TavrixManager's databaseQueue(); reads may run on any thread.
//
// Every value is bound. Product, notification and theme ids are bound as
// text, so "0042" matches only "0042". Statement failures are logged with
// the operation's name and never thrown.
class DatabaseConnect
{
public:
    DatabaseConnect() = delete;

    // ---- file and schema ----
    // The database's path, copied from the seed "Tavrix.sqlite" when missing;
    // a null QString when that copy fails.
    static QString connectToDatabase();
    static bool alterSQLTable(const QString &tableName, const QString &columnName, const QString &dataType,
                              const QString &defaultValue);
    static bool updateDatabaseSchema();
    // Closes the kept connections (those in use close when their operation
    // ends): at sign-out, when the program ends, and before the file is
    // replaced. The next operation opens the file afresh.
    static void releaseKeptConnections();
    // Open kept connections, lent or idle.
    static int keptConnectionCount();

    // ---- product writes ----
    // Inserts the product's row, or rewrites the server-side columns of the
    // row with that id, and replaces its filter rows, in one transaction.
    // True only when the row and its filter rows were committed.
    static bool insertOrUpdateDataToProductTable(const QVariantMap &bookData, const QString &productID,
                                                 const QVariantMap &filterDict);
    struct ProductWrite
    {
        QVariantMap bookData;
        QString productID;
        QVariantMap filterDict;
    };
    // The writes of insertOrUpdateDataToProductTable for several products,
    // in one transaction. Each product is kept or dropped on its own, with
    // the same log lines as when written alone; answers, in order, whether
    // each was committed. When the transaction itself fails, the products
    // are written one by one instead. With a collection name, the ids of the
    // committed products are added to that collection (`collectionEntry`
    // gives its other values) in the same transaction.
    static QList<bool> insertOrUpdateDataToProductTableForProducts(const QList<ProductWrite> &writes,
                                                                   const QString &collectionName = QString(),
                                                                   const QVariantMap &collectionEntry = {});
    // Replaces the product's filter rows on the caller's open connection.
    // Filter names that are not columns of ProductFilters are skipped and
    // logged.
    static void insertorUpdateDataToProductFiltersTable(const QVariantMap &bookFiltersData, const QString &strProductID,
                                                        sqlite::Database &database);
    // Refresh from server data: rewrites the catalogue columns of an existing
    // row, keeping the local download state, and replaces its filter rows.
    // A row and filter rows that already hold these values are left alone:
    // then the answer is true (and nothing was written), and
    // `unchangedRecord`, when given, gets the row as a shelf record, as
    // getProductsDataFromProductTableForProduct reads it.
    static bool updateDataToProductTable(const QVariantMap &bookData, const QString &productID,
                                         const QVariantMap &filterDict, QVariantMap *unchangedRecord = nullptr);
    struct ProductRefresh
    {
        QVariantMap bookData;
        QString productID;
        QVariantMap filterDict;
        bool wantsRecord = false; // the unchanged row as a shelf record
    };
    struct RefreshOutcome
    {
        bool unchanged = false;
        // The unchanged row when wanted; a changed product's row as read
        // after the writes, whether or not they were committed.
        QVariantMap record;
    };
    // The refreshes of updateDataToProductTable for several products, in
    // order: their checks share one read transaction, and the products that
    // change are written in one transaction with a savepoint each, each kept
    // or dropped on its own with the same log lines as when written alone
    // (one by one when that transaction cannot be had).
    static QList<RefreshOutcome> refreshProducts(const QList<ProductRefresh> &refreshes);
    // Stored type and state flags of one row, on an open connection.
    static QVariantMap getProductsDataFromProductsTable(const QString &productID, sqlite::Database &database);
    // State update: copies the local state of the shelf record into its row.
    static void updateDataToProductTable(const QVariantMap &bookData);
    // Stamps the row with the current time; always true.
    static bool updateModifiedDateForProduct(const QString &productID);
    // Rewrites existing rows from records, in one transaction.
    static void updateDataToProductTableForProducts(const QVariantList &bookDataArr);

    // ---- product reads (records keyed as the shelf expects) ----
    static QVariantList getProductsDataFromProductTable();
    static QVariantList getProductsDataFromProductTableForProductIDs(const QStringList &productIDList);
    static QVariantMap getProductsDataFromProductTableForProduct(const QString &strProductID);

    // ---- bookshelf query and id lists ----
    // The ids of `productIds` that the library shows, in display order, as
    // the caller's own strings; each row's id is looked up as it is read.
    static QStringList updateBookShelf(const QString &searchText, const QStringList &productIds,
                                       const BookshelfQueryState &state);
    // The same, with ids the caller may still be making: the rows are read
    // meanwhile.
    static QStringList updateBookShelf(const QString &searchText, std::shared_future<std::shared_ptr<const ShelfIdTable>> productIds,
                                       const BookshelfQueryState &state);
    static QStringList getFreeBookDataFromProductTable(const QStringList &productIds);
    // std::nullopt stands for "nil" where the class answers nothing.
    static std::optional<QStringList> getProductIDFromProductTable();
    static QStringList getProductIDListForSearchTerm(const QString &searchText, const QString &sortType,
                                                     const QStringList &productIds);
    static std::optional<QStringList> getFinalProductIDListFromProductIDs(const QStringList &productIds,
                                                                          const BookshelfQueryState &state);
    static std::optional<QStringList> getSortedProductIDListForSortingType(const QString &sortType,
                                                                           const QStringList &productIds);
    static std::optional<QStringList> getProductIDListForCollection(const QString &collectionName,
                                                                    const QString &sortType,
                                                                    const QString &dataDisplayMode,
                                                                    const QStringList &productIds,
                                                                    const BookshelfQueryState &state);

    // ---- collections and counts ----
    // Record keys: "collectionName", "lastUpdated", "productIds".
    static void insertDataToProductCollection(const QVariantMap &collectionData, const QString &collectionName);
    // The same on the caller's open connection, inside its transaction.
    static void insertDataToProductCollection(const QVariantMap &collectionData, const QString &collectionName,
                                              sqlite::Database &database);
    static void deleteDataFromProductCollection(const QString &collectionName);
    // Record keys: "collectionName", "lastUpdated", "productIDs", "productCollectionID".
    static void updateDataToProductCollection(const QVariantMap &collectionData);
    static QStringList getCollectionNamesFromProductCollection();
    static QString getProductIdFromProductCollection(const QString &collectionName);
    // One record {"Purchased", "Pending", "Available"} of decimal texts, or
    // an empty list when the database cannot be read.
    static QVariantList countPurchasedDownloadedAndPendingProductsIDsFromPurchasedProduct();
    static void insertPurchasedProduct(const QStringList &productIds);

    // ---- reader engine versions ----
    static void insertReaderDataToTable(const QVariantMap &readerData);
    // A null QString when no row has a version.
    static QString getReaderVersionFromDatabase(const QString &readerName);
    // Empty when the table holds no name.
    static QStringList getReaderNameFromDatabase();
    static void updateReaderVersionToDatabase(const QString &readerName, const QString &readerVersion);
    // Fills `columnName` from each engine's numeric Reader_Version, on the
    // caller's connection (the schema upgrade's).
    static void updateReaderVersionColumn(const QString &columnName, sqlite::Database &database);
    static void updateReaderVersionColumn(const QString &columnName, const QString &oldReaderVersion,
                                          sqlite::Database &database, const QString &readerName);
    // A stored engine version number as text: at most two fraction digits,
    // half to even, C locale (no grouping, "." as separator).
    static QString formatReaderVersionNumber(double version);

    // ---- notifications ----
    static void insertNotificationToTable(const NotificationVO &notification);
    static NotificationList getAllNotificationDataFromTable();
    static void updateNotificationStatusTo(const QString &status, const QString &notificationID);
    static void updateAllNotificationStatusTo(const QString &status);
    // Empties the table: the sign-out step.
    static void deleteDataFromNotificationTable();
    // Queues deleteDataFromNotificationTable() on the product-database queue
    // and returns at once.
    static void queueDeleteDataFromNotificationTable();

    // ---- reader themes and thumbnail versions ----
    // Record keys: "readerThemeId", "readerThemeVersion".
    static void insertOrUpdateReaderThemeInfoToTable(const QVariantMap &readerThemeData);
    static QVariantList getAllReaderThemesData();
    static QVariantMap getReaderThemeDataForReaderThemeWithId(const QString &readerThemeId);
    static QString getthubmailVersionForProductWithId(const QVariant &productID);
    // Every product's thumbnail version, as getthubmailVersionForProductWithId
    // gives it, in one read: product id → version.
    static QHash<QString, QString> getThumbnailVersionsOfProducts();
};
