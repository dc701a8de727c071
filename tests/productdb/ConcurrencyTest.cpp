#include "ProductDbSupport.h"
#include "TestMain.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/Sqlite.h"

#include <QFile>
#include <QTest>

#include <sqlite3.h>

#include <cstdio>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace productdbtest;

// Writers on the product-database queue and readers on other threads.
class ConcurrencyTest : public QObject
{
    Q_OBJECT

    QString m_db;

private slots:
    void init()
    {
        freshFolders();
        m_db = productDb();
    }

    // A reader holding a snapshot open never makes a queued write fail or
    // wait, and keeps seeing its snapshot. The database starts in the old
    // journal mode, as an upgraded one does, and is read before it is
    // written.
    void writerRacesALongRead()
    {
        exec(m_db, "PRAGMA journal_mode=DELETE");
        QVERIFY(DatabaseConnect::getProductsDataFromProductTable().isEmpty());
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("r1", {{"title", "Old"}}), "r1", {}));

        std::mutex mutex;
        std::condition_variable changed;
        bool reading = false;
        bool writeDone = false;
        QString seenBefore;
        QString seenAfter;
        bool writeFinishedWhileReading = false;

        std::thread reader([&] {
            sqlite::Database db(m_db, sqlite::OpenMode::ReadOnly);
            db.exec("BEGIN");
            const auto title = [&] {
                sqlite::Statement select(db, "SELECT Title FROM Products WHERE ProductId = 'r1'");
                return select.next() ? select.text(0) : QString();
            };
            seenBefore = title();
            std::unique_lock lock(mutex);
            reading = true;
            changed.notify_all();
            // Hold the read open until the write is done (or long enough to
            // show that the writer waited for it).
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return writeDone; });
            writeFinishedWhileReading = writeDone;
            lock.unlock();
            seenAfter = title();
            db.exec("COMMIT");
        });

        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return reading; });
        }
        std::atomic<bool> written{false};
        TavrixManager::singletonInstance()->databaseQueue().async([&] {
            written = DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("r1", {{"title", "New"}}), "r1", {});
            DatabaseConnect::updateDataToProductTable(shelfRecord("r1", {{"isProductDownloaded", "true"}}));
            std::lock_guard lock(mutex);
            writeDone = true;
            changed.notify_all();
        });
        TavrixManager::singletonInstance()->databaseQueue().waitUntilIdle();
        reader.join();

        QVERIFY(written);
        QCOMPARE(scalar(m_db, "PRAGMA journal_mode"), QStringLiteral("wal"));
        QVERIFY(writeFinishedWhileReading);
        QCOMPARE(seenBefore, QStringLiteral("Old"));
        QCOMPARE(seenAfter, QStringLiteral("Old"));
        const QVariantMap row = DatabaseConnect::getProductsDataFromProductTableForProduct("r1");
        QCOMPARE(row.value("title").toString(), QStringLiteral("New"));
        QCOMPARE(row.value("isProductDownloaded").toString(), QStringLiteral("true"));
    }

    // A write that cannot get the write lock gives up after a few tries,
    // reports failure and leaves the table as it was.
    void writeGivesUpOnAHeldLock()
    {
        sqlite::Database holder(m_db, sqlite::OpenMode::ReadWrite);
        QVERIFY(holder.begin());
        // Short waits keep the test quick; the count of tries is the code's.
        sqlite::Database::setOpenObserverForTesting([](sqlite3 *db) { sqlite3_busy_timeout(db, 20); });
        LogCapture log;
        const bool written = DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("L1"), "L1", {});
        sqlite::Database::setOpenObserverForTesting(nullptr);
        QVERIFY(!written);
        QCOMPARE(log.count("Failed to update data to DB : Products Table : ERROR database is locked"), 1);
        holder.rollback();
        QVERIFY(DatabaseConnect::getProductsDataFromProductTableForProduct("L1").isEmpty());
    }

    // Queued writes and bookshelf queries on another thread: no write is
    // lost and every query sees a whole state.
    void writesAndQueriesInterleave()
    {
        constexpr int kProducts = 300;
        QStringList ids;
        for (int i = 0; i < kProducts; ++i)
            ids << QStringLiteral("p%1").arg(i);

        std::atomic<int> failedWrites{0};
        for (const QString &id : ids) {
            TavrixManager::singletonInstance()->databaseQueue().async([id, &failedWrites] {
                if (!DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord(id), id, {{"grade", QStringList{"3"}}}))
                    ++failedWrites;
            });
        }

        std::atomic<bool> shrank{false};
        std::atomic<bool> splitRow{false};
        std::thread reader([&] {
            const BookshelfQueryState state{"Lexile Level", "All Books", 0, ""};
            TavrixManager::singletonInstance()->updateDicFilterForSQLQuery([](QVariantMap &f) { f = {{"grade", QStringList{"'3'"}}}; });
            qsizetype last = 0;
            for (int round = 0; round < 150; ++round) {
                // A product shows only with its filter row: both or neither.
                const QStringList shown = DatabaseConnect::updateBookShelf("", ids, state);
                const qsizetype stored = DatabaseConnect::getProductsDataFromProductTableForProductIDs(ids).size();
                if (shown.size() < last)
                    shrank = true;
                if (stored < shown.size())
                    splitRow = true;
                last = shown.size();
            }
        });
        TavrixManager::singletonInstance()->databaseQueue().waitUntilIdle();
        reader.join();
        TavrixManager::singletonInstance()->updateDicFilterForSQLQuery([](QVariantMap &f) { f.clear(); });

        QCOMPARE(failedWrites.load(), 0);
        QVERIFY(!shrank);
        QVERIFY(!splitRow);
        QCOMPARE(scalar(m_db, "SELECT count(*) FROM Products"), QString::number(kProducts));
        QCOMPARE(scalar(m_db, "SELECT count(*) FROM ProductFilters"), QString::number(kProducts));
    }

    // Operations keep their connection, and see what another connection
    // committed in the meantime (the schema upgrade writes the same files
    // through its own): a changed row, a new column, and a working copy
    // moved over the file the way the upgrade does it.
    void keptConnectionSeesOtherConnections()
    {
        const auto title = [] { return DatabaseConnect::getProductsDataFromProductTableForProduct("k1").value("title").toString(); };
        const BookshelfQueryState state{"Lexile Level", "All Books", 0, ""};
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("k1", {{"title", "Before"}}), "k1", {}));
        QCOMPARE(title(), QStringLiteral("Before"));
        QCOMPARE(DatabaseConnect::updateBookShelf("", {"k1", "k2"}, state), QStringList{"k1"});
        const int kept = DatabaseConnect::keptConnectionCount();
        QVERIFY(kept >= 1);

        exec(m_db, "UPDATE Products SET Title = 'After' WHERE ProductId = 'k1'");
        QCOMPARE(title(), QStringLiteral("After"));
        exec(m_db, "ALTER TABLE Products ADD COLUMN Extra TEXT; INSERT INTO Products (ProductId, Title, ProductType, isAvlToTeachers, "
                   "parent, isProductDownloaded) VALUES ('k2', 'Added', 'ebook', '0', '', 'false')");
        QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct("k2").value("title").toString(), QStringLiteral("Added"));
        QCOMPARE(DatabaseConnect::updateBookShelf("", {"k1", "k2"}, state), (QStringList{"k2", "k1"})); // by reading level
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("k1", {{"title", "Written"}}), "k1", {}));
        QCOMPARE(scalar(m_db, "SELECT Title FROM Products WHERE ProductId = 'k1'"), QStringLiteral("Written"));
        QCOMPARE(DatabaseConnect::keptConnectionCount(), kept);

        // The upgrade: connections released, the file settled and copied,
        // the copy changed on its own connection and moved into place.
        const QString copy = m_db + QStringLiteral("_copy");
        DatabaseConnect::releaseKeptConnections();
        sqlite::settleFile(m_db);
        QVERIFY(QFile::copy(m_db, copy));
        exec(copy, "UPDATE Products SET Title = 'Upgraded' WHERE ProductId = 'k1'; DELETE FROM Products WHERE ProductId = 'k2'");
        QCOMPARE(std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(m_db).constData()), 0);
        QCOMPARE(title(), QStringLiteral("Upgraded"));
        QCOMPARE(DatabaseConnect::updateBookShelf("", {"k1", "k2"}, state), QStringList{"k1"});
    }

    // A database file that goes away under kept connections is copied from
    // the seed again at the next statement; a new data folder gets its own.
    void removedFileIsSeededAgain()
    {
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("r1"), "r1", {}));
        QVERIFY(DatabaseConnect::getProductsDataFromProductTableForProduct("r1").contains("title"));
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(m_db + QLatin1String(suffix));
        QVERIFY(DatabaseConnect::getProductsDataFromProductTableForProduct("r1").isEmpty());
        QVERIFY(QFile::exists(m_db));
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("r2"), "r2", {}));
        QCOMPARE(scalar(m_db, "SELECT count(*) FROM Products WHERE ProductId = 'r2'"), QStringLiteral("1"));

        const QString other = freshFolders();
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord("r3"), "r3", {}));
        QCOMPARE(scalar(other + "/Tavrix.sqlite", "SELECT group_concat(ProductId) FROM Products"), QStringLiteral("r3"));
    }
};

TAVRIX_TEST(ConcurrencyTest)
#include "ConcurrencyTest.moc"
