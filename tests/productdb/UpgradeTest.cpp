/*
 * Runs the start-up schema upgrade against hand-made database files and checks what is left on
 * disk, in the log and in the updating flag. The upgrade goes through the product database, the
 * reader database and the recordings database in that order, and a failure in one can keep the
 * next from being reached. Fixture writers create each file at a chosen point of its history; a
 * test then calls runUpgrade, once for each application start it plays through. The flag and the
 * open observer outlive a single test, so init resets both.
 */
#include "ProductDbSupport.h"
#include "FakeAlertPresenter.h"
#include "TestMain.h"

#include "app/Language.h"

#include "app/TavrixManager.h"
#include "productdb/AppUpgrade.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/Sqlite.h"
#include "util/DispatchQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sqlite3.h>

using namespace productdbtest;

namespace {

// The order counts: upgraded tables are compared with this list as a whole. The columns from
// ProductOrder on stand in the order the history below adds them.
const QStringList kProductColumns{
    "ProductId", "ProductType", "RenderMetaData", "Title", "ISBN13", "ReadingLevel", "GridThumbnailPath", "ListThumbnailPath",
    "isThumbnailDownloaded", "isProductDownloaded", "ProductServerPath", "Downloaded", "TotalSize", "Author", "isArchived",
    "TotalContent", "ModifiedDate", "ReadingLevelAsDigit", "isProductExtracted", "ProductOrder", "ContentVersion",
    "NewContentVersion", "ForceUpdate", "description", "keywords", "ReaderThemeId", "ReaderThemeVersion", "isAvlToTeachers",
    "thumbnailVersion", "launchToolId", "launchToolType", "folder", "parent"};
// The first ten come with the table itself in step 2; productmetalanguage follows in step 9 and
// productmetapublisher in step 10.
const QStringList kFilterColumns{"ProductId", "grade", "subjects", "readinglevel", "theme", "dralevel", "readingearly",
                                 "readingguided", "contentgroup", "popularcat", "productmetalanguage", "productmetapublisher"};

// These texts are matched against the log as they stand, odd spelling included, so correcting a
// letter here alone would break the counts. This one appears once when the upgrade gets as far as
// deciding about the sign-out.
const QString kNoLogout = QStringLiteral("userType is null, not need to logout");
const QString kNoUpdates = QStringLiteral("Updates are not available.");
const QString kProductCurrent = QStringLiteral("Tavrix Database already updated with latest verison.");
// Logged for the reader database and again for the recordings database, so a start that finds both
// current gives a count of 2.
const QString kReaderCurrent = QStringLiteral("Reader Database already updated with latest verison.");

// What each step of the product schema's history added, by the position of
// the step in the upgrade's list. A database stamped with a version has the
// additions of every step before the one that version enters at.
struct ProductHistory
{
    // Step -1 is the base schema. Entering steps start at 0, so each fixture contains it.
    int step;
    const char *sql;
};
// Steps 4, 5 and 7 have no entry because they add nothing to the schema here; a file entering at 5
// therefore looks the same as one entering at 4. Entries must stay in ascending order, since later
// ones alter tables that earlier ones create.
const ProductHistory kProductHistory[] = {
    {-1, "CREATE TABLE Products (ProductId TEXT DEFAULT '', ProductType TEXT DEFAULT '', RenderMetaData TEXT DEFAULT '', "
         "Title TEXT DEFAULT '', ISBN13 TEXT DEFAULT '', ReadingLevel TEXT DEFAULT '', GridThumbnailPath TEXT DEFAULT '', "
         "ListThumbnailPath TEXT DEFAULT '', isThumbnailDownloaded TEXT DEFAULT '', isProductDownloaded TEXT DEFAULT '', "
         "ProductServerPath TEXT DEFAULT '', Downloaded TEXT DEFAULT '', TotalSize TEXT DEFAULT '', Author TEXT DEFAULT '', "
         "isArchived TEXT DEFAULT '', TotalContent TEXT DEFAULT '', ModifiedDate DATE, ReadingLevelAsDigit INTEGER DEFAULT 0, "
         "isProductExtracted TEXT DEFAULT '');"
         "CREATE TABLE Product_Collection (PRODUCT_COLLECTION_ID INTEGER PRIMARY KEY AUTOINCREMENT, COLLECTION_NAME TEXT, "
         "LAST_UPDATED TEXT, PRODUCT_ID TEXT);"
         "CREATE TABLE PurchasedProducts (ProductId TEXT);"
         "CREATE TABLE Reader_Types (Reader_Name TEXT UNIQUE, Reader_Version REAL);"
         "CREATE TABLE User_Notifications (NotificationID TEXT, NotificationTitle TEXT, NotificationType TEXT, "
         "NotificationDescription TEXT, NotificationCreatorUserName TEXT, NotificationIsRead TEXT, NotificationCreatedDate TEXT, "
         "NotificationGroup TEXT, NotificationCategory TEXT, NotificationTypeID TEXT, NotificationTypeTitle TEXT, "
         "NotificationTypeDescription TEXT, EntityID TEXT, EntityTitle TEXT, EntityAuthor TEXT, EntityDescription TEXT, "
         "EntityType TEXT, ActionURL TEXT, ActionName TEXT);"
         "INSERT INTO Reader_Types VALUES ('orilla', 101.4);"
         "INSERT INTO User_Notifications (NotificationID, NotificationTitle) VALUES ('1', 'Kept');"},
    {0, "ALTER TABLE Products ADD COLUMN ProductOrder INTEGER DEFAULT 0"},
    {1, "ALTER TABLE Products ADD COLUMN ContentVersion TEXT DEFAULT NULL;"
        "ALTER TABLE Products ADD COLUMN NewContentVersion TEXT DEFAULT NULL;"
        "ALTER TABLE Products ADD COLUMN ForceUpdate TEXT DEFAULT 0"},
    {2, "ALTER TABLE Products ADD COLUMN description TEXT DEFAULT '';"
        "ALTER TABLE Products ADD COLUMN keywords TEXT DEFAULT '';"
        "CREATE TABLE ProductFilters (ProductId TEXT DEFAULT '', grade TEXT DEFAULT '', subjects TEXT DEFAULT '', "
        "readinglevel TEXT DEFAULT '', theme TEXT DEFAULT '', dralevel TEXT DEFAULT '', readingearly TEXT DEFAULT '', "
        "readingguided TEXT DEFAULT '', contentgroup TEXT DEFAULT '', popularcat TEXT DEFAULT '')"},
    {3, "ALTER TABLE User_Notifications ADD COLUMN EntityObjectID TEXT DEFAULT '';"
        "ALTER TABLE User_Notifications ADD COLUMN NotificationMessage TEXT DEFAULT '';"
        "ALTER TABLE Reader_Types ADD COLUMN Reader_Version_Update TEXT DEFAULT '';"
        "UPDATE Reader_Types SET Reader_Version_Update = '101.4';"
        "ALTER TABLE Products ADD COLUMN ReaderThemeId TEXT DEFAULT NULL;"
        "ALTER TABLE Products ADD COLUMN ReaderThemeVersion TEXT DEFAULT NULL;"
        "CREATE TABLE ReaderTheme (ReaderThemeId TEXT DEFAULT '', ReaderThemeVersion TEXT DEFAULT '')"},
    {6, "ALTER TABLE Products ADD COLUMN isAvlToTeachers TEXT DEFAULT 0"},
    {8, "ALTER TABLE Products ADD COLUMN thumbnailVersion TEXT DEFAULT NULL"},
    {9, "ALTER TABLE Products ADD COLUMN launchToolId TEXT DEFAULT '';"
        "ALTER TABLE Products ADD COLUMN launchToolType TEXT DEFAULT '';"
        "ALTER TABLE ProductFilters ADD COLUMN productmetalanguage TEXT DEFAULT NULL"},
    {10, "ALTER TABLE ProductFilters ADD COLUMN productmetapublisher TEXT DEFAULT NULL"},
    {11, "ALTER TABLE Products ADD COLUMN folder TEXT DEFAULT NULL;"
         "ALTER TABLE Products ADD COLUMN parent TEXT DEFAULT NULL"},
};

// Writes a product database that has the additions of the steps before enteringStep. The version
// is stamped without being checked against them, which lets a test build a file whose stamp
// promises columns it does not have.
void writeProductFixture(const QString &path, int enteringStep, qint64 version)
{
    QFile::remove(path);
    for (const ProductHistory &h : kProductHistory) {
        // Strictly less, because the entering step is the first one the upgrade still has to run.
        // Entering at 3 applies -1, 0, 1 and 2: ProductOrder and ProductFilters are there,
        // ReaderTheme is not.
        if (h.step < enteringStep)
            exec(path, QLatin1String(h.sql));
    }
    // ProductOrder arrives with step 0, so a fixture entering at 0 has no such column and an
    // INSERT naming it would fail.
    const bool hasOrder = enteringStep > 0;
    // Ids that would change if they were handled as numbers: 0022 would lose its zeros and x-33 is
    // not a number at all.
    for (const char *id : {"11", "0022", "x-33"}) {
        // Gives ProductOrder the value 4 instead of its default 0, so a rebuild that loses the
        // column's content can be noticed.
        exec(path, QStringLiteral("INSERT INTO Products (ProductId, Title, isProductDownloaded, ModifiedDate%1) "
                                  "VALUES ('%2', 'Book %2', 'true', '2023-05-01 08:00:00 +0000'%3)")
                       .arg(hasOrder ? ", ProductOrder" : "", id, hasOrder ? ", 4" : ""));
    }
    exec(path, QStringLiteral("PRAGMA user_version = %1").arg(version));
}

// Writes a reader database with one product row. The flag current adds the later assignment
// columns and has no effect without the assignments table. The statement table lacks its owner
// columns in all variants, even at version 2000.
void writeReaderFixture(const QString &path, qint64 version, bool withAssignments = true, bool current = false)
{
    QFile::remove(path);
    exec(path, "CREATE TABLE ProductInformation (Transaction_ID TEXT, Login_ID TEXT, ProductID TEXT, Page_Num TEXT, "
               "Product_Data_Type TEXT, Product_Data TEXT, CreatedDate TEXT, LastModified TEXT, Action TEXT, isDirty TEXT);"
               "CREATE TABLE ProductTinCanInformation (TinCanType TEXT, Transaction_ID TEXT, TinCanObject TEXT);"
               "INSERT INTO ProductInformation (Transaction_ID) VALUES ('t1')");
    if (withAssignments) {
        exec(path, "CREATE TABLE AssignmentDetails (AssignmentID TEXT, LoginID TEXT, AssignmentData TEXT, SyncStatus TEXT);"
                   "INSERT INTO AssignmentDetails (AssignmentID) VALUES ('a1')");
        // These five columns are the ones the upgrade would otherwise add to AssignmentDetails.
        if (current)
            exec(path, "ALTER TABLE AssignmentDetails ADD COLUMN DueStatus TEXT DEFAULT 0;"
                       "ALTER TABLE AssignmentDetails ADD COLUMN TeacherProfileImageAdded TEXT DEFAULT null;"
                       "ALTER TABLE AssignmentDetails ADD COLUMN TeacherProfileImagePath TEXT DEFAULT null;"
                       "ALTER TABLE AssignmentDetails ADD COLUMN TeacherFirstName TEXT DEFAULT null;"
                       "ALTER TABLE AssignmentDetails ADD COLUMN TeacherUserName TEXT DEFAULT null");
    }
    exec(path, QStringLiteral("PRAGMA user_version = %1").arg(version));
}

// Writes a recordings database with one row to follow through the upgrade. Without submissions the
// file lacks the table the upgrade is expected to create.
void writeRecordingsFixture(const QString &path, qint64 version, bool withSubmissions)
{
    QFile::remove(path);
    exec(path, "CREATE TABLE AnnotationFilesData (userID TEXT, productID TEXT, objectID TEXT, transactionID TEXT, pageTitle TEXT, "
               "fileDownloadPath TEXT, fileLocalPath TEXT, fileChecksum TEXT, actionType TEXT, resourceType TEXT, isDirty TEXT);"
               "INSERT INTO AnnotationFilesData (userID, productID, objectID) VALUES ('ann', '11', 'o1')");
    if (withSubmissions)
        exec(path, "CREATE TABLE AnnotationFilesDataTeacherSubmission (userID TEXT NOT NULL, productID TEXT NOT NULL, "
                   "hotSpotID TEXT NOT NULL, objectID TEXT NOT NULL, pageTitle TEXT NOT NULL)");
    exec(path, QStringLiteral("PRAGMA user_version = %1").arg(version));
}

} // namespace

// Each test sets up the three files, or leaves them out, and then plays one or more starts. A case
// that is not about a certain database usually writes it as current, so that its own effects stand
// out in the log.
class UpgradeTest : public QObject
{
    Q_OBJECT

    QString m_data;
    // The reader database and its working copy live here, apart from the other two databases.
    QString m_readerFolder;
    QString m_product;
    QString m_reader;
    QString m_recordings;

    // A new AppUpgrade for each call, as at a new application start; nothing but the files and the
    // process-wide state carries over.
    void runUpgrade()
    {
        AppUpgrade upgrade;
        upgrade.updateDatabaseSchema();
        DispatchQueue::waitUntilAllIdle(); // alerts are shown from the main queue
    }

    // Includes the downloaded mark as well, so a rebuild that keeps the books but resets their
    // state is noticed. Row order is part of the comparison.
    QStringList productIdsAndTitles()
    {
        QStringList out;
        for (const QStringList &row : rows(m_product, "SELECT ProductId, Title, isProductDownloaded FROM Products ORDER BY rowid"))
            out << row.join('|');
        return out;
    }

private slots:
    void init()
    {
        m_data = freshFolders();
        m_readerFolder = TavrixManager::singletonInstance()->readerDataPath();
        // The three paths have to be the ones the upgrade itself opens; a fixture written
        // elsewhere would be ignored and a new file seeded instead.
        m_product = m_data + "/Tavrix.sqlite";
        m_reader = m_readerFolder + "/0000000000000001.db";
        m_recordings = m_data + "/AnnotationFilesData.db";
        // The flag lives in a singleton, so a value set by one test would otherwise be read as the
        // result of the next.
        TavrixManager::singletonInstance()->setIsAppUpdatingProcess(false);
        // A failing QCOMPARE returns from its test at once and skips that test's own reset;
        // clearing the observer here keeps its refusals from spreading to later tests.
        sqlite::Database::setOpenObserverForTesting(nullptr);
    }

    void productUpgrade_data()
    {
        QTest::addColumn<qint64>("version");
        QTest::addColumn<int>("enteringStep");
        QTest::addColumn<int>("noUpdateLines");
        QTest::addColumn<bool>("appUpdating");
        QTest::newRow("1") << qint64(1) << 0 << 2 << false;
        // Versions do not rise like plain numbers: 1110 enters at step 3, while 114 enters at step
        // 7 together with 1141. Comparing them by size would send a file through the wrong steps.
        QTest::newRow("1110") << qint64(1110) << 3 << 2 << true;
        // Entering at 5 leaves one line about no updates where entering at 3 leaves two, and from
        // 7 on there is none: the steps that log it are passed by then.
        QTest::newRow("1120") << qint64(1120) << 5 << 1 << true;
        QTest::newRow("114") << qint64(114) << 7 << 0 << true;
        QTest::newRow("1141") << qint64(1141) << 7 << 0 << true;
        QTest::newRow("1180, a skipped version") << qint64(1180) << 11 << 0 << true;
        QTest::newRow("1181") << qint64(1181) << 11 << 0 << true;
        // An unstamped file enters after the last addition, so its fixture already has all
        // columns. The flag stays false because it is set only for versions above 2, as it does
        // for version 1.
        QTest::newRow("0") << qint64(0) << 12 << 0 << false;
    }
    void productUpgrade()
    {
        QFETCH(qint64, version);
        QFETCH(int, enteringStep);
        QFETCH(int, noUpdateLines);
        QFETCH(bool, appUpdating);
        writeProductFixture(m_product, enteringStep, version);
        // Both other databases are complete and current, so the failure and update lines counted
        // below come from the product database.
        writeReaderFixture(m_reader, 2000, true, true);
        writeRecordingsFixture(m_recordings, 2000, true);

        LogCapture log;
        runUpgrade();

        QCOMPARE(userVersion(m_product), 2000);
        QCOMPARE(columns(m_product, "Products"), kProductColumns);
        QCOMPARE(columns(m_product, "ProductFilters"), kFilterColumns);
        QVERIFY(columns(m_product, "User_Notifications").contains("NotificationMessage"));
        QCOMPARE(columns(m_product, "ReaderTheme"), (QStringList{"ReaderThemeId", "ReaderThemeVersion"}));
        QCOMPARE(productIdsAndTitles(), (QStringList{"11|Book 11|true", "0022|Book 0022|true", "x-33|Book x-33|true"}));
        // For files entering at step 3 or earlier the upgrade itself has to carry 101.4 over from
        // Reader_Version; later fixtures hold the text already.
        QCOMPARE(scalar(m_product, "SELECT Reader_Version_Update FROM Reader_Types"), QStringLiteral("101.4"));
        QCOMPARE(scalar(m_product, "SELECT NotificationTitle FROM User_Notifications"), QStringLiteral("Kept"));
        // The upgrade works on a copy beside the live file; once it has succeeded the copy must be
        // gone.
        QVERIFY(!QFile::exists(m_data + "/Tavrix_copy.sqlite"));
        QCOMPARE(log.count(kNoUpdates), noUpdateLines);
        QCOMPARE(log.countContaining("has not been comeleted successfully"), 0);
        QCOMPARE(log.count(kNoLogout), 1);
        QCOMPARE(TavrixManager::singletonInstance()->isAppUpdatingProcess(), appUpdating);
        // The other databases were processed after it.
        QCOMPARE(log.count(kReaderCurrent), 2);

        // The upgraded database serves the current code.
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("99", {{"parent", "F"}}), "99", {{"productmetapublisher", QStringList{"p"}}}));
        QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct("0022").value("title").toString(), QStringLiteral("Book 0022"));
        const BookshelfQueryState state{"Lexile Level", "All Books", 0, "F"};
        // Only 99 was given the parent F. Book 11 comes from the fixture, where parent is NULL, so
        // the folder query leaves it out.
        QCOMPARE(DatabaseConnect::updateBookShelf("", {"99", "11"}, state), QStringList{"99"});
    }

    void currentDatabasesAreLeftAlone()
    {
        writeProductFixture(m_product, 12, 2000);
        writeReaderFixture(m_reader, 2000, true, true);
        writeRecordingsFixture(m_recordings, 2000, true);
        LogCapture log;
        runUpgrade();
        QCOMPARE(log.count(kProductCurrent), 1);
        QCOMPARE(log.count(kReaderCurrent), 2);
        // With nothing to upgrade, the sign-out decision is not reached, so its line must be
        // absent, not merely harmless.
        QCOMPARE(log.count(kNoLogout), 0);
        // No working copy stays behind, nor its journals.
        QCOMPARE(QDir(m_data).entryList({"*_copy*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        QCOMPARE(QDir(m_readerFolder).entryList({"*_copy*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        QCOMPARE(columns(m_product, "Products").size(), 33);
    }

    // A database at the final version written without the indexes (by an
    // older client) gets them at its first open, as does another such file
    // moved into its place later in the same process.
    void indexesAreMadeAtOpenWhateverTheVersion()
    {
        // In the byte order that ORDER BY name gives: the F of ProductFilters sorts before the
        // small s of Products.
        const QStringList indexes{"ProductFilters_ProductId", "Products_ProductId", "Products_shelf"};
        // Looks at the file directly, since opening it through DatabaseConnect would create the
        // very indexes being checked. The LIKE filter drops SQLite's own, such as the one behind
        // the UNIQUE Reader_Name.
        const auto indexNames = [this] {
            QStringList names;
            for (const QStringList &row : rows(m_product, "SELECT name FROM sqlite_master WHERE type = 'index' "
                                                          "AND name NOT LIKE 'sqlite_%' ORDER BY name"))
                names << row.first();
            return names;
        };
        writeProductFixture(m_product, 12, 2000);
        writeReaderFixture(m_reader, 2000, true, true);
        writeRecordingsFixture(m_recordings, 2000, true);
        QCOMPARE(indexNames(), QStringList());
        runUpgrade();
        // This is the open that makes the indexes. A failed read becomes an empty list and so
        // fails the count of 3 instead of passing unnoticed.
        QCOMPARE(DatabaseConnect::getProductIDFromProductTable().value_or(QStringList()).size(), 3);
        QCOMPARE(indexNames(), indexes);
        QCOMPARE(userVersion(m_product), 2000);

        // Another file without them replaces it (made beside it first, so
        // it is surely another file).
        const QString other = m_data + "/other.sqlite";
        writeProductFixture(other, 12, 2000);
        // A connection still open on the old file would go on serving it after the swap, and on
        // Windows an open file could not be removed at all.
        DatabaseConnect::releaseKeptConnections();
        QVERIFY(QFile::remove(m_product));
        QVERIFY(QFile::rename(other, m_product));
        // Proves that the new file really came without indexes, so finding them two lines on is
        // due to the read in between.
        QCOMPARE(indexNames(), QStringList());
        QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct("0022").value("title").toString(), QStringLiteral("Book 0022"));
        QCOMPARE(indexNames(), indexes);
    }

    void newerProductDatabaseIsNotTouched()
    {
        writeProductFixture(m_product, 12, 2001);
        // Old on purpose: if this file reaches 2000, the chain went past the product database it
        // had to leave alone.
        writeReaderFixture(m_reader, 1, true);
        writeRecordingsFixture(m_recordings, 2000, true);
        LogCapture log;
        fake::AlertPresenter alerts;
        runUpgrade();
        QCOMPARE(userVersion(m_product), 2001);
        QCOMPARE(log.count("Database Path For Another Application = " + m_data + "/Tavrix_copy.sqlite"), 1);
        // One alert, asking for a reinstall, is the only thing the user sees of the refused
        // product file.
        QCOMPARE(alerts.count(), 1);
        QCOMPARE(alerts.last().message, CustomLocalizedString("ID_ERROR_REINSTALL"));
        // The chain goes on: the older reader database decides the sign-out flag.
        QCOMPARE(userVersion(m_reader), 2000);
        QVERIFY(columns(m_reader, "AssignmentDetails").contains("TeacherUserName"));
        QCOMPARE(log.count(kNoLogout), 1);
        // The flag follows the reader's version 1, which is not above 2. The product's 2001 would
        // have made it true.
        QCOMPARE(TavrixManager::singletonInstance()->isAppUpdatingProcess(), false);
    }

    // Nothing creates AssignmentDetails in an existing reader database: its
    // columns are left out, the database takes the version, the recordings
    // database is upgraded in the same start, and the next start signs
    // nobody out.
    void readerDatabaseWithoutAssignments_data()
    {
        QTest::addColumn<qint64>("version");
        // 2 and 3 lie on either side of the limit for the updating flag: the first leaves it
        // false, the second sets it.
        QTest::newRow("version 2") << qint64(2);
        QTest::newRow("version 3") << qint64(3);
    }
    void readerDatabaseWithoutAssignments()
    {
        QFETCH(qint64, version);
        writeProductFixture(m_product, 12, 2000);
        writeReaderFixture(m_reader, version, false);
        // Also out of date, so that the chain going on after the reader database leaves a trace in
        // the version and in the new table.
        writeRecordingsFixture(m_recordings, 0, false);
        LogCapture log;
        runUpgrade();
        QCOMPARE(log.countContaining("has not been comeleted successfully"), 0);
        QCOMPARE(userVersion(m_reader), 2000);
        QCOMPARE(scalar(m_reader, "SELECT Transaction_ID FROM ProductInformation"), QStringLiteral("t1"));
        QCOMPARE(userVersion(m_recordings), 2000);
        QVERIFY(validatedSubmissionTable());
        QCOMPARE(log.count(kNoLogout), 1);
        QCOMPARE(TavrixManager::singletonInstance()->isAppUpdatingProcess(), version > 2);

        // Cleared between the starts; otherwise a true left by the version 3 case would look like
        // the work of the second start.
        TavrixManager::singletonInstance()->setIsAppUpdatingProcess(false);
        log.clear();
        runUpgrade();
        // Both files now count as current, so the tables that were left out are not looked for
        // again at each start.
        QCOMPARE(log.count(kReaderCurrent), 2);
        QCOMPARE(log.count(kNoLogout), 0);
        QCOMPARE(TavrixManager::singletonInstance()->isAppUpdatingProcess(), false);
    }

    // A reader statement that fails is not tried again at every start: the
    // live file takes the version all the same, and the recordings database
    // follows at the next start. The owner columns after it stop nothing.
    void failedReaderStatementsStopTheChainOnce_data()
    {
        QTest::addColumn<QString>("refusedTable");
        QTest::addColumn<int>("failureTexts");
        QTest::addColumn<bool>("chainGoesOn");
        // Five texts because AssignmentDetails is to gain five columns and each refused ALTER logs
        // its own line: one failure does not stop the remaining columns from being tried.
        QTest::newRow("a column of AssignmentDetails") << "AssignmentDetails" << 5 << false;
        // A refused owner column logs no such text and does not hold up the recordings database.
        QTest::newRow("an owner column of the statements") << "ProductTinCanInformation" << 0 << true;
    }
    void failedReaderStatementsStopTheChainOnce()
    {
        QFETCH(QString, refusedTable);
        QFETCH(int, failureTexts);
        QFETCH(bool, chainGoesOn);
        writeProductFixture(m_product, 12, 2000);
        writeReaderFixture(m_reader, 2, true);
        writeRecordingsFixture(m_recordings, 0, false);
        // Static because the authorizer is a plain function pointer and cannot capture anything.
        // It is assigned on a line of its own, since a static initialiser would run for the first
        // data row only.
        static QByteArray refused;
        refused = refusedTable.toLatin1();
        // The observer runs at each open, so the refusal also reaches the connections the upgrade
        // opens for itself.
        sqlite::Database::setOpenObserverForTesting([](sqlite3 *db) {
            sqlite3_set_authorizer(
                db,
                [](void *, int action, const char *, const char *table, const char *, const char *) {
                    // For ALTER TABLE, SQLite passes the database name third and the table name
                    // fourth, hence the position of table in this parameter list. SQLITE_DENY
                    // makes preparing the statement fail with an error.
                    return action == SQLITE_ALTER_TABLE && qstrcmp(table, refused.constData()) == 0 ? SQLITE_DENY : SQLITE_OK;
                },
                nullptr);
        });
        LogCapture log;
        runUpgrade();
        // Removed before the checks, so that the second start can add what the first one was
        // refused.
        sqlite::Database::setOpenObserverForTesting(nullptr);

        QCOMPARE(log.count("Case:3--JavaScript Database update process has not been comeleted successfully."), failureTexts);
        // The stamp is written even though the statements failed; this is what keeps them from
        // being repeated at each start.
        QCOMPARE(userVersion(m_reader), 2000);
        // If the chain stopped, the recordings file still stands at 0; otherwise it was upgraded
        // in the same start.
        QCOMPARE(userVersion(m_recordings), chainGoesOn ? 2000 : 0);
        QCOMPARE(log.count(kNoLogout), 1);

        // The next start goes on to the recordings database.
        log.clear();
        runUpgrade();
        // After a stopped chain only the reader database is current and the recordings database is
        // upgraded now, which gives one line instead of two.
        QCOMPARE(log.count(kReaderCurrent), chainGoesOn ? 2 : 1);
        QCOMPARE(log.countContaining("has not been comeleted successfully"), 0);
        QCOMPARE(userVersion(m_recordings), 2000);
        QVERIFY(validatedSubmissionTable());
        // Holds for the refused case as well: the owner columns are added by looking at the table,
        // so the 2000 stamped at the first start does not prevent them.
        QCOMPARE(columns(m_reader, "ProductTinCanInformation").contains("Tenant_ID"), true);
        // The mirror image of the first start: the decision about the sign-out is made again only
        // if the recordings database still had work to do.
        QCOMPARE(log.count(kNoLogout), chainGoesOn ? 0 : 1);
    }

    void newerReaderDatabaseIsNotStampedDown()
    {
        writeProductFixture(m_product, 12, 2000);
        writeReaderFixture(m_reader, 2005, true, true);
        // Old and without its submission table, to show that a reader file that is too new does
        // not keep the recordings from being upgraded.
        writeRecordingsFixture(m_recordings, 190, false);
        LogCapture log;
        runUpgrade();
        QCOMPARE(userVersion(m_reader), 2005);
        QCOMPARE(log.count("Database Path For Another Application = " + m_readerFolder + "/0000000000000001_copy.db"), 1);
        QCOMPARE(userVersion(m_recordings), 2000);
        QVERIFY(validatedSubmissionTable());
        // The row from the fixture is still there, so the file was upgraded and not replaced by a
        // newly seeded one.
        QCOMPARE(scalar(m_recordings, "SELECT userID FROM AnnotationFilesData"), QStringLiteral("ann"));
        QCOMPARE(TavrixManager::singletonInstance()->isAppUpdatingProcess(), true); // 190 > 2
    }

    void recordingsAtZeroTakeTheFirstRecordingsStep()
    {
        writeProductFixture(m_product, 12, 2000);
        writeReaderFixture(m_reader, 2000, true, true);
        writeRecordingsFixture(m_recordings, 0, false);
        LogCapture log;
        runUpgrade();
        QCOMPARE(userVersion(m_recordings), 2000);
        QVERIFY(validatedSubmissionTable());
        QCOMPARE(log.count(kNoLogout), 1);
        // True although the file stood at 0, whereas a product database at 0 leaves the flag
        // false.
        QCOMPARE(TavrixManager::singletonInstance()->isAppUpdatingProcess(), true);
    }

    void firstStartSeedsEveryDatabase()
    {
        // No fixture is written: the upgrade finds empty folders and has to create the files
        // itself, already at the final version.
        LogCapture log;
        runUpgrade();
        for (const QString &path : {m_product, m_reader, m_recordings}) {
            QVERIFY2(QFile::exists(path), qPrintable(path));
            QCOMPARE(userVersion(path), 2000);
        }
        QVERIFY(QFile::exists(QDir(m_readerFolder).filePath("../Databases.db")));
        QVERIFY(QDir(m_data).entryList({"*_copy*"}).isEmpty());
        QVERIFY(QDir(m_readerFolder).entryList({"*_copy*"}).isEmpty());
        // Newly created databases are not upgrades, so the question of a sign-out does not come
        // up.
        QCOMPARE(log.count(kNoLogout), 0);
    }

    void productCopyFailureEndsTheChain()
    {
        writeProductFixture(m_product, 0, 1);
        writeReaderFixture(m_reader, 1, true);
        // A folder where the working copy belongs cannot be replaced by a file.
        QDir().mkpath(m_data + "/Tavrix_copy.sqlite/inside");
        LogCapture log;
        runUpgrade();
        // The copy is the first thing to fail, so the live file must still carry its old version
        // 1.
        QCOMPARE(log.countContaining("Failed to create writable database file with message '"), 1);
        QCOMPARE(userVersion(m_product), 1);
        QCOMPARE(userVersion(m_reader), 1);
        // The reader database was not even begun: it has no working copy, and its version is still
        // 1.
        QVERIFY(!QFile::exists(m_readerFolder + "/0000000000000001_copy.db"));
        // Unlike a failure inside the upgrade steps, a failed copy ends things before the sign-out
        // is decided.
        QCOMPARE(log.count(kNoLogout), 0);
    }

    // A failure after the old table was dropped loses no row and stamps nothing.
    void failedRebuildKeepsEveryRow()
    {
        // Entering at 7 sends the file through the rebuild of Products: back up the rows, drop the
        // table, create it anew and fill it again.
        writeProductFixture(m_product, 7, 1141);
        writeReaderFixture(m_reader, 1, true);
        // Kept to prove that the old table itself is back, not a new one with the same rows.
        const QStringList before = columns(m_product, "Products");
        sqlite::Database::setOpenObserverForTesting([](sqlite3 *db) {
            sqlite3_set_authorizer(
                db,
                [](void *, int action, const char *table, const char *, const char *, const char *) {
                    // For an insert SQLite passes the table name third. Only Products is refused,
                    // so filling the backup under its other name succeeds and the failure falls
                    // after the drop, when the rows exist in the backup alone.
                    return action == SQLITE_INSERT && qstrcmp(table, "Products") == 0 ? SQLITE_DENY : SQLITE_OK;
                },
                nullptr);
        });
        LogCapture log;
        runUpgrade();
        sqlite::Database::setOpenObserverForTesting(nullptr);

        // Confirms that the failure came at the intended moment; had the drop not happened, the
        // surviving rows would prove nothing.
        QCOMPARE(log.count("DROP Products TABLE update process has been completed successfully."), 1);
        QCOMPARE(log.count("Failed to INSERT IN Products TABLE."), 1);
        QCOMPARE(userVersion(m_product), 1141);
        QCOMPARE(columns(m_product, "Products"), before);
        QCOMPARE(productIdsAndTitles(), (QStringList{"11|Book 11|true", "0022|Book 0022|true", "x-33|Book x-33|true"}));
        QCOMPARE(userVersion(m_reader), 1); // the chain ended
        // The decision is made although the chain ended, and the flag is true because 1141 is
        // above 2.
        QCOMPARE(log.count(kNoLogout), 1);
        QCOMPARE(TavrixManager::singletonInstance()->isAppUpdatingProcess(), true);

        // The next start upgrades it.
        runUpgrade();
        QCOMPARE(userVersion(m_product), 2000);
        QCOMPARE(columns(m_product, "Products"), kProductColumns);
        // All three rows still hold the 4 from the fixture, so the rebuild copied ProductOrder and
        // did not leave it at its default of 0.
        QCOMPARE(scalar(m_product, "SELECT count(*) FROM Products WHERE ProductOrder = 4"), QStringLiteral("3"));
        QCOMPARE(userVersion(m_reader), 2000);
    }

    // A rebuild that fails before the old table is dropped commits, leaves
    // the rows where they are and does not fail the step: the later steps
    // still bring the table up to date and the chain goes on.
    void rebuildFailingBeforeTheDropCommits()
    {
        // Stamped 1141 but without the columns of 1110: the backup cannot be filled.
        writeProductFixture(m_product, 3, 1141);
        // At version 1, so reaching 2000 further down can only mean that the chain went on.
        writeReaderFixture(m_reader, 1, true);
        writeRecordingsFixture(m_recordings, 2000, true);
        LogCapture log;
        runUpgrade();

        QCOMPARE(log.count("CREATE TEMPORARY TABLE update process has been completed successfully."), 1);
        QCOMPARE(log.count("Failed to INSERT IN TEMPORARY TABLE."), 1);
        // Without a filled backup the old table must not be dropped, as it holds the only copy of
        // the rows.
        QCOMPARE(log.count("DROP Products TABLE update process has been completed successfully."), 0);
        QCOMPARE(log.count("data updateSQL to DB : Products Table"), 1);
        QCOMPARE(log.countContaining("has not been comeleted successfully"), 0);
        QCOMPARE(userVersion(m_product), 2000);
        QCOMPARE(productIdsAndTitles(), (QStringList{"11|Book 11|true", "0022|Book 0022|true", "x-33|Book x-33|true"}));
        // ReaderThemeId belongs to step 3, which a file stamped 1141 no longer runs, so a later
        // step has to make up for it. The parent column is from step 11. Only presence is checked
        // here, not position.
        QVERIFY(columns(m_product, "Products").contains("ReaderThemeId"));
        QVERIFY(columns(m_product, "Products").contains("parent"));
        QCOMPARE(userVersion(m_reader), 2000); // the chain went on
    }

    // A live file left with a write-ahead log by a crash is copied whole.
    void crashedLiveFileIsCopiedWhole()
    {
        // One step short of the end, so the upgrade has a reason to copy the file. A current file
        // would not put the copying to the test.
        writeProductFixture(m_product, 11, 1181);
        writeReaderFixture(m_reader, 2000, true, true);
        writeRecordingsFixture(m_recordings, 2000, true);
        exec(m_product, "PRAGMA journal_mode=WAL");
        {
            // Closing without folding the log into the file is what a crash leaves.
            sqlite::Database crashed(m_product, sqlite::OpenMode::ReadWrite);
            // SQLite normally folds the log into the database and deletes it when the last
            // connection closes. This switch prevents that, so the new row stays in the log alone.
            sqlite3_db_config(crashed.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            QVERIFY(crashed.exec("INSERT INTO Products (ProductId, Title, isProductDownloaded) VALUES ('late', 'Book late', 'true')"));
        }
        // Makes sure the setup worked: with an empty log, a copy of the main file alone would pass
        // as well.
        QVERIFY(QFileInfo(m_product + "-wal").size() > 0);
        runUpgrade();
        QCOMPARE(userVersion(m_product), 2000);
        // The row was only in the log, so a copy that took just the main file would have lost it.
        QCOMPARE(scalar(m_product, "SELECT Title FROM Products WHERE ProductId = 'late'"), QStringLiteral("Book late"));
    }

    void probes()
    {
        const QString path = m_data + "/probe.db";
        sqlite::Database db(path, sqlite::OpenMode::ReadWriteCreate);
        QCOMPARE(AppUpgrade::queryDatabaseVersion(db), 0);
        QVERIFY(AppUpgrade::executeQuery("PRAGMA user_version = 7", db));
        QCOMPARE(AppUpgrade::queryDatabaseVersion(db), 7);
        // A statement that returns a row counts as a failure here, even though the SQL is valid;
        // executeQuery is meant for statements that finish without a result.
        QVERIFY(!AppUpgrade::executeQuery("SELECT 1", db));
        QVERIFY(!AppUpgrade::executeQuery("not sql at all", db));
        QVERIFY(AppUpgrade::executeQuery("CREATE TABLE t (a TEXT)", db));
        // The sense is reversed from what the name suggests: true means the column is absent and
        // may be added.
        QVERIFY(!AppUpgrade::validateColumn("a", "t", db));
        QVERIFY(AppUpgrade::validateColumn("b", "t", db));
        // A table that does not exist also gives true, so a caller has to ask validateTableName
        // before it adds a column.
        QVERIFY(AppUpgrade::validateColumn("a", "missing", db));
        QVERIFY(AppUpgrade::validateTableName("t", db));
        QVERIFY(!AppUpgrade::validateTableName("missing", db));
        // The name is compared as a value. Pasted into the query, this text would match any table
        // and give true.
        QVERIFY(!AppUpgrade::validateTableName("t' OR '1'='1", db));
        // Closed first, because the next call opens the same file by its path and writes to it.
        db.close();
        QVERIFY(AppUpgrade::updateDataBaseOnPath(path, 2000));
        QCOMPARE(userVersion(path), 2000);
        // Stamping must fail for a file that does not exist and must not create an empty one,
        // which would later pass for a real database.
        QVERIFY(!AppUpgrade::updateDataBaseOnPath(m_data + "/none.db", 2000));
        QVERIFY(!QFile::exists(m_data + "/none.db"));
    }

private:
    // Opens the file read-only, so the check itself can neither create the database nor change it.
    bool validatedSubmissionTable()
    {
        sqlite::Database db(m_recordings, sqlite::OpenMode::ReadOnly);
        return db.tableExists("AnnotationFilesDataTeacherSubmission");
    }
};

TAVRIX_TEST(UpgradeTest)
#include "UpgradeTest.moc"
