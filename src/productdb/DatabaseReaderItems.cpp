// The reader-item table ProductInformation of the reader database.
#include "productdb/DatabaseReaderConnect.h"

#include "productdb/ReaderConnection.h"
#include "productdb/Sqlite.h"
#include "productdb/TextForm.h"
#include "util/RecordHelpers.h"

#include <QDebug>
#include <QMap>

#include <sqlite3.h>

#include <charconv>
#include <memory>

using sqlite::Database;
using sqlite::OpenMode;
using sqlite::Statement;
using namespace readerdb;

namespace {

// The ten placeholders take their values by position from the array in insertRecords, so a column
// added or moved here has to be added or moved there as well: Login_ID is the second column and
// lowered(r.userName) the second value.
const QString kInsert = QStringLiteral(
    "INSERT INTO ProductInformation(Transaction_ID, Login_ID, ProductID, Page_Num, Product_Data_Type, Product_Data, "
    "CreatedDate, LastModified, Action, isDirty) VALUES(?,?,?,?,?,?,?,?,?,?)");
// Both callers bind "true" as the third value, so items still waiting for upload, which carry
// "false", survive the delete.
const QString kDeleteSynchronised =
    QStringLiteral("DELETE FROM ProductInformation WHERE Login_ID = ? AND ProductID = ? AND isDirty = ?");
// The isDirty column holds these words as text, and they read the other way round from its name:
// "true" marks a row the server already has, "false" one that is still to be uploaded.
// updateDataToProductInformationTable sets "true" after an upload, and the unsynchronised read
// selects "false".
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

// A read waits out the busy time-out this many times for a lock before it
// gives up, so the queue is never held for ever.
constexpr int kPrepareAttempts = 3;

void logSelectFailure()
{
    qWarning().noquote() << "Failed to selectSQL data to DB : ProductInformation Table";
}

// Writes one line per record rather than a total, so a count of 0 writes nothing.
void logInserted(int count)
{
    for (int i = 0; i < count; ++i)
        qInfo().noquote() << "data insertSQL to DB : ProductInformation Table";
}

void logInsertFailures(int count, int code)
{
    for (int i = 0; i < count; ++i)
        qWarning().noquote() << QStringLiteral("Failed to insert data to DB : ProductInformation Table %1").arg(code);
}

void logDeleteFailure(int code)
{
    qWarning().noquote() << QStringLiteral("Failed to deleteSQL data to DB : ProductInformation Table>>>> %1").arg(code);
}

// Keeps the order of the records and drops those without a valid transaction id. Callers test the
// result for emptiness before they start a transaction.
ReaderItemList withUsableIds(const ReaderItemList &records)
{
    ReaderItemList usable;
    for (const DataObjectReaderVO &record : records) {
        if (isStringValid(record.transactionId))
            usable << record;
    }
    return usable;
}

struct InsertCount
{
    // Counts the rows whose INSERT ran. They are not stored for good until the caller's COMMIT
    // succeeds.
    int inserted = 0;
    int failed = 0;
};

// Inserts the records inside the caller's transaction; each failure is
// logged at once, the success lines wait for the COMMIT.
InsertCount insertRecords(Database &db, const ReaderItemList &records)
{
    InsertCount count;
    // Prepared once and run again for each record, which spares compiling the same SQL for a long
    // list.
    Statement insert(db, kInsert);
    for (const DataObjectReaderVO &r : records) {
        // If the statement could not be prepared, rc keeps that code and the block below is
        // skipped, so each record is still counted and logged as failed with the real cause.
        int rc = insert.prepareResult();
        if (insert.isPrepared()) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // from the second record on the reset has to come before the binds.
            insert.reset();
            // The login name is stored in the lowered form because the lookups and deletes by
            // Login_ID bind the lowered form too. Storing it as typed would let "Ann" miss a
            // search for "ann".
            const QString values[] = {r.transactionId, lowered(r.userName), r.content_id, r.object_id, r.type_id,
                                      r.strJSON,       r.creationDate,      r.modifyDate, r.action,    r.isDirty};
            rc = SQLITE_OK;
            // The loop ends at the first failed bind with its code in rc, so the step below is
            // skipped and no row with a missing value is written.
            for (int i = 0; i < int(std::size(values)) && rc == SQLITE_OK; ++i)
                rc = bindTextOrNull(insert, i + 1, values[i]);
            if (rc == SQLITE_OK)
                rc = insert.step();
        }
        // A finished INSERT reports SQLITE_DONE. SQLITE_OK only says that a bind worked and does
        // not count as success here.
        if (rc == SQLITE_DONE) {
            ++count.inserted;
        } else {
            // A failed record does not stop the loop. What it means is left to the caller:
            // insertInTransaction commits the rest,
            // replaceSynchronisedDataInProductInformationTable rolls everything back.
            ++count.failed;
            logInsertFailures(1, rc);
        }
    }
    return count;
}

// Inserts the records in a transaction of their own. A record counts as
// inserted only once the COMMIT went through.
void insertInTransaction(Database &db, const ReaderItemList &records)
{
    int rc = begin(db);
    if (rc != SQLITE_OK) {
        // Without a transaction no insert is tried, so the whole list is logged as failed with the
        // code of the BEGIN.
        logInsertFailures(int(records.size()), rc);
        return;
    }
    // With five records of which one fails, insertRecords logs that one and returns 4 inserted.
    // The COMMIT then decides whether those 4 are logged as stored or as failed, so each record
    // gets exactly one line.
    const InsertCount count = insertRecords(db, records);
    rc = commit(db);
    if (rc == SQLITE_OK)
        logInserted(count.inserted);
    else
        logInsertFailures(count.inserted, rc);
}

// The "%li" form of a data type number: its leading whole number.
QString wholeNumberText(const QString &typeID)
{
    // Both "2" and "2.0" become "2".
    return QString::number(TextForm::leadingInt(typeID));
}

// The "%0.1f" form: the text read as a single-precision number (leading
// blanks and a "+" allowed, anything after the number ignored, 0 without
// one), in the C locale.
QString oneDecimalText(const QString &typeID)
{
    const QByteArray utf8 = typeID.trimmed().toUtf8();
    const char *first = utf8.constData();
    const char *last = first + utf8.size();
    // std::from_chars accepts a leading minus but no plus, so the plus is stepped over by hand.
    if (first != last && *first == '+')
        ++first;
    float value = 0.0f;
    // A text without a number, or with one beyond the range of a float, sets an error and counts
    // as 0: "abc" gives "0.0", while "2x" stops after the digit and gives "2.0".
    if (std::from_chars(first, last, value).ec != std::errc())
        value = 0.0f;
    return QString::asprintf("%0.1f", double(value));
}

// The Product_Data texts (NULL passed over) of a read that binds texts.
QStringList readTexts(const char *operation, const QString &sql, const QStringList &values)
{
    QStringList texts;
    // The callback looks at column 0 only, so a query passed in here must select Product_Data
    // first.
    const bool opened = readRows(operation, sql, values, [&](const Statement &read) {
        if (!read.isNull(0))
            texts << read.text(0);
    });
    // The caller gets a list in either case. Only the log tells a read that could not be opened
    // from one without matches.
    if (!opened)
        logSelectFailure();
    return texts;
}

// Whether a row of another user or book (one with an owner) holds the id.
bool isAnotherOwnersId(Database &db, const QString &transactionId, const QString &userName, const QString &productID)
{
    // IS treats NULL as an ordinary value, which = does not. For a row with Login_ID "ann" and no
    // ProductID, checked for ann and book "b1", ProductID = 'b1' would be NULL, the whole
    // condition would be NULL and the row would go uncounted. With IS the comparison is false, NOT
    // makes it true, and the row counts as another owner's. A row with both columns NULL belongs
    // to nobody and does not block the id.
    Statement others(db, QStringLiteral("SELECT count(*) FROM ProductInformation WHERE Transaction_ID = ? AND "
                                        "(Login_ID IS NOT NULL OR ProductID IS NOT NULL) AND NOT (Login_ID IS ? AND ProductID IS ?)"));
    // Unknown counts as taken.
    if (!others.isPrepared() || others.bindText(1, formatted(transactionId)) != SQLITE_OK ||
        others.bindText(2, lowered(formatted(userName))) != SQLITE_OK || others.bindText(3, formatted(productID)) != SQLITE_OK ||
        !others.next())
        return true;
    return others.intValue(0) > 0;
}

// Stores the item as the user's item of the book, unless its id already
// names another owner's row.
bool insertAsOwnItem(Database &db, const DataObjectReaderVO &productData, const QString &userName, const QString &productID)
{
    // Has to come before the insert, since the new row would carry the same id and the check would
    // no longer protect an existing owner's item.
    if (isAnotherOwnersId(db, productData.transactionId, userName, productID)) {
        qWarning().noquote() << "Refused a reader item whose id belongs to another user or book : ProductInformation Table";
        return false;
    }
    // The owner is set on a copy, so a user name or book carried by the item itself has no say in
    // whose row is written.
    DataObjectReaderVO own = productData;
    own.userName = userName;
    own.content_id = productID;
    // From here on the result is true because the id was accepted. How the insert itself went is
    // told by the log.
    insertInTransaction(db, {own});
    return true;
}

} // namespace

// Records without a valid transaction id are left out without a log line, and if none remain no
// transaction is started.
void DatabaseReaderConnect::insertDataToProductInformationTable(const ReaderItemList &arrProductData)
{
    assertOnQueue();
    // Declared ahead of any statement on purpose: locals are destroyed in reverse order, so a
    // Statement using this connection is gone before the connection is.
    Database db;
    if (!open(db, OpenMode::ReadWrite))
        return;
    const ReaderItemList usable = withUsableIds(arrProductData);
    if (!usable.isEmpty())
        insertInTransaction(db, usable);
}

// Marks items as synchronised after their upload by setting isDirty to "true". That takes them out
// of the unsynchronised reads and opens them to the deletes of synchronised rows.
void DatabaseReaderConnect::updateDataToProductInformationTable(const ReaderItemList &arrProductData)
{
    assertOnQueue();
    Database db;
    if (!open(db, OpenMode::ReadWrite) || arrProductData.isEmpty())
        return;
    const auto logFailures = [](int count, int code) {
        for (int i = 0; i < count; ++i)
            qWarning().noquote() << QStringLiteral("Failed to updateSQL data to DB : ProductInformation Table>>>> %1").arg(code);
    };
    // One transaction covers all marks, so they become visible together at the COMMIT.
    int rc = begin(db);
    if (rc != SQLITE_OK) {
        logFailures(int(arrProductData.size()), rc);
        return;
    }
    // Only a row that still holds the text that was uploaded is marked: an
    // edit made while the upload was on its way stays unsynchronised.
    Statement mark(db, QStringLiteral("UPDATE ProductInformation SET isDirty = ? WHERE Transaction_ID = ? AND Product_Data = ?"));
    int marked = 0;
    for (const DataObjectReaderVO &record : arrProductData) {
        rc = mark.prepareResult();
        if (mark.isPrepared()) {
            mark.reset();
            rc = mark.bindText(1, kTrue);
            if (rc == SQLITE_OK)
                rc = mark.bindText(2, formatted(record.transactionId));
            if (rc == SQLITE_OK)
                rc = bindTextOrNull(mark, 3, record.strJSON);
            if (rc == SQLITE_OK)
                rc = mark.step();
        }
        // An UPDATE that matches no row also ends with SQLITE_DONE. The count is therefore of
        // statements that ran, and includes an item edited in the meantime, whose row was left
        // alone.
        if (rc == SQLITE_DONE)
            ++marked;
        else
            logFailures(1, rc);
    }
    // The statement shares its scope with the COMMIT and would otherwise still be open when that
    // runs.
    mark.finalize();
    rc = commit(db);
    if (rc != SQLITE_OK) {
        // Records that failed in the loop are logged already, so only those that had seemed to
        // succeed are reported here.
        logFailures(marked, rc);
        return;
    }
    for (int i = 0; i < marked; ++i)
        qInfo().noquote() << "data updateSQL to DB : ProductInformation Table";
}

bool DatabaseReaderConnect::insertAnnotationDataToProductInformationTable(const DataObjectReaderVO &productData,
                                                                           const QString &userName, const QString &productID)
{
    assertOnQueue();
    // The id names the row, and user and book together name its owner. Without all three the
    // ownership check in insertAsOwnItem has nothing to compare.
    if (!isStringValid(productData.transactionId) || !isStringValid(userName) || !isStringValid(productID))
        return false;
    Database db;
    if (!open(db, OpenMode::ReadWrite))
        return false;
    return insertAsOwnItem(db, productData, userName, productID);
}

// Updates the item if the user already has it for this book, and inserts it otherwise. The count
// query decides which path is taken.
bool DatabaseReaderConnect::updateAnnotationDataToProductInformationTable(const DataObjectReaderVO &productData,
                                                                           const QString &userName, const QString &productID)
{
    static const char *const kOperation = "+[DatabaseReaderConnect updateAnnotationDataToProductInformationTable:]";
    assertOnQueue();
    if (!isStringValid(userName) || !isStringValid(productID))
        return false;
    Database db;
    if (!open(db, OpenMode::ReadWrite))
        return false;
    // The count and the UPDATE share these two texts, so both look at the same rows.
    const QString owner[] = {lowered(formatted(userName)), formatted(productID)};

    // Rows whose Product_Data is NULL do not count.
    int stored = 0;
    {
        // The inner scope finalises the count query before the UPDATE is prepared on the same
        // connection.
        Statement exists(db, QStringLiteral("SELECT count(Product_Data) FROM ProductInformation WHERE Transaction_ID = ? "
                                            "AND Login_ID = ? AND ProductID = ?"));
        // If the count cannot be read, stored stays 0 and the item takes the insert path, where
        // the ownership check still applies.
        if (exists.isPrepared() && exists.bindText(1, formatted(productData.transactionId)) == SQLITE_OK &&
            exists.bindText(2, owner[0]) == SQLITE_OK && exists.bindText(3, owner[1]) == SQLITE_OK && exists.next())
            stored = exists.intValue(0);
    }

    if (stored > 0) {
        Statement update(db, QStringLiteral("UPDATE ProductInformation SET Product_Data = ?, LastModified = ?, Action = ?, "
                                            "isDirty = ? WHERE Transaction_ID = ? AND Login_ID = ? AND ProductID = ?"));
        if (!update.isPrepared()) {
            logPrepareFailure(kOperation, db.errorMessage(), update.prepareResult());
            return false;
        }
        // Four new values come first, then the three search keys, in the order of the placeholders
        // in the UPDATE.
        const QString values[] = {formatted(productData.strJSON), formatted(productData.modifyDate), formatted(productData.action),
                                  formatted(productData.isDirty), formatted(productData.transactionId), owner[0], owner[1]};
        for (int i = 0; i < int(std::size(values)); ++i) {
            // SQLite numbers its parameters from 1, the array counts from 0.
            const int rc = update.bindText(i + 1, values[i]);
            if (rc != SQLITE_OK) {
                logBindFailure(kOperation, i + 1, db.errorMessage(), rc);
                return false;
            }
        }
        // No transaction is opened here. SQLite wraps a lone UPDATE in one of its own, so
        // SQLITE_DONE means the change is committed.
        if (update.step() != SQLITE_DONE) {
            logStepFailure(kOperation, db.errorMessage());
            return false;
        }
        qInfo().noquote() << "data updateSQL to DB : ProductInformation Table";
        return true;
    }

    // An item not stored yet becomes the user's item of the book.
    return isStringValid(productData.transactionId) && insertAsOwnItem(db, productData, userName, productID);
}

// Only the user name and the book of the given item are used: all synchronised rows of that user
// and book go, not just the row with this item's id.
void DatabaseReaderConnect::deleteDataFromProductInformationTable(const DataObjectReaderVO &productData)
{
    assertOnQueue();
    Database db;
    if (!open(db, OpenMode::ReadWrite))
        return;
    Statement remove(db, kDeleteSynchronised);
    int rc = remove.prepareResult();
    if (remove.isPrepared()) {
        rc = remove.bindText(1, lowered(formatted(productData.userName)));
        if (rc == SQLITE_OK)
            rc = remove.bindText(2, formatted(productData.content_id));
        if (rc == SQLITE_OK)
            rc = remove.bindText(3, kTrue);
        if (rc == SQLITE_OK)
            rc = remove.step();
    }
    // Also reached when no row matched, since a DELETE without matches completes normally.
    if (rc == SQLITE_DONE) {
        qInfo().noquote() << "data deleteSQL to DB : ProductInformation Table";
        return;
    }
    logDeleteFailure(rc);
    qWarning().noquote() << QStringLiteral("productData>>>> %1").arg(productData.description());
}

// Swaps the synchronised rows of a user's book for a new set in a single transaction, so a failure
// at any step leaves the old rows in place. Rows not yet uploaded are not touched.
bool DatabaseReaderConnect::replaceSynchronisedDataInProductInformationTable(const QString &userName, const QString &productID,
                                                                             const ReaderItemList &records)
{
    assertOnQueue();
    // Without a record to store, the synchronised rows stay.
    const ReaderItemList usable = withUsableIds(records);
    if (usable.isEmpty())
        return false;
    Database db;
    if (!open(db, OpenMode::ReadWrite))
        return false;
    int rc = begin(db);
    if (rc != SQLITE_OK) {
        logDeleteFailure(rc);
        return false;
    }
    {
        // Scoped so that the DELETE is finalised before the inserts, the rollback or the COMMIT
        // that follow.
        Statement remove(db, kDeleteSynchronised);
        rc = remove.prepareResult();
        if (remove.isPrepared()) {
            remove.bindText(1, lowered(formatted(userName)));
            remove.bindText(2, formatted(productID));
            remove.bindText(3, kTrue);
            rc = remove.step();
        }
    }
    if (rc != SQLITE_DONE) {
        logDeleteFailure(rc);
        db.rollback();
        return false;
    }
    const InsertCount count = insertRecords(db, usable);
    // Stricter than insertInTransaction: the old rows are already deleted inside this transaction,
    // and committing with a record missing would lose data, so a single failure undoes everything.
    if (count.failed > 0) {
        db.rollback();
        qWarning().noquote() << "Failed to insert data to DB : ProductInformation Table: the synchronised items stay as they were";
        return false;
    }
    rc = commit(db);
    if (rc != SQLITE_OK) {
        // A failed COMMIT concerns the delete and the inserts alike, so both are logged.
        logDeleteFailure(rc);
        logInsertFailures(count.inserted, rc);
        return false;
    }
    qInfo().noquote() << "data deleteSQL to DB : ProductInformation Table";
    logInserted(count.inserted);
    return true;
}

// Searches for both spellings of the data type: "2" or "2.0" as typeID binds "2" and "2.0", and
// rows stored either way are found.
QStringList DatabaseReaderConnect::getDataFromProductInformationTable(const QString &userName, const QString &productID,
                                                                      const QString &typeID)
{
    assertOnQueue();
    // A type stored by the page reads "2", the same type from the server "2.0".
    return readTexts("+[DatabaseReaderConnect getDataFromProductInformationTable:productID:typeID:]",
                     QStringLiteral("SELECT Product_Data FROM ProductInformation WHERE Login_ID = ? AND ProductID = ? "
                                    "AND (Product_Data_Type = ? OR Product_Data_Type = ?)"),
                     {lowered(formatted(userName)), formatted(productID), wholeNumberText(typeID), oneDecimalText(typeID)});
}

// Returns the items still to be uploaded, grouped by book: each key is a product id, each value
// the list of that book's texts. An empty map may mean that nothing is waiting or that the read
// failed, in which case the log says so.
QVariantMap DatabaseReaderConnect::getUnsyncedDataFromProductInformationTable(const QString &userName)
{
    static const char *const kOperation = "+[DatabaseReaderConnect getUnsyncedDataFromProductInformationTable]";
    assertOnQueue();
    Database db;
    if (!open(db, OpenMode::ReadOnly)) {
        logSelectFailure();
        return {};
    }
    // Held by pointer because each attempt needs a newly prepared Statement.
    std::unique_ptr<Statement> read;
    for (int attempt = 1; attempt <= kPrepareAttempts; ++attempt) {
        read = std::make_unique<Statement>(
            db, QStringLiteral("SELECT ProductID, Product_Data FROM ProductInformation WHERE isDirty = ? AND Login_ID = ?"));
        if (read->isPrepared())
            break;
        logPrepareFailure(kOperation, db.errorMessage(), read->prepareResult());
    }
    // The pointer is set by now, as the loop runs at least once. Only a failed last attempt gets
    // here unprepared.
    if (!read->isPrepared()) {
        logSelectFailure();
        return {};
    }
    read->bindText(1, kFalse);
    read->bindText(2, lowered(formatted(userName)));
    // Rows (B1, a), (B2, b), (B1, c) end up as B1 with a and c, and B2 with b.
    QMap<QString, QStringList> books;
    while (read->next()) {
        if (read->isNull(1))
            continue;
        const QString productID = read->text(0);
        // A row without a valid product id has no book to be listed under and is passed over.
        if (isStringValid(productID))
            books[productID] << read->text(1);
    }
    QVariantMap result;
    for (auto it = books.cbegin(); it != books.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

// Takes no user, so it returns the unsynchronised texts of all users, without telling whose they
// are.
QStringList DatabaseReaderConnect::getDataFromProductInformationTable()
{
    assertOnQueue();
    return readTexts("+[DatabaseReaderConnect getDataFromProductInformationTable]",
                     QStringLiteral("SELECT Product_Data FROM ProductInformation WHERE isDirty = ?"), {kFalse});
}
