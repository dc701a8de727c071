/*
 * Opens short-lived connections to the reader database and gives its operations shared
 * transaction, logging, text and query helpers. A call to open() gets the file's path, makes sure
 * the lookup indexes exist through a separate writable connection, then opens the caller's
 * connection and sets its lock wait. readRows() builds on that for a whole query, from opening to
 * the last row. The busy timeout and the record of indexed paths are shared by the whole process,
 * the first as an atomic, the second under a mutex.
 */
#include "productdb/ReaderConnection.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseReaderConnect.h"

#include <QDebug>
#include <QSet>

#include <sqlite3.h>

#include <atomic>
#include <mutex>

using sqlite::Database;
using sqlite::OpenMode;

namespace readerdb {

namespace {

std::atomic<int> g_busyTimeoutMs{Database::kBusyTimeoutMs};

// Files seeded by an older version have no indexes: the by-id mark and the
// per-book reads would scan the whole table.
const char *const kIndexes =
    "CREATE INDEX IF NOT EXISTS ProductInformation_Transaction_ID ON ProductInformation (Transaction_ID);"
    "CREATE INDEX IF NOT EXISTS ProductInformation_User_Book_Type ON ProductInformation (Login_ID, ProductID, Product_Data_Type);";

// The lock is held through the index creation, so a second caller for the same path waits and then
// finds it in `done`. A failed open records nothing, so the next operation tries again.
void ensureIndexes(const QString &path)
{
    static std::mutex mutex;
    static QSet<QString> done;
    static QSet<QString> reported;
    std::lock_guard lock(mutex);
    if (done.contains(path))
        return;
    Database db;
    if (!db.open(path, OpenMode::ReadWrite))
        return;
    applyBusyTimeout(db);
    QString error;
    if (db.exec(QLatin1String(kIndexes), &error)) {
        done.insert(path);
        reported.remove(path);
        return;
    }
    // Tried again at the next operation (the table may come), said once: a
    // file without the table (an empty one) would log it at every operation.
    if (!reported.contains(path)) {
        reported.insert(path);
        qWarning().noquote() << QStringLiteral("ProductInformation Table: indexes not created: %1").arg(error);
    }
}

} // namespace

void assertOnQueue()
{
    Q_ASSERT_X(TavrixManager::singletonInstance()->readerDatabaseQueue().isCurrent(), "DatabaseReaderConnect",
               "reader database operations run on com.Kestovine.ReaderDataBaseQueue");
}

bool open(Database &db, OpenMode mode)
{
    const QString path = DatabaseReaderConnect::connectToDatabase();
    if (path.isNull())
        return false;
    // Comes before the caller's own open because `mode` may be read-only, and such a connection
    // cannot create indexes.
    ensureIndexes(path);
    if (!db.open(path, mode))
        return false;
    applyBusyTimeout(db);
    return true;
}

void applyBusyTimeout(Database &db)
{
    if (db.handle())
        sqlite3_busy_timeout(db.handle(), g_busyTimeoutMs.load());
}

// Connections already open keep their wait; the new value reaches a connection at its next
// applyBusyTimeout().
void setBusyTimeout(int milliseconds)
{
    g_busyTimeoutMs = milliseconds;
}

int begin(Database &db)
{
    if (db.begin())
        return SQLITE_OK;
    const int code = db.errorCode();
    // A failed BEGIN must not come back as SQLITE_OK, or the caller would go on without a
    // transaction.
    return code == SQLITE_OK ? SQLITE_ERROR : code;
}

int commit(Database &db)
{
    if (db.exec(QStringLiteral("COMMIT")))
        return SQLITE_OK;
    // Read before the rollback, which runs on the same connection and can replace the error code.
    const int code = db.errorCode();
    db.rollback();
    return code == SQLITE_OK ? SQLITE_ERROR : code;
}

void logPrepareFailure(const char *operation, const QString &message, int code)
{
    // One arg() call fills all the markers in a single pass, so a "%3" inside the message stays as
    // text.
    qWarning().noquote() << QStringLiteral("%1: prepare failure '%2' (%3)").arg(QLatin1String(operation), message, QString::number(code));
}

void logBindFailure(const char *operation, int index, const QString &message, int code)
{
    qWarning().noquote() << QStringLiteral("%1: bind #%2 failure '%3' (%4)")
                                .arg(QLatin1String(operation), QString::number(index), message, QString::number(code));
}

void logStepFailure(const char *operation, const QString &message)
{
    qWarning().noquote() << QStringLiteral("%1: step failure: '%2'").arg(QLatin1String(operation), message);
}

QString formatted(const QString &text)
{
    return text.isNull() ? QStringLiteral("(null)") : text;
}

QString lowered(const QString &text)
{
    if (text.isNull())
        return QString();
    const QString lower = text.toLower();
    // Keeps an empty text distinct from no value: "" gives "", null gives null.
    return lower.isNull() ? QStringLiteral("") : lower;
}

int bindTextOrNull(sqlite::Statement &statement, int index, const QString &text)
{
    return text.isNull() ? statement.bindNull(index) : statement.bindText(index, text);
}

bool readRows(const char *operation, const QString &sql, const QStringList &values,
              const std::function<void(const sqlite::Statement &)> &row)
{
    Database db;
    if (!open(db, OpenMode::ReadOnly))
        return false;
    sqlite::Statement read(db, sql);
    if (!read.isPrepared()) {
        logPrepareFailure(operation, db.errorMessage(), read.prepareResult());
        return true;
    }
    // SQLite numbers parameters from 1, so values.at(0) goes to the first one.
    for (int i = 0; i < values.size(); ++i)
        read.bindText(i + 1, values.at(i));
    while (read.next())
        row(read);
    return true;
}

} // namespace readerdb
