// The session restore of a returning user with 5,000 assigned products and
// 200 stored notifications: on the product-database queue, the shelf records
// rebuilt from the product table and the notification list from its table,
// as the splash screen runs it. Beside it, the sqlite3 shell running one
// SELECT of the same rows (process start included). Budget: 1 s.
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
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kProducts = 5000;
constexpr int kNotifications = 200;
constexpr double kBudgetMs = 1000;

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
        notification.strNotificationIsRead = i % 2 ? QStringLiteral("1") : QStringLiteral("0");
        DatabaseConnect::insertNotificationToTable(notification);
    }
    return ids;
}

// One restore on a fresh shelf, timed from queueing to its end on the queue.
double restoreOnce(const QStringList &ids)
{
    BookshelfManager::releaseSingletonInstance();
    WebServices::singletonInstance()->setArrUserProductIDs(ids);
    TavrixManager *store = TavrixManager::singletonInstance();
    QElapsedTimer timer;
    timer.start();
    double elapsed = -1;
    store->databaseQueue().async([&] {
        SessionRestore::reloadShelfAndNotifications();
        elapsed = timer.nsecsElapsed() / 1e6;
    });
    store->databaseQueue().waitUntilIdle();
    IdleRegistry::waitForAll(60000);
    const bool complete = BookshelfManager::singletonInstance()->bookShelfProductsData().size() == kProducts
        && NotificationDataManager::notificationCount() == kNotifications;
    return complete ? elapsed : -1;
}

double shellSelect()
{
    QElapsedTimer timer;
    timer.start();
    QProcess shell;
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.start(QStringLiteral(TAVRIX_SQLITE3_SHELL),
                {DatabaseConnect::connectToDatabase(),
                 QStringLiteral("SELECT * FROM Products; SELECT * FROM User_Notifications;")});
    shell.waitForFinished(-1);
    const double ms = timer.nsecsElapsed() / 1e6;
    return shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0 ? ms : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir root;
    bench::isolateHome(root);
    bench::quietMessages();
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
    const int runs = qEnvironmentVariableIntValue("BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("BENCH_RUNS") : 7;
    std::vector<double> restores;
    std::vector<double> shells;
    for (int run = 0; run < runs; ++run) {
        restores.push_back(restoreOnce(ids));
        shells.push_back(shellSelect());
    }
    if (*std::min_element(restores.begin(), restores.end()) < 0 || *std::min_element(shells.begin(), shells.end()) < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    const double restore = bench::median(restores);
    const double shell = bench::median(shells);
    std::printf("Session restore, %d products and %d notifications (medians of %d runs):\n", kProducts, kNotifications, runs);
    std::printf("  shelf records and notification list, database queue: %8.1f ms\n", restore);
    std::printf("  sqlite3 shell, one SELECT of the same rows:           %8.1f ms  (process start included)\n", shell);
    std::printf("  restore beside the shell: %.2f times\n", restore / shell);
    std::printf("session restore, of the %.0f ms budget: ratio = %.2f (goal <= 1.00)\n", kBudgetMs, restore / kBudgetMs);
    return 0;
}
