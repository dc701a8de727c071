// The learning-statement table ProductTinCanInformation of the reader
// database: statements wait here until the server has acknowledged them.
#include "productdb/DatabaseReaderConnect.h"

#include "productdb/ReaderConnection.h"
#include "productdb/Sqlite.h"
#include "productdb/TextForm.h"

#include <QDebug>
#include <QThread>

#include <sqlite3.h>

using sqlite::Database;
using sqlite::OpenMode;
using sqlite::Statement;
using namespace readerdb;

namespace {

// The columns do not follow the order of the incoming list, which is id, JSON, type. The values
// array in the insert method puts the type first to match this statement.
const QString kInsert = QStringLiteral("INSERT INTO ProductTinCanInformation (TinCanType, Transaction_ID, TinCanObject, Login_ID, "
                                       "Tenant_ID) VALUES (?, ?, ?, ?, ?);");

// A run that does not complete (a lock held past the busy time-out, a full
// disk) is tried this often, with a growing pause, before the statement is
// given up, so the queue is never held for ever.
constexpr int kInsertAttempts = 3;
// Multiplied by the attempt number: 100 ms after the first failure, 200 ms after the second and
// none after the third, so 300 ms at most on top of the busy time-outs.
constexpr int kInsertPauseMs = 100;

void logSelectFailure()
{
    qWarning().noquote() << "Failed to selectSQL data to DB : ProductTinCanInformation Table";
}

void logDeleteFailure()
{
    qWarning().noquote() << "Failed to deleteSQL data to DB : ProductTinCanInformation Table";
}

// The three texts of an insert: a list of exactly three strings.
bool threeTexts(const QVariant &statement, QStringList *texts)
{
    // A QStringList can only hold strings, so its length is all there is to check. A QVariantList
    // needs the check of each entry below.
    if (statement.typeId() == QMetaType::QStringList) {
        *texts = statement.toStringList();
        return texts->size() == 3;
    }
    if (statement.typeId() != QMetaType::QVariantList)
        return false;
    const QVariantList list = statement.toList();
    if (list.size() != 3)
        return false;
    for (const QVariant &value : list) {
        // toString would turn a number into text without complaint, so the type is tested first
        // and a list with a number in it is refused. The output may be partly filled by then, and
        // the caller drops it on false.
        if (value.typeId() != QMetaType::QString)
            return false;
        *texts << value.toString();
    }
    return true;
}

// A text column, NULL read as the empty text.
QString textOrEmpty(const Statement &statement, int column)
{
    // Keeps a place for a NULL, so that a flat list of several columns does not shift.
    return statement.isNull(column) ? QStringLiteral("") : statement.text(column);
}

// Every column of every row of a read that binds texts, one after the
// other, NULL as the empty text.
QStringList readTexts(const char *operation, const QString &sql, const QStringList &values)
{
    QStringList texts;
    const bool opened = readRows(operation, sql, values, [&](const Statement &read) {
        // For a query with two columns the list reads first, second, first, second, and callers
        // find a row by position. Skipping a NULL would put later rows out of step.
        for (int column = 0; column < read.columnCount(); ++column)
            texts << textOrEmpty(read, column);
    });
    if (!opened)
        logSelectFailure();
    return texts;
}

} // namespace

// Stores one statement for later upload. It returns nothing, so a refusal or a failure shows only
// in the log.
void DatabaseReaderConnect::insertDataToProductTinCanInformationTable(const QVariant &statement, const LearningStatementOwner &owner)
{
    static const char *const kOperation = "+[DatabaseReaderConnect insertDataToProductTinCanInformationTable:]";
    assertOnQueue();
    qInfo().noquote() << QStringLiteral("Data to be inserted to Tincan db : %1").arg(TextForm::of(statement));
    QStringList texts;
    if (!threeTexts(statement, &texts)) {
        qWarning().noquote() << "ProductTinCanInformation Table: refused a statement that is not three texts (id, JSON, type)";
        return;
    }
    Database db;
    if (!open(db, OpenMode::ReadWrite)) {
        qWarning().noquote() << "Failed to access DB : ProductTinCanInformation Table";
        return;
    }
    Statement insert(db, kInsert);
    if (!insert.isPrepared()) {
        logPrepareFailure(kOperation, db.errorMessage(), insert.prepareResult());
        return;
    }
    // An unknown owner is stored as NULL.
    const QString values[] = {texts.at(2), texts.at(0), texts.at(1), lowered(owner.loginID), lowered(owner.tenantID)};
    for (int i = 0; i < int(std::size(values)); ++i) {
        // Positions 3 and 4 are the login and the tenant. Only these two turn into NULL when
        // empty; an empty id, JSON or type is stored as empty text.
        const bool owned = i >= 3;
        // The NULL matters later: getStatementsFromProductTinCanInformationTable hands rows
        // without a tenant to whichever tenant asks, and an empty text would not match its IS NULL
        // test.
        const int rc = owned && values[i].isEmpty() ? insert.bindNull(i + 1) : insert.bindText(i + 1, values[i]);
        if (rc != SQLITE_OK) {
            logBindFailure(kOperation, i + 1, db.errorMessage(), rc);
            return;
        }
    }
    // Has no end condition of its own: the loop is left by a return, on success or after the last
    // attempt.
    for (int attempt = 1;; ++attempt) {
        if (insert.step() == SQLITE_DONE) {
            qInfo().noquote() << "ProductTinCanInformation Table Record Inserted";
            return;
        }
        logStepFailure(kOperation, db.errorMessage());
        qWarning().noquote() << QStringLiteral("ProductTinCanInformation %1 status could be set to draft.").arg(texts.at(0));
        if (attempt == kInsertAttempts) {
            qWarning().noquote() << QStringLiteral("ProductTinCanInformation %1: not stored after %2 attempts").arg(texts.at(0)).arg(attempt);
            return;
        }
        // SQLite keeps the bound values over a reset, so the next attempt can step again without
        // binding.
        insert.reset();
        // Sleeps on the calling thread, so other work on the queue waits as well.
        QThread::msleep(kInsertPauseMs * attempt);
    }
}

QStringList DatabaseReaderConnect::getDataFromProductTinCanInformationTable()
{
    assertOnQueue();
    // By name: an older file that gained TinCanType later has it last.
    return readTexts("+[DatabaseReaderConnect getDataFromProductTinCanInformationTable]",
                     QStringLiteral("SELECT TinCanObject FROM ProductTinCanInformation"), {});
}

// Gives two entries per matching row, the type and then the id. An empty list means that the
// statement is not stored or that the read failed.
QStringList DatabaseReaderConnect::getRecordFromProductTinCanInformationTable(const DataObjectReaderVO &record)
{
    assertOnQueue();
    return readTexts("+[DatabaseReaderConnect getRecordFromProductTinCanInformationTable:]",
                     QStringLiteral("SELECT TinCanType, Transaction_ID FROM ProductTinCanInformation WHERE Transaction_ID = ?"),
                     {formatted(record.transactionId)});
}

void DatabaseReaderConnect::deleteDataToProductTinCanInformationTable(const DataObjectReaderVO &record)
{
    assertOnQueue();
    Database db;
    if (!open(db, OpenMode::ReadWrite))
        return;
    Statement remove(db, QStringLiteral("DELETE FROM ProductTinCanInformation WHERE Transaction_ID = ?"));
    // Success means that the DELETE ran, even if no row had this id.
    if (remove.isPrepared() && remove.bindText(1, formatted(record.transactionId)) == SQLITE_OK && remove.step() == SQLITE_DONE)
        qInfo().noquote() << "data deleteSQL to DB : ProductTinCanInformation Table";
    else
        logDeleteFailure();
}

// Reads the waiting statements page by page. The caller passes the last row id it received: with
// rows 5, 8, 9 and 12, a start after 7 and a limit of 2 give 8 and 9, and a start after 9 gives
// 12. Going by row id rather than by offset keeps the pages right when earlier rows are deleted in
// between. The returned ids are what deleteStatementsFromProductTinCanInformationTable takes.
QList<StoredLearningStatement> DatabaseReaderConnect::getStatementsFromProductTinCanInformationTable(const QString &tenantID,
                                                                                                     qint64 afterRowId, int limit)
{
    static const char *const kOperation = "+[DatabaseReaderConnect getStatementsFromProductTinCanInformationTable]";
    assertOnQueue();
    QList<StoredLearningStatement> statements;
    Database db;
    if (!open(db, OpenMode::ReadOnly)) {
        logSelectFailure();
        return statements;
    }
    Statement read(db, QStringLiteral("SELECT rowid, Transaction_ID, TinCanObject FROM ProductTinCanInformation "
                                      "WHERE rowid > ? AND (Tenant_ID IS NULL OR Tenant_ID = ?) ORDER BY rowid LIMIT ?"));
    if (!read.isPrepared()) {
        logPrepareFailure(kOperation, db.errorMessage(), read.prepareResult());
        return statements;
    }
    read.bindInt64(1, afterRowId);
    // The insert lowers the tenant as well, so both sides compare in the same form.
    read.bindText(2, lowered(tenantID));
    read.bindInt(3, limit);
    while (read.next())
        statements.append({read.int64Value(0), textOrEmpty(read, 1), textOrEmpty(read, 2)});
    return statements;
}

// Deletes all the given rows or none, so a failure leaves the full set waiting.
void DatabaseReaderConnect::deleteStatementsFromProductTinCanInformationTable(const QList<qint64> &rowIds)
{
    assertOnQueue();
    if (rowIds.isEmpty())
        return;
    Database db;
    if (!open(db, OpenMode::ReadWrite) || begin(db) != SQLITE_OK) {
        logDeleteFailure();
        return;
    }
    int deleted = 0;
    {
        Statement remove(db, QStringLiteral("DELETE FROM ProductTinCanInformation WHERE rowid = ?"));
        for (const qint64 rowId : rowIds) {
            if (!remove.isPrepared())
                break;
            remove.reset();
            // An id that is no longer there still completes and counts, so a repeated id does no
            // harm: the list 4, 4 gives two deletions for a size of 2.
            if (remove.bindInt64(1, rowId) != SQLITE_OK || remove.step() != SQLITE_DONE)
                break;
            ++deleted;
        }
    }
    // Each break above leaves the count short of the list, which makes this one test cover a
    // failed prepare, bind and step. By now the statement is finalised and the rollback can run.
    if (deleted != rowIds.size()) {
        db.rollback();
        logDeleteFailure();
        return;
    }
    if (commit(db) != SQLITE_OK) {
        logDeleteFailure();
        return;
    }
    for (int i = 0; i < deleted; ++i)
        qInfo().noquote() << "data deleteSQL to DB : ProductTinCanInformation Table";
}
