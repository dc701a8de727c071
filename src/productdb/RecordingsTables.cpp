/*
 * Turns recording records into table rows and back, on connections opened for one call or shared
 * through a batch. storedPath() gives the form of an audio path without the content folder and
 * readPath() puts the folder back in front, so rows stay usable when that folder moves. Reads go
 * from query() to readRecords(), which fills records column by column. An upsert runs its count
 * and its write in one transaction: its own, or that of the WriteBatch alive on the same thread,
 * found through a thread-local pointer.
 */
#include "productdb/RecordingsTables.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseAnnotationFilesConnect.h"
// The statement failure lines and NULL binds the reader tables use too.
#include "productdb/ReaderConnection.h"
#include "productdb/Sqlite.h"
#include "util/SafePath.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

using sqlite::Database;
using sqlite::OpenMode;
using sqlite::Statement;

namespace RecordingsTables {

namespace {

using readerdb::bindTextOrNull;

void bindAll(Statement &statement, const QStringList &binds)
{
    // SQLite numbers parameters from 1, so binds.at(0) fills the first placeholder.
    for (int i = 0; i < binds.size(); ++i)
        bindTextOrNull(statement, i + 1, binds.at(i));
}

// Fills a record by position: result column c goes to the field at columns[c]. The span must
// therefore follow the order of the statement's result columns and be no longer than they are.
DataObjectAnnotationFilesVO readRow(const Statement &statement, Columns columns, PathForm form)
{
    DataObjectAnnotationFilesVO record;
    for (int c = 0; c < int(columns.size()); ++c) {
        const Field field = columns[size_t(c)];
        if (statement.isNull(c))
            continue; // the field keeps its empty text
        const QString value = statement.text(c);
        // An empty stored path must not reach readPath() as a null text: null gives "", while an
        // empty text gives the content folder itself.
        if (field == &DataObjectAnnotationFilesVO::fileLocalPath)
            record.fileLocalPath = readPath(value.isNull() ? QStringLiteral("") : value, form);
        else if (!value.isEmpty())
            record.*field = value;
    }
    return record;
}

QString contentFolder()
{
    return TavrixManager::singletonInstance()->productDownloadPath();
}

} // namespace

// The path is asked for again on each try, and a failed open leaves `db` closed. With `attempts`
// at 0 or below nothing is tried and the result is false.
bool openForWriting(Database &db, int attempts)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const QString path = DatabaseAnnotationFilesConnect::connectToDatabase();
        if (!path.isNull() && db.open(path, OpenMode::ReadWrite))
            return true;
    }
    return false;
}

bool openForReading(Database &db)
{
    const QString path = DatabaseAnnotationFilesConnect::connectToDatabase();
    return !path.isNull() && db.open(path, OpenMode::ReadOnly);
}

// Both paths are cleaned before they are compared and cut. With the content folder "/data/app/"
// the root is "/data/app", 9 characters; "/data/app/x/../a.mp3" is cleaned to "/data/app/a.mp3",
// and what follows the root is "/a.mp3".
std::optional<QString> storedPath(const QString &path)
{
    const QString content = contentFolder();
    if (path.isEmpty() || content.isEmpty())
        return path;
    const QString root = QDir::cleanPath(content);
    const QString cleaned = QDir::cleanPath(path);
    if (SafePath::isInside(root, cleaned)) {
        QString rest = cleaned.mid(root.size());
        // A root that itself ends in "/" takes the separator with it: root "/" leaves "a.mp3" of
        // "/a.mp3", and the slash is put back here.
        if (!rest.startsWith(u'/'))
            rest.prepend(u'/');
        return rest;
    }
    qWarning().noquote() << "Refused to store a recording path outside the content folder:" << path;
    return std::nullopt;
}

QString readPath(const QString &stored, PathForm form)
{
    if (stored.isNull())
        return QStringLiteral("");
    const QString plain = contentFolder() + stored;
    // Without a content folder, an empty stored text leaves nothing to make a URL of.
    if (form == PathForm::Plain || plain.isEmpty())
        return plain;
    const QFileInfo info(plain);
    QString text = QString::fromUtf8(QUrl::fromLocalFile(info.absoluteFilePath()).toEncoded());
    if (info.isDir() && !text.endsWith(u'/'))
        text += u'/';
    return text;
}

// Opens a connection of its own, so it must not be called while this thread has a started
// WriteBatch: the batch's write lock would block the transaction until the tries run out.
int rewriteStoredPaths(const std::function<QString(const QString &stored)> &rewrite)
{
    Database db;
    if (!openForWriting(db, kOpenAttempts))
        return -1;
    QString error;
    if (!db.begin(&error)) {
        qWarning().noquote() << "Stored recording paths not rewritten:" << error;
        return -1;
    }
    int changed = 0;
    bool ok = true;
    for (const QString &table : {QStringLiteral("AnnotationFilesData"), QStringLiteral("AnnotationFilesDataTeacherSubmission")}) {
        // A table the file lacks is skipped and is no failure. After a failure in the first table
        // the second is left alone.
        if (!ok || !db.tableExists(table))
            continue;
        // The changes are collected first, and the block below ends the SELECT before the first
        // UPDATE, so no row is changed under a running scan.
        QList<std::pair<qint64, QString>> updates;
        {
            // The table names are our own constants.
            Statement select(db, QStringLiteral("SELECT rowid, fileLocalPath FROM %1 WHERE fileLocalPath IS NOT NULL").arg(table));
            ok = select.isPrepared();
            while (ok && select.next()) {
                const QString stored = select.text(1);
                const QString rewritten = rewrite(stored);
                if (rewritten != stored)
                    updates.append({select.int64Value(0), rewritten});
            }
        }
        for (const auto &[rowid, path] : std::as_const(updates)) {
            if (!ok)
                break;
            Statement update(db, QStringLiteral("UPDATE %1 SET fileLocalPath = ? WHERE rowid = ?").arg(table));
            // bindText() stores a null text as "", so `rewrite` can empty a path but cannot turn
            // it into NULL.
            ok = update.isPrepared() && update.bindText(1, path) == SQLITE_OK && update.bindInt64(2, rowid) == SQLITE_OK
                && update.step() == SQLITE_DONE;
            changed += ok ? 1 : 0;
        }
    }
    if (!ok) {
        // The message is read before the rollback, since a further statement on the connection
        // replaces it.
        qWarning().noquote() << "Stored recording paths not rewritten:" << db.errorMessage();
        db.rollback();
        return -1;
    }
    if (!db.commit(&error)) {
        qWarning().noquote() << "Stored recording paths not rewritten:" << error;
        return -1;
    }
    return changed;
}

QList<DataObjectAnnotationFilesVO> readRecords(Database &db, const QString &sql, const QStringList &binds, Columns columns,
                                               PathForm form, int limit)
{
    QList<DataObjectAnnotationFilesVO> records;
    Statement statement(db, sql);
    bindAll(statement, binds);
    // The limit is tested before the step: with a limit of 2 no third row is fetched, and with 0
    // the statement is not stepped at all.
    while ((limit < 0 || records.size() < limit) && statement.next())
        records.append(readRow(statement, columns, form));
    return records;
}

// A file that cannot be opened gives an empty list, just like a query without rows. A caller that
// must tell them apart can open the database and use readRecords().
QList<DataObjectAnnotationFilesVO> query(const QString &sql, const QStringList &binds, Columns columns, PathForm form, int limit)
{
    Database db;
    if (!openForReading(db))
        return {};
    return readRecords(db, sql, binds, columns, form, limit);
}

// Works on the caller's connection and leaves any open transaction as it is: after false, the
// caller decides whether to roll back.
bool runFieldByField(Database &db, const char *operation, const QString &sql, const QStringList &binds)
{
    Statement statement(db, sql);
    if (!statement.isPrepared()) {
        readerdb::logPrepareFailure(operation, db.errorMessage(), statement.prepareResult());
        return false;
    }
    for (int i = 0; i < binds.size(); ++i) {
        const int rc = bindTextOrNull(statement, i + 1, binds.at(i));
        if (rc != SQLITE_OK) {
            readerdb::logBindFailure(operation, i + 1, db.errorMessage(), rc);
            return false;
        }
    }
    // A returned row counts as a failure too, so the statement must not have a RETURNING clause.
    if (statement.step() != SQLITE_DONE) {
        readerdb::logStepFailure(operation, db.errorMessage());
        return false;
    }
    return true;
}

// The outcome goes to the log alone; the caller is not told whether a row was added.
void runInsert(Database &db, const QString &table, const QString &sql, const QStringList &binds)
{
    Statement statement(db, sql);
    if (!statement.isPrepared()) {
        qWarning().noquote() << QStringLiteral("Failed to insert data to DB : %1 Table %2").arg(table).arg(statement.prepareResult());
        return;
    }
    bindAll(statement, binds);
    const int rc = statement.step();
    if (rc == SQLITE_DONE)
        qInfo().noquote() << QStringLiteral("data insertSQL to DB : %1 Table").arg(table);
    else
        qWarning().noquote() << QStringLiteral("Failed to insert data to DB : %1 Table %2").arg(table).arg(rc);
}

namespace {

// Runs a write on a connection of its own and hands each returned row to
// `row`; logs the outcome. True when it ran to completion.
bool runWrite(const QString &sql, const QStringList &binds, const QString &successText, const QString &failureText,
              const std::function<void(const Statement &)> &row)
{
    Database db;
    if (!openForWriting(db))
        return false;
    Statement statement(db, sql);
    bool ok = statement.isPrepared();
    for (int i = 0; ok && i < binds.size(); ++i)
        ok = bindTextOrNull(statement, i + 1, binds.at(i)) == SQLITE_OK;
    if (ok) {
        // Rows of a RETURNING clause come before SQLITE_DONE, and that last code tells that the
        // write was completed. The loop therefore steps on even when nobody wants the rows.
        int rc = statement.step();
        for (; rc == SQLITE_ROW; rc = statement.step()) {
            if (row)
                row(statement);
        }
        ok = rc == SQLITE_DONE;
    }
    if (ok)
        qInfo().noquote() << successText;
    else
        qWarning().noquote() << failureText + db.errorMessage();
    return ok;
}

} // namespace

bool runLogged(const QString &sql, const QStringList &binds, const QString &successText, const QString &failureText)
{
    return runWrite(sql, binds, successText, failureText, nullptr);
}

// Each row is copied into a record while the statement stands on it, because the column values are
// gone after the next step.
QList<DataObjectAnnotationFilesVO> deleteReturning(const QString &sql, const QStringList &binds, Columns columns,
                                                   const QString &successText, const QString &failureText)
{
    QList<DataObjectAnnotationFilesVO> removed;
    const bool ok = runWrite(sql, binds, successText, failureText,
                             [&](const Statement &statement) { removed.append(readRow(statement, columns, PathForm::Plain)); });
    // A failed statement removed nothing: all its changes are undone.
    return ok ? removed : QList<DataObjectAnnotationFilesVO>();
}

namespace {
// The started batch of this thread. It does not own the batch: the constructor sets it and the
// destructor clears it, so a batch must be destroyed on the thread that made it.
thread_local WriteBatch *tBatch = nullptr;
} // namespace

WriteBatch::WriteBatch()
{
    // A nested batch has no connection and m_started stays false, so its destructor commits
    // nothing. Its upserts land in the outer transaction and are saved when the outer batch goes.
    if (tBatch)
        return; // the outer batch holds the transaction
    m_db = std::make_unique<Database>();
    // If either step fails, tBatch stays null and current() gives none, which sends upserts to
    // connections of their own.
    m_started = openForWriting(*m_db, kOpenAttempts) && m_db->begin();
    if (m_started)
        tBatch = this;
}

WriteBatch::~WriteBatch()
{
    if (!m_started)
        return;
    // Cleared before the commit, so current() no longer hands out a connection whose transaction
    // is ending. A failed commit is rolled back, which loses the rows of the whole batch.
    tBatch = nullptr;
    QString error;
    if (!m_db->commit(&error))
        qWarning().noquote() << QStringLiteral("Failed to save data to DB : recordings batch : Error %1").arg(error);
}

Database *WriteBatch::current()
{
    return tBatch ? tBatch->m_db.get() : nullptr;
}

void upsert(const DataObjectAnnotationFilesVO &record, const QString &table, const QString &countSql, const QStringList &countBinds,
            const std::function<void(Database &, bool exists)> &write)
{
    // A refused path drops the whole record, not just its path. The stored form is only tested
    // here: `write` has to bind it itself.
    if (!storedPath(record.fileLocalPath))
        return;
    const auto countAndWrite = [&](Database &db) {
        bool exists = false;
        {
            Statement count(db, countSql);
            bindAll(count, countBinds);
            exists = count.next() && count.int64Value(0) > 0;
        }
        write(db, exists);
    };
    // No begin or commit here, as the batch owns both. The count sees the batch's unsaved rows: of
    // two upserts of a new key, the first is told false and, once it has inserted, the second
    // true.
    if (Database *batch = WriteBatch::current()) {
        countAndWrite(*batch);
        return;
    }
    Database db;
    if (!openForWriting(db, kOpenAttempts))
        return;
    QString error;
    // begin() takes the write lock before the count. If the lock came only with the write, two
    // connections could both count 0 and both insert.
    if (!db.begin(&error)) {
        qWarning().noquote() << QStringLiteral("Failed to insert data to DB : %1 Table %2").arg(table).arg(db.errorCode());
        return;
    }
    countAndWrite(db);
    if (!db.commit(&error))
        qWarning().noquote() << QStringLiteral("Failed to save data to DB : %1 Table : Error %2").arg(table, error);
}

} // namespace RecordingsTables
