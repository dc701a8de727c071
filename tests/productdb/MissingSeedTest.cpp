/*
 * Checks how the database entry points behave when there is no seed to copy. The constructor
 * points the resources at an empty folder, through an environment variable that holds for the
 * whole process, before the test slots run. Each test then takes a fresh data folder, calls the
 * code and counts the copy failures in the log, which shows how far the code went before it
 * stopped.
 */
#include "ProductDbSupport.h"
#include "TestMain.h"

#include "productdb/AppUpgrade.h"
#include "productdb/DatabaseAnnotationFilesConnect.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/DatabaseReaderConnect.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace productdbtest;

// The resources hold no seed databases (this process only).
class MissingSeedTest : public QObject
{
    Q_OBJECT

public:
    MissingSeedTest()
    {
        const QString empty = QDir(testsupport::isolatedHome()).filePath("empty-resources");
        QDir().mkpath(empty);
        qputenv("TAVRIX_RESOURCES_DIR", empty.toUtf8());
    }

private slots:
    void productDatabaseIsNotCreated()
    {
        const QString data = freshFolders();
        LogCapture log;
        QVERIFY(DatabaseConnect::connectToDatabase().isNull());
        QVERIFY(!DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("1"), "1", {}));
        QVERIFY(DatabaseConnect::getProductsDataFromProductTable().isEmpty());
        // Each call tries the copy again.
        QCOMPARE(log.countContaining("Failed to create writable database file with message '"), 3);
        QVERIFY(!QFile::exists(data + "/Tavrix.sqlite"));
        // Hidden files are listed too, so a partly copied or temporary file left in the folder
        // would also be noticed.
        QVERIFY(QDir(data).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void readerAndRecordingsDatabasesAreNotCreated()
    {
        const QString data = freshFolders();
        LogCapture log;
        QVERIFY(DatabaseReaderConnect::connectToDatabase().isNull());
        QCOMPARE(log.countContaining("Failed to create writable database file with message '"), 1); // the index; the database is not tried
        QVERIFY(DatabaseAnnotationFilesConnect::connectToDatabase().isNull());
        QVERIFY(!QFile::exists(data + "/AnnotationFilesData.db"));
    }

    void upgradeStopsAtTheFirstDatabase()
    {
        freshFolders();
        LogCapture log;
        AppUpgrade upgrade;
        upgrade.updateDatabaseSchema();
        QVERIFY(!upgrade.isOperationSuccessful);
        // A count of one shows that no seed copy was tried for a further database after the first
        // one failed.
        QCOMPARE(log.countContaining("Failed to create writable database file with message '"), 1);
        QCOMPARE(log.count("userType is null, not need to logout"), 0);
    }
};

TAVRIX_TEST(MissingSeedTest)
#include "MissingSeedTest.moc"
