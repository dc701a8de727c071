#pragma once

#include "productdb/DataObjectAnnotationFilesVO.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

namespace sqlite {
class Database;
}

// The teacher-submission table AnnotationFilesDataTeacherSubmission of the
// recordings database: one row per user, product, page object and hotspot
// (resource type "2"), with its hand-in state resourceStatus ("NOTSUBMIT",
// "PENDINGSUBMIT" until the server has the hand-in, "SUBMIT"). The same
// connection, matching and path rules as the page-recordings table
// (DatabaseAnnotationFilesConnect); every read gives plain absolute paths.
class DBAnnotationFilesDataTeacherSubmissionConnect
{
public:
    // A row's place in the map of all rows: (objectID, hotspotID), the
    // table's key within one user and product.
    using SubmissionKey = QPair<QString, QString>;
    static SubmissionKey keyOf(const DataObjectAnnotationFilesVO &record) { return {record.objectID, record.hotspotID}; }

    // ---- writes ----
    // Updates the row of the record's key or inserts one. A path outside the
    // content folder is refused (logged) and nothing is written.
    static void addAudioRecordingTeacherSubmissionInfoInAnnotationFilesTable(const DataObjectAnnotationFilesVO &record);
    // The upsert's two steps, on the caller's open connection.
    static void insertAudioRecordingForTeacherSubmissionInfoInAnnotationFilesTable(const DataObjectAnnotationFilesVO &record,
                                                                                 sqlite::Database &db);
    static void updateAudioRecordingForTeacherSubmissionInfoInAnnotationFilesTable(const DataObjectAnnotationFilesVO &record,
                                                                                 sqlite::Database &db);
    // Rewrites the row of the record's key from the server's values; its
    // transactionID and pageTitle stay.
    static void updateDataFromAnnotationFilesTeacherSubmissionTable(const DataObjectAnnotationFilesVO &record);
    // resourceStatus becomes "SUBMIT". True when the statement ran to
    // completion, also when no row matched.
    static bool updateResourceStatusFromAnnotationFilesTeacherSubmissionTable(const QString &hotspotID, const QString &userName,
                                                                              const QString &productID, const QString &objectID);
    // actionType becomes "DELETE"; nothing else changes.
    static void archieveDataFromAnnotationFilesDataTableWithUserID(const QString &userID, const QString &productID,
                                                                   const QString &objectID, const QString &hotspotID);
    // Every row of the user for the product, whatever its state.
    static void deleteDataFromAnnotationFilesTeacherSubmissionTable(const QString &userName, const QString &productID);
    // One row.
    static void deleteDataFromAnnotationFilesTeacherSubmissionTable(const QString &userName, const QString &productID,
                                                                    const QString &hotspotID, const QString &objectID);
    // The user's rows of the product that are in step with the server and
    // need nothing more from it (isDirty "true", not archived, no hand-in
    // pending in any letter case): what can be fetched again. Returns the removed rows with
    // absolute paths, so the caller can remove their files.
    static QList<DataObjectAnnotationFilesVO> deleteSyncedDataFromAnnotationFilesTeacherSubmissionTable(const QString &userName,
                                                                                                         const QString &productID);

    // ---- queries (an empty result when the file cannot be read) ----
    // The rows of that resource type that are not archived.
    static QList<DataObjectAnnotationFilesVO> getDataFromAnnotationFilesTeacherSubmissionTableForuserID(const QString &userName,
                                                                                                       const QString &productID,
                                                                                                       const QString &resourceType);
    // Every row of the user and product, by (objectID, hotspotID).
    static QMap<SubmissionKey, DataObjectAnnotationFilesVO>
    getDataFromAnnotationFilesTeacherSubmissionTableWithUserID(const QString &userName, const QString &productID);
    // The row of the key, or an empty record.
    static DataObjectAnnotationFilesVO getDataFromAnnotationFilesTeacherSubmissionTableForuserID(const QString &userName,
                                                                                                const QString &productID,
                                                                                                const QString &objectID,
                                                                                                const QString &hotspotID);
    // What the next sync sends: first the synced rows whose hand-in is still
    // to be sent ("PENDINGSUBMIT"), then the rows not uploaded yet (isDirty
    // "false"); archived rows in neither.
    static QList<DataObjectAnnotationFilesVO> getUnsyncedAnnotationsFromAnnotationFilesDataTableWithUserID(const QString &userName,
                                                                                                          const QString &productID);
    // The rows a SELECT * over this table yields on the caller's connection.
    static QList<DataObjectAnnotationFilesVO> getUnsyncedAnnotationsFromAnnotationFilesDataTable(const QString &sql,
                                                                                                const QStringList &binds,
                                                                                                sqlite::Database &db);
    // Archived rows (actionType "DELETE"), whatever their isDirty.
    static QList<DataObjectAnnotationFilesVO>
    getDeletedAnnotationsFromAnnotationFilesTeacherSubmissionDataTableWithUserID(const QString &userName, const QString &productID);
};
