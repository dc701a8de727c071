/*
 * Exercises the writes and reads of product rows and their filter rows in DatabaseConnect. init
 * gives each test, and each data row of a test, a new folder and database file; the test then
 * writes through DatabaseConnect and reads the file back through the helpers' own connections, so
 * it sees what was committed. Failures are provoked with an open observer that puts an authorizer
 * or a commit hook on the connection, and the observer is cleared before the results are read.
 * Counts of log lines and commits show how the writes were grouped.
 */
#include "ProductDbSupport.h"
#include "TestMain.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/Sqlite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <sqlite3.h>

#include <tuple>

using namespace productdbtest;

namespace {

// Logged once for each product kept by a single or grouped write. A refresh that finds nothing to
// change logs it too, and the batch rewrite logs it once for its whole list.
const QString kCommitted = QStringLiteral("data updateSQL to DB : Products Table");

// Makes the connection refuse every rewrite of an existing product row.
void refuseProductUpdates(sqlite3 *db)
{
    // SQLite asks the authorizer while it prepares a statement, so a denied UPDATE fails there and
    // not when it is stepped. That is why the tests look for "prepare failure" in the log.
    sqlite3_set_authorizer(
        db,
        [](void *, int action, const char *table, const char *, const char *, const char *) {
            // For an update, the first name passed is the table. Inserts carry another action code
            // and updates of ProductFilters another table, so both still go through.
            return action == SQLITE_UPDATE && qstrcmp(table, "Products") == 0 ? SQLITE_DENY : SQLITE_OK;
        },
        nullptr);
}

QStringList productRow(const QString &db, const QString &id, const QString &columns)
{
    // Column names cannot be bound, so the list is put into the SQL text, while the id is bound.
    // The argument may be any list of select expressions, such as the quote(...) list in
    // batchStoresWhatSingleWritesStore.
    const auto result = rows(db, QStringLiteral("SELECT %1 FROM Products WHERE ProductId = ?").arg(columns), {id});
    // A missing row gives an empty list, which differs from a row whose columns are all empty.
    return result.isEmpty() ? QStringList() : result.first();
}

int productCount(const QString &db, const QString &id)
{
    return scalar(db, QStringLiteral("SELECT count(*) FROM Products WHERE ProductId = ?"), {id}).toInt();
}

QList<QStringList> filterRows(const QString &db, const QString &id)
{
    // Ordering by rowid makes the result comparable with a literal list, since SQLite promises no
    // order without it. Tests that care about the order of filter values depend on this.
    return rows(db, QStringLiteral("SELECT grade, subjects, productmetalanguage FROM ProductFilters WHERE ProductId = ? ORDER BY rowid"), {id});
}

} // namespace

// Writes of product rows from server data, refreshes, state updates, the
// batch rewrite and the row reads.
class ProductWriteTest : public QObject
{
    Q_OBJECT

    QString m_db;

private slots:
    void init()
    {
        // The folders have to come first, as the database path is taken from the data folder that
        // is current when productDb runs.
        freshFolders();
        m_db = productDb();
        QVERIFY(!m_db.isEmpty());
    }

    void seedIsCopiedOnceAndNeverOverwritten()
    {
        QVERIFY(QFile::exists(m_db));
        QCOMPARE(userVersion(m_db), 2000);
        QCOMPARE(scalar(m_db, "PRAGMA journal_mode"), QStringLiteral("wal"));
        // This row is the marker: if connecting again copied the seed over the file, it would be
        // gone.
        exec(m_db, "INSERT INTO Products (ProductId) VALUES ('kept')");
        QCOMPARE(DatabaseConnect::connectToDatabase(), m_db);
        QCOMPARE(productCount(m_db, "kept"), 1);

        // A file already there is used as it is, even an empty one.
        freshFolders();
        const QString path = DatabaseConnect::connectToDatabase();
        QFile::remove(path);
        QFile empty(path);
        // Opening for writing and closing leaves a file of zero bytes. SQLite accepts that as a
        // database without tables, so connecting succeeds, but the insert below has no Products
        // table to write to.
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QCOMPARE(DatabaseConnect::connectToDatabase(), path);
        QCOMPARE(QFileInfo(path).size(), 0);
        QVERIFY(!DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("1"), "1", {}));
    }

    void alterTableAddsAColumnOnce()
    {
        QVERIFY(DatabaseConnect::alterSQLTable("Products", "ExtraColumn", "TEXT", "''"));
        // The same call now returns false because the column exists; a caller cannot tell this
        // from other failures by the result alone.
        QVERIFY(!DatabaseConnect::alterSQLTable("Products", "ExtraColumn", "TEXT", "''"));
        QVERIFY(!DatabaseConnect::updateDatabaseSchema()); // ProductOrder exists
        // Parts of the statement that are not plain names or literals are refused.
        QVERIFY(!DatabaseConnect::alterSQLTable("Products", "x TEXT; DROP TABLE Products; --", "TEXT", "''"));
        QVERIFY(!DatabaseConnect::alterSQLTable("Products", "Other", "TEXT", "(SELECT 1)"));
        // Reading the columns also shows that the Products table is still there, so the DROP
        // inside the refused name was not run.
        QVERIFY(columns(m_db, "Products").contains("ExtraColumn"));
        QVERIFY(!columns(m_db, "Products").contains("Other"));
    }

    void insertThenUpdateKeepsLocalState()
    {
        LogCapture log;
        QVariantMap record = shelfRecord("501", {{"isProductDownloaded", "true"}, {"productProgess", "100"}, {"isProductExtracted", "true"}});
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(record, "501", {{"grade", QStringList{"3", "4"}}}));
        QCOMPARE(log.count(kCommitted), 1);
        QCOMPARE(productCount(m_db, "501"), 1);
        const QStringList inserted = productRow(m_db, "501", "ModifiedDate, NewContentVersion, isProductDownloaded, Title");
        // The time of writing cannot be predicted, so only its form is checked: date, time and a
        // +0000 offset.
        QVERIFY(QRegularExpression("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\+0000$").match(inserted[0]).hasMatch());
        QCOMPARE(inserted.mid(1), (QStringList{"", "true", "Title 501"}));
        // The two grades become two filter rows, one for each value.
        QCOMPARE(filterRows(m_db, "501").size(), 2);

        // The local state columns are not touched by a second write.
        exec(m_db, "UPDATE Products SET NewContentVersion = '0.9', ModifiedDate = '2020-01-01 00:00:00 +0000' WHERE ProductId = '501'");
        // The second record deliberately carries other values for the download flag and the
        // thumbnail path, which must be ignored, and lacks a description, which must be cleared.
        record = shelfRecord("501", {{"title", "New title"}, {"isProductDownloaded", "false"}, {"gridThumbnailPath", "/other"},
                                     {"ContentVersion", "2.0"}, {"description", QVariant()}});
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(record, "501", {}));
        QCOMPARE(productCount(m_db, "501"), 1);
        QCOMPARE(productRow(m_db, "501", "Title, ContentVersion, isProductDownloaded, GridThumbnailPath, NewContentVersion, ModifiedDate, description"),
                 (QStringList{"New title", "2.0", "true", "/thumbs/grid/501", "0.9", "2020-01-01 00:00:00 +0000", ""}));
        // An empty filter dictionary is not "leave as is": it removes the two rows the first write
        // stored.
        QVERIFY(filterRows(m_db, "501").isEmpty());
    }

    void derivedValues_data()
    {
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QString>("columnsRead");
        QTest::addColumn<QStringList>("expected");
        const QString levelAndOrder = "ReadingLevelAsDigit, ProductOrder";
        // The level is stored as text and also as a number. 520L gives 520 and L100 gives 100, but
        // BR300L gives 0, so digits after the BR prefix do not count. A missing level gives 0 as
        // well.
        QTest::newRow("BR") << QVariantMap{{"readingLevel", "BR"}} << levelAndOrder << QStringList{"0", "3"};
        QTest::newRow("520L") << QVariantMap{{"readingLevel", "520L"}} << levelAndOrder << QStringList{"520", "3"};
        QTest::newRow("L100") << QVariantMap{{"readingLevel", "L100"}} << levelAndOrder << QStringList{"100", "3"};
        QTest::newRow("BR300L") << QVariantMap{{"readingLevel", "BR300L"}} << levelAndOrder << QStringList{"0", "3"};
        QTest::newRow("no level") << QVariantMap{{"readingLevel", QVariant()}} << levelAndOrder << QStringList{"0", "3"};
        // An order that is zero, missing or not a number is stored as 2147483647, the largest
        // signed 32-bit value, and so compares above any smaller order. 007 is read as a number
        // and stored as 7.
        QTest::newRow("order 0") << QVariantMap{{"productOrder", "0"}} << levelAndOrder << QStringList{"520", "2147483647"};
        QTest::newRow("order abc") << QVariantMap{{"productOrder", "abc"}} << levelAndOrder << QStringList{"520", "2147483647"};
        QTest::newRow("order missing") << QVariantMap{{"productOrder", QVariant()}} << levelAndOrder << QStringList{"520", "2147483647"};
        QTest::newRow("order 7 as number") << QVariantMap{{"productOrder", 7}} << levelAndOrder << QStringList{"520", "7"};
        QTest::newRow("order 007") << QVariantMap{{"productOrder", "007"}} << levelAndOrder << QStringList{"520", "7"};
        // The first write maps this type to its display text; updateStoresTypeAsGiven shows that
        // rewriting an existing row does not.
        QTest::newRow("ext resource") << QVariantMap{{"productType", "ext_resource"}} << "ProductType" << QStringList{"External Resources"};
        // A missing theme id is inserted as an empty text, whereas a missing title or description
        // is inserted as the literal text "(null)".
        QTest::newRow("no theme") << QVariantMap{{"readerThemeId", QVariant()}} << "ReaderThemeId" << QStringList{""};
        QTest::newRow("no title") << QVariantMap{{"title", QVariant()}} << "Title" << QStringList{"(null)"};
        QTest::newRow("no description") << QVariantMap{{"description", QVariant()}} << "description" << QStringList{"(null)"};
        QTest::newRow("number size") << QVariantMap{{"totalSize", 12345}} << "TotalSize" << QStringList{"12345"};
    }
    void derivedValues()
    {
        QFETCH(QVariantMap, changes);
        QFETCH(QString, columnsRead);
        QFETCH(QStringList, expected);
        // The id 77 can be reused because init runs before each data row, so this call meets no
        // stored row and takes the insert path.
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("77", changes), "77", {}));
        QCOMPARE(productRow(m_db, "77", columnsRead), expected);
    }

    // Every record key reaches its column on the insert; the update rewrites
    // exactly the server-side columns and leaves the local state. A missing
    // description or keywords is inserted as its text form, rewritten as "".
    void insertAndUpdateWriteTheirColumns()
    {
        // Record key -> column, and whether an update rewrites it.
        const QList<std::tuple<QString, QString, bool>> columns{
            {"title", "Title", true}, {"isbn13", "ISBN13", true}, {"renderMetadata", "RenderMetaData", true},
            {"readingLevel", "ReadingLevel", true}, {"gridThumbnailPath", "GridThumbnailPath", false},
            {"listThumbnailPath", "ListThumbnailPath", false}, {"isThumbnailDownloaded", "isThumbnailDownloaded", false},
            {"isProductDownloaded", "isProductDownloaded", false}, {"downloadPath", "ProductServerPath", true},
            {"productProgess", "Downloaded", false}, {"totalSize", "TotalSize", false}, {"author", "Author", true},
            {"isArchived", "isArchived", false}, {"totalContent", "TotalContent", false},
            {"isProductExtracted", "isProductExtracted", false}, {"ContentVersion", "ContentVersion", true},
            {"ForceUpdate", "ForceUpdate", true}, {"description", "description", true}, {"keywords", "keywords", true},
            {"readerThemeId", "ReaderThemeId", true}, {"readerThemeVersion", "ReaderThemeVersion", true},
            {"isAvlToTeachers", "isAvlToTeachers", true}, {"thumbnailVersion", "thumbnailVersion", true},
            {"launchToolId", "launchToolId", true}, {"launchToolType", "launchToolType", true}, {"folder", "folder", true},
            {"parent", "parent", true}, {"productType", "ProductType", true}};
        // Each value is its own key plus a suffix, for example "title-1", so a value bound to the
        // wrong column shows up in the comparison.
        const auto record = [&columns](const QString &suffix) {
            QVariantMap changes;
            for (const auto &[key, column, updated] : columns)
                changes.insert(key, key + suffix);
            return shelfRecord("900", changes);
        };
        QStringList names;
        for (const auto &[key, column, updated] : columns)
            names << column;
        // The columns are read in the order of the list above, which is also the order in which
        // the expected values are built.
        const QString read = names.join(", ");

        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(record("-1"), "900", {}));
        QStringList expected;
        for (const auto &[key, column, updated] : columns)
            expected << key + "-1";
        QCOMPARE(productRow(m_db, "900", read), expected);

        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(record("-2"), "900", {}));
        expected.clear();
        // Columns marked true carry the second value and the others still the first: Title becomes
        // "title-2", while Downloaded stays "productProgess-1".
        for (const auto &[key, column, updated] : columns)
            expected << key + (updated ? "-2" : "-1");
        QCOMPARE(productRow(m_db, "900", read), expected);

        // Missing texts: inserted as "(null)" (the theme id as ""), rewritten as "".
        const QVariantMap missing{{"description", QVariant()}, {"keywords", QVariant()}, {"readerThemeId", QVariant()},
                                  {"author", QVariant()}};
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("901", missing), "901", {}));
        QCOMPARE(productRow(m_db, "901", "description, keywords, ReaderThemeId, Author"),
                 (QStringList{"(null)", "(null)", "", "(null)"}));
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("901", missing), "901", {}));
        // The author is the exception: when it is missing, the rewrite stores "(null)" again,
        // where description, keywords and theme id become empty.
        QCOMPARE(productRow(m_db, "901", "description, keywords, ReaderThemeId, Author"), (QStringList{"", "", "", "(null)"}));
    }

    void updateStoresTypeAsGiven()
    {
        // The row has to exist first, because only then does the second call rewrite it instead of
        // inserting.
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("8"), "8", {}));
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("8", {{"productType", "ext_resource"}}), "8", {}));
        QCOMPARE(productRow(m_db, "8", "ProductType"), QStringList{"ext_resource"});
    }

    void filterRowsAreReplaced()
    {
        LogCapture log;
        sqlite::Database db(m_db, sqlite::OpenMode::ReadWrite);
        // The dictionary mixes the cases: several values, an empty list, a name without a column,
        // and a QVariantList instead of a QStringList.
        DatabaseConnect::insertorUpdateDataToProductFiltersTable(
            {{"grade", QStringList{"3", " 4"}}, {"subjects", QStringList{}}, {"publisher", QStringList{"a", "b"}},
             {"productmetalanguage", QVariantList{"en"}}},
            "9", db);
        // Each value gets a row with only its own column filled; the others show "" for grade and
        // subjects and NULL for productmetalanguage. The empty subjects list adds no row, and the
        // space in " 4" is kept. The map is sorted by key, so grade comes before
        // productmetalanguage.
        QCOMPARE(filterRows(m_db, "9"), (QList<QStringList>{{"3", "", "<NULL>"}, {" 4", "", "<NULL>"}, {"", "", "en"}}));
        // An unknown name is not written: one line per value, naming it.
        QCOMPARE(log.countContaining("prepare failure 'table ProductFilters has no column named publisher'"), 2);

        // The same call twice leaves the same rows; an empty dictionary clears them.
        DatabaseConnect::insertorUpdateDataToProductFiltersTable({{"grade", QStringList{"3"}}}, "9", db);
        // The repeated call replaces the row instead of adding to it, so the count below stays 1.
        DatabaseConnect::insertorUpdateDataToProductFiltersTable({{"grade", QStringList{"3"}}}, "9", db);
        QCOMPARE(filterRows(m_db, "9").size(), 1);
        DatabaseConnect::insertorUpdateDataToProductFiltersTable({}, "9", db);
        QVERIFY(filterRows(m_db, "9").isEmpty());
    }

    // A failed COMMIT is reported and leaves neither the row nor its filter rows.
    void failedCommitIsAFailure()
    {
        LogCapture log;
        // A commit hook that returns a nonzero value makes SQLite turn the COMMIT into a rollback.
        // The statements before it succeed, so the failure appears at the commit alone.
        sqlite::Database::setOpenObserverForTesting([](sqlite3 *db) {
            sqlite3_commit_hook(db, [](void *) { return 1; }, nullptr);
        });
        const bool written = DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("600"), "600", {{"grade", QStringList{"3"}}});
        // Cleared before the checks, as the helpers open connections of their own and should not
        // get the failing hook.
        sqlite::Database::setOpenObserverForTesting(nullptr);
        QVERIFY(!written);
        QCOMPARE(productCount(m_db, "600"), 0);
        QVERIFY(filterRows(m_db, "600").isEmpty());
        QCOMPARE(log.count(kCommitted), 0);
        QCOMPARE(log.countContaining("Failed to update data to DB : Products Table : ERROR "), 1);
    }

    // A product statement that fails takes its filter rows with it.
    void failedRowWriteKeepsFilterRows()
    {
        // Written before updates are refused, so that the next write finds an existing row and has
        // to rewrite it; a new row would be inserted and pass the authorizer.
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("601"), "601", {{"grade", QStringList{"3"}}}));
        sqlite::Database::setOpenObserverForTesting(refuseProductUpdates);
        LogCapture log;
        const bool written = DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("601", {{"title", "Changed"}}), "601",
                                                                               {{"grade", QStringList{"5"}}});
        sqlite::Database::setOpenObserverForTesting(nullptr);
        QVERIFY(!written);
        QCOMPARE(log.countContaining("+[DatabaseConnect insertOrUpdateDataToProductTable:productID:FilterDict:]: prepare failure"), 1);
        QCOMPARE(productRow(m_db, "601", "Title"), QStringList{"Title 601"});
        // The grade is still 3 and not 5, so a product row and its filter rows change together or
        // not at all.
        QCOMPARE(filterRows(m_db, "601"), (QList<QStringList>{{"3", "", "<NULL>"}}));
    }

    // Several products in one transaction: each is kept or dropped on its
    // own, and each kept one logs its commit as when written alone.
    void batchKeepsEachProductsOutcome()
    {
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("610"), "610", {{"grade", QStringList{"3"}}}));
        // The hook is a plain C function pointer and cannot capture, so the counter has to be
        // static. It is set to zero separately because a static initializer runs only once.
        static int commits = 0;
        commits = 0;
        sqlite::Database::setOpenObserverForTesting([](sqlite3 *db) {
            sqlite3_commit_hook(db, [](void *) { ++commits; return 0; }, nullptr);
            // The existing row's rewrite is refused; the new rows are not.
            refuseProductUpdates(db);
        });
        LogCapture log;
        // The refused product stands between two new ones, which shows that its failure neither
        // undoes the product before it nor stops the one after it.
        const QList<bool> written = DatabaseConnect::insertOrUpdateDataToProductTableForProducts({
            {shelfRecord("611"), "611", {{"grade", QStringList{"1"}}}},
            {shelfRecord("610", {{"title", "Changed"}}), "610", {{"grade", QStringList{"5"}}}},
            {shelfRecord("612"), "612", {}},
        });
        sqlite::Database::setOpenObserverForTesting(nullptr);
        QCOMPARE(written, (QList<bool>{true, false, true}));
        // The two kept products share a single commit, although each of them logs its own line
        // below.
        QCOMPARE(commits, 1);
        // No collection was asked for.
        QCOMPARE(scalar(m_db, "SELECT count(*) FROM Product_Collection"), QStringLiteral("0"));
        QCOMPARE(log.count(kCommitted), 2);
        QCOMPARE(log.countContaining("+[DatabaseConnect insertOrUpdateDataToProductTable:productID:FilterDict:]: prepare failure"), 1);
        QCOMPARE(productCount(m_db, "611"), 1);
        QCOMPARE(productCount(m_db, "612"), 1);
        QCOMPARE(filterRows(m_db, "611"), (QList<QStringList>{{"1", "", "<NULL>"}}));
        // The refused product keeps its row and its filter rows.
        QCOMPARE(productRow(m_db, "610", "Title"), QStringList{"Title 610"});
        QCOMPARE(filterRows(m_db, "610"), (QList<QStringList>{{"3", "", "<NULL>"}}));
    }

    // The committed products join the collection in the batch's own
    // commit; a product the batch dropped does not.
    void batchAddsItsProductsToTheCollection()
    {
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("630"), "630", {}));
        // The collection starts with product 630 and an older date, so both the merging of ids and
        // the new date can be seen.
        DatabaseConnect::insertDataToProductCollection({{"collectionName", "All Books"}, {"lastUpdated", "2024-01-01"}, {"productIds", "630"}},
                                                       "All Books");
        static int commits = 0;
        commits = 0;
        sqlite::Database::setOpenObserverForTesting([](sqlite3 *db) {
            sqlite3_commit_hook(db, [](void *) { ++commits; return 0; }, nullptr);
            refuseProductUpdates(db);
        });
        const QList<bool> written = DatabaseConnect::insertOrUpdateDataToProductTableForProducts(
            {{shelfRecord("631"), "631", {}}, {shelfRecord("630", {{"title", "Changed"}}), "630", {}}, {shelfRecord("632"), "632", {}}},
            "All Books", {{"collectionName", "All Books"}, {"lastUpdated", "2024-05-05"}});
        sqlite::Database::setOpenObserverForTesting(nullptr);
        QCOMPARE(written, (QList<bool>{true, false, true}));
        QCOMPARE(commits, 1);
        // PRODUCT_ID holds the ids as one comma-separated text. 630 is there from before, not from
        // this batch, where its rewrite was refused; 631 and 632 are appended in batch order, and
        // the date is the new one.
        QCOMPARE(rows(m_db, "SELECT COLLECTION_NAME, LAST_UPDATED, PRODUCT_ID FROM Product_Collection"),
                 (QList<QStringList>{{"All Books", "2024-05-05", "630,631,632"}}));
    }

    // A product written twice in one group is collected once, where it
    // first came: in a fresh data folder (no collection row yet), in the
    // group's commit and when the products are written one by one.
    void repeatedProductIsCollectedOnce_data()
    {
        QTest::addColumn<int>("failingCommits");
        // With 0 the group's commit succeeds. With 1 that commit is refused and the products are
        // written singly, and the collection has to come out the same.
        QTest::newRow("one commit") << 0;
        QTest::newRow("written one by one") << 1;
    }
    void repeatedProductIsCollectedOnce()
    {
        QFETCH(int, failingCommits);
        static int failuresLeft = 0;
        failuresLeft = failingCommits;
        sqlite::Database::setOpenObserverForTesting([](sqlite3 *db) {
            // The counter is tested before it is lowered. Starting from 1, the first commit sees 1
            // and is refused, and the next sees 0 and passes.
            sqlite3_commit_hook(db, [](void *) { return failuresLeft-- > 0 ? 1 : 0; }, nullptr);
        });
        const QList<bool> written = DatabaseConnect::insertOrUpdateDataToProductTableForProducts(
            {{shelfRecord("641"), "641", {}}, {shelfRecord("640"), "640", {}}, {shelfRecord("641", {{"title", "Again"}}), "641", {}}},
            "All Books", {{"collectionName", "All Books"}, {"lastUpdated", "2024-05-05"}});
        sqlite::Database::setOpenObserverForTesting(nullptr);
        // The result has an entry for each item passed in, so the repeated product is reported
        // twice.
        QCOMPARE(written, QList<bool>(3, true));
        // 641 keeps its first place and is not added again by its second write, so the list reads
        // 641,640.
        QCOMPARE(rows(m_db, "SELECT COLLECTION_NAME, PRODUCT_ID FROM Product_Collection"),
                 (QList<QStringList>{{"All Books", "641,640"}}));
        QCOMPARE(productCount(m_db, "641"), 1);
        // For the row itself the later write wins, although the collection keeps the earlier
        // position.
        QCOMPARE(productRow(m_db, "641", "Title"), QStringList{"Again"});
    }

    // A batch stores exactly what writing each product alone stores, though
    // its statements are reused from product to product: texts beyond
    // ASCII, missing and empty values, numbers, a product inserted and then
    // rewritten in the same batch.
    void batchStoresWhatSingleWritesStore()
    {
        // The defaults are built for the id "x", which gives "Title x" and "978x" to all these
        // records. Only productId differs, so rows written singly and rows written in the batch
        // can be compared column by column.
        const auto record = [](const QString &id, const QVariantMap &changes, const QStringList &missing = {}) {
            QVariantMap r = shelfRecord(QStringLiteral("x"), changes);
            for (const QString &key : missing)
                r.remove(key);
            r.insert(QStringLiteral("productId"), id);
            return r;
        };
        const QVariantMap first{{"title", QStringLiteral("\u00dcn\u00efc\u00f6d\u00e9 \u65e5\u672c \U0001F4DA")}, {"author", QStringLiteral("Zo\u00eb")}};
        // The second product has neither a description nor an author, though the first has both; a
        // value left bound from the product before it would therefore show.
        const QVariantMap second{{"productType", "EXT_RESOURCE"}, {"readingLevel", "BR"}, {"keywords", ""}};
        const QVariantMap rewrite{{"title", QStringLiteral("Second \u00fc")}, {"productOrder", "0"}, {"readingLevel", "1040L"}};
        const QStringList secondMissing{"description", "author", "readerThemeId", "productOrder"};
        const QVariantMap filters{{"grade", QStringList{"3", QStringLiteral("\u00fc")}}, {"subjects", QStringList{"art"}}};

        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(record("s1", first), "s1", filters));
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(record("s2", second, secondMissing), "s2", {}));
        // The single writes follow the same order as the batch: insert, insert, then a rewrite of
        // the first product.
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(record("s1", rewrite), "s1", {{"grade", QStringList{"7"}}}));
        const QList<bool> written = DatabaseConnect::insertOrUpdateDataToProductTableForProducts({
            {record("b1", first), "b1", filters},
            {record("b2", second, secondMissing), "b2", {}},
            {record("b1", rewrite), "b1", {{"grade", QStringList{"7"}}}},
        });
        QCOMPARE(written, QList<bool>(3, true));

        // Every column but the id and the time, quoted so that a number and
        // its text differ.
        QStringList quoted;
        // The column names are read from the table itself, so a column added to the schema is
        // compared without a change here.
        for (const QStringList &column : rows(m_db, "SELECT name FROM pragma_table_info('Products')")) {
            if (column.first() != "ProductId" && column.first() != "ModifiedDate")
                quoted << QStringLiteral("quote(%1)").arg(column.first());
        }
        const QString columns = quoted.join(", ");
        QCOMPARE(productRow(m_db, "b1", columns), productRow(m_db, "s1", columns));
        QCOMPARE(productRow(m_db, "b2", columns), productRow(m_db, "s2", columns));
        // Fixed values are checked as well, since the comparison above would also pass if both
        // ways stored the same wrong value. An order of "0" becomes 2147483647, and 1040L becomes
        // 1040.
        QCOMPARE(productRow(m_db, "b1", "Title, ReadingLevelAsDigit, ProductOrder"),
                 (QStringList{QStringLiteral("Second \u00fc"), "1040", "2147483647"}));
        QCOMPARE(productRow(m_db, "b2", "ProductType, Author, ReadingLevelAsDigit, ProductOrder"),
                 (QStringList{"External Resources", "(null)", "0", "2147483647"}));
        QCOMPARE(filterRows(m_db, "b1"), filterRows(m_db, "s1"));
        QCOMPARE(filterRows(m_db, "b2"), filterRows(m_db, "s2"));
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000$").match(productRow(m_db, "b2", "ModifiedDate").value(0)).hasMatch());
    }

    // A batch whose commit fails loses nothing that writing each product
    // alone would keep: the products are then written one by one.
    void failedBatchCommitFallsBackToSingleWrites_data()
    {
        QTest::addColumn<int>("failingCommits");
        QTest::addColumn<int>("kept");
        // One refused commit uses up the batch's attempt, and the three single writes then
        // succeed.
        QTest::newRow("the batch's commit fails") << 1 << 3;
        // The allowance of 100 is far above the number of commits tried here, so the single writes
        // are refused too.
        QTest::newRow("every commit fails") << 100 << 0;
    }
    void failedBatchCommitFallsBackToSingleWrites()
    {
        QFETCH(int, failingCommits);
        QFETCH(int, kept);
        static int failuresLeft = 0;
        failuresLeft = failingCommits;
        sqlite::Database::setOpenObserverForTesting([](sqlite3 *db) {
            sqlite3_commit_hook(db, [](void *) { return failuresLeft-- > 0 ? 1 : 0; }, nullptr);
        });
        LogCapture log;
        const QList<bool> written = DatabaseConnect::insertOrUpdateDataToProductTableForProducts({
            {shelfRecord("620"), "620", {{"grade", QStringList{"2"}}}},
            {shelfRecord("621"), "621", {}},
            {shelfRecord("622"), "622", {}},
        }, "All Books", {{"collectionName", "All Books"}, {"lastUpdated", "2024-05-05"}});
        sqlite::Database::setOpenObserverForTesting(nullptr);
        // This builds a list of three equal values: all true when 3 products are kept, all false
        // when none is.
        QCOMPARE(written, QList<bool>(3, kept == 3));
        // The collection holds exactly the products kept.
        QCOMPARE(scalar(m_db, "SELECT count(*) FROM Product_Collection WHERE PRODUCT_ID = '620,621,622'"), QString::number(kept / 3));
        QCOMPARE(scalar(m_db, "SELECT count(*) FROM Product_Collection"), QString::number(kept / 3));
        for (const char *id : {"620", "621", "622"})
            QCOMPARE(productCount(m_db, id), kept / 3);
        QCOMPARE(filterRows(m_db, "620").size(), kept / 3);
        QCOMPARE(log.count(kCommitted), kept);
        // The batch's own refused commit logs no error of this kind. With 3 kept the count is 0,
        // and with none kept there is one line for each product.
        QCOMPARE(log.countContaining("Failed to update data to DB : Products Table : ERROR "), 3 - kept);
    }

    void refreshKeepsLocalState()
    {
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("700"), "700", {}));
        // Most of these values differ from those in the record, such as 999 against a totalSize of
        // 1000, so an overwrite by the refresh would show.
        exec(m_db, "UPDATE Products SET isProductDownloaded = 'true', isArchived = 'false', isProductExtracted = 'true', "
                   "Downloaded = '100', TotalSize = '999', TotalContent = '7', NewContentVersion = '1.0', "
                   "ModifiedDate = '2021-01-01 00:00:00 +0000' WHERE ProductId = '700'");
        LogCapture log;
        // This overload, which takes an id and filters, is the refresh. It stores a missing
        // description as "(null)", where a rewrite through insertOrUpdateDataToProductTable stores
        // an empty text.
        DatabaseConnect::updateDataToProductTable(shelfRecord("700", {{"ContentVersion", "2.0"}, {"description", QVariant()},
                                                                      {"productType", "EXT_RESOURCE"}}),
                                                  "700", {{"grade", QStringList{"6"}}});
        QCOMPARE(log.count(kCommitted), 1);
        QCOMPARE(productRow(m_db, "700", "isProductDownloaded, isArchived, isProductExtracted, Downloaded, TotalSize, TotalContent, "
                                         "ModifiedDate, NewContentVersion, ContentVersion, description, ProductType"),
                 (QStringList{"true", "false", "true", "100", "999", "7", "2021-01-01 00:00:00 +0000", "1.0", "2.0", "(null)",
                              "External Resources"}));
        // The local state is kept, but the filter rows are replaced: there were none before, and
        // now there is one for grade 6.
        QCOMPARE(filterRows(m_db, "700"), (QList<QStringList>{{"6", "", "<NULL>"}}));

        // Only the exact text is mapped.
        DatabaseConnect::updateDataToProductTable(shelfRecord("700", {{"productType", "ext_resource"}}), "700", {});
        QCOMPARE(productRow(m_db, "700", "ProductType"), QStringList{"ext_resource"});
    }

    void refreshForcesLinkState_data()
    {
        // The mixed spellings show that the type is matched without regard to case.
        QTest::addColumn<QString>("storedType");
        QTest::newRow("external") << "External Resources";
        QTest::newRow("ext") << "ext_RESOURCE";
        QTest::newRow("link") << "LINK";
        QTest::newRow("lti") << "lti_tool";
    }
    void refreshForcesLinkState()
    {
        QFETCH(QString, storedType);
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("701"), "701", {}));
        // The type is set directly in the row because the stored type decides, not the one in the
        // refresh; the record passed below says "ebook". The three flags start at the opposite of
        // what is expected.
        exec(m_db, QStringLiteral("UPDATE Products SET ProductType = '%1', isProductDownloaded = 'false', isArchived = 'true', "
                                  "isProductExtracted = 'false' WHERE ProductId = '701'")
                       .arg(storedType));
        DatabaseConnect::updateDataToProductTable(shelfRecord("701", {{"productType", "ebook"}}), "701", {});
        QCOMPARE(productRow(m_db, "701", "isProductDownloaded, isArchived, isProductExtracted"), (QStringList{"true", "false", "true"}));
    }

    // A refresh that would write what the row and its filter rows already
    // hold writes nothing (another connection sees no commit) and logs as a
    // write does; any difference, in a column, a flag of a link or a filter
    // row, is written.
    void unchangedRefreshWritesNothing_data()
    {
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QVariantMap>("filters");
        QTest::addColumn<QString>("storedType");
        QTest::addColumn<bool>("unchanged");

        const QVariantMap filters{{"grade", QStringList{"3", "4"}}, {"subjects", QStringList{"math"}}};
        QTest::newRow("same") << QVariantMap{} << filters << "ebook" << true;
        QTest::newRow("title") << QVariantMap{{"title", "Renamed"}} << filters << "ebook" << false;
        // A changed level alters two columns, the text and the number derived from it, here 520 to
        // 530.
        QTest::newRow("reading level number") << QVariantMap{{"readingLevel", "530L"}} << filters << "ebook" << false;
        QTest::newRow("empty theme") << QVariantMap{{"readerThemeId", ""}} << filters << "ebook" << false;
        QTest::newRow("filter value") << QVariantMap{} << QVariantMap{{"grade", QStringList{"3", "5"}}, {"subjects", QStringList{"math"}}}
                                      << "ebook" << false;
        // The same grades in another order count as a change, because filter rows are compared in
        // sequence.
        QTest::newRow("filter order") << QVariantMap{} << QVariantMap{{"grade", QStringList{"4", "3"}}, {"subjects", QStringList{"math"}}}
                                      << "ebook" << false;
        QTest::newRow("filter removed") << QVariantMap{} << QVariantMap{{"grade", QStringList{"3", "4"}}} << "ebook" << false;
        // There is no publisher column, so this value cannot be stored, yet its presence makes the
        // refresh count as changed.
        QTest::newRow("unknown filter name") << QVariantMap{} << QVariantMap{{"grade", QStringList{"3", "4"}}, {"subjects", QStringList{"math"}},
                                                                            {"publisher", QStringList{"p"}}}
                                             << "ebook" << false;
        // A product stored as a link gets the flags of a ready one.
        QTest::newRow("link flags") << QVariantMap{{"productType", "link"}} << filters << "link" << false;
    }
    void unchangedRefreshWritesNothing()
    {
        QFETCH(QVariantMap, changes);
        QFETCH(QVariantMap, filters);
        QFETCH(QString, storedType);
        QFETCH(bool, unchanged);
        // The counter is raised before use, so the ids run from 801 and each data row gets its
        // own.
        static int serial = 800;
        const QString id = QString::number(++serial);
        const QVariantMap stored{{"grade", QStringList{"3", "4"}}, {"subjects", QStringList{"math"}}};
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord(id), id, stored));
        // The row takes the refresh's form (a refresh writes a few columns
        // otherwise than the first write); the same refresh again is idle.
        DatabaseConnect::updateDataToProductTable(shelfRecord(id), id, stored);
        // A true result proves the starting point: repeating the same refresh writes nothing, so a
        // later write must come from the changes under test.
        QVERIFY(DatabaseConnect::updateDataToProductTable(shelfRecord(id), id, stored));
        // This write commits, so it has to come before the version below is read; otherwise it
        // would count as a write by the refresh.
        exec(m_db, QStringLiteral("UPDATE Products SET ProductType = '%1' WHERE ProductId = '%2'").arg(storedType, id));

        sqlite::Database observer(m_db, sqlite::OpenMode::ReadOnly);
        // The statement ends with each call, so no read is left open on the observer between the
        // two readings.
        const auto dataVersion = [&] {
            sqlite::Statement version(observer, "PRAGMA data_version");
            return version.next() ? version.intValue(0) : -1;
        };
        const int before = dataVersion();
        const QList<QStringList> rowBefore = rows(m_db, "SELECT * FROM Products WHERE ProductId = ?", {id});
        LogCapture log;
        QVariantMap unchangedRecord;
        // The result is true when nothing had to be written, which is the opposite sense to the
        // success flag of insertOrUpdateDataToProductTable.
        QCOMPARE(DatabaseConnect::updateDataToProductTable(shelfRecord(id, changes), id, filters, &unchangedRecord), unchanged);
        QCOMPARE(log.count(kCommitted), 1);
        // Equal versions mean that no commit took place; this also catches a write of identical
        // values, which comparing rows would miss.
        QCOMPARE(dataVersion() == before, unchanged);
        if (unchanged)
            QCOMPARE(rows(m_db, "SELECT * FROM Products WHERE ProductId = ?", {id}), rowBefore);
        // An unchanged row comes back as the row read gives it; a written
        // one is read again by the caller.
        QCOMPARE(unchangedRecord, unchanged ? DatabaseConnect::getProductsDataFromProductTableForProduct(id) : QVariantMap());
    }

    // Refreshes of several products at once: each product's outcome, row and
    // record as when refreshed alone; the changed ones are written in one
    // commit, each kept or dropped on its own. With the batch's commit
    // refused, each is tried alone.
    void refreshesTogetherKeepEachOutcome_data()
    {
        QTest::addColumn<bool>("commitRefused");
        QTest::newRow("one commit") << false;
        QTest::newRow("commit refused") << true;
    }
    void refreshesTogetherKeepEachOutcome()
    {
        QFETCH(bool, commitRefused);
        const QVariantMap grade{{"grade", QStringList{"3"}}};
        const QStringList ids{"710", "711", "712", "713"};
        for (const QString &id : ids) {
            QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord(id), id, grade));
            DatabaseConnect::updateDataToProductTable(shelfRecord(id), id, grade); // the refresh's own form
        }
        // The third product's rewrite fails.
        exec(m_db, "CREATE TRIGGER refuse_712 BEFORE UPDATE ON Products WHEN NEW.ProductId = '712' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        // Taken before the refresh, because 713 does not ask for its record and its row has to be
        // compared separately.
        const QVariantMap stored713 = DatabaseConnect::getProductsDataFromProductTableForProduct("713");
        static int commits = 0;
        static bool refuse = false;
        commits = 0;
        refuse = commitRefused;
        sqlite::Database::setOpenObserverForTesting([](sqlite3 *db) {
            // The count is raised before the answer is given, so refused commits are included in
            // it.
            sqlite3_commit_hook(db, [](void *) { ++commits; return refuse ? 1 : 0; }, nullptr);
        });
        LogCapture log;
        // The last field asks for the stored row when nothing changed: 710 asks for it and 713
        // does not. 711 and 712 differ from their rows, and the trigger aborts the update of 712
        // alone.
        const QList<DatabaseConnect::RefreshOutcome> outcomes = DatabaseConnect::refreshProducts({
            {shelfRecord("710"), "710", grade, true},
            {shelfRecord("711", {{"title", "Changed"}}), "711", {{"grade", QStringList{"5"}}}, true},
            {shelfRecord("712", {{"title", "Changed"}}), "712", {{"grade", QStringList{"5"}}}, true},
            {shelfRecord("713"), "713", grade, false},
        });
        sqlite::Database::setOpenObserverForTesting(nullptr);
        exec(m_db, "DROP TRIGGER refuse_712");

        QCOMPARE(outcomes.size(), 4);
        QList<bool> unchanged;
        for (const auto &outcome : outcomes)
            unchanged << outcome.unchanged;
        // These flags are the same whether or not the commit is refused: a change that could not
        // be written is still not reported as unchanged.
        QCOMPARE(unchanged, (QList<bool>{true, false, false, true}));
        // Unchanged: the row when asked for, else nothing.
        QCOMPARE(outcomes.at(0).record, DatabaseConnect::getProductsDataFromProductTableForProduct("710"));
        // An empty record here means "unchanged and not asked for", not that the row is missing.
        QCOMPARE(outcomes.at(3).record, QVariantMap());
        QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct("713"), stored713);
        // Changed: the row as it stands after the writes.
        const QString title711 = commitRefused ? "Title 711" : "Changed";
        // The hook refuses the single retry as well as the batch, so in that case 711 keeps its
        // old title.
        QCOMPARE(productRow(m_db, "711", "Title"), QStringList{title711});
        QCOMPARE(outcomes.at(1).record.value("title").toString(), title711);
        QCOMPARE(filterRows(m_db, "711"), (QList<QStringList>{{commitRefused ? "3" : "5", "", "<NULL>"}}));
        QCOMPARE(productRow(m_db, "712", "Title"), QStringList{"Title 712"});
        // A changed product that could not be written still returns a record, holding the row as
        // it was before.
        QCOMPARE(outcomes.at(2).record.value("title").toString(), QStringLiteral("Title 712"));
        QCOMPARE(filterRows(m_db, "712"), (QList<QStringList>{{"3", "", "<NULL>"}}));
        // Two unchanged products, and 711 committed; 712 logs its failed statement.
        QCOMPARE(log.count(kCommitted), commitRefused ? 2 : 3);
        // The trigger's message appears once from the batch, and a second time when 712 is tried
        // alone after the refused commit.
        QCOMPARE(log.countContaining("refused"), commitRefused ? 2 : 1);
        // The batch's one commit; refused, then 711 alone (712 fails before its commit).
        QCOMPARE(commits, commitRefused ? 2 : 1);
    }

    // A filter column another connection adds (the upgrade does) counts at
    // the next refresh on the kept connection: written once, then idle.
    void filterColumnAddedElsewhereIsSeen()
    {
        const QString id = QStringLiteral("790");
        const QVariantMap grade{{"grade", QStringList{"3"}}};
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord(id), id, grade));
        DatabaseConnect::updateDataToProductTable(shelfRecord(id), id, grade);
        // The refresh is shown to be idle before the column exists, so the write further down is
        // due to the new column and value.
        QVERIFY(DatabaseConnect::updateDataToProductTable(shelfRecord(id), id, grade));

        exec(m_db, QStringLiteral("ALTER TABLE ProductFilters ADD COLUMN publisher TEXT DEFAULT ''"));
        const QVariantMap withPublisher{{"grade", QStringList{"3"}}, {"publisher", QStringList{"p"}}};
        // False means that a write took place. Column names remembered from before the ALTER would
        // leave publisher out.
        QVERIFY(!DatabaseConnect::updateDataToProductTable(shelfRecord(id), id, withPublisher));
        // The grade row carries the default '' in the new column, so the condition leaves just the
        // row written for publisher.
        QCOMPARE(rows(m_db, QStringLiteral("SELECT publisher FROM ProductFilters WHERE ProductId = ? AND publisher <> ''"), {id}),
                 (QList<QStringList>{{"p"}}));
        QVERIFY(DatabaseConnect::updateDataToProductTable(shelfRecord(id), id, withPublisher));
    }

    void refreshOfMissingRowRewritesOnlyFilters()
    {
        LogCapture log;
        // An UPDATE that matches no row is not an error in SQLite, so the transaction goes on,
        // stores the filter row and commits. No product row is created.
        DatabaseConnect::updateDataToProductTable(shelfRecord("702"), "702", {{"grade", QStringList{"1"}}});
        QCOMPARE(productCount(m_db, "702"), 0);
        QCOMPARE(filterRows(m_db, "702").size(), 1);
        QCOMPARE(log.count(kCommitted), 1);
        sqlite::Database db(m_db, sqlite::OpenMode::ReadOnly);
        QVERIFY(DatabaseConnect::getProductsDataFromProductsTable("702", db).isEmpty());
    }

    void stateUpdate_data()
    {
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QStringList>("expected"); // NewContentVersion, description, ContentVersion, folder
        // The version is kept because the product is extracted; with the flag "false" the same
        // version is replaced by an empty text.
        QTest::newRow("extracted") << QVariantMap{{"isProductExtracted", "true"}, {"NewContentVersion", "1.5"}}
                                   << QStringList{"1.5", "Description 800", "1.0", "false"};
        QTest::newRow("not extracted") << QVariantMap{{"isProductExtracted", "false"}, {"NewContentVersion", "1.5"}}
                                       << QStringList{"", "Description 800", "1.0", "false"};
        QTest::newRow("extracted, no version") << QVariantMap{{"isProductExtracted", "true"}}
                                               << QStringList{"(null)", "Description 800", "1.0", "false"};
        // Missing keys differ by column: the description becomes empty, ContentVersion and folder
        // become "(null)". NewContentVersion is empty because the default record is not extracted.
        QTest::newRow("missing keys") << QVariantMap{{"description", QVariant()}, {"ContentVersion", QVariant()}, {"folder", QVariant()}}
                                      << QStringList{"", "", "(null)", "(null)"};
    }
    void stateUpdate()
    {
        QFETCH(QVariantMap, changes);
        QFETCH(QStringList, expected);
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("800"), "800", {}));
        // The overload with one argument finds the row by the productId inside the record and
        // takes no filters.
        DatabaseConnect::updateDataToProductTable(shelfRecord("800", changes));
        QCOMPARE(productRow(m_db, "800", "NewContentVersion, description, ContentVersion, folder"), expected);
    }

    void stateUpdateOfUnknownIdChangesNothing()
    {
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("801"), "801", {}));
        LogCapture log;
        DatabaseConnect::updateDataToProductTable(shelfRecord("802", {{"isProductDownloaded", "true"}}));
        // Not even the commit line is logged for an unknown id, unlike the refresh with filters,
        // which logs it for a missing row.
        QVERIFY(log.lines().isEmpty());
        QCOMPARE(productRow(m_db, "801", "isProductDownloaded"), QStringList{"false"});
        QCOMPARE(productCount(m_db, "802"), 0);
    }

    void openedDateOrdersRecent()
    {
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("900"), "900", {}));
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("901"), "901", {}));
        // Both rows get the same old time, so only the update of 900 below can put one ahead of
        // the other.
        exec(m_db, "UPDATE Products SET ModifiedDate = '2020-01-01 00:00:00 +0000'");
        QVERIFY(DatabaseConnect::updateModifiedDateForProduct("900"));
        const auto sorted = DatabaseConnect::getSortedProductIDListForSortingType(
            CustomLocalizedString("ID_LABEL_OPTIONS_MENU_RECENT"), {"900", "901"});
        // The most recently opened product comes first. value_or turns a missing result into an
        // empty list, which fails the comparison.
        QCOMPARE(sorted.value_or(QStringList{}), (QStringList{"900", "901"}));

        freshFolders();
        // The folder is not created, so no database can be opened there; the result therefore says
        // nothing about whether a date was stored.
        TavrixManager::singletonInstance()->setDataDownloadPath(QDir(testsupport::isolatedHome()).filePath("no/such/folder"));
        QVERIFY(DatabaseConnect::updateModifiedDateForProduct("900")); // always true
    }

    void batchRewrite()
    {
        for (const char *id : {"1", "2", "3"})
            QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord(id), id, {}));
        // The marker text goes into the three columns that the batch rewrite has to leave alone.
        exec(m_db, "UPDATE Products SET ModifiedDate = 'kept', isProductExtracted = 'kept', NewContentVersion = 'kept'");
        LogCapture log;
        // 404 has no row and stands in the middle, which shows that an unknown id does not stop
        // the products after it.
        DatabaseConnect::updateDataToProductTableForProducts({
            shelfRecord("1", {{"readingLevel", "AD540L"}, {"productOrder", "007"}, {"productType", "EXT_RESOURCE"}, {"isbn13", QVariant()}}),
            shelfRecord("404"),
            shelfRecord("3", {{"readingLevel", "1000L"}, {"ContentVersion", ""}, {"description", QVariant()}, {"ForceUpdate", QVariant()}}),
        });
        QCOMPARE(log.lines(), QStringList{kCommitted});
        // AD540L gives 0 because of its letters in front, 007 becomes 7, the type is stored
        // unmapped, and a missing ISBN becomes "(null)".
        QCOMPARE(productRow(m_db, "1", "ReadingLevelAsDigit, ProductOrder, ProductType, ISBN13, ModifiedDate, isProductExtracted, NewContentVersion"),
                 (QStringList{"0", "7", "EXT_RESOURCE", "(null)", "kept", "kept", "kept"}));
        // An empty ContentVersion stays empty. A missing description also becomes empty, but a
        // missing ForceUpdate becomes "(null)".
        QCOMPARE(productRow(m_db, "3", "ReadingLevelAsDigit, ContentVersion, description, ForceUpdate"), (QStringList{"1000", "", "", "(null)"}));
        QCOMPARE(productCount(m_db, "404"), 0);

        log.clear();
        DatabaseConnect::updateDataToProductTableForProducts({});
        // An empty list is treated as a successful rewrite and logs the same single line.
        QCOMPARE(log.lines(), QStringList{kCommitted});
    }

    void rowReads()
    {
        // 34 is stored before 12 on purpose, so the list read below can tell stored order from the
        // order of the ids asked for.
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("34", {{"productOrder", QVariant()}}), "34", {}));
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("12"), "12", {}));
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("0042"), "0042", {}));
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("A-7"), "A-7", {}));
        exec(m_db, "UPDATE Products SET Author = NULL, ReadingLevelAsDigit = NULL WHERE ProductId = '12'");

        const QVariantMap twelve = DatabaseConnect::getProductsDataFromProductTableForProduct("12");
        // A NULL author leaves its key out of the map, while a NULL ReadingLevelAsDigit is
        // returned as "0". Code that reads the map has to allow for absent keys.
        QVERIFY(!twelve.contains("author"));
        QCOMPARE(twelve.value("ReadingLevelAsDigit").toString(), QStringLiteral("0"));
        // The keys read back are not all those of the record written: isbn13 returns as ISBN13,
        // and isThumbnailDownloaded as isBookThumbnailDownload.
        QCOMPARE(twelve.value("ISBN13").toString(), QStringLiteral("97812"));
        QCOMPARE(twelve.value("isBookThumbnailDownload").toString(), QStringLiteral("true"));
        QCOMPARE(twelve.value("downloadPath").toString(), QStringLiteral("https://tenant.example/12.zip"));
        QCOMPARE(twelve.value("productProgess").toString(), QStringLiteral("0"));
        // The count fixes the set of keys, with the author already left out; a column added to the
        // read changes this number.
        QCOMPARE(twelve.size(), 32);

        QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct("34").value("productOrder").toString(),
                 QStringLiteral("2147483647"));
        // Ids are texts: 0042 is not 42, and ids with letters work.
        QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct("0042").value("productId").toString(), QStringLiteral("0042"));
        QVERIFY(DatabaseConnect::getProductsDataFromProductTableForProduct("42").isEmpty());
        QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct("A-7").value("title").toString(), QStringLiteral("Title A-7"));

        const auto listed = DatabaseConnect::getProductsDataFromProductTableForProductIDs({"12", "34", "nope"});
        // The unknown id is passed over without a placeholder, so positions in the result do not
        // match positions in the request.
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed[0].toMap().value("productId").toString(), QStringLiteral("34")); // stored order
        QVERIFY(DatabaseConnect::getProductsDataFromProductTableForProductIDs({}).isEmpty());
        QCOMPARE(DatabaseConnect::getProductsDataFromProductTable().size(), 4);
    }

    void readsWithoutADatabaseAreEmpty()
    {
        // The seed copy does not succeed when the target folder is absent, so each call below
        // works without a database and has to return its empty or false result.
        TavrixManager::singletonInstance()->setDataDownloadPath(QDir(testsupport::isolatedHome()).filePath("missing/folder"));
        LogCapture log;
        QVERIFY(DatabaseConnect::getProductsDataFromProductTable().isEmpty());
        QVERIFY(DatabaseConnect::getProductsDataFromProductTableForProduct("1").isEmpty());
        QVERIFY(!DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("1"), "1", {}));
        // Only the seed copy is reported.
        for (const QString &line : log.lines())
            QVERIFY2(line.startsWith("Failed to create writable database file with message '"), qPrintable(line));
    }
};

TAVRIX_TEST(ProductWriteTest)
#include "ProductWriteTest.moc"
