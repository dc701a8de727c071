// The page each user last read in each book: the ReadingPosition table of
// the reader database, made by the first save (a file seeded by any
// version lacks it).
#include "productdb/DatabaseReaderConnect.h"

#include "productdb/ReaderConnection.h"
#include "productdb/Sqlite.h"

#include <QDateTime>
#include <QDebug>

#include <sqlite3.h>

using sqlite::Database;
using sqlite::OpenMode;
using sqlite::Statement;
using namespace readerdb;

namespace {

// Keeps one page string per user and book, with each call working on a Database of its own. A save
// opens the file for writing, makes sure the table exists and replaces the pair's row; a lookup
// opens it read-only, so it tests for the table instead of creating it. Both lower-case the user
// name before binding it and must go on doing so alike, or saved rows are no longer found.
const QString kTable = QStringLiteral("ReadingPosition");
const QString kCreate = QStringLiteral("CREATE TABLE IF NOT EXISTS ReadingPosition (Login_ID TEXT NOT NULL, ProductID TEXT NOT NULL, "
                                       "Page TEXT NOT NULL, LastModified TEXT, PRIMARY KEY (Login_ID, ProductID))");

} // namespace

// Empty arguments are refused before the database is opened, so an empty page cannot replace a
// stored one.
bool DatabaseReaderConnect::saveReadingPosition(const QString &userName, const QString &productID, const QString &page)
{
    static const char *const kOperation = "+[DatabaseReaderConnect saveReadingPosition]";
    assertOnQueue();
    if (userName.isEmpty() || productID.isEmpty() || page.isEmpty())
        return false;
    Database db;
    if (!open(db, OpenMode::ReadWrite))
        return false;
    QString error;
    // Has to come before the INSERT is prepared: SQLite looks up table names while preparing.
    if (!db.exec(kCreate, &error)) {
        logStepFailure(kOperation, error);
        return false;
    }
    // REPLACE relies on the primary key: saving page "12", then "15" for the same user and book
    // leaves one row, "15".
    Statement save(db, QStringLiteral("INSERT OR REPLACE INTO ReadingPosition (Login_ID, ProductID, Page, LastModified) VALUES (?, ?, ?, ?)"));
    if (!save.isPrepared()) {
        logPrepareFailure(kOperation, db.errorMessage(), save.prepareResult());
        return false;
    }
    save.bindText(1, userName.toLower());
    save.bindText(2, productID);
    save.bindText(3, page);
    save.bindText(4, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    if (save.step() != SQLITE_DONE) {
        logStepFailure(kOperation, db.errorMessage());
        return false;
    }
    return true;
}

// An empty result means no saved position or a failure; callers cannot tell which.
QString DatabaseReaderConnect::readingPosition(const QString &userName, const QString &productID)
{
    static const char *const kOperation = "+[DatabaseReaderConnect readingPosition]";
    assertOnQueue();
    if (userName.isEmpty() || productID.isEmpty())
        return QString();
    Database db;
    // No table yet: nobody has read a page here.
    if (!open(db, OpenMode::ReadOnly) || !db.tableExists(kTable))
        return QString();
    Statement read(db, QStringLiteral("SELECT Page FROM ReadingPosition WHERE Login_ID = ? AND ProductID = ?"));
    if (!read.isPrepared()) {
        logPrepareFailure(kOperation, db.errorMessage(), read.prepareResult());
        return QString();
    }
    read.bindText(1, userName.toLower());
    read.bindText(2, productID);
    return read.next() ? read.text(0) : QString();
}
