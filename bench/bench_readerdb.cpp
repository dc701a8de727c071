// Reader database timings on 10,000 annotations (two users, ten books each,
// 500 items a book): marking every item acknowledged by an upload in one
// transaction, and the typed read of one book's 500 items; each beside the
// same statements through the SQLite C API in this process.
#include "BenchSupport.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseReaderConnect.h"
#include "util/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The three counts multiply to 10,000 rows. makeRows nests them in this order, so row k belongs to
// user k / 5000, book k / 500 % 10 and item k % 500; main picks its book by such an index.
constexpr int kUsers = 2;
constexpr int kBooks = 10;
constexpr int kItemsPerBook = 500;

struct Row
{
    QString id;
    QString user;
    QString book;
    QString type;
    QString json;
};

std::vector<Row> makeRows()
{
    std::vector<Row> rows;
    for (int u = 0; u < kUsers; ++u) {
        for (int b = 0; b < kBooks; ++b) {
            for (int i = 0; i < kItemsPerBook; ++i) {
                Row row;
                // User, book and item together make the id unique: user 0, book 3, item 7 gives
                // 0-3-7-1700000000007. The padding to three digits keeps the last part the same
                // length for all 500 items.
                row.id = QStringLiteral("%1-%2-%3-1700000000%4").arg(u).arg(b).arg(i).arg(i % 1000, 3, 10, QLatin1Char('0'));
                row.user = QStringLiteral("learner%1").arg(u);
                row.book = QStringLiteral("97800000%1").arg(b, 5, 10, QLatin1Char('0'));
                // The page stores "2", the server "2.0".
                row.type = i % 2 ? QStringLiteral("2.0") : QStringLiteral("2");
                // The three-string arg fills %1 to %3 in one pass; the later calls each fill the
                // lowest marker left, so their order matters. The page number goes into both
                // places marked %4: item 9 gets page2 and the cfi /6/2!/4/2/1:63.
                row.json = QStringLiteral("{\"transactionId\":\"%1\",\"content_id\":\"%2\",\"type_id\":\"%3\",\"object_id\":\"page%4\","
                                          "\"userName\":\"%5\",\"cfi\":\"/6/%4!/4/2/1:%6\",\"color\":\"#ffeb3b\","
                                          "\"body_text\":\"a highlighted sentence of the book, about sixty characters\"}")
                               .arg(row.id, row.book, row.type)
                               .arg(i / 4)
                               .arg(row.user)
                               .arg(i * 7);
                rows.push_back(row);
            }
        }
    }
    return rows;
}

// Quotes a text as an SQL literal by doubling each single quote, so that it's → 'it''s'. The
// replacement works on a copy, as it changes the string in place.
QString sqlText(const QString &text)
{
    return u'\'' + QString(text).replace(u'\'', QStringLiteral("''")) + u'\'';
}

// The rows as one script of inserts in one transaction.
QByteArray fillScript(const std::vector<Row> &rows)
{
    // One transaction around the inserts saves a commit for each of the 10,000 rows.
    QString script = QStringLiteral("BEGIN;\n");
    // The inserts name no columns, so the ten values must stand in the order of the table's own
    // columns.
    for (const Row &r : rows)
        script += QStringLiteral("INSERT INTO ProductInformation VALUES (") + sqlText(r.id) + u',' + sqlText(r.user) + u',' + sqlText(r.book)
            + QStringLiteral(",'page',") + sqlText(r.type) + u',' + sqlText(r.json) + QStringLiteral(",'c','m','insert','false');\n");
    script += QStringLiteral("COMMIT;\n");
    return script.toUtf8();
}

// Runs a whole script on a connection of its own. Without the create flag a missing database is an
// error rather than a new empty file, and sqlite3_exec stops at the first statement that fails.
bool execute(const QString &database, const QByteArray &sql)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
        && sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // SQLite may hand back a handle even when opening failed, so the close is not conditional.
    // Closing also rolls back a transaction that a failed script left open.
    sqlite3_close(db);
    return ok;
}

// Counts on a new read-only connection, outside the timed work, so it sees what was committed. -1
// means the count could not be taken, which differs from 0, no row marked.
int countMarked(const QString &database)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *count = nullptr;
    int marked = -1;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT count(*) FROM ProductInformation WHERE isDirty = 'true'", -1, &count, nullptr) == SQLITE_OK
        && sqlite3_step(count) == SQLITE_ROW)
        marked = sqlite3_column_int(count, 0);
    // The statement goes before the connection: sqlite3_close refuses to close while one is still
    // unfinalized. Both calls accept the null left by an earlier failure.
    sqlite3_finalize(count);
    sqlite3_close(db);
    return marked;
}

void bindText(sqlite3_stmt *statement, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // The UTF-8 bytes die when this function returns, before the statement is stepped, so SQLite
    // must take its own copy.
    sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// The reference: the same statements through the SQLite C API, each
// operation on a connection of its own as the client opens one.
int referenceMark(const QString &database, const std::vector<Row> &rows)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt *mark = nullptr;
    int marked = 0;
    // One statement is prepared once and reused for every row inside a single transaction. If
    // BEGIN fails, the COMMIT below fails too and the result is -1.
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "UPDATE ProductInformation SET isDirty = ? WHERE Transaction_ID = ? AND Product_Data = ?", -1, &mark,
                              nullptr) == SQLITE_OK) {
        for (const Row &r : rows) {
            // A statement that has been stepped must be reset before it takes new bindings; on the
            // first pass this changes nothing.
            sqlite3_reset(mark);
            sqlite3_bind_text(mark, 1, "true", 4, SQLITE_STATIC);
            bindText(mark, 2, r.id);
            bindText(mark, 3, r.json);
            // Counts updates that ran to the end. An update that matches no row also ends with
            // SQLITE_DONE, so main checks the table itself with countMarked.
            marked += sqlite3_step(mark) == SQLITE_DONE;
        }
    }
    sqlite3_finalize(mark);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        marked = -1;
    sqlite3_close(db);
    return marked;
}

QStringList referenceRead(const QString &database, const QString &user, const QString &book)
{
    QStringList texts;
    sqlite3 *db = nullptr;
    sqlite3_stmt *read = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT Product_Data FROM ProductInformation WHERE Login_ID = ? AND ProductID = ? "
                                  "AND (Product_Data_Type = ? OR Product_Data_Type = ?)",
                              -1, &read, nullptr) == SQLITE_OK) {
        // makeRows stores the logins in lower case, while main asks for "Learner1"; without the
        // lowering no row would match.
        bindText(read, 1, user.toLower());
        bindText(read, 2, book);
        // Both spellings of the type are bound, since each book holds 250 items of "2" and 250 of
        // "2.0".
        sqlite3_bind_text(read, 3, "2", 1, SQLITE_STATIC);
        sqlite3_bind_text(read, 4, "2.0", 3, SQLITE_STATIC);
        while (sqlite3_step(read) == SQLITE_ROW) {
            if (sqlite3_column_type(read, 0) != SQLITE_NULL)
                texts << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(read, 0)), sqlite3_column_bytes(read, 0));
        }
    }
    sqlite3_finalize(read);
    sqlite3_close(db);
    return texts;
}

// Runs `work` on the reader-database queue, where the operations belong,
// and returns its duration in milliseconds.
template <typename Work>
double timedOnQueue(Work work)
{
    DispatchQueue &queue = TavrixManager::singletonInstance()->readerDatabaseQueue();
    double ms = 0;
    // The timer starts inside the block, so the wait for the queue is not measured. The block
    // refers to locals of this function, which must therefore not return before it has run.
    queue.async([&] {
        QElapsedTimer timer;
        timer.start();
        work();
        ms = timer.nsecsElapsed() / 1e6;
    });
    queue.waitUntilIdle();
    return ms;
}

bool replace(const QString &from, const QString &to)
{
    // QFile::copy does not overwrite, so the old file has to go first. The result of the removal
    // is ignored because the target may not exist yet, as with the reference copy in the first
    // round.
    QFile::remove(to);
    return QFile::copy(from, to);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavrix"));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    // An unset, non-numeric, zero or negative value falls back to the default: 101 reads here and
    // 7 marking rounds below.
    const int runs = qEnvironmentVariableIntValue("BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("BENCH_RUNS") : 101;
    const int rounds = qEnvironmentVariableIntValue("BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("BENCH_ROUNDS") : 7;

    QTemporaryDir root;
    root.setAutoRemove(!qEnvironmentVariableIsSet("BENCH_KEEP"));
    if (!root.autoRemove())
        std::fprintf(stderr, "keeping %s\n", qPrintable(root.path()));
    const QString folder = root.filePath(QStringLiteral("WebKit/Databases/file__0"));
    QDir().mkpath(folder);
    TavrixManager::singletonInstance()->setReaderDataPath(folder);
    // The reader data path is set before this call. The result serves as the file name for the
    // fill, the copies and the counts.
    const QString database = DatabaseReaderConnect::connectToDatabase();
    if (database.isNull())
        return 1;

    // 10,000 unsynchronised items, kept as a template; one read first so
    // that the client's indexes are in the template too.
    const std::vector<Row> rows = makeRows();
    const QString user = QStringLiteral("Learner1");
    // Row 6500 is the first of user 1's book 3, which gives 9780000000003 and fits the user above.
    const QString book = rows[kItemsPerBook * 13].book;
    const QString filled = root.filePath(QStringLiteral("filled.db"));
    const QString referenceCopy = root.filePath(QStringLiteral("reference.db"));
    if (!execute(database, fillScript(rows)))
        return 1;
    // This read is not recorded; it has to come after the fill and before the copy to filled.db.
    timedOnQueue([&] { DatabaseReaderConnect::getDataFromProductInformationTable(user, book, QStringLiteral("2")); });
    if (!QFile::copy(database, filled))
        return 1;

    // Every item acknowledged: the upload marks the texts it sent. Client
    // and reference alternately, each on a fresh copy of the template.
    ReaderItemList acknowledged;
    // The id and the JSON text are the same two values that the reference's UPDATE compares.
    for (const Row &r : rows) {
        DataObjectReaderVO item;
        item.transactionId = r.id;
        item.strJSON = r.json;
        acknowledged << item;
    }
    std::vector<double> marks, referenceMarks;
    int marked = 0;
    int referenceMarked = 0;
    // After a round every row is marked, so the next one needs unmarked copies. Copying and
    // counting stay outside the timed blocks.
    for (int round = 0; round < rounds; ++round) {
        if (!replace(filled, database) || !replace(filled, referenceCopy))
            return 1;
        marks.push_back(timedOnQueue([&] { DatabaseReaderConnect::updateDataToProductInformationTable(acknowledged); }));
        marked = countMarked(database);
        referenceMarks.push_back(timedOnQueue([&] { referenceMark(referenceCopy, rows); }));
        referenceMarked = countMarked(referenceCopy);
        // A wrong count ends the rounds early; the counts keep their last values, so the check at
        // the end makes the program fail.
        if (marked != int(rows.size()) || referenceMarked != int(rows.size()))
            break;
    }

    // One book's items of one type among the 10,000 rows.
    std::vector<double> reads, referenceReads;
    qsizetype found = 0;
    qsizetype referenceFound = 0;
    for (int run = 0; run < runs; ++run) {
        // The type is asked for as "2", yet the final check expects all 500 items, so the client
        // must find the "2.0" rows as well. Both sides read databases whose rows the last round
        // marked.
        reads.push_back(timedOnQueue([&] { found = DatabaseReaderConnect::getDataFromProductInformationTable(user, book, QStringLiteral("2")).size(); }));
        referenceReads.push_back(timedOnQueue([&] { referenceFound = referenceRead(referenceCopy, user, book).size(); }));
    }

    const double markMs = bench::median(marks);
    const double referenceMarkMs = bench::median(referenceMarks);
    const double readMs = bench::median(reads);
    const double referenceReadMs = bench::median(referenceReads);
    std::printf("Reader database: %d annotations (%d users, %d books each, %d items a book); reference: the same statements\n"
                "through the SQLite C API on a connection of its own, in this process on the same queue\n",
                int(rows.size()), kUsers, kBooks, kItemsPerBook);
    std::printf("  mark %d acknowledged items, one transaction: %8.1f ms, reference %8.1f ms  (%d and %d marked; median of %d)\n",
                int(acknowledged.size()), markMs, referenceMarkMs, marked, referenceMarked, int(marks.size()));
    std::printf("  typed read of one book:                      %8.3f ms, reference %8.3f ms  (%d and %d texts; median of %d)\n",
                readMs, referenceReadMs, int(found), int(referenceFound), runs);
    // With medians of 12 ms and 10 ms the ratio is 1.20, within the goal. Both ratios are printed
    // without affecting the exit code.
    std::printf("reader database marking, of the C API: ratio = %.2f (goal <= 1.50)\n", markMs / referenceMarkMs);
    std::printf("reader database typed read, of the C API: ratio = %.2f (goal <= 1.50)\n", readMs / referenceReadMs);
    // Success depends on the counts alone: 10,000 rows marked and 500 texts read on both sides.
    // The read counts are those of the last run.
    return marked == int(rows.size()) && referenceMarked == int(rows.size()) && found == kItemsPerBook && referenceFound == kItemsPerBook
        ? 0
        : 1;
}
