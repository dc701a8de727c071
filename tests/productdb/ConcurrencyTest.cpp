#include "ProductDbSupport.h"
#include "TestMain.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/Sqlite.h"

#include <QTest>

#include <sqlite3.h>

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
};

TAVRIX_TEST(ConcurrencyTest)
#include "ConcurrencyTest.moc"
