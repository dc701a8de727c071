#include "ProductDbSupport.h"
#include "ReaderDbSupport.h"
#include "TestMain.h"

#include "productdb/DatabaseReaderConnect.h"
#include "productdb/Sqlite.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sqlite3.h>

#include <atomic>

using namespace productdbtest;

namespace {

QStringList tables(const QString &path)
{
    QStringList names;
    for (const QStringList &row : rows(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
        names << row.first();
    return names;
}

QStringList indexes(const QString &path)
{
    QStringList names;
    for (const QStringList &row :
         rows(path, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'ProductInformation' ORDER BY name"))
        names << row.first();
    return names;
}

const QStringList kIndexes{"ProductInformation_Transaction_ID", "ProductInformation_User_Book_Type"};

} // namespace

// The reader database file, its indexes, its user version and the table
// and column additions.
class ReaderSchemaTest : public QObject
{
    Q_OBJECT

    QString m_db;

    // A reader database as an older version left it: the item table
    // without indexes, and a bare AssignmentDetails.
    void replaceWithOldFile()
    {
        QFile::remove(m_db);
        exec(m_db, "CREATE TABLE ProductInformation (Transaction_ID TEXT, Login_ID TEXT, ProductID TEXT, Page_Num TEXT, "
                   "Product_Data_Type TEXT, Product_Data TEXT, CreatedDate TEXT, LastModified TEXT, Action TEXT, isDirty TEXT);"
                   "CREATE TABLE ProductTinCanInformation (Transaction_ID TEXT, TinCanObject TEXT);"
                   "CREATE TABLE AssignmentDetails (AssignmentID TEXT)");
    }

private slots:
    void init()
    {
        freshFolders();
        sqlite::Database::setOpenObserverForTesting(nullptr);
        m_db = DatabaseReaderConnect::connectToDatabase();
    }

    void cleanup()
    {
        sqlite::Database::setOpenObserverForTesting(nullptr);
    }

    void seedingCopiesOnlyWhatIsMissing()
    {
        const QString index = DatabaseReaderConnect::databaseIndexPath();
        QCOMPARE(m_db, QDir(TavrixManager::singletonInstance()->readerDataPath()).filePath("0000000000000001.db"));
        QVERIFY(QFile::exists(index));
        exec(index, "CREATE TABLE marker (x)");
        exec(m_db, "CREATE TABLE marker (x)");
        QCOMPARE(DatabaseReaderConnect::connectToDatabase(), m_db);
        QVERIFY(tables(index).contains("marker"));
        QVERIFY(tables(m_db).contains("marker"));

        QFile::remove(m_db);
        QCOMPARE(DatabaseReaderConnect::connectToDatabase(), m_db);
        QVERIFY(!tables(m_db).contains("marker"));
        QVERIFY(tables(index).contains("marker"));
    }

    void seedHasTheIndexes()
    {
        QCOMPARE(indexes(m_db), kIndexes);
        const QString plan = rows(m_db, "EXPLAIN QUERY PLAN UPDATE ProductInformation SET isDirty = 'true' "
                                        "WHERE Transaction_ID = 'x' AND Product_Data = 'y'")
                                 .first()
                                 .last();
        QVERIFY2(plan.contains("ProductInformation_Transaction_ID"), qPrintable(plan));
    }

    void olderFilesGetTheIndexesOnce()
    {
        replaceWithOldFile();
        QVERIFY(indexes(m_db).isEmpty());
        onReaderQueue([] { return DatabaseReaderConnect::getDataFromProductInformationTable(); });
        QCOMPARE(indexes(m_db), kIndexes);

        // Later operations of this process do not try again.
        exec(m_db, "DROP INDEX ProductInformation_Transaction_ID");
        onReaderQueue([] { return DatabaseReaderConnect::getDataFromProductInformationTable(); });
        QCOMPARE(indexes(m_db), QStringList{"ProductInformation_User_Book_Type"});
    }

    // An empty file has no table to index: said once, not at every
    // operation; once the table is there its indexes come.
    void anEmptyFileIsReportedOnce()
    {
        QFile::remove(m_db);
        QFile empty(m_db);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        LogCapture log;
        for (int i = 0; i < 3; ++i)
            onReaderQueue([] { return DatabaseReaderConnect::getDataFromProductInformationTable(); });
        QCOMPARE(log.countContaining(QStringLiteral("indexes not created")), 1);

        replaceWithOldFile();
        onReaderQueue([] { return DatabaseReaderConnect::getDataFromProductInformationTable(); });
        QCOMPARE(indexes(m_db), kIndexes);
        QCOMPARE(log.countContaining(QStringLiteral("indexes not created")), 1);
    }

    void userVersion()
    {
        LogCapture log;
        QCOMPARE(onReaderQueue([] { return DatabaseReaderConnect::queryReaderDatabaseVersion(); }), 2000);
        QCOMPARE(log.count("+[DatabaseReaderConnect queryReaderDatabaseVersion]: version 2000"), 1);
        QCOMPARE(log.count("+[DatabaseReaderConnect queryReaderDatabaseVersion]: the databaseVersion is: 2000"), 1);

        QCOMPARE(onReaderQueue([] { return DatabaseReaderConnect::updateReaderDatabaseVersion(5); }), -1);
        QCOMPARE(productdbtest::userVersion(m_db), 5);
        QCOMPARE(onReaderQueue([] { return DatabaseReaderConnect::updateReaderDatabaseVersion(QStringLiteral("7")); }), -1);
        QCOMPARE(productdbtest::userVersion(m_db), 7);
        for (const QVariant &refused : {QVariant("7; DROP TABLE ProductInformation"), QVariant("1.5"), QVariant(1.5),
                                        QVariant("99999999999"), QVariant(), QVariant("")}) {
            QCOMPARE(onReaderQueue([&] { return DatabaseReaderConnect::updateReaderDatabaseVersion(refused); }), -1);
            QCOMPARE(productdbtest::userVersion(m_db), 7);
        }
        QVERIFY(tables(m_db).contains("ProductInformation"));
    }

    void createTable()
    {
        const auto create = [](const QString &table, const QStringList &columns, const QStringList &types, const QString &value) {
            return onReaderQueue([&] { return DatabaseReaderConnect::createSQLTable(table, columns, types, value); });
        };
        QVERIFY(create("One", {"a"}, {"TEXT"}, "null"));
        QCOMPARE(rows(m_db, "SELECT sql FROM sqlite_master WHERE name = 'One'").first().first(),
                 QStringLiteral("CREATE TABLE One (a TEXT DEFAULT null)"));
        QVERIFY(!create("One", {"a"}, {"TEXT"}, "null"));
        QVERIFY(create("Two", {"a", "b_2"}, {"TEXT", "integer"}, "-1.5"));
        QCOMPARE(rows(m_db, "SELECT sql FROM sqlite_master WHERE name = 'Two'").first().first(),
                 QStringLiteral("CREATE TABLE Two (a TEXT DEFAULT -1.5,b_2 integer DEFAULT -1.5)"));
    }

    void createAndAlterRefuseWhatIsNotPlain_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("value");
        QTest::newRow("statement in the table") << "T; DROP TABLE ProductInformation" << "a" << "TEXT" << "null";
        QTest::newRow("quoted table") << "\"T\"" << "a" << "TEXT" << "null";
        QTest::newRow("blank in the column") << "T" << "a b" << "TEXT" << "null";
        QTest::newRow("empty column") << "T" << "" << "TEXT" << "null";
        QTest::newRow("digit first") << "T" << "1a" << "TEXT" << "null";
        QTest::newRow("unknown type") << "T" << "a" << "TEXT) ; DROP TABLE ProductInformation; --" << "null";
        QTest::newRow("text default") << "T" << "a" << "TEXT" << "'x'";
        QTest::newRow("expression default") << "T" << "a" << "TEXT" << "1; DROP TABLE ProductInformation";
        QTest::newRow("empty default") << "T" << "a" << "TEXT" << "";
    }
    void createAndAlterRefuseWhatIsNotPlain()
    {
        QFETCH(QString, table);
        QFETCH(QString, column);
        QFETCH(QString, type);
        QFETCH(QString, value);
        const QString altered = table == "T" ? QStringLiteral("AssignmentDetails") : table;
        const QStringList before = tables(m_db);
        const QStringList columnsBefore = columns(m_db, "AssignmentDetails");
        QVERIFY(!onReaderQueue([&] { return DatabaseReaderConnect::createSQLTable(table, {"ok", column}, {"TEXT", type}, value); }));
        QVERIFY(!onReaderQueue([&] { return DatabaseReaderConnect::alterSQLTable(altered, column, type, value); }));
        QCOMPARE(tables(m_db), before);
        QCOMPARE(columns(m_db, "AssignmentDetails"), columnsBefore);
    }

    void createRefusesMismatchedLists()
    {
        QVERIFY(!onReaderQueue([] { return DatabaseReaderConnect::createSQLTable("T", {"a", "b"}, {"TEXT"}, "null"); }));
        QVERIFY(!onReaderQueue([] { return DatabaseReaderConnect::createSQLTable("T", {}, {}, "null"); }));
        QVERIFY(!tables(m_db).contains("T"));
    }

    void alterTable()
    {
        QVERIFY(onReaderQueue([] { return DatabaseReaderConnect::alterSQLTable("AssignmentDetails", "Extra", "TEXT", "0"); }));
        QVERIFY(columns(m_db, "AssignmentDetails").contains("Extra"));
        QVERIFY(!onReaderQueue([] { return DatabaseReaderConnect::alterSQLTable("AssignmentDetails", "Extra", "TEXT", "0"); }));
        QVERIFY(!onReaderQueue([] { return DatabaseReaderConnect::alterSQLTable("Missing", "Extra", "TEXT", "0"); }));
    }

    void assessmentSchema()
    {
        // The seed already has everything: each step answers NO.
        QVERIFY(!onReaderQueue([] { return DatabaseReaderConnect::updateDatabaseSchema(); }));

        replaceWithOldFile();
        QVERIFY(onReaderQueue([] { return DatabaseReaderConnect::updateDatabaseSchema(); }));
        for (const char *table : {"AssessmentHotspotInfo", "AssessmentInfo", "AssessmentQuestionsInfo", "AssessmentZipInfo"})
            QVERIFY2(tables(m_db).contains(table), table);
        QCOMPARE(columns(m_db, "AssessmentZipInfo"),
                 (QStringList{"AssessmentID", "LoginID", "ZipURL", "LinkedProducts", "ModifiedDate", "IsDownloaded"}));
        QCOMPARE(columns(m_db, "AssignmentDetails"), (QStringList{"AssignmentID", "dueStatus", "TeacherUserName", "TeacherFirstName",
                                                                  "TeacherProfileImagePath", "TeacherProfileImageAdded"}));
    }

    void versionZeroGoesToOne()
    {
        std::atomic<int> opens{0};
        sqlite::Database::setOpenObserverForTesting([&](sqlite3 *) { ++opens; });
        QVERIFY(!onReaderQueue([] { return DatabaseReaderConnect::updateExistingReaderDatabaseSchemaWithVersion(1); }));
        QCOMPARE(opens.load(), 0);
        sqlite::Database::setOpenObserverForTesting(nullptr);

        // The seed has both columns already: the version is written all the same.
        QVERIFY(onReaderQueue([] { return DatabaseReaderConnect::updateExistingReaderDatabaseSchemaWithVersion(0); }));
        QCOMPARE(productdbtest::userVersion(m_db), 1);

        replaceWithOldFile();
        QVERIFY(onReaderQueue([] { return DatabaseReaderConnect::updateExistingReaderDatabaseSchemaWithVersion(0); }));
        QCOMPARE(productdbtest::userVersion(m_db), 1);
        QVERIFY(columns(m_db, "AssignmentDetails").contains("SyncStatus"));
        QVERIFY(columns(m_db, "ProductTinCanInformation").contains("TinCanType"));
    }

    void versionZeroRollsBackWhenTheCommitFails()
    {
        replaceWithOldFile();
        onReaderQueue([] { return DatabaseReaderConnect::queryReaderDatabaseVersion(); });
        sqlite::Database::setOpenObserverForTesting([](sqlite3 *db) { sqlite3_commit_hook(db, [](void *) { return 1; }, nullptr); });
        QVERIFY(!onReaderQueue([] { return DatabaseReaderConnect::updateExistingReaderDatabaseSchemaWithVersion(0); }));
        sqlite::Database::setOpenObserverForTesting(nullptr);
        QCOMPARE(productdbtest::userVersion(m_db), 0);
        QVERIFY(!columns(m_db, "AssignmentDetails").contains("SyncStatus"));
    }
};

TAVRIX_TEST(ReaderSchemaTest)
#include "ReaderSchemaTest.moc"
