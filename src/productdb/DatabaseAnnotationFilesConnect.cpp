/*
 * Keeps the rows of page recordings by handing statement texts and their bindings to the
 * RecordingsTables helpers, which run them and log the outcome. A row is found by user id, product
 * id and object id, with the user id lower-cased in each binding. Storing a record converts its
 * local path first and then takes the insert or the update branch, both on one connection. Reads
 * turn rows into records through one column list and choose whether paths come back plain or as
 * file URLs. The isDirty and actionType texts together decide which of the reads and deletes see a
 * row.
 */
#include "productdb/DatabaseAnnotationFilesConnect.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseFiles.h"
#include "productdb/RecordingsTables.h"
#include "productdb/Sqlite.h"

using RecordingsTables::PathForm;
using VO = DataObjectAnnotationFilesVO;

namespace {

// Names the table for the helpers; the statements below spell the name out themselves, so a rename
// has to change both.
const QString kTable = QStringLiteral("AnnotationFilesData");

// Declared order of AnnotationFilesData; the reads take columns by position.
constexpr RecordingsTables::Field kColumns[] = {
    &VO::userID,     &VO::productID,    &VO::objectID,   &VO::transactionID, &VO::pageTitle, &VO::fileDownloadPath,
    &VO::fileLocalPath, &VO::fileChecksum, &VO::actionType, &VO::resourceType,  &VO::isDirty,
};

// Expects a statement that yields all columns in declared order, as SELECT * does: column 0 fills
// userID, column 6 fileLocalPath, column 10 isDirty. Selecting fewer or reordered columns would
// put values into the wrong fields.
QList<VO> select(const QString &sql, const QStringList &binds, PathForm form)
{
    return RecordingsTables::query(sql, binds, kColumns, form);
}

bool deleteRows(const QString &sql, const QStringList &binds)
{
    return RecordingsTables::runLogged(sql, binds, QStringLiteral("data DELETED to DB : AnnotationFilesData Table"),
                                       QStringLiteral("Failed to Delete data from DB : AnnotationFilesData Table : Error "));
}

} // namespace

QString DatabaseAnnotationFilesConnect::connectToDatabase()
{
    const QString folder = TavrixManager::singletonInstance()->dataDownloadPath();
    // An unset folder ends here with the same null result as a failed copy, so callers have one
    // failure value to test.
    if (folder.isEmpty()) {
        DatabaseFiles::logCopyFailure(QStringLiteral("The data folder is not set."));
        return QString();
    }
    const QString path = DatabaseFiles::fileIn(folder, QStringLiteral("AnnotationFilesData"), QStringLiteral("db"));
    // The path is handed out only once the file is in place.
    if (!DatabaseFiles::seedIfMissing(QStringLiteral("AnnotationFilesData.db"), path))
        return QString();
    return path;
}

// ============================================================ writes

void DatabaseAnnotationFilesConnect::addAudioRecordingInfoInAnnotationFilesTable(const VO &record)
{
    // The count runs with the same lower-cased key as the writes. Counting with "Ann" would miss
    // the stored row "ann" and send an existing recording down the insert branch.
    RecordingsTables::upsert(
        record, kTable,
        QStringLiteral("Select count(*) from AnnotationFilesData WHERE (userID = ? AND productID = ? AND objectID = ?)"),
        {record.userID.toLower(), record.productID, record.objectID}, [&record](sqlite::Database &db, bool exists) {
            // Both branches get the connection the upsert opened, so neither opens another one in
            // the middle of the write.
            if (exists)
                updateAudioRecordingInfoInAnnotationFilesTable(record, db);
            else
                insertAudioRecordingInfoInAnnotationFilesTable(record, db);
        });
}

void DatabaseAnnotationFilesConnect::insertAudioRecordingInfoInAnnotationFilesTable(const VO &record, sqlite::Database &db)
{
    // An empty result means the path was refused; leaving before the statement keeps the table as
    // it was.
    const auto path = RecordingsTables::storedPath(record.fileLocalPath);
    if (!path)
        return;
    // Columns, marks and values must stay in step: eleven of each, with the converted path as the
    // seventh value in place of the record's own.
    RecordingsTables::runInsert(db, kTable,
                                QStringLiteral("INSERT INTO AnnotationFilesData(userID, productID, objectID, transactionID, pageTitle, "
                                               "fileDownloadPath, fileLocalPath, fileChecksum, actionType, resourceType, isDirty) "
                                               "VALUES(?,?,?,?,?,?,?,?,?,?,?)"),
                                {record.userID.toLower(), record.productID, record.objectID, record.transactionID, record.pageTitle,
                                 record.fileDownloadPath, *path, record.fileChecksum, record.actionType, record.resourceType,
                                 record.isDirty});
}

void DatabaseAnnotationFilesConnect::updateAudioRecordingInfoInAnnotationFilesTable(const VO &record, sqlite::Database &db)
{
    const auto path = RecordingsTables::storedPath(record.fileLocalPath);
    if (!path)
        return;
    // The eight new values are bound first and the key last, as values 9 to 11. The key columns
    // are not among those set, so the row keeps its identity. Storing a recording again also
    // overwrites actionType and isDirty, which ends an archived state unless the record itself
    // carries "DELETE".
    RecordingsTables::runFieldByField(
        db, "DatabaseAnnotationFilesConnect::updateAudioRecordingInfoInAnnotationFilesTable",
        QStringLiteral("UPDATE AnnotationFilesData SET transactionID = ?, pageTitle = ?, fileDownloadPath = ?, fileLocalPath = ?, "
                       "fileChecksum = ?, actionType = ?, resourceType = ?, isDirty = ? WHERE (userID = ? AND productID = ? AND "
                       "objectID = ?)"),
        {record.transactionID, record.pageTitle, record.fileDownloadPath, *path, record.fileChecksum, record.actionType,
         record.resourceType, record.isDirty, record.userID.toLower(), record.productID, record.objectID});
}

void DatabaseAnnotationFilesConnect::updateAudioRecordingLocalPathInAnnotationFilesTable(const VO &record)
{
    const auto path = RecordingsTables::storedPath(record.fileLocalPath);
    sqlite::Database db;
    // The path is tested first, so a refused one opens no connection.
    if (!path || !RecordingsTables::openForWriting(db))
        return;
    // With no row for the key the update matches nothing, and no row is added.
    RecordingsTables::runFieldByField(
        db, "DatabaseAnnotationFilesConnect::updateAudioRecordingLocalPathInAnnotationFilesTable",
        QStringLiteral("UPDATE AnnotationFilesData SET fileLocalPath = ? WHERE (userID = ? AND productID = ? AND objectID = ?)"),
        {*path, record.userID.toLower(), record.productID, record.objectID});
}

void DatabaseAnnotationFilesConnect::archieveDataFromAnnotationFilesDataTableWithUserID(const QString &userID, const QString &productID,
                                                                                      const QString &objectID)
{
    // The row stays so that its deletion can still be sent. isDirty is left alone: a synced row
    // then shows up in the read of deleted rows, while a row still pending keeps "false" and stays
    // in the unsynced read.
    RecordingsTables::runLogged(
        QStringLiteral("UPDATE AnnotationFilesData SET actionType = 'DELETE' WHERE (userID = ? AND productID = ? AND objectID = ?)"),
        {userID.toLower(), productID, objectID}, QStringLiteral("data Archieved to DB : AnnotationFilesData Table"),
        QStringLiteral("Failed to Archieved data from DB : AnnotationFilesData Table : Error "));
}

void DatabaseAnnotationFilesConnect::deleteDataFromAnnotationFilesDataTable(const QString &userID, const QString &productID)
{
    // The product id is bound first here, the reverse of the parameter order; both are strings, so
    // the compiler would not notice a swap.
    deleteRows(QStringLiteral("DELETE FROM AnnotationFilesData WHERE (productID = ? AND userID = ? AND isDirty = 'true')"),
               {productID, userID.toLower()});
}

void DatabaseAnnotationFilesConnect::deleteDataFromAnnotationFilesDataTable(const QString &userID, const QString &productID,
                                                                          const QString &objectID)
{
    // No test of isDirty: a pending recording goes as well, and with it the only mark that it was
    // still to be sent.
    deleteRows(QStringLiteral("DELETE FROM AnnotationFilesData WHERE (productID = ? AND userID = ? AND objectID = ?)"),
               {productID, userID.toLower(), objectID});
}

void DatabaseAnnotationFilesConnect::deleteDataFromAnnotationFilesDataTable(const QString &productID)
{
    // The single argument is a product id, whereas the first argument of the other two overloads
    // is a user id.
    deleteRows(QStringLiteral("DELETE FROM AnnotationFilesData WHERE productID = ?"), {productID});
}

QList<VO> DatabaseAnnotationFilesConnect::deleteSyncedDataFromAnnotationFilesDataTable(const QString &productID)
{
    // Deleting and reading in one statement means the returned rows are exactly the removed ones.
    // IS NOT also holds for a NULL actionType, where != would give NULL and leave the synced row
    // behind.
    return RecordingsTables::deleteReturning(
        QStringLiteral("DELETE FROM AnnotationFilesData WHERE (productID = ? AND isDirty = 'true' AND actionType IS NOT 'DELETE') "
                       "RETURNING *"),
        {productID}, kColumns, QStringLiteral("data DELETED to DB : AnnotationFilesData Table"),
        QStringLiteral("Failed to Delete data from DB : AnnotationFilesData Table : Error "));
}

// ============================================================ queries

QMap<QString, VO> DatabaseAnnotationFilesConnect::getAnnotationsFromAnnotationFilesDataTableWithUserID(const QString &userName,
                                                                                                     const QString &productID)
{
    // Archived rows are included. Rows are keyed by objectID alone, which is enough because user
    // and product are fixed by the query; a repeated objectID would replace the earlier entry.
    QMap<QString, VO> byObject;
    for (const VO &record : select(QStringLiteral("SELECT * FROM AnnotationFilesData WHERE (userID = ? AND productID = ?)"),
                                   {userName.toLower(), productID}, PathForm::FileURL))
        byObject.insert(record.objectID, record);
    return byObject;
}

QList<VO> DatabaseAnnotationFilesConnect::getAnnotationsFromAnnotationFilesDataTableWithUserID(const QString &userName,
                                                                                              const QString &productID,
                                                                                              const QString &resourceType)
{
    return select(QStringLiteral("SELECT * FROM AnnotationFilesData WHERE (userID = ? AND productID = ? AND resourceType = ? AND "
                                 "actionType != 'DELETE')"),
                  {userName.toLower(), productID, resourceType}, PathForm::FileURL);
}

QList<VO> DatabaseAnnotationFilesConnect::getUnsyncedAnnotationsFromAnnotationFilesDataTableWithUserID(const QString &userName,
                                                                                                      const QString &productID)
{
    // The test is on isDirty alone, so a row archived while pending is returned too, with
    // actionType "DELETE"; callers tell the two apart by that field.
    return select(QStringLiteral("SELECT * FROM AnnotationFilesData WHERE (userID = ? AND productID = ? AND isDirty = 'false')"),
                  {userName.toLower(), productID}, PathForm::Plain);
}

QList<VO> DatabaseAnnotationFilesConnect::getDeletedAnnotationsFromAnnotationFilesDataTableWithUserID(const QString &userName,
                                                                                                     const QString &productID)
{
    // Both tests are needed: "true" says the server has the recording, "DELETE" that it has yet to
    // be removed there.
    return select(QStringLiteral("SELECT * FROM AnnotationFilesData WHERE (userID = ? AND productID = ? AND isDirty = 'true' AND "
                                 "actionType = 'DELETE')"),
                  {userName.toLower(), productID}, PathForm::Plain);
}

QStringList DatabaseAnnotationFilesConnect::getObjectIDFromAnnotationFilesDataTableWithUserID(const QString &userName,
                                                                                            const QString &productID)
{
    QStringList ids;
    sqlite::Database db;
    if (!RecordingsTables::openForReading(db))
        return ids;
    // One column does not fit the full column list, so this read steps through its statement
    // itself.
    sqlite::Statement statement(db, QStringLiteral("SELECT objectID FROM AnnotationFilesData WHERE (userID = ? AND productID = ?)"));
    // Bindings count from 1, the result columns below from 0.
    statement.bindText(1, userName.toLower());
    statement.bindText(2, productID);
    while (statement.next()) {
        // NULL ids are skipped, while an empty id is added as a non-null empty string. Stored ids
        // "7", NULL and "" give a list of two, "7" and "".
        if (!statement.isNull(0))
            ids.append(statement.text(0).isEmpty() ? QStringLiteral("") : statement.text(0));
    }
    return ids;
}

VO DatabaseAnnotationFilesConnect::getAnnotationFromAnnotationFilesDataTableWithUserID(const QString &userName, const QString &productID,
                                                                                      const QString &objectID)
{
    // Archived rows are found too. A missing row and an unreadable file both end as a default
    // record, so callers cannot tell them apart.
    const QList<VO> rows = select(QStringLiteral("SELECT * FROM AnnotationFilesData WHERE (userID = ? AND productID = ? AND objectID = ?)"),
                                  {userName.toLower(), productID, objectID}, PathForm::FileURL);
    // The key is unique; should an old file hold more, the last row read wins.
    return rows.isEmpty() ? VO() : rows.last();
}
