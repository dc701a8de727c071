// Reader database timings on 10,000 annotations (two users, ten books each,
// 500 items a book): marking every item acknowledged by an upload in one
// transaction, beside the sqlite3 shell running the same statements, and
// the typed read of one book's 500 items.
#include "BenchSupport.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseReaderConnect.h"
#include "util/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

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
                row.id = QStringLiteral("%1-%2-%3-1700000000%4").arg(u).arg(b).arg(i).arg(i % 1000, 3, 10, QLatin1Char('0'));
                row.user = QStringLiteral("learner%1").arg(u);
                row.book = QStringLiteral("97800000%1").arg(b, 5, 10, QLatin1Char('0'));
                // The page stores "2", the server "2.0".
                row.type = i % 2 ? QStringLiteral("2.0") : QStringLiteral("2");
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

QString sqlText(const QString &text)
{
    return u'\'' + QString(text).replace(u'\'', QStringLiteral("''")) + u'\'';
}

bool writeScript(const QString &path, const std::vector<Row> &rows, bool mark)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QTextStream out(&file);
    out << "BEGIN;\n";
    for (const Row &r : rows) {
        if (mark)
            out << "UPDATE ProductInformation SET isDirty = 'true' WHERE Transaction_ID = " << sqlText(r.id)
                << " AND Product_Data = " << sqlText(r.json) << ";\n";
        else
            out << "INSERT INTO ProductInformation VALUES (" << sqlText(r.id) << ',' << sqlText(r.user) << ',' << sqlText(r.book)
                << ",'page'," << sqlText(r.type) << ',' << sqlText(r.json) << ",'c','m','insert','false');\n";
    }
    out << "COMMIT;\n";
    return true;
}

// Runs the sqlite3 shell; seconds, or -1 on failure.
double runShell(const QString &database, const QString &script)
{
    QElapsedTimer timer;
    timer.start();
    QProcess shell;
    shell.start(QStringLiteral(TAVRIX_SQLITE3_SHELL), {QStringLiteral("-bail"), database, QStringLiteral(".read ") + script});
    shell.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    return shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0 ? seconds : -1;
}

// Runs `work` on the reader-database queue, where the operations belong,
// and returns its duration in milliseconds.
template <typename Work>
double timedOnQueue(Work work)
{
    DispatchQueue &queue = TavrixManager::singletonInstance()->readerDatabaseQueue();
    double ms = 0;
    queue.async([&] {
        QElapsedTimer timer;
        timer.start();
        work();
        ms = timer.nsecsElapsed() / 1e6;
    });
    queue.waitUntilIdle();
    return ms;
}

double median(const std::vector<double> &values)
{
    return values.empty() ? -1 : bench::median(values);
}

int countMarked(const QString &database)
{
    QProcess shell;
    shell.start(QStringLiteral(TAVRIX_SQLITE3_SHELL),
                {database, QStringLiteral("SELECT count(*) FROM ProductInformation WHERE isDirty = 'true'")});
    shell.waitForFinished(-1);
    return shell.readAllStandardOutput().trimmed().toInt();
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
    const int runs = qEnvironmentVariableIntValue("BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("BENCH_RUNS") : 101;

    QTemporaryDir root;
    root.setAutoRemove(!qEnvironmentVariableIsSet("BENCH_KEEP"));
    if (!root.autoRemove())
        std::fprintf(stderr, "keeping %s\n", qPrintable(root.path()));
    const QString folder = root.filePath(QStringLiteral("WebKit/Databases/file__0"));
    QDir().mkpath(folder);
    TavrixManager::singletonInstance()->setReaderDataPath(folder);
    const QString database = DatabaseReaderConnect::connectToDatabase();
    if (database.isNull())
        return 1;

    // 10,000 unsynchronised items put in by the shell, kept as a template.
    const std::vector<Row> rows = makeRows();
    const QString fill = root.filePath(QStringLiteral("fill.sql"));
    const QString marks = root.filePath(QStringLiteral("mark.sql"));
    const QString filled = root.filePath(QStringLiteral("filled.db"));
    if (!writeScript(fill, rows, false) || !writeScript(marks, rows, true) || runShell(database, fill) < 0
        || !QFile::copy(database, filled))
        return 1;

    // Every item acknowledged: the upload marks the texts it sent.
    ReaderItemList acknowledged;
    for (const Row &r : rows) {
        DataObjectReaderVO item;
        item.transactionId = r.id;
        item.strJSON = r.json;
        acknowledged << item;
    }
    const double markMs = timedOnQueue([&] { DatabaseReaderConnect::updateDataToProductInformationTable(acknowledged); });
    const int marked = countMarked(database);

    const QString shellCopy = root.filePath(QStringLiteral("shell.db"));
    QFile::copy(filled, shellCopy);
    const double shellSeconds = runShell(shellCopy, marks);
    const int shellMarked = countMarked(shellCopy);

    // One book's items of one type among the 10,000 rows.
    std::vector<double> times;
    qsizetype found = 0;
    for (int run = 0; run < runs; ++run)
        times.push_back(timedOnQueue([&] {
            found = DatabaseReaderConnect::getDataFromProductInformationTable(QStringLiteral("Learner1"), rows[kItemsPerBook * 13].book,
                                                                             QStringLiteral("2"))
                        .size();
        }));

    std::printf("Reader database: %d annotations (%d users, %d books each, %d items a book)\n", int(rows.size()), kUsers, kBooks,
                kItemsPerBook);
    std::printf("  mark %d acknowledged items, one transaction: %8.1f ms  (%d marked; goal: under 100 ms)\n", int(acknowledged.size()),
                markMs, marked);
    std::printf("  sqlite3 shell, the same statements:          %8.1f ms  (%d marked; process start included)\n", shellSeconds * 1000,
                shellMarked);
    std::printf("  typed read of one book, median of %d runs:    %8.3f ms  (%d texts; goal: under 5 ms)\n", runs, median(times),
                int(found));
    return marked == int(rows.size()) && shellMarked == int(rows.size()) && found == kItemsPerBook ? 0 : 1;
}
