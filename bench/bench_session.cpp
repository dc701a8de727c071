// The session restore of a returning user with 5,000 assigned products and
// 200 stored notifications: on the product-database queue, the shelf records
// rebuilt from the product table and the notification list from its table,
// as the splash screen runs it. Beside it, the same work through the SQLite
// C API on the same queue: one kept connection, the same two SELECTs, a
// record per product keyed by its id and a list of the notifications.
#include "BenchSupport.h"
#include "CoreStart.h"
#include "LinkedLibraries.h"

#include "app/TavrixManager.h"
#include "notifications/NotificationDataManager.h"
#include "productdb/DatabaseConnect.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "signin/SessionRestore.h"
#include "util/IdleRegistry.h"
#include "util/Scheduler.h"
#include "ui/ScreenSeams.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Fills both tables once, then alternates restoreOnce and referenceOnce over the same rows and the
// same queue. Each answers its time in milliseconds, or -1 when the number of products or
// notifications is wrong, and main rejects the whole benchmark if any run gave -1. The reference's
// connection is the state kept between its runs: the first one opens it and main closes it after
// the last.
constexpr int kProducts = 5000;
constexpr int kNotifications = 200;

// Answers the ids in the order of insertion, 100000 to 104999, which both sides later use as the
// assigned products. A failed product insert gives an empty list, which main notices by its size.
QStringList prepare()
{
    QStringList ids;
    for (int i = 0; i < kProducts; ++i) {
        const QString id = QString::number(100000 + i);
        ids << id;
        const QVariantMap record{{"productId", id},
                                 {"productType", "ebook"},
                                 {"title", QStringLiteral("Book %1").arg(i)},
                                 {"author", QStringLiteral("Author %1").arg(i % 500)},
                                 {"gridThumbnailPath", "/thumbs/grid/" + id + ".png"},
                                 {"isProductDownloaded", i % 3 == 0 ? "true" : "false"},
                                 {"isProductExtracted", "true"},
                                 {"productOrder", QString::number(i % 50 + 1)},
                                 {"folder", "false"}};
        if (!DatabaseConnect::insertOrUpdateDataToProductTable(record, id, {}))
            return {};
    }
    for (int i = 0; i < kNotifications; ++i) {
        NotificationVO notification;
        notification.strNotificationId = QString::number(i);
        notification.strNotificationTitle = QStringLiteral("Notification %1").arg(i);
        // Odd numbers get "1" and even ones "0", so the list holds 100 of each.
        notification.strNotificationIsRead = i % 2 ? QStringLiteral("1") : QStringLiteral("0");
        DatabaseConnect::insertNotificationToTable(notification);
    }
    return ids;
}

// One restore on a fresh shelf, timed from queueing to its end on the queue.
double restoreOnce(const QStringList &ids)
{
    // Without this the records of the previous run would still be on the shelf, and the count
    // below could pass without a rebuild.
    BookshelfManager::releaseSingletonInstance();
    WebServices::singletonInstance()->setArrUserProductIDs(ids);
    TavrixManager *store = TavrixManager::singletonInstance();
    QElapsedTimer timer;
    timer.start();
    // Stays -1 unless the queued work reaches its end.
    double elapsed = -1;
    store->databaseQueue().async([&] {
        SessionRestore::reloadShelfAndNotifications();
        // Taken inside the queued work, so the two waits that follow are not part of the figure.
        elapsed = timer.nsecsElapsed() / 1e6;
    });
    // The queued work uses the local variables by reference, so the function must not return
    // before it has run.
    store->databaseQueue().waitUntilIdle();
    IdleRegistry::waitForAll(60000);
    const bool complete = BookshelfManager::singletonInstance()->bookShelfProductsData().size() == kProducts
        && NotificationDataManager::notificationCount() == kNotifications;
    return complete ? elapsed : -1;
}

// The reference's kept connection, opened at its first run as the client's.
sqlite3 *gReference = nullptr;

QString columnText(sqlite3_stmt *statement, int column)
{
    // A NULL column has no text and a length of 0, which gives an empty string.
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)), sqlite3_column_bytes(statement, column));
}

// The same restore through the C API: the assigned products' rows as one
// record each keyed by id, and the notifications' rows as a list.
double referenceOnce(const QStringList &ids)
{
    double elapsed = -1;
    int products = 0;
    int notifications = 0;
    TavrixManager::singletonInstance()->databaseQueue().async([&] {
        QElapsedTimer timer;
        timer.start();
        // Only the first run pays for opening the connection. If that fails, the early return
        // leaves elapsed at -1 and the run counts as failed.
        if (!gReference
            && sqlite3_open_v2(QFile::encodeName(DatabaseConnect::connectToDatabase()).constData(), &gReference, SQLITE_OPEN_READWRITE,
                               nullptr) != SQLITE_OK)
            return;
        sqlite3_stmt *select = nullptr;
        QVariantMap records;
        if (sqlite3_prepare_v2(gReference, "SELECT * FROM Products WHERE ProductId IN (SELECT value FROM json_each(?)) ORDER BY rowid", -1,
                               &select, nullptr) == SQLITE_OK) {
            // All 5,000 ids travel as one JSON text in a single parameter, which json_each unfolds
            // into rows, so the statement stays the same for any number of products.
            const QByteArray list = QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact);
            sqlite3_bind_text(select, 1, list.constData(), int(list.size()), SQLITE_TRANSIENT);
            const int columns = sqlite3_column_count(select);
            while (sqlite3_step(select) == SQLITE_ROW) {
                QVariantMap record;
                for (int c = 0; c < columns; ++c) {
                    // NULL columns are left out of the record, so a missing key stands for NULL
                    // here, while the notification rows below keep an empty field in its place.
                    if (sqlite3_column_type(select, c) != SQLITE_NULL)
                        record.insert(QString::fromUtf8(sqlite3_column_name(select, c)), columnText(select, c));
                }
                // Two rows with the same id would share one entry, so the size compared at the end
                // is that of distinct products.
                records.insert(record.value(QStringLiteral("ProductId")).toString(), record);
            }
        }
        // Also right after a failed prepare, which sets the statement to null; finalizing null
        // does nothing. The second query can therefore reuse the variable.
        sqlite3_finalize(select);
        QList<QStringList> list;
        if (sqlite3_prepare_v2(gReference, "SELECT * FROM User_Notifications ORDER BY rowid", -1, &select, nullptr) == SQLITE_OK) {
            const int columns = sqlite3_column_count(select);
            while (sqlite3_step(select) == SQLITE_ROW) {
                QStringList fields;
                for (int c = 0; c < columns; ++c)
                    fields << columnText(select, c);
                list << fields;
            }
        }
        sqlite3_finalize(select);
        // Read while records and list still exist, so freeing them is not timed.
        elapsed = timer.nsecsElapsed() / 1e6;
        products = int(records.size());
        notifications = int(list.size());
    });
    TavrixManager::singletonInstance()->databaseQueue().waitUntilIdle();
    return products == kProducts && notifications == kNotifications ? elapsed : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir root;
    bench::isolateHome(root);
    bench::quietMessages();
    // Must be set before QApplication is constructed, which is when Qt chooses its platform
    // plugin; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As the program does at start-up: alerts and loaders reach the screens.
    ScreenSeams::install();
    useLinkedLibraries();
    app.setApplicationName(QStringLiteral("Tavrix"));
    Scheduler::shared().useManualClock();
    startCore();
    SessionRestore::setNotificationReload(NotificationDataManager::replaceListFromDatabase);

    const QStringList ids = prepare();
    if (ids.size() != kProducts) {
        std::fprintf(stderr, "could not prepare the product table\n");
        return 1;
    }
    DatabaseConnect::releaseKeptConnections();
    // An unset or non-numeric variable reads as 0 and gives the default of 7 runs.
    const int runs = qEnvironmentVariableIntValue("BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("BENCH_RUNS") : 7;
    std::vector<double> restores;
    std::vector<double> references;
    // Taking turns spreads a slow phase of the machine over both sides instead of charging it to
    // one.
    for (int run = 0; run < runs; ++run) {
        restores.push_back(restoreOnce(ids));
        references.push_back(referenceOnce(ids));
    }
    // Closing a null connection does nothing, so this also holds when the reference never opened
    // its own.
    sqlite3_close(gReference);
    // Looks at the smallest value because a median would hide a single failure: one -1 among seven
    // times only moves the middle by a place.
    if (*std::min_element(restores.begin(), restores.end()) < 0 || *std::min_element(references.begin(), references.end()) < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    const double restore = bench::median(restores);
    const double reference = bench::median(references);
    std::printf("Session restore, %d products and %d notifications (medians of %d alternating runs, both on the database queue):\n",
                kProducts, kNotifications, runs);
    std::printf("  shelf records and notification list:                       %8.1f ms\n", restore);
    std::printf("  the same SELECTs through the SQLite C API, a map per row:   %8.1f ms\n", reference);
    std::printf("session restore, of the C API: ratio = %.2f (goal <= 1.50)\n", restore / reference);
    return 0;
}
