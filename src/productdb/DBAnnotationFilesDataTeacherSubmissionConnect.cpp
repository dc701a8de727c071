/*
 * Builds the SQL and bind lists for the teacher-submission table and hands them to the shared
 * RecordingsTables helpers, which run them. The user name is lower-cased before it is bound, in
 * writes and reads alike, so rows written here are found again whatever case the caller uses.
 * Reads take whole rows with SELECT * or RETURNING * and map them by position through one column
 * table. The methods share no state in memory: what the next sync sends, and what may be cleared,
 * follows from isDirty, actionType and resourceStatus in each row. Most methods open their own
 * connection, while the two upsert steps and the unsynced reader work on one passed in.
 */
#include "productdb/DBAnnotationFilesDataTeacherSubmissionConnect.h"

#include "productdb/RecordingsTables.h"
#include "productdb/Sqlite.h"

#include <QDebug>

using RecordingsTables::PathForm;
using VO = DataObjectAnnotationFilesVO;

namespace {

// Goes to the upsert and insert helpers only. The SQL texts below spell the table name themselves,
// so changing this constant alone does not move the statements to another table.
const QString kTable = QStringLiteral("AnnotationFilesDataTeacherSubmission");
// Logged when an UPDATE ran to completion, which does not prove that a row matched.
const QString kUpdated = QStringLiteral("data UPDATED to DB : AnnotationFilesDataTeacherSubmission Table");
const QString kDeleted = QStringLiteral("data DELETED to DB : AnnotationFilesDataTeacherSubmission Table");
const QString kDeleteFailed = QStringLiteral("Failed to Delete data from DB : AnnotationFilesDataTeacherSubmission Table : Error ");

// Declared order of the table; the reads take columns by position.
constexpr RecordingsTables::Field kColumns[] = {
    &VO::userID,        &VO::productID,         &VO::hotspotID,        &VO::transactionID,
    &VO::objectID,      &VO::pageTitle,         &VO::fileDownloadPath, &VO::fileLocalPath,
    &VO::fileChecksum,  &VO::actionType,        &VO::resourceStatus,   &VO::isDirty,
    &VO::resourceTitle, &VO::resourceDescription, &VO::resourceDuration, &VO::visibilityToTeacher,
    &VO::resourceRecordingDataType, &VO::resourceRecordingType, &VO::resourceType,
};

// Shared path of the reads that need no connection of their own to keep. The SQL must yield the
// table's full column list in declared order, because kColumns is matched by position and a
// narrower SELECT would put values in the wrong fields. Only the single-row lookup passes a limit.
QList<VO> select(const QString &sql, const QStringList &binds, int limit = -1)
{
    return RecordingsTables::query(sql, binds, kColumns, PathForm::Plain, limit);
}

} // namespace

// ============================================================ writes

void DBAnnotationFilesDataTeacherSubmissionConnect::addAudioRecordingTeacherSubmissionInfoInAnnotationFilesTable(const VO &record)
{
    // The count looks at the four key columns and not at actionType, so an archived row counts as
    // existing. Adding a record with actionType "insert" over a row marked "DELETE" therefore
    // takes the update branch, and the row is no longer archived.
    RecordingsTables::upsert(record, kTable,
                             QStringLiteral("Select count(*) from AnnotationFilesDataTeacherSubmission WHERE (userID = ? AND productID = ? "
                                            "AND hotspotID = ? AND objectID = ?)"),
                             {record.userID.toLower(), record.productID, record.hotspotID, record.objectID},
                             [&record](sqlite::Database &db, bool exists) {
                                 // Both steps get the connection on which the count was made, so
                                 // neither opens a second one. The lambda holds the record by
                                 // reference and is good only while the caller's record lives.
                                 if (exists)
                                     updateAudioRecordingForTeacherSubmissionInfoInAnnotationFilesTable(record, db);
                                 else
                                     insertAudioRecordingForTeacherSubmissionInfoInAnnotationFilesTable(record, db);
                             });
}

// Does not look for an existing row itself; the count in the add method decides that this step is
// the right one. A refused path ends it without a word to the caller, since nothing is returned.
void DBAnnotationFilesDataTeacherSubmissionConnect::insertAudioRecordingForTeacherSubmissionInfoInAnnotationFilesTable(const VO &record,
                                                                                                                     sqlite::Database &db)
{
    // Turns the record's absolute path into the form the table keeps, relative to the content
    // folder. The result is empty for a refused path, so it must be tested before it is
    // dereferenced below.
    const auto path = RecordingsTables::storedPath(record.fileLocalPath);
    if (!path)
        return;
    // Values are bound by position, so the column list and the value list must change together.
    // The statement names its columns and does not depend on the table's declared order, but a new
    // column also needs its place in kColumns for the reads.
    RecordingsTables::runInsert(
        db, kTable,
        QStringLiteral("INSERT INTO AnnotationFilesDataTeacherSubmission(userID, productID, hotspotID, transactionID, objectID, pageTitle, "
                       "fileDownloadPath, fileLocalPath, fileChecksum, actionType, resourceStatus, isDirty, resourceTitle, "
                       "resourceDescription, resourceDuration, visibilityToTeacher, resourceRecordingDataType, resourceRecordingType, "
                       "resourceType) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
        {record.userID.toLower(), record.productID, record.hotspotID, record.transactionID, record.objectID, record.pageTitle,
         record.fileDownloadPath, *path, record.fileChecksum, record.actionType, record.resourceStatus, record.isDirty,
         record.resourceTitle, record.resourceDescription, record.resourceDuration, record.visibilityToTeacher,
         record.resourceRecordingDataType, record.resourceRecordingType, record.resourceType});
}

// Overwrites the 15 columns outside the key with the record's values, blank ones included, so the
// caller must pass a complete record and not just the changed fields. The key columns appear only
// in the WHERE part and cannot be changed here.
void DBAnnotationFilesDataTeacherSubmissionConnect::updateAudioRecordingForTeacherSubmissionInfoInAnnotationFilesTable(const VO &record,
                                                                                                                     sqlite::Database &db)
{
    // Tested before the statement is built: on a refused path the row keeps all its old values,
    // rather than taking the new ones without a matching file.
    const auto path = RecordingsTables::storedPath(record.fileLocalPath);
    if (!path)
        return;
    // The first 15 binds fill the SET list and the last four the WHERE part, in the order userID,
    // productID, hotspotID, objectID. A column added to SET must have its value placed before the
    // user name, or the key values shift.
    RecordingsTables::runFieldByField(
        db, "DBAnnotationFilesDataTeacherSubmissionConnect::updateAudioRecordingForTeacherSubmissionInfoInAnnotationFilesTable",
        QStringLiteral("UPDATE AnnotationFilesDataTeacherSubmission SET transactionID = ?, pageTitle = ?, fileDownloadPath = ?, "
                       "fileLocalPath = ?, fileChecksum = ?, actionType = ?, resourceStatus = ?, isDirty = ?, resourceTitle = ?, "
                       "resourceDescription = ?, resourceDuration = ?, visibilityToTeacher = ?, resourceRecordingDataType = ?, "
                       "resourceRecordingType = ?, resourceType = ? WHERE (userID = ? AND productID = ? AND hotspotID = ? AND "
                       "objectID = ?)"),
        {record.transactionID, record.pageTitle, record.fileDownloadPath, *path, record.fileChecksum, record.actionType,
         record.resourceStatus, record.isDirty, record.resourceTitle, record.resourceDescription, record.resourceDuration,
         record.visibilityToTeacher, record.resourceRecordingDataType, record.resourceRecordingType, record.resourceType,
         record.userID.toLower(), record.productID, record.hotspotID, record.objectID});
}

// Unlike the upsert's update step, this one opens its own connection and never inserts: a key
// without a row changes nothing. It replaces actionType, resourceStatus and isDirty too, so a
// local "DELETE" mark or "PENDINGSUBMIT" gives way to whatever the record holds.
void DBAnnotationFilesDataTeacherSubmissionConnect::updateDataFromAnnotationFilesTeacherSubmissionTable(const VO &record)
{
    const auto path = RecordingsTables::storedPath(record.fileLocalPath);
    sqlite::Database db;
    // The path is tested first, so a refused one returns before any connection is opened.
    if (!path || !RecordingsTables::openForWriting(db))
        return;
    // Thirteen SET values come first, then the four key values.
    const bool done = RecordingsTables::runFieldByField(
        db, "DBAnnotationFilesDataTeacherSubmissionConnect::updateDataFromAnnotationFilesTeacherSubmissionTable",
        QStringLiteral("UPDATE AnnotationFilesDataTeacherSubmission SET fileDownloadPath = ?, fileLocalPath = ?, fileChecksum = ? , "
                       "actionType = ?, resourceStatus = ?, isDirty = ?, resourceTitle = ?, resourceDescription = ?, "
                       "resourceDuration = ?, visibilityToTeacher = ?, resourceRecordingDataType = ?, resourceRecordingType = ?, "
                       "resourceType = ? WHERE (userID = ? AND productID = ? AND hotspotID = ? AND objectID = ?)"),
        {record.fileDownloadPath, *path, record.fileChecksum, record.actionType, record.resourceStatus, record.isDirty,
         record.resourceTitle, record.resourceDescription, record.resourceDuration, record.visibilityToTeacher,
         record.resourceRecordingDataType, record.resourceRecordingType, record.resourceType, record.userID.toLower(),
         record.productID, record.hotspotID, record.objectID});
    if (done)
        qInfo().noquote() << kUpdated;
}

// Takes hotspotID first, before the user name. All four parameters are strings, so a mixed-up call
// still compiles. Only the status changes: a row with isDirty "true" and "PENDINGSUBMIT" leaves
// the list of unsynced rows once it is "SUBMIT", and becomes one that the synced delete may
// remove. A row with isDirty "false" stays on the list.
bool DBAnnotationFilesDataTeacherSubmissionConnect::updateResourceStatusFromAnnotationFilesTeacherSubmissionTable(
    const QString &hotspotID, const QString &userName, const QString &productID, const QString &objectID)
{
    sqlite::Database db;
    // A connection that cannot be opened gives the same false as a failed statement, so the caller
    // cannot tell the two apart.
    if (!RecordingsTables::openForWriting(db))
        return false;
    const bool done = RecordingsTables::runFieldByField(
        db, "DBAnnotationFilesDataTeacherSubmissionConnect::updateResourceStatusFromAnnotationFilesTeacherSubmissionTable",
        QStringLiteral("UPDATE AnnotationFilesDataTeacherSubmission SET resourceStatus = ? WHERE (userID = ? AND productID = ? AND "
                       "hotspotID = ? AND objectID = ?)"),
        {AUDIO_RECORDING_TEACHER_SUBMISSION_SUBMIT, userName.toLower(), productID, hotspotID, objectID});
    if (done)
        qInfo().noquote() << kUpdated;
    return done;
}

// Marks the row instead of removing it, so that the deletion can still be sent to the server. The
// row stays readable through the deleted-rows query until one of the delete methods removes it.
void DBAnnotationFilesDataTeacherSubmissionConnect::archieveDataFromAnnotationFilesDataTableWithUserID(const QString &userID,
                                                                                                     const QString &productID,
                                                                                                     const QString &objectID,
                                                                                                     const QString &hotspotID)
{
    // The literal must stay the same text as the 'DELETE' that the reads and the synced delete
    // compare with.
    RecordingsTables::runLogged(QStringLiteral("UPDATE AnnotationFilesDataTeacherSubmission SET actionType = 'DELETE' WHERE (userID = ? "
                                               "AND productID = ? AND objectID = ? AND hotspotID = ?)"),
                                {userID.toLower(), productID, objectID, hotspotID},
                                QStringLiteral("data Archieved to DB : AnnotationFilesDataTeacherSubmission Table"),
                                QStringLiteral("Failed to Archieved data from DB : AnnotationFilesDataTeacherSubmission Table : Error "));
}

// Takes unsent recordings, pending hand-ins and archived rows along with the rest, so local
// changes not yet sent are lost from the table. The removed rows are not returned; a caller that
// needs their file paths must read them first.
void DBAnnotationFilesDataTeacherSubmissionConnect::deleteDataFromAnnotationFilesTeacherSubmissionTable(const QString &userName,
                                                                                                      const QString &productID)
{
    RecordingsTables::runLogged(QStringLiteral("DELETE FROM AnnotationFilesDataTeacherSubmission WHERE (productID = ? AND userID = ?)"),
                                {productID, userName.toLower()}, kDeleted, kDeleteFailed);
}

// Chosen over the method above by its number of arguments. It takes hotspotID before objectID, the
// reverse of the archive method, and a swapped pair would still compile.
void DBAnnotationFilesDataTeacherSubmissionConnect::deleteDataFromAnnotationFilesTeacherSubmissionTable(const QString &userName,
                                                                                                      const QString &productID,
                                                                                                      const QString &hotspotID,
                                                                                                      const QString &objectID)
{
    RecordingsTables::runLogged(QStringLiteral("DELETE FROM AnnotationFilesDataTeacherSubmission WHERE (productID = ? AND userID = ? AND "
                                               "hotspotID = ? AND objectID = ?)"),
                                {productID, userName.toLower(), hotspotID, objectID}, kDeleted, kDeleteFailed);
}

QList<VO> DBAnnotationFilesDataTeacherSubmissionConnect::deleteSyncedDataFromAnnotationFilesTeacherSubmissionTable(const QString &userName,
                                                                                                            const QString &productID)
{
    // IS NOT treats a null actionType as not archived, where != would yield null and keep the row.
    // In the same way ifnull lets a row with a null status be removed, and upper() protects
    // "PendingSubmit" as well as "PENDINGSUBMIT". RETURNING * makes the result exactly the rows
    // this statement deleted, with no gap between a read and a delete.
    return RecordingsTables::deleteReturning(
        QStringLiteral("DELETE FROM AnnotationFilesDataTeacherSubmission WHERE (productID = ? AND userID = ? AND isDirty = 'true' AND "
                       "actionType IS NOT 'DELETE' AND upper(ifnull(resourceStatus, '')) != 'PENDINGSUBMIT') RETURNING *"),
        {productID, userName.toLower()}, kColumns, kDeleted, kDeleteFailed);
}

// ============================================================ queries

QList<VO> DBAnnotationFilesDataTeacherSubmissionConnect::getDataFromAnnotationFilesTeacherSubmissionTableForuserID(
    const QString &userName, const QString &productID, const QString &resourceType)
{
    // The resource type is the last parameter but the first bind, following the order of the
    // conditions.
    return select(QStringLiteral("SELECT * FROM AnnotationFilesDataTeacherSubmission WHERE resourceType = ? AND userID = ? AND "
                                 "productID = ? AND actionType != 'DELETE'"),
                  {resourceType, userName.toLower(), productID});
}

// Archived rows are included, so a caller that shows the result must look at actionType. The map
// is ordered by objectID, then hotspotID, and should two rows share that pair, the one read later
// replaces the earlier.
QMap<DBAnnotationFilesDataTeacherSubmissionConnect::SubmissionKey, VO>
DBAnnotationFilesDataTeacherSubmissionConnect::getDataFromAnnotationFilesTeacherSubmissionTableWithUserID(const QString &userName,
                                                                                                         const QString &productID)
{
    QMap<SubmissionKey, VO> byKey;
    for (const VO &record : select(QStringLiteral("SELECT * FROM AnnotationFilesDataTeacherSubmission WHERE (userID = ? AND productID = ?)"),
                                   {userName.toLower(), productID}))
        byKey.insert(keyOf(record), record);
    return byKey;
}

// Does not test actionType, so an archived row can be the answer.
VO DBAnnotationFilesDataTeacherSubmissionConnect::getDataFromAnnotationFilesTeacherSubmissionTableForuserID(const QString &userName,
                                                                                                          const QString &productID,
                                                                                                          const QString &objectID,
                                                                                                          const QString &hotspotID)
{
    const QList<VO> rows = select(QStringLiteral("SELECT * FROM AnnotationFilesDataTeacherSubmission WHERE hotspotID = ? AND userID = ? "
                                                 "AND productID = ? AND objectID = ?"),
                                  {hotspotID, userName.toLower(), productID, objectID}, 1);
    // first() needs a list that is not empty. A missing row and a failed read both come back as a
    // default record, which the caller can recognise by its blank key fields.
    return rows.isEmpty() ? VO() : rows.first();
}

// Sorts out rows by two states. A row with isDirty "true" and "PENDINGSUBMIT" is in the first
// part; one with isDirty "false" is in the second, whatever its status; one with isDirty "true"
// and "SUBMIT" is in neither.
QList<VO> DBAnnotationFilesDataTeacherSubmissionConnect::getUnsyncedAnnotationsFromAnnotationFilesDataTableWithUserID(const QString &userName,
                                                                                                                     const QString &productID)
{
    sqlite::Database db;
    // Both reads below share this connection, so it is opened once, and the attempts constant is
    // passed explicitly where the updates above leave that argument out.
    if (!RecordingsTables::openForWriting(db, RecordingsTables::kOpenAttempts))
        return {};
    // One list serves both statements because each has the same two placeholders in the same
    // order.
    const QStringList binds{userName.toLower(), productID};
    QList<VO> pending = getUnsyncedAnnotationsFromAnnotationFilesDataTable(
        QStringLiteral("SELECT * FROM AnnotationFilesDataTeacherSubmission WHERE (userID = ? AND productID = ? AND isDirty = 'true' AND "
                       "actionType != 'DELETE' AND resourceStatus == 'PENDINGSUBMIT')"),
        binds, db);
    // Appended after the pending hand-ins, which keeps them first. The two statements ask for
    // different isDirty values, so a row cannot meet both conditions at once.
    pending += getUnsyncedAnnotationsFromAnnotationFilesDataTable(
        QStringLiteral("SELECT * FROM AnnotationFilesDataTeacherSubmission WHERE (userID = ? AND productID = ? AND isDirty = 'false' AND "
                       "actionType != 'DELETE')"),
        binds, db);
    return pending;
}

// The filter lies wholly in the caller's SQL; nothing here checks that the rows are unsynced. The
// placeholders must match the binds in number and order, and the connection must already be open.
QList<VO> DBAnnotationFilesDataTeacherSubmissionConnect::getUnsyncedAnnotationsFromAnnotationFilesDataTable(const QString &sql,
                                                                                                          const QStringList &binds,
                                                                                                          sqlite::Database &db)
{
    // Uses the same columns and path form as select(), so records from either route look alike.
    return RecordingsTables::readRecords(db, sql, binds, kColumns, PathForm::Plain);
}

QList<VO> DBAnnotationFilesDataTeacherSubmissionConnect::getDeletedAnnotationsFromAnnotationFilesTeacherSubmissionDataTableWithUserID(
    const QString &userName, const QString &productID)
{
    // The counterpart of the reads that leave out 'DELETE': these are the rows the archive method
    // marked and no delete has removed yet.
    return select(QStringLiteral("SELECT * FROM AnnotationFilesDataTeacherSubmission WHERE (userID = ? AND productID = ? AND "
                                 "actionType = 'DELETE')"),
                  {userName.toLower(), productID});
}
