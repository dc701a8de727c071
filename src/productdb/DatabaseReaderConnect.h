#pragma once

#include "productdb/DataObjectReaderVO.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// Whose a learning statement is: the lower-cased login of the user who made
// it and the tenant it was made for. An empty part is unknown; a row of no
// known tenant goes out with the next upload.
struct LearningStatementOwner
{
    QString loginID;
    QString tenantID;

    bool isComplete() const { return !loginID.isEmpty() && !tenantID.isEmpty(); }
    bool operator==(const LearningStatementOwner &) const = default;
};

// A learning statement waiting for upload, as the upload reads it.
struct StoredLearningStatement
{
    qint64 rowId = 0;      // the row's own id: what an acknowledgement deletes
    QString transactionId; // Transaction_ID
    QString json;          // TinCanObject, "" for NULL
};

// The reader database "0000000000000001.db": annotations of the reader page
// and the server (ProductInformation) and learning statements waiting for
// upload (ProductTinCanInformation). Native code owns the file; the reader
// page reaches it only through the reader window's bridge.
//
// Class operations only. Every table and schema operation opens its own
// connection and closes it before returning, binds every value, reports
// failures in the log only, and runs on TavrixManager's
// readerDatabaseQueue() (checked in debug builds). The operations of each
// table live in a file of their own.
class DatabaseReaderConnect
{
public:
    DatabaseReaderConnect() = delete;

    // ---- file ----
    // The reader database "0000000000000001.db" in the reader data folder.
    // Seeds the web view's database index ("Databases.db", one folder up)
    // and then the reader database from the resources when they are
    // missing; a null QString when a copy fails (the failure is logged).
    static QString connectToDatabase();

    // "Databases.db" in the folder above the reader data folder.
    static QString databaseIndexPath();

    // ---- annotation objects (any thread) ----
    // A record from one annotation object of the server: each known key
    // present gives its value's text form (null as "<null>", true as "1",
    // a nested value as compact JSON); "type" fills tinCanType; strJSON is
    // the whole object as compact JSON.
    static DataObjectReaderVO convertAnnotationDicToDataObjectReaderVO(const QVariantMap &annotation);
    // The object or array that a record's JSON text holds; an invalid
    // QVariant when the text is not JSON.
    static QVariant convertDataObjectReaderVOToAnnotationDic(const QString &json);

    // ---- reading positions (ReadingPosition) ----
    // The page a user last showed of a book (a page id or number, as the
    // reader page names it), kept per user (any letter case) and book; one
    // row each, replaced by every save. Empty when none was kept. On the
    // reader-database queue.
    static bool saveReadingPosition(const QString &userName, const QString &productID, const QString &page);
    static QString readingPosition(const QString &userName, const QString &productID);

    // ---- reader items (ProductInformation) ----
    // Inserts the records that carry a usable transaction id, in one
    // transaction; values without text are stored as NULL.
    static void insertDataToProductInformationTable(const ReaderItemList &arrProductData);
    // Marks the uploaded items as synchronised: each record's row whose
    // Product_Data is still the record's strJSON (the text that was sent),
    // so an edit made during the upload stays unsynchronised.
    static void updateDataToProductInformationTable(const ReaderItemList &arrProductData);
    // The reader page's items, always of one user's book, whatever the
    // record names (the user is matched lower-cased). An id held by a row of
    // another user or book is refused (false, logged); rows without an owner
    // belong to nobody.
    //
    // A new item: inserts the record as the user's item of the book. False
    // also when the id, the user or the book is not usable.
    static bool insertAnnotationDataToProductInformationTable(const DataObjectReaderVO &productData, const QString &userName,
                                                              const QString &productID);
    // A changed item: rewrites Product_Data, LastModified, Action and
    // isDirty of the user's rows of the book with its id, or inserts it as
    // their item when none with a text is stored. True when written.
    static bool updateAnnotationDataToProductInformationTable(const DataObjectReaderVO &productData, const QString &userName,
                                                              const QString &productID);
    // Deletes the synchronised rows of the record's user and book.
    static void deleteDataFromProductInformationTable(const DataObjectReaderVO &productData);
    // Replaces the synchronised rows of one user's book with `records`, in
    // one transaction. Records without a usable transaction id are skipped;
    // with none left nothing is deleted, and a failed insert keeps the old
    // rows. True when the replacement was committed.
    static bool replaceSynchronisedDataInProductInformationTable(const QString &userName, const QString &productID,
                                                                 const ReaderItemList &records);
    // The JSON texts of one user's items of a book with a data type number,
    // stored as a whole number ("2") or with one decimal ("2.0").
    static QStringList getDataFromProductInformationTable(const QString &userName, const QString &productID,
                                                          const QString &typeID);
    // The signed-in user's unsynchronised items: product id -> QStringList
    // of JSON texts. Other users' items wait for their owner.
    static QVariantMap getUnsyncedDataFromProductInformationTable(const QString &userName);
    // The JSON texts of every unsynchronised item, of every user.
    static QStringList getDataFromProductInformationTable();

    // ---- learning statements (ProductTinCanInformation) ----
    // Stores one statement for `owner`. `statement` is a list of exactly
    // three texts: the statement id, its JSON text and its type; anything
    // else is refused with a log line. A run that does not complete is
    // tried a few times and then given up (logged).
    static void insertDataToProductTinCanInformationTable(const QVariant &statement, const LearningStatementOwner &owner);
    // The TinCanObject texts of every row, in row order ("" for NULL).
    static QStringList getDataFromProductTinCanInformationTable();
    // TinCanType, then Transaction_ID, of each row with the record's
    // transactionId.
    static QStringList getRecordFromProductTinCanInformationTable(const DataObjectReaderVO &record);
    // Deletes every row with the record's transactionId.
    static void deleteDataToProductTinCanInformationTable(const DataObjectReaderVO &record);
    // Up to `limit` statements after row `afterRowId`, in row order, made
    // for the tenant `tenantID` (lower case) or for no known tenant (a NULL
    // tenant column matches), whichever user made them.
    static QList<StoredLearningStatement> getStatementsFromProductTinCanInformationTable(const QString &tenantID, qint64 afterRowId,
                                                                                         int limit);
    // Deletes the rows with these row ids, in one transaction.
    static void deleteStatementsFromProductTinCanInformationTable(const QList<qint64> &rowIds);

    // ---- schema ----
    // PRAGMA user_version of the file; 0 when it cannot be read.
    static int queryReaderDatabaseVersion();
    // Writes the user version when `versionNumber`'s text is a whole
    // number. Always -1, as no row comes back from the assignment.
    static int updateReaderDatabaseVersion(const QVariant &versionNumber);
    // CREATE TABLE with one type per column and one default for all; the
    // names must be plain identifiers, the types known SQL types and the
    // default null or a number. False when refused or when the table exists.
    static bool createSQLTable(const QString &tableName, const QStringList &columnNames, const QStringList &dataTypes,
                               const QString &defaultValue);
    // ALTER TABLE … ADD COLUMN, with the same checks.
    static bool alterSQLTable(const QString &tableName, const QString &columnName, const QString &dataType,
                              const QString &defaultValue);
    // The four assessment tables and five AssignmentDetails columns; the
    // result of the last step.
    static bool updateDatabaseSchema();
    // Brings a version-0 file to version 1; false for any other version
    // without opening the file.
    static bool updateExistingReaderDatabaseSchemaWithVersion(qint64 version);

    // Tests only: how long a connection waits for another's lock.
    static void setBusyTimeoutForTesting(int milliseconds);
};
