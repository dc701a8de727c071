/*
 * Exercises the smaller tables of the product database through the static functions of
 * DatabaseConnect, along with the value objects that carry their rows. A test typically writes
 * through one function and reads back through another, or through raw SQL on the file named by
 * m_db when it needs a state the functions would not produce. LogCapture serves where the outcome
 * shows in the log, such as a refused duplicate. Much of the checking concerns the difference
 * between SQL NULL, a null QString, an empty text and the literal text "(null)".
 */
#include "ProductDbSupport.h"
#include "TestMain.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/NotificationVO.h"
#include "productdb/ProductValueObjects.h"
#include "productdb/Sqlite.h"

#include <QLocale>
#include <QTest>

#include <clocale>

using namespace productdbtest;

namespace {

QVariantMap collection(const QString &ids, const QString &when = QStringLiteral("2024-01-01"))
{
    return {{"collectionName", "All Books"}, {"lastUpdated", when}, {"productIds", ids}};
}

// The default creator has capitals on purpose, so that notifications() can see the name come back
// in lower case.
NotificationVO notification(const QString &id, const QString &creator = QStringLiteral("Teacher.One"))
{
    NotificationVO n;
    n.strNotificationId = id;
    n.strNotificationTitle = "Title " + id;
    n.strCreatorUserName = creator;
    n.strNotificationIsRead = "false";
    n.strNotificationMessage = "Message " + id;
    return n;
}

} // namespace

// Collections and counts, reader-engine versions, notifications, reader
// themes and the value objects.
class SideTablesTest : public QObject
{
    Q_OBJECT

    QString m_db;

private slots:
    // Qt Test runs this before each test function and each data row, so no rows carry over from
    // one to the next.
    void init()
    {
        freshFolders();
        m_db = productDb();
    }

    void collectionCollectsIdsOnce()
    {
        DatabaseConnect::insertDataToProductCollection(collection("1001"), "All Books");
        QCOMPARE(DatabaseConnect::getProductIdFromProductCollection("All Books"), QStringLiteral("1001"));
        // Inserting under an existing name merges into its row. From "1001", the calls add 1002,
        // then nothing, then 1003 alone out of "1003,1002", which gives "1001,1002,1003" in a
        // single row.
        DatabaseConnect::insertDataToProductCollection(collection("1002"), "All Books");
        DatabaseConnect::insertDataToProductCollection(collection("1001", "2024-02-02"), "All Books");
        DatabaseConnect::insertDataToProductCollection(collection("1003,1002"), "All Books");
        QCOMPARE(DatabaseConnect::getProductIdFromProductCollection("All Books"), QStringLiteral("1001,1002,1003"));
        QCOMPARE(scalar(m_db, "SELECT count(*) FROM Product_Collection"), QStringLiteral("1"));
        // An id that only begins like a listed one is new; one named twice is added once.
        DatabaseConnect::insertDataToProductCollection(collection("10,1004,1004,100,1002"), "All Books");
        QCOMPARE(DatabaseConnect::getProductIdFromProductCollection("All Books"), QStringLiteral("1001,1002,1003,10,1004,100"));
        DatabaseConnect::insertDataToProductCollection(collection("1001,1002,1003,10,1004,100"), "All Books");
        QCOMPARE(DatabaseConnect::getProductIdFromProductCollection("All Books"), QStringLiteral("1001,1002,1003,10,1004,100"));

        // An empty id text changes only the date and name.
        DatabaseConnect::insertDataToProductCollection(collection("", "2024-03-03"), "All Books");
        QCOMPARE(rows(m_db, "SELECT LAST_UPDATED, PRODUCT_ID FROM Product_Collection").first(),
                 (QStringList{"2024-03-03", "1001,1002,1003,10,1004,100"}));
    }

    void collectionReplacesANullList_data()
    {
        // A null QString in this column stands for SQL NULL; the other rows are real texts.
        QTest::addColumn<QString>("stored");
        QTest::newRow("NULL") << QString();
        QTest::newRow("(null)") << "(null)";
        // One null word anywhere spoils the whole list: the 12 is dropped too, and the new id
        // replaces everything.
        QTest::newRow("Null inside") << "12,NULL";
    }
    void collectionReplacesANullList()
    {
        QFETCH(QString, stored);
        sqlite::Database db(m_db, sqlite::OpenMode::ReadWrite);
        sqlite::Statement insert(db, "INSERT INTO Product_Collection (COLLECTION_NAME, PRODUCT_ID) VALUES ('All Books', ?)");
        // Null is bound explicitly, so that this row does test a NULL column and not some text
        // form of it.
        stored.isNull() ? insert.bindNull(1) : insert.bindText(1, stored);
        QCOMPARE(insert.step(), 101);
        DatabaseConnect::insertDataToProductCollection(collection("55"), "All Books");
        QCOMPARE(DatabaseConnect::getProductIdFromProductCollection("All Books"), QStringLiteral("55"));
    }

    void collectionOperations()
    {
        LogCapture log;
        DatabaseConnect::deleteDataFromProductCollection("nothing here");
        // The message appears even though no row had that name, so it reports that the delete ran,
        // not that something was removed.
        QCOMPARE(log.count("data DELETED to DB : Product Collection Table"), 1);
        QVERIFY(DatabaseConnect::getCollectionNamesFromProductCollection().isEmpty());
        QCOMPARE(DatabaseConnect::getProductIdFromProductCollection("missing"), QStringLiteral(""));

        DatabaseConnect::insertDataToProductCollection(collection("1,2"), "All Books");
        // A name holding both kinds of quote has to survive the insert, the lookup and the delete
        // below unchanged.
        DatabaseConnect::insertDataToProductCollection({{"collectionName", "Mine \" '"}, {"lastUpdated", "x"}, {"productIds", "3"}},
                                                       "Mine \" '");
        QCOMPARE(DatabaseConnect::getCollectionNamesFromProductCollection(), (QStringList{"All Books", "Mine \" '"}));
        QCOMPARE(DatabaseConnect::getProductIdFromProductCollection("Mine \" '"), QStringLiteral("3"));

        const QString id = scalar(m_db, "SELECT PRODUCT_COLLECTION_ID FROM Product_Collection WHERE COLLECTION_NAME = 'All Books'");
        // The row is found by productCollectionID, which allows the name itself to change. Unlike
        // an insert, the update replaces the list: "1,2" becomes "9", not "1,2,9". Note the key
        // "productIDs" here against "productIds" for inserts.
        DatabaseConnect::updateDataToProductCollection({{"collectionName", "Renamed"}, {"lastUpdated", "y"}, {"productIDs", "9"},
                                                        {"productCollectionID", id}});
        QCOMPARE(DatabaseConnect::getProductIdFromProductCollection("Renamed"), QStringLiteral("9"));
        DatabaseConnect::deleteDataFromProductCollection("Mine \" '");
        QCOMPARE(DatabaseConnect::getCollectionNamesFromProductCollection(), QStringList{"Renamed"});
    }

    void collectionIdList()
    {
        for (const char *id : {"1", "2", "3"})
            QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord(id, {{"productOrder", QString(id)}}), id, {}));
        // Of the ids 3, 1 and 7, the 7 is not among the ids passed in, and product 2 is not in the
        // collection, so 1 and 3 remain. They come back as 1, 3, not in the collection's own
        // order.
        DatabaseConnect::insertDataToProductCollection(collection("3,1,7"), "All Books");
        const BookshelfQueryState state{CustomLocalizedString("ID_LABEL_OPTIONS_MENU_THEME"), "All Books", 0, ""};
        QCOMPARE(DatabaseConnect::getProductIDListForCollection("All Books", "ignored", "ignored", {"1", "2", "3"}, state).value(),
                 (QStringList{"1", "3"}));
        // A known collection that shares no id with the given list yields an empty list, while an
        // unknown collection yields no value at all. Callers have to keep the two cases apart.
        QCOMPARE(DatabaseConnect::getProductIDListForCollection("All Books", "", "", {"2"}, state).value(), QStringList{});
        QVERIFY(!DatabaseConnect::getProductIDListForCollection("Nothing", "", "", {"1"}, state).has_value());
    }

    void counts()
    {
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("1", {{"isProductDownloaded", "true"}}), "1", {}));
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("2"), "2", {}));
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("3"), "3", {}));
        DatabaseConnect::insertPurchasedProduct({"1", "2"});
        // Product 1 is downloaded and gives Available 1; products 2 and 3 are not and give Pending
        // 2. Both purchased ids also have a product row, and Purchased is 0.
        QCOMPARE(DatabaseConnect::countPurchasedDownloadedAndPendingProductsIDsFromPurchasedProduct(),
                 (QVariantList{QVariantMap{{"Purchased", "0"}, {"Pending", "2"}, {"Available", "1"}}}));
        // When the purchases cannot be read, the "Purchased" key is left out instead of being
        // reported as "0"; the other two counts still arrive.
        exec(m_db, "DROP TABLE PurchasedProducts");
        QCOMPARE(DatabaseConnect::countPurchasedDownloadedAndPendingProductsIDsFromPurchasedProduct(),
                 (QVariantList{QVariantMap{{"Pending", "2"}, {"Available", "1"}}}));
    }

    void readerVersionIsStoredOncePerEngine()
    {
        QVERIFY(DatabaseConnect::getReaderNameFromDatabase().isEmpty());
        // A null result means that no version is known for the engine. QCOMPARE treats null and
        // empty strings as equal, hence the separate isNull() checks here and at the end.
        QVERIFY(DatabaseConnect::getReaderVersionFromDatabase("orilla").isNull());
        DatabaseConnect::updateReaderVersionToDatabase("orilla", QString()); // nothing to store
        QCOMPARE(scalar(m_db, "SELECT count(*) FROM Reader_Types"), QStringLiteral("0"));

        // The first call with a version creates the row in the empty table; the second one
        // overwrites it, so the name is listed once.
        DatabaseConnect::updateReaderVersionToDatabase("orilla", "101.4");
        QCOMPARE(DatabaseConnect::getReaderVersionFromDatabase("orilla"), QStringLiteral("101.4"));
        DatabaseConnect::updateReaderVersionToDatabase("orilla", "102.0");
        QCOMPARE(DatabaseConnect::getReaderVersionFromDatabase("orilla"), QStringLiteral("102.0"));
        QCOMPARE(DatabaseConnect::getReaderNameFromDatabase(), QStringList{"orilla"});

        // Another name while "orilla" is there matches no row.
        LogCapture log;
        DatabaseConnect::updateReaderVersionToDatabase("other", "1.0");
        QVERIFY(log.lines().isEmpty());
        QVERIFY(DatabaseConnect::getReaderVersionFromDatabase("other").isNull());
        // Inserting a name that is already stored leaves its version alone: 102.0 stays, not 1.0.
        DatabaseConnect::insertReaderDataToTable({{"orilla", "1.0"}});
        QCOMPARE(DatabaseConnect::getReaderVersionFromDatabase("orilla"), QStringLiteral("102.0"));

        // A stored empty version must come back empty but not null, which distinguishes it from an
        // engine that has no row.
        exec(m_db, "UPDATE Reader_Types SET Reader_Version_Update = ''");
        QCOMPARE(DatabaseConnect::getReaderVersionFromDatabase("orilla"), QStringLiteral(""));
        QVERIFY(!DatabaseConnect::getReaderVersionFromDatabase("orilla").isNull());
    }

    void versionNumbersAreFormatted_data()
    {
        QTest::addColumn<double>("number");
        QTest::addColumn<QString>("text");
        // The number is rounded to two decimals, then trailing zeros and a bare point are dropped:
        // 101.4 becomes "101.40", then "101.4", and 2.0 becomes "2".
        QTest::newRow("101.4") << 101.4 << "101.4";
        QTest::newRow("2.0") << 2.0 << "2";
        QTest::newRow("52.25") << 52.25 << "52.25";
        // 1.125 and 1.375 are exact in binary, so both are true ties and go to the even last
        // digit: 1.12 and 1.38.
        QTest::newRow("half to even down") << 1.125 << "1.12";
        QTest::newRow("half to even up") << 1.375 << "1.38";
        // 2.675 has no exact binary form and is held slightly below the tie, so it rounds down to
        // 2.67.
        QTest::newRow("below half in single precision") << 2.675 << "2.67";
        // Rounding carries through to 100.00, of which only the zeros behind the point may be cut,
        // leaving "100" and not "1".
        QTest::newRow("carry") << 99.995 << "100";
        QTest::newRow("thousands, no grouping") << 12345.5 << "12345.5";
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("negative") << -1.5 << "-1.5";
    }
    void versionNumbersAreFormatted()
    {
        QFETCH(double, number);
        QFETCH(QString, text);
        QCOMPARE(DatabaseConnect::formatReaderVersionNumber(number), text);
    }

    void versionFormatIgnoresTheLocale()
    {
        // A default-constructed QLocale takes the current default, so it has to be made before the
        // default is changed.
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // Qt and the C library keep separate locales, and either could put a comma into the
        // number. If the locale is not installed, setlocale() returns null and changes nothing.
        const char *cLocale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        const QString formatted = DatabaseConnect::formatReaderVersionNumber(1234.5);
        // Both locales are put back before the comparison, because a failing QCOMPARE returns at
        // once and would leave the German settings to later tests.
        std::setlocale(LC_NUMERIC, "C");
        QLocale::setDefault(saved);
        QCOMPARE(formatted, QStringLiteral("1234.5"));
        if (!cLocale)
            qInfo("de_DE.UTF-8 is not installed: only the Qt default locale was changed");
    }

    void versionColumnMigration()
    {
        // Rebuilds the table with a numeric version column beside the text one, with a normal row,
        // a row without a version and a row without a name.
        exec(m_db, "DROP TABLE Reader_Types; CREATE TABLE Reader_Types (Reader_Name TEXT UNIQUE, Reader_Version REAL, "
                   "Reader_Version_Update TEXT DEFAULT '');"
                   "INSERT INTO Reader_Types (Reader_Name, Reader_Version) VALUES ('orilla', 101.4), ('old', NULL), (NULL, 3.5);");
        sqlite::Database db(m_db, sqlite::OpenMode::ReadWrite);
        DatabaseConnect::updateReaderVersionColumn("Reader_Version_Update", db);
        // 101.4 is copied as formatted text, a NULL version becomes "0", and the row without a
        // name keeps the column's default empty text.
        QCOMPARE(rows(m_db, "SELECT Reader_Name, Reader_Version_Update FROM Reader_Types ORDER BY rowid"),
                 (QList<QStringList>{{"orilla", "101.4"}, {"old", "0"}, {"<NULL>", ""}}));

        // A column name that is not a column of the table is refused.
        LogCapture log;
        // This overload sets one version for one named engine. Pasted bare into an UPDATE, the
        // text would form a valid list of two assignments and rename the row; instead the
        // statement must fail to prepare and leave 101.4 in place.
        DatabaseConnect::updateReaderVersionColumn("Reader_Name = 'x', Reader_Version_Update", "9", db, "orilla");
        QCOMPARE(log.countContaining("prepare failure"), 1);
        QCOMPARE(DatabaseConnect::getReaderVersionFromDatabase("orilla"), QStringLiteral("101.4"));

        // Without the numeric column nothing happens and nothing is logged.
        exec(m_db, "DROP TABLE Reader_Types; CREATE TABLE Reader_Types (Reader_Name TEXT, Reader_Version_Update TEXT)");
        // The log still holds the prepare failure from the step above, so it is cleared before
        // checking for silence.
        log.clear();
        DatabaseConnect::updateReaderVersionColumn("Reader_Version_Update", db);
        QVERIFY(log.lines().isEmpty());
    }

    void notifications()
    {
        LogCapture log;
        DatabaseConnect::deleteDataFromNotificationTable();
        QCOMPARE(log.count("data deleteSQL to DB : User_Notifications Table"), 1);
        QVERIFY(DatabaseConnect::getAllNotificationDataFromTable().isEmpty());

        DatabaseConnect::insertNotificationToTable(notification("12"));
        // Same id, but marked as read: the second insert is turned down and logged, and the stored
        // row keeps "false", as checked below.
        NotificationVO again = notification("12");
        again.strNotificationIsRead = "true";
        DatabaseConnect::insertNotificationToTable(again);
        QCOMPARE(log.count("Data already available to DB : User_Notifications Table"), 1);

        // Ids are texts: "0012" is another notification, and any text is an id.
        DatabaseConnect::insertNotificationToTable(notification("0012"));
        DatabaseConnect::insertNotificationToTable(notification("12 OR 1=1"));
        NotificationVO unset = notification("x-9");
        // Makes the text null, whereas a fresh object has it empty. The difference survives
        // storage: empty comes back as "", null as the text "(null)".
        unset.strEntityTitle = QString();
        DatabaseConnect::insertNotificationToTable(unset);

        NotificationList stored = DatabaseConnect::getAllNotificationDataFromTable();
        QCOMPARE(stored.size(), 4);
        QCOMPARE(stored[0].strNotificationId, QStringLiteral("12"));
        QCOMPARE(stored[0].strNotificationIsRead, QStringLiteral("false"));
        QCOMPARE(stored[0].strCreatorUserName, QStringLiteral("teacher.one"));
        QCOMPARE(stored[0].strNotificationMessage, QStringLiteral("Message 12"));
        QCOMPARE(stored[0].strEntityTitle, QStringLiteral(""));
        QCOMPARE(stored[3].strEntityTitle, QStringLiteral("(null)"));

        // A real SQL NULL in a column reads back as an empty text, not as "(null)".
        exec(m_db, "UPDATE User_Notifications SET ActionURL = NULL");
        // Changes "0012" alone and leaves "12" unread, as ids are compared as text. The id "404"
        // matches no row and changes nothing.
        DatabaseConnect::updateNotificationStatusTo("1", "0012");
        DatabaseConnect::updateNotificationStatusTo("1", "404");
        stored = DatabaseConnect::getAllNotificationDataFromTable();
        QCOMPARE(stored[1].strNotificationIsRead, QStringLiteral("1"));
        QVERIFY(!stored[0].isRead());
        QCOMPARE(stored[0].strActionURL, QStringLiteral(""));

        DatabaseConnect::updateAllNotificationStatusTo("1");
        for (const NotificationVO &n : DatabaseConnect::getAllNotificationDataFromTable())
            QVERIFY(n.isRead());

        // The sign-out step empties the table on the product-database queue.
        DatabaseConnect::queueDeleteDataFromNotificationTable();
        // The delete runs on another queue, so reading before it is idle could still find the
        // rows.
        TavrixManager::singletonInstance()->databaseQueue().waitUntilIdle();
        QVERIFY(DatabaseConnect::getAllNotificationDataFromTable().isEmpty());
    }

    void notificationFromServerEntry()
    {
        // Mixes value types on purpose: a number, a boolean, an explicit null, a missing message,
        // and a text where entityAction should be an object.
        const QVariantMap entry{
            {"notificationId", 42},
            {"title", CustomLocalizedString("ID_LABEL_ASSIGNMENTS_TEXT")},
            {"notificationType", "feedback-prompt"},
            {"isread", true},
            {"createdOn", QVariant::fromValue(nullptr)},
            {"creatorUserName", "Mr.Smith"},
            {"entityDetail", QVariantMap{{"id", "a1"}, {"title", CustomLocalizedString("ID_LABEL_PRODUCT_TEXT")}, {"object_id", 7}}},
            {"entityAction", "not an object"},
        };
        const NotificationVO n = NotificationVO::fromServerEntry(entry);
        QCOMPARE(n.strNotificationId, QStringLiteral("42"));
        // The title is not copied as it is: one equal to the assignments label comes back as the
        // homework label.
        QCOMPARE(n.strNotificationTitle, CustomLocalizedString("ID_LABEL_HOMEWORK_TEXT"));
        QCOMPARE(n.notificationTypeTitle, CustomLocalizedString("ID_LABEL_CONTENT_TEXT"));
        // The boolean true turns into "1", which isRead() accepts as read.
        QCOMPARE(n.strNotificationIsRead, QStringLiteral("1"));
        QVERIFY(n.isRead());
        // An explicit null from the server becomes "<null>", while a key that is absent, like the
        // message, becomes "(null)".
        QCOMPARE(n.strNotificationCreatedOn, QStringLiteral("<null>"));
        QCOMPARE(n.strNotificationMessage, QStringLiteral("(null)"));
        // Capitals are kept at this stage; the lower-case name seen in notifications() appears
        // after the trip through the table.
        QCOMPARE(n.strCreatorUserName, QStringLiteral("Mr.Smith"));
        QCOMPARE(n.strEntityObjectID, QStringLiteral("7"));
        // The title inside entityDetail does not end up in this field, though object_id from the
        // same map does reach strEntityObjectID.
        QCOMPARE(n.strEntityTitle, QStringLiteral("(null)"));
        QCOMPARE(n.strActionName, QStringLiteral(""));

        // With no "isread" key the flag holds the text "(null)", which has to count as unread.
        const NotificationVO bare = NotificationVO::fromServerEntry({{"notificationId", "5"}, {"entityDetail", QVariantMap{}}});
        QCOMPARE(bare.strNotificationIsRead, QStringLiteral("(null)"));
        QVERIFY(!bare.isRead());
        QCOMPARE(bare.notificationTypeID, QStringLiteral(""));
        const NotificationVO fresh;
        // The texts must start empty and not null, because a null one would be stored as "(null)".
        QVERIFY(!fresh.strNotificationId.isNull() && fresh.strNotificationId.isEmpty() && fresh.strNotificationMessage.isEmpty());
    }

    void readerThemes()
    {
        QVERIFY(DatabaseConnect::getAllReaderThemesData().isEmpty());
        QVERIFY(DatabaseConnect::getReaderThemeDataForReaderThemeWithId("5").isEmpty());
        DatabaseConnect::insertOrUpdateReaderThemeInfoToTable({{"readerThemeId", "5"}, {"readerThemeVersion", "1.0"}});
        // A second call with the same id updates the row, 1.0 to 1.1. The same holds for a theme
        // first stored without a version.
        DatabaseConnect::insertOrUpdateReaderThemeInfoToTable({{"readerThemeId", "5"}, {"readerThemeVersion", "1.1"}});
        DatabaseConnect::insertOrUpdateReaderThemeInfoToTable({{"readerThemeId", "ocean-theme"}});
        DatabaseConnect::insertOrUpdateReaderThemeInfoToTable({{"readerThemeId", "ocean-theme"}, {"readerThemeVersion", "2"}});
        QCOMPARE(DatabaseConnect::getAllReaderThemesData(),
                 (QVariantList{QVariantMap{{"readerThemeId", "5"}, {"readerThemeVersion", "1.1"}},
                               QVariantMap{{"readerThemeId", "ocean-theme"}, {"readerThemeVersion", "2"}}}));
        QCOMPARE(DatabaseConnect::getReaderThemeDataForReaderThemeWithId("ocean-theme").value("readerThemeVersion").toString(),
                 QStringLiteral("2"));
        // Ids are matched as text, so "05" does not find "5".
        QVERIFY(DatabaseConnect::getReaderThemeDataForReaderThemeWithId("05").isEmpty());

        exec(m_db, "INSERT INTO ReaderTheme (ReaderThemeId, ReaderThemeVersion) VALUES ('n', NULL)");
        // A NULL version leaves its key out of the map altogether, so callers can tell it from an
        // empty version.
        QCOMPARE(DatabaseConnect::getReaderThemeDataForReaderThemeWithId("n"), (QVariantMap{{"readerThemeId", "n"}}));
    }

    void thumbnailVersion()
    {
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("77", {{"thumbnailVersion", "4"}}), "77", {}));
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("78"), "78", {}));
        // A product whose version is NULL and a product that does not exist, like 79, both read as
        // an empty text.
        exec(m_db, "UPDATE Products SET thumbnailVersion = NULL WHERE ProductId = '78'");
        QCOMPARE(DatabaseConnect::getthubmailVersionForProductWithId(77), QStringLiteral("4"));
        QCOMPARE(DatabaseConnect::getthubmailVersionForProductWithId(QStringLiteral("78")), QStringLiteral(""));
        QCOMPARE(DatabaseConnect::getthubmailVersionForProductWithId(QStringLiteral("79")), QStringLiteral(""));

        // The read of every version gives what the single reads give; of
        // two rows of one id, the first.
        exec(m_db, "INSERT INTO Products (ProductId, thumbnailVersion) VALUES ('77', '9')");
        const QHash<QString, QString> versions = DatabaseConnect::getThumbnailVersionsOfProducts();
        // Two entries, 77 and 78: the duplicate collapses and the NULL version still gets its
        // entry. For 79 the hash has none, and value() supplies an empty string that equals the
        // single read.
        QCOMPARE(versions.size(), 2);
        for (const QString &id : {QStringLiteral("77"), QStringLiteral("78"), QStringLiteral("79")})
            QCOMPARE(versions.value(id), DatabaseConnect::getthubmailVersionForProductWithId(id));
        QCOMPARE(versions.value("77"), QStringLiteral("4"));
    }

    void valueObjectsStartUnset()
    {
        const Products product;
        QVERIFY(!product.isThumbnailUpdateRequired);
        // Unlike those of NotificationVO, these texts start null, so a field that was never filled
        // can be told from one that was read as empty.
        QVERIFY(product.productID.isNull() && product.gridThumbnailPath.isNull() && product.isThumbnailDownloaded.isNull());
    }
};

TAVRIX_TEST(SideTablesTest)
#include "SideTablesTest.moc"
