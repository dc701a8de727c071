#pragma once

#include "productdb/DataObjectAnnotationFilesVO.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace sqlite {
class Database;
}

// The recordings database "AnnotationFilesData.db" and its page-recordings
// table AnnotationFilesData: one row per user, product and page object
// (resource type "1"). Class operations only; each opens a connection of its
// own and closes it before it returns, so any thread may call them (callers
// use the recordings-database queue).
//
// User ids are stored and matched lower-cased; every other value matches
// exactly. fileLocalPath is stored relative to the content folder and read
// back absolute. Row states: pending (isDirty "false"), synced ("true"),
// archived ("true" with actionType "DELETE", the server deletion pending).
// Writes log their outcome and report nothing.
class DatabaseAnnotationFilesConnect
{
public:
    // "AnnotationFilesData.db" in the data folder, copied from the resources
    // when missing; a null QString when the copy fails (logged).
    static QString connectToDatabase();

    // ---- writes ----
    // Updates the row of the record's key or inserts one. A path outside the
    // content folder is refused (logged) and nothing is written.
    static void addAudioRecordingInfoInAnnotationFilesTable(const DataObjectAnnotationFilesVO &record);
    // The upsert's two steps, on the caller's open connection.
    static void insertAudioRecordingInfoInAnnotationFilesTable(const DataObjectAnnotationFilesVO &record, sqlite::Database &db);
    static void updateAudioRecordingInfoInAnnotationFilesTable(const DataObjectAnnotationFilesVO &record, sqlite::Database &db);
    // Only the stored path of the record's row.
    static void updateAudioRecordingLocalPathInAnnotationFilesTable(const DataObjectAnnotationFilesVO &record);
    // actionType becomes "DELETE"; nothing else changes.
    static void archieveDataFromAnnotationFilesDataTableWithUserID(const QString &userID, const QString &productID,
                                                                   const QString &objectID);
    // The user's synced and archived rows of the product (isDirty "true").
    static void deleteDataFromAnnotationFilesDataTable(const QString &userID, const QString &productID);
    // One row.
    static void deleteDataFromAnnotationFilesDataTable(const QString &userID, const QString &productID, const QString &objectID);
    // Every row of the product, of every user, pending ones included.
    static void deleteDataFromAnnotationFilesDataTable(const QString &productID);
    // The product's rows, of every user, that are in step with the server
    // and need nothing more from it (isDirty "true", not archived): what can
    // be fetched again. Pending and archived rows stay. Returns the removed
    // rows with absolute paths, so the caller can remove their files.
    static QList<DataObjectAnnotationFilesVO> deleteSyncedDataFromAnnotationFilesDataTable(const QString &productID);

    // ---- queries (an empty result when the file cannot be read) ----
    // Every row of the user and product, by objectID; file URL paths.
    static QMap<QString, DataObjectAnnotationFilesVO> getAnnotationsFromAnnotationFilesDataTableWithUserID(const QString &userName,
                                                                                                         const QString &productID);
    // The rows of that resource type that are not archived; file URL paths.
    static QList<DataObjectAnnotationFilesVO> getAnnotationsFromAnnotationFilesDataTableWithUserID(const QString &userName,
                                                                                                  const QString &productID,
                                                                                                  const QString &resourceType);
    // Pending rows (isDirty "false"); plain paths.
    static QList<DataObjectAnnotationFilesVO> getUnsyncedAnnotationsFromAnnotationFilesDataTableWithUserID(const QString &userName,
                                                                                                          const QString &productID);
    // Archived rows (isDirty "true", actionType "DELETE"); plain paths.
    static QList<DataObjectAnnotationFilesVO> getDeletedAnnotationsFromAnnotationFilesDataTableWithUserID(const QString &userName,
                                                                                                         const QString &productID);
    static QStringList getObjectIDFromAnnotationFilesDataTableWithUserID(const QString &userName, const QString &productID);
    // The row of the key, or an empty record; file URL path.
    static DataObjectAnnotationFilesVO getAnnotationFromAnnotationFilesDataTableWithUserID(const QString &userName,
                                                                                          const QString &productID,
                                                                                          const QString &objectID);
};
