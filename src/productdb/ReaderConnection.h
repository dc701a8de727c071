#pragma once

#include "productdb/Sqlite.h"

#include <QString>
#include <QStringList>

#include <functional>

// What the reader database's table files share: opening a connection for
// one operation, the transaction steps whose result codes the log lines
// carry, and the statement failure lines.
namespace readerdb {

// Debug builds: stops when called off the reader-database queue.
void assertOnQueue();

// Opens the reader database (seeded when missing) for one operation. The
// first open of a file in this process also adds the lookup indexes that
// older files lack. False when there is no file or it does not open.
bool open(sqlite::Database &db, sqlite::OpenMode mode);

// Sets the wait for another connection's lock on a connection opened
// outside open().
void applyBusyTimeout(sqlite::Database &db);
void setBusyTimeout(int milliseconds);

// BEGIN IMMEDIATE (retried by the wrapper): SQLITE_OK or the result code
// of the last try.
int begin(sqlite::Database &db);
// COMMIT; when it fails the transaction is rolled back and the COMMIT's
// result code returned.
int commit(sqlite::Database &db);

// "%s: prepare failure '%s' (%d)", "%s: bind #%d failure '%s' (%d)",
// "%s: step failure: '%s'".
void logPrepareFailure(const char *operation, const QString &message, int code);
void logBindFailure(const char *operation, int index, const QString &message, int code);
void logStepFailure(const char *operation, const QString &message);

// The text a value is spliced in as: "(null)" for no value.
QString formatted(const QString &text);
// Lower-cased; no value stays no value.
QString lowered(const QString &text);

// Binds a text, or NULL for no value.
int bindTextOrNull(sqlite::Statement &statement, int index, const QString &text);

// Runs a read-only statement with `values` bound as texts and hands each
// row to `row`. False when the database did not open (the caller logs its
// own line); a statement that does not prepare is logged with the
// operation's name and reads as no rows.
bool readRows(const char *operation, const QString &sql, const QStringList &values,
              const std::function<void(const sqlite::Statement &)> &row);

} // namespace readerdb
