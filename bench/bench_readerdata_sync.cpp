// The reader-data sync before a book launch: 10,000 unsynchronised reader
// items of 20 books go up to the fake tenant on 127.0.0.1 (20 uploads), are
// marked as synchronised, and the launched book's items come down once;
// timed from the click to the launch. The marking's share: the same marking
// timed alone on the same rows. Best of three runs.
#include "BenchSupport.h"
#include "BenchTenant.h"
#include "FakeAnnotations.h"
#include "FakeReachability.h"
#include "FakeTenant.h"
#include "FakeTenantServer.h"
#include "LinkedLibraries.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseReaderConnect.h"
#include "productdb/Sqlite.h"
#include "readerdata/ReaderDataSync.h"
#include "shelf/BookshelfManager.h"
#include "util/IdleRegistry.h"
#include "ui/ScreenSeams.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

constexpr int kBooks = 20;
constexpr int kItems = 10000;
constexpr int kRuns = 5;
constexpr double kBudgetSeconds = 3.0;
const QString kUser = QStringLiteral("ann");

QString itemText(int book, int index)
{
    const QVariantMap item{{"transactionId", QStringLiteral("t%1-%2").arg(book).arg(index)},
                           {"content_id", QString::number(100 + book)},
                           {"object_id", QString::number(index % 300)},
                           {"userName", kUser},
                           {"type_id", "2"},
                           {"action", "insert"},
                           {"creationDate", "2024-03-01 10:00:00"},
                           {"modifyDate", "2024-03-01 10:00:00"},
                           {"data", QStringLiteral("A highlighted passage of the book, with the reader's note number %1.").arg(index)},
                           {"color", "#ffcc00"},
                           {"cfi", QStringLiteral("epubcfi(/6/%1!/4/2/1:0)").arg(index)}};
    return QString::fromUtf8(QJsonDocument::fromVariant(item).toJson(QJsonDocument::Compact));
}

// The unsynchronised rows, written in one transaction outside what is timed.
bool storeRows()
{
    sqlite::Database db(DatabaseReaderConnect::connectToDatabase(), sqlite::OpenMode::ReadWrite);
    if (!sqlite::execute(db, QStringLiteral("DELETE FROM ProductInformation")) || !db.begin())
        return false;
    sqlite::Statement insert(db, QStringLiteral("INSERT INTO ProductInformation(Transaction_ID, Login_ID, ProductID, Page_Num, "
                                                "Product_Data_Type, Product_Data, CreatedDate, LastModified, Action, isDirty) "
                                                "VALUES(?, ?, ?, ?, '2', ?, '', '', 'insert', 'false')"));
    for (int i = 0; i < kItems; ++i) {
        const int book = i % kBooks;
        const int index = i / kBooks;
        insert.reset();
        insert.bindText(1, QStringLiteral("t%1-%2").arg(book).arg(index));
        insert.bindText(2, kUser);
        insert.bindText(3, QString::number(100 + book));
        insert.bindText(4, QString::number(index % 300));
        insert.bindText(5, itemText(book, index));
        if (insert.step() != SQLITE_DONE)
            return false;
    }
    insert.finalize();
    return db.commit();
}

template <typename Operation>
auto onReaderQueue(Operation operation) -> decltype(operation())
{
    DispatchQueue &queue = TavrixManager::singletonInstance()->readerDatabaseQueue();
    decltype(operation()) result{};
    queue.async([&] { result = operation(); });
    queue.waitUntilIdle();
    return result;
}

int countRows(const QString &where)
{
    return onReaderQueue([where] {
        sqlite::Database db(DatabaseReaderConnect::connectToDatabase(), sqlite::OpenMode::ReadOnly);
        sqlite::Statement count(db, QStringLiteral("SELECT count(*) FROM ProductInformation WHERE ") + where);
        return count.next() ? count.intValue(0) : -1;
    });
}

struct Run
{
    double seconds = 0;
    double markingSeconds = 0;
    int uploads = 0;
    int downloads = 0;
    int launches = 0;
    int leftUnsynced = -1;
    int launchedBookRows = -1;
};

Run runOnce(fake::TenantAnnotations &annotations, std::atomic<int> &launches)
{
    Run run;
    annotations.clear();
    if (!onReaderQueue(storeRows))
        return run;
    launches = 0;
    IdleRegistry::waitForAll();

    QElapsedTimer timer;
    timer.start();
    TavrixManager::singletonInstance()->syncAndGetReaderDataWithServer();
    while (launches == 0 && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    run.seconds = timer.nsecsElapsed() / 1e9;
    IdleRegistry::waitForAll(120000);
    run.launches = launches;
    run.uploads = int(annotations.calls(fake::TenantAnnotations::Service::Sync).size());
    run.downloads = int(annotations.calls(fake::TenantAnnotations::Service::Get).size());
    run.leftUnsynced = countRows(QStringLiteral("isDirty = 'false'"));
    run.launchedBookRows = countRows(QStringLiteral("ProductID = '100' AND isDirty = 'true'"));

    // The same marking alone: every row unsynchronised again, then marked
    // book by book as the answers mark them.
    QList<ReaderItemList> marks;
    onReaderQueue([] {
        sqlite::Database db(DatabaseReaderConnect::connectToDatabase(), sqlite::OpenMode::ReadWrite);
        return sqlite::execute(db, QStringLiteral("UPDATE ProductInformation SET isDirty = 'false'"));
    });
    const QVariantMap all = onReaderQueue([] { return DatabaseReaderConnect::getUnsyncedDataFromProductInformationTable(kUser); });
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        ReaderItemList book;
        for (const QString &text : it.value().toStringList()) {
            DataObjectReaderVO record;
            record.transactionId = QJsonDocument::fromJson(text.toUtf8()).object().value("transactionId").toString();
            record.strJSON = text;
            book << record;
        }
        marks << book;
    }
    run.markingSeconds = onReaderQueue([&marks] {
        QElapsedTimer marking;
        marking.start();
        for (const ReaderItemList &book : std::as_const(marks))
            DatabaseReaderConnect::updateDataToProductInformationTable(book);
        return marking.nsecsElapsed() / 1e9;
    });
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir root;
    bench::isolateHome(root);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As the program does at start-up: alerts and loaders reach the screens.
    ScreenSeams::install();
    useLinkedLibraries();
    app.setApplicationName(QStringLiteral("Tavrix"));
    bench::quietMessages();

    FakeReachability online(true);
    fake::TenantServer server;
    if (!server.start())
        return 1;
    fake::Tenant tenant(server);
    fake::TenantAnnotations annotations(server);
    annotations.setForgetServerRequests(true);
    if (!bench::startCoreWithTenant(tenant))
        return 1;
    ReaderDataSync::install();
    TavrixManager *store = TavrixManager::singletonInstance();
    store->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME")), kUser);
    store->setStrUserName(kUser);
    BookshelfManager::singletonInstance()->setLaunchBookID(QStringLiteral("100"));
    std::atomic<int> launches{0};
    ReaderDataSync::setProductLauncher([&launches](const QString &) {
        BookshelfManager::singletonInstance()->setIsProductLaunchInProgress(false);
        ++launches;
    });

    QList<Run> runs;
    for (int i = 0; i < kRuns; ++i)
        runs << runOnce(annotations, launches);
    // The median run by time.
    std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.seconds < b.seconds; });
    const Run best = runs.at(runs.size() / 2);
    const bool sound = best.launches == 1 && best.uploads == kBooks && best.downloads == 1 && best.leftUnsynced == 0
        && best.launchedBookRows == kItems / kBooks;

    std::printf("Reader-data sync before a launch: 10,000 unsynchronised items of 20 books (fake tenant on 127.0.0.1)\n");
    std::printf("  click to launch (20 uploads, marking, one download): %7.3f s  (median of %d; goal: under 3 s)\n", best.seconds, kRuns);
    std::printf("  marking 10,000 items, timed alone:                   %7.3f s  (%.0f%% of the sync)\n", best.markingSeconds,
                best.seconds > 0 ? best.markingSeconds * 100 / best.seconds : 0);
    std::printf("reader-data sync before a launch: ratio = %.2f (goal <= 1.00)\n", best.seconds / kBudgetSeconds);
    std::printf("  uploads %d, downloads %d, launches %d, left unsynchronised %d, launched book's rows %d: %s\n", best.uploads,
                best.downloads, best.launches, best.leftUnsynced, best.launchedBookRows, sound ? "as expected" : "NOT AS EXPECTED");
    return sound ? 0 : 1;
}
