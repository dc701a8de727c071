#pragma once

#include "productdb/DataObjectAnnotationFilesVO.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace sqlite {
class Database;
}

// What the page-recordings and teacher-submission tables share: opening the
// recordings database, the stored form of audio-file paths, reading rows into
// records and the logged statements of their writes. Every value is bound; a
// null QString binds NULL.
namespace RecordingsTables {

using Field = QString DataObjectAnnotationFilesVO::*;
// A table's columns in declared order, as the record fields they fill.
using Columns = std::span<const Field>;

// How a read gives fileLocalPath back: the content folder followed by the
// stored text, or that path as a "file://" URL text.
enum class PathForm { Plain, FileURL };

// Tries of the upserts and of the pending-list read to open the file.
constexpr int kOpenAttempts = 3;

// The recordings database, seeded when missing. A failed open logs nothing.
bool openForWriting(sqlite::Database &db, int attempts = 1);
bool openForReading(sqlite::Database &db);

// The form of an audio-file path kept in a table: a path inside the content
// folder loses that folder as its prefix (the rest begins with "/"); an
// empty path, or any path while the content folder is unset, is kept as it
// is. A path outside the content folder is refused (nullopt, logged): the
// reads would put the content folder in front of it and name another file.
std::optional<QString> storedPath(const QString &path);
// The absolute form of a stored path; a NULL column gives "".
QString readPath(const QString &stored, PathForm form);

// Rewrites the stored audio-file paths of the page-recordings and the
// teacher-submission tables in one write transaction: `rewrite` gets a
// stored path and gives its new stored form (the same text keeps it). The
// number of rows changed; -1 when the file could not be opened or the
// transaction failed (then no row changed).
int rewriteStoredPaths(const std::function<QString(const QString &stored)> &rewrite);

// Rows of a SELECT * over a table with these columns; `limit` rows at most
// (-1: all). A statement that does not prepare gives no row, and a step that
// yields anything but a row ends the reading.
QList<DataObjectAnnotationFilesVO> readRecords(sqlite::Database &db, const QString &sql, const QStringList &binds,
                                               Columns columns, PathForm form, int limit = -1);
// The same on a connection of its own, in read mode.
QList<DataObjectAnnotationFilesVO> query(const QString &sql, const QStringList &binds, Columns columns, PathForm form,
                                         int limit = -1);

// A write whose failures are logged field by field: "<operation>: prepare
// failure '<message>' (<code>)", "<operation>: bind #<n> failure '<message>'
// (<code>)", "<operation>: step failure: '<message>'". True when it ran to
// completion.
bool runFieldByField(sqlite::Database &db, const char *operation, const QString &sql, const QStringList &binds);

// An insert: a failed prepare or step logs "Failed to insert data to DB :
// <table> Table <code>", success "data insertSQL to DB : <table> Table".
void runInsert(sqlite::Database &db, const QString &table, const QString &sql, const QStringList &binds);

// A one-statement write on a connection of its own (one open attempt): on
// success logs `successText`, on failure `failureText` followed by the
// connection's error message. True when it ran to completion.
bool runLogged(const QString &sql, const QStringList &binds, const QString &successText, const QString &failureText);

// Deletes with "DELETE … RETURNING *" and gives the removed rows, plain paths.
QList<DataObjectAnnotationFilesVO> deleteReturning(const QString &sql, const QStringList &binds, Columns columns,
                                                   const QString &successText, const QString &failureText);

// Insert-or-update of one key: the count and the write run in one write
// transaction, so two upserts of one key never both insert (the table's
// primary key is not relied on: files upgraded from old versions may lack
// it). `write` gets the connection and whether the key has a row. Inside a
// WriteBatch of the same thread, the batch's connection and transaction.
void upsert(const DataObjectAnnotationFilesVO &record, const QString &table, const QString &countSql, const QStringList &countBinds,
            const std::function<void(sqlite::Database &, bool exists)> &write);

// While one lives, the upserts of its thread share one connection and one
// write transaction, so many rows cost one commit; it commits when it goes.
// When the file cannot be opened, each upsert goes on alone.
class WriteBatch
{
public:
    WriteBatch();
    ~WriteBatch();
    WriteBatch(const WriteBatch &) = delete;
    WriteBatch &operator=(const WriteBatch &) = delete;

    // The batch of this thread with an open transaction, or none.
    static sqlite::Database *current();

private:
    std::unique_ptr<sqlite::Database> m_db;
    bool m_started = false;
};

} // namespace RecordingsTables
