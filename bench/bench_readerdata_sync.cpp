// The reader-data sync before a book launch: 10,000 unsynchronised reader
// items of 20 books go up to the fake tenant on 127.0.0.1 (20 uploads), are
// marked as synchronised, and the launched book's items come down once;
// timed from the click to the launch. The marking's share: the same marking
// timed alone on the same rows. Beside it, alternately, a plain client doing
// the same work the same way in this process: the unsynchronised rows read
// through the SQLite C API on the same queue, the 20 uploads sent at once by
// a QNetworkAccessManager, each book's acknowledged rows marked in one
// transaction as its answer comes, then the launched book fetched and its
// synchronised rows replaced in one transaction. Medians of five rounds.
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
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "util/IdleRegistry.h"
#include "ui/ScreenSeams.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

constexpr int kBooks = 20;
// Spread evenly over the books: 10,000 / 20 = 500 items each, the figure the checks in main expect
// for the launched book.
constexpr int kItems = 10000;
constexpr int kRuns = 5;
const QString kUser = QStringLiteral("ann");

// The JSON text of one item. Its ids have to follow the same pattern as the columns storeRows
// fills, because marking finds a row by transaction id and text together. itemText(3, 7) has the
// transaction t3-7, content_id 103 and object_id 7.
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
    // The old rows are removed before the transaction begins, so every round starts from the same
    // 10,000 whatever the last one left.
    if (!sqlite::execute(db, QStringLiteral("DELETE FROM ProductInformation")) || !db.begin())
        return false;
    // isDirty reads the other way round from its name: 'false' is a row still to be sent, 'true'
    // one that is synchronised.
    sqlite::Statement insert(db, QStringLiteral("INSERT INTO ProductInformation(Transaction_ID, Login_ID, ProductID, Page_Num, "
                                                "Product_Data_Type, Product_Data, CreatedDate, LastModified, Action, isDirty) "
                                                "VALUES(?, ?, ?, ?, '2', ?, '', '', 'insert', 'false')"));
    for (int i = 0; i < kItems; ++i) {
        // Neighbouring rows belong to different books. Row 45 is book 45 % 20 = 5, index 45 / 20 =
        // 2, hence t5-2 with ProductID 105 and page 2. Indexes run from 0 to 499, so from 300 on
        // the page numbers start again at 0.
        const int book = i % kBooks;
        const int index = i / kBooks;
        // SQLite takes new values only for a statement that has been reset since its last step.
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

// Runs the operation on the reader database queue and blocks until the queue is idle. Because of
// that wait, operations may hold references to the caller's locals. The result type needs a
// default value, which the queued work then overwrites.
template <typename Operation>
auto onReaderQueue(Operation operation) -> decltype(operation())
{
    DispatchQueue &queue = TavrixManager::singletonInstance()->readerDatabaseQueue();
    decltype(operation()) result{};
    queue.async([&] { result = operation(); });
    queue.waitUntilIdle();
    return result;
}

// The condition is pasted into the SQL as it stands, so it has to be a complete expression with
// its own quotes. A query that gives no row yields -1, which matches none of the expected counts.
int countRows(const QString &where)
{
    return onReaderQueue([where] {
        sqlite::Database db(DatabaseReaderConnect::connectToDatabase(), sqlite::OpenMode::ReadOnly);
        sqlite::Statement count(db, QStringLiteral("SELECT count(*) FROM ProductInformation WHERE ") + where);
        return count.next() ? count.intValue(0) : -1;
    });
}

// What one round of the program's own sync did. The two row counts start at -1 because 0 is the
// wanted value for leftUnsynced: a round that stopped early must not look like a good one.
struct Run
{
    double seconds = 0;
    // From a separate pass after the sync, not a part cut out of `seconds`.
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
    // Forgets the calls of earlier rounds, so the uploads and downloads counted below belong to
    // this one.
    annotations.clear();
    // If the rows cannot be stored the untouched Run is returned; its 0 launches fail the check in
    // main.
    if (!onReaderQueue(storeRows))
        return run;
    launches = 0;
    // Work still under way is let finish first, so it is not charged to this round.
    IdleRegistry::waitForAll();

    QElapsedTimer timer;
    timer.start();
    TavrixManager::singletonInstance()->syncAndGetReaderDataWithServer();
    // The sync needs this thread's events to go on, so they are processed while waiting. The
    // launcher set in main raises the counter; after two minutes the loop gives up with launches
    // still 0.
    while (launches == 0 && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    run.seconds = timer.nsecsElapsed() / 1e9;
    // The time is already taken. Whatever runs on after the launch has to end before calls and
    // rows are counted.
    IdleRegistry::waitForAll(120000);
    run.launches = launches;
    run.uploads = int(annotations.calls(fake::TenantAnnotations::Service::Sync).size());
    run.downloads = int(annotations.calls(fake::TenantAnnotations::Service::Get).size());
    run.leftUnsynced = countRows(QStringLiteral("isDirty = 'false'"));
    // ProductID 100 is book 0, the one set to be launched. After the download it should have its
    // 500 rows back, all synchronised.
    run.launchedBookRows = countRows(QStringLiteral("ProductID = '100' AND isDirty = 'true'"));

    // The same marking alone: every row unsynchronised again, then marked
    // book by book as the answers mark them.
    QList<ReaderItemList> marks;
    // Covers the rows just downloaded as well, so the marking again has the full set to work on.
    onReaderQueue([] {
        sqlite::Database db(DatabaseReaderConnect::connectToDatabase(), sqlite::OpenMode::ReadWrite);
        return sqlite::execute(db, QStringLiteral("UPDATE ProductInformation SET isDirty = 'false'"));
    });
    // Keyed by book, each value being the list of that book's item texts.
    const QVariantMap all = onReaderQueue([] { return DatabaseReaderConnect::getUnsyncedDataFromProductInformationTable(kUser); });
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        ReaderItemList book;
        for (const QString &text : it.value().toStringList()) {
            // Only the transaction id and the text are filled in, the same pair that plainMark
            // looks a row up by.
            DataObjectReaderVO record;
            record.transactionId = QJsonDocument::fromJson(text.toUtf8()).object().value("transactionId").toString();
            record.strJSON = text;
            book << record;
        }
        marks << book;
    }
    // The clock runs inside the queued operation, so neither building the lists nor waiting for
    // the queue is counted. One call per book, 20 in all, as in the sync.
    run.markingSeconds = onReaderQueue([&marks] {
        QElapsedTimer marking;
        marking.start();
        for (const ReaderItemList &book : std::as_const(marks))
            DatabaseReaderConnect::updateDataToProductInformationTable(book);
        return marking.nsecsElapsed() / 1e9;
    });
    return run;
}

// ---- the plain client ----

// A connection of its own for each operation, as the client's reader database opens one.
sqlite3 *openReaderDatabase()
{
    // The caller closes the connection. SQLite usually hands out a handle even when opening fails,
    // so that one is closed here and null returned. Without the CREATE flag a missing file is an
    // error and not a new empty database.
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(DatabaseReaderConnect::connectToDatabase()).constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

void bindText(sqlite3_stmt *statement, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // The bytes are gone when this function returns, so SQLite is told to make its own copy.
    sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

QString columnText(sqlite3_stmt *statement, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)), sqlite3_column_bytes(statement, column));
}

// Item texts grouped by ProductID. If opening or preparing fails the map is empty, and the closing
// calls below do nothing with null pointers.
QMap<QString, QStringList> plainUnsynced()
{
    QMap<QString, QStringList> books;
    sqlite3 *db = openReaderDatabase();
    sqlite3_stmt *read = nullptr;
    if (db && sqlite3_prepare_v2(db, "SELECT ProductID, Product_Data FROM ProductInformation WHERE isDirty = 'false' AND Login_ID = ?", -1,
                                 &read, nullptr) == SQLITE_OK) {
        bindText(read, 1, kUser);
        while (sqlite3_step(read) == SQLITE_ROW)
            books[columnText(read, 0)] << columnText(read, 1);
    }
    sqlite3_finalize(read);
    sqlite3_close(db);
    return books;
}

// Marks the acknowledged rows of one book. One transaction means one commit for about 500 updates
// instead of one for each.
void plainMark(const QList<std::pair<QString, QString>> &marks)
{
    sqlite3 *db = openReaderDatabase();
    sqlite3_stmt *mark = nullptr;
    // The text is compared along with the id, so a row whose content has changed since it was sent
    // keeps its 'false' and goes up with a later sync.
    if (db && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "UPDATE ProductInformation SET isDirty = 'true' WHERE Transaction_ID = ? AND Product_Data = ?", -1, &mark,
                              nullptr) == SQLITE_OK) {
        for (const auto &[id, text] : marks) {
            // Makes the statement ready for the next pair; without it the new values would be
            // refused after the first step.
            sqlite3_reset(mark);
            bindText(mark, 1, id);
            bindText(mark, 2, text);
            sqlite3_step(mark);
        }
        sqlite3_finalize(mark);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
}

// Swaps the synchronised rows of a book for the downloaded ones in one transaction, so a reader
// sees the old set or the new one and no mixture. If a statement cannot be prepared, the
// connection is closed with the transaction still open and SQLite rolls it back.
void plainReplace(const QString &book, const QVariantList &items)
{
    sqlite3 *db = openReaderDatabase();
    sqlite3_stmt *remove = nullptr;
    sqlite3_stmt *insert = nullptr;
    if (db && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "DELETE FROM ProductInformation WHERE Login_ID = ? AND ProductID = ? AND isDirty = 'true'", -1, &remove,
                              nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "INSERT INTO ProductInformation(Transaction_ID, Login_ID, ProductID, Page_Num, Product_Data_Type, "
                                  "Product_Data, CreatedDate, LastModified, Action, isDirty) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, 'true')",
                              -1, &insert, nullptr) == SQLITE_OK) {
        bindText(remove, 1, kUser);
        bindText(remove, 2, book);
        sqlite3_step(remove);
        for (const QVariant &value : items) {
            const QVariantMap item = value.toMap();
            sqlite3_reset(insert);
            // In the order of the first five placeholders: transaction, login, product, page and
            // type. Changing the column list of the INSERT means changing this list too.
            const char *keys[] = {"transactionId", "userName", "content_id", "object_id", "type_id"};
            for (int i = 0; i < 5; ++i)
                bindText(insert, i + 1, item.value(QLatin1String(keys[i])).toString());
            // The whole item is kept as compact JSON, the form in which plainUnsynced reads it
            // back.
            bindText(insert, 6, QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(item)).toJson(QJsonDocument::Compact)));
            bindText(insert, 7, item.value(QStringLiteral("creationDate")).toString());
            bindText(insert, 8, item.value(QStringLiteral("modifyDate")).toString());
            bindText(insert, 9, item.value(QStringLiteral("action")).toString());
            sqlite3_step(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(remove);
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

// The path is appended to the server URL as text, so it has to begin with a slash. Both services
// take the same three parameters.
QUrl serviceUrl(const QString &path, const QString &book)
{
    QUrl url(WebServices::singletonInstance()->strServerURL() + path);
    url.setQuery(QUrlQuery{{QStringLiteral("content_id"), book},
                           {QStringLiteral("userName"), kUser},
                           {QStringLiteral("tenant"), WebServices::singletonInstance()->strTenantID()}});
    return url;
}

// One plain sync before a launch of book 100, in seconds; -1 on failure.
double plainOnce(QNetworkAccessManager &manager)
{
    // Storing the rows happens before the clock starts, as in runOnce.
    if (!onReaderQueue(storeRows))
        return -1;
    DispatchQueue &queue = TavrixManager::singletonInstance()->readerDatabaseQueue();
    QElapsedTimer timer;
    timer.start();
    // The context of the reply connections below. When this function returns they go with it, so a
    // late reply cannot reach locals that no longer exist.
    QEventLoop loop;
    bool launched = false;
    // Uploads without an answer yet. It is read and written on the main thread only, so it needs
    // no lock.
    int pending = 0;
    // Called by the handler of the last upload, hence defined ahead of the uploads.
    const auto download = [&] {
        QNetworkReply *reply = manager.get(QNetworkRequest(serviceUrl(QStringLiteral("/services/nuvel/annotation/getannotation"), "100")));
        // The reply pointer is captured by value because it is a local of `download`, which has
        // returned long before the answer comes.
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
            reply->deleteLater();
            const QVariantList items = QJsonDocument::fromJson(reply->readAll())
                                           .object()
                                           .value(QStringLiteral("annotations"))
                                           .toObject()
                                           .value(QStringLiteral("object"))
                                           .toArray()
                                           .toVariantList();
            // The replacing runs on the database queue and the launch is posted to the main thread
            // after it, so the measured time includes the written rows.
            queue.async([&loop, &launched, items] {
                plainReplace(QStringLiteral("100"), items);
                DispatchQueue::main().async([&loop, &launched] {
                    launched = true;
                    loop.quit();
                });
            });
        });
    };
    // From here the work moves between two threads: rows are read on the database queue, while
    // requests and replies are handled on the main thread, where the network manager lives.
    queue.async([&] {
        const QMap<QString, QStringList> books = plainUnsynced();
        DispatchQueue::main().async([&, books] {
            // Set to the full number before the first upload is sent, so an early answer cannot
            // bring it to 0 while others are still to come. It relies on there being at least one
            // book, as storeRows provides.
            pending = int(books.size());
            for (auto it = books.cbegin(); it != books.cend(); ++it) {
                QJsonArray array;
                // Remembers which texts went up under which transaction id, for an answer names
                // only the id. With a multi-hash, two rows sharing an id are both kept and both
                // marked.
                QMultiHash<QString, QString> sent;
                for (const QString &text : it.value()) {
                    const QJsonObject item = QJsonDocument::fromJson(text.toUtf8()).object();
                    array.append(item);
                    sent.insert(item.value(QStringLiteral("transactionId")).toString(), text);
                }
                QNetworkRequest request(serviceUrl(QStringLiteral("/services/nuvel/annotation/syncannotation"), it.key()));
                request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
                // Sent without waiting for the one before; the manager itself decides how many
                // travel at a time.
                QNetworkReply *reply = manager.post(request, QJsonDocument(array).toJson(QJsonDocument::Compact));
                // `sent` is copied into each handler, since the loop makes a new one for every
                // book.
                QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, sent] {
                    reply->deleteLater();
                    QList<std::pair<QString, QString>> marks;
                    const QJsonArray answers = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("object")).toArray();
                    for (const QJsonValue &answer : answers) {
                        const QJsonObject acknowledgement = answer.toObject();
                        // Going through a variant accepts the code both as the number 200 and as
                        // the string "200". Items with another code are left out and their rows
                        // stay unsynchronised.
                        if (acknowledgement.value(QStringLiteral("code")).toVariant().toString() != QLatin1String("200"))
                            continue;
                        const QString id = acknowledgement.value(QStringLiteral("transactionId")).toString();
                        for (const QString &text : sent.values(id))
                            marks.append({id, text});
                    }
                    // Queued before the download, so its writes come after.
                    queue.async([marks] { plainMark(marks); });
                    // The last answer, whichever book it is for, starts the single download.
                    if (--pending == 0)
                        download();
                });
            }
        });
    });
    // After two minutes the loop ends with `launched` still false and the round counts as failed.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    if (!launched)
        loop.exec();
    // Read before the wait that follows. That wait lets the remaining writes finish, so main can
    // count the rows.
    const double seconds = timer.nsecsElapsed() / 1e9;
    queue.waitUntilIdle();
    return launched ? seconds : -1;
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
    // The tenant and its annotations both refer to the server, which is declared first and so
    // outlives them.
    fake::Tenant tenant(server);
    fake::TenantAnnotations annotations(server);
    annotations.setForgetServerRequests(true);
    if (!bench::startCoreWithTenant(tenant))
        return 1;
    ReaderDataSync::install();
    TavrixManager *store = TavrixManager::singletonInstance();
    store->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME")), kUser);
    store->setStrUserName(kUser);
    // Book 0 of the stored ones, so its 500 rows are first sent up and then fetched again.
    BookshelfManager::singletonInstance()->setLaunchBookID(QStringLiteral("100"));
    std::atomic<int> launches{0};
    // Stands in for opening the book: it counts the launch, which ends the wait in runOnce, and
    // clears the in-progress flag, as no reader window is there to do so.
    ReaderDataSync::setProductLauncher([&launches](const QString &) {
        BookshelfManager::singletonInstance()->setIsProductLaunchInProgress(false);
        ++launches;
    });

    QList<Run> runs;
    std::vector<double> plain;
    QNetworkAccessManager manager;
    // Stays true only if every plain round passes; a comparison with a client that skipped work
    // would mean nothing.
    bool plainSound = true;
    for (int i = 0; i < kRuns; ++i) {
        runs << runOnce(annotations, launches);
        // Drops the calls of the program's own sync, so the uploads checked below are those of the
        // plain client.
        annotations.clear();
        plain.push_back(plainOnce(manager));
        // A positive time, no row left unsynchronised, 10,000 / 20 = 500 rows of the launched book
        // and 20 uploads. After one failure the row counts of later rounds are no longer taken.
        plainSound = plainSound && plain.back() > 0 && countRows(QStringLiteral("isDirty = 'false'")) == 0
            && countRows(QStringLiteral("ProductID = '100' AND isDirty = 'true'")) == kItems / kBooks
            && annotations.calls(fake::TenantAnnotations::Service::Sync).size() == kBooks;
    }
    // The median run by time.
    std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.seconds < b.seconds; });
    // The middle of five, index 2 after sorting, and not the fastest despite its name. The whole
    // Run is taken, so the printed counts belong to the same round as the time.
    const Run best = runs.at(runs.size() / 2);
    // The program's side is judged by the median round alone, the plain client by all of its
    // rounds.
    const bool sound = plainSound && best.launches == 1 && best.uploads == kBooks && best.downloads == 1 && best.leftUnsynced == 0
        && best.launchedBookRows == kItems / kBooks;

    std::printf("Reader-data sync before a launch: 10,000 unsynchronised items of 20 books (fake tenant on 127.0.0.1)\n");
    const double plainSeconds = bench::median(plain);
    std::printf("  click to launch (20 uploads, marking, one download): %7.3f s  (median of %d)\n", best.seconds, kRuns);
    std::printf("  plain client doing the same:                         %7.3f s  (median of %d; rows as expected: %s)\n", plainSeconds,
                kRuns, plainSound ? "yes" : "NO");
    // A share of two separately timed figures: 0.2 s of marking beside a 1.0 s sync prints 20%. A
    // round without a time prints 0 instead of dividing by zero.
    std::printf("  marking 10,000 items, timed alone:                   %7.3f s  (%.0f%% of the sync)\n", best.markingSeconds,
                best.seconds > 0 ? best.markingSeconds * 100 / best.seconds : 0);
    std::printf("reader-data sync before a launch, of a plain client: ratio = %.2f (goal <= 1.50)\n", best.seconds / plainSeconds);
    std::printf("  uploads %d, downloads %d, launches %d, left unsynchronised %d, launched book's rows %d: %s\n", best.uploads,
                best.downloads, best.launches, best.leftUnsynced, best.launchedBookRows, sound ? "as expected" : "NOT AS EXPECTED");
    // The exit code tells whether the expected work was done. The ratio is only printed and does
    // not affect it.
    return sound ? 0 : 1;
}
