#pragma once

#include <QString>

// Actions a recording row carries to the next sync. The mark that a local
// deletion leaves in a table is the upper-case "DELETE", not ACTION_TYPE_DELETE.
inline const QString ACTION_TYPE_INSERT = QStringLiteral("insert");
inline const QString ACTION_TYPE_UPDATE = QStringLiteral("update");
inline const QString ACTION_TYPE_DELETE = QStringLiteral("delete");

// Hand-in states of a teacher submission.
inline const QString AUDIO_RECORDING_TEACHER_SUBMISSION_SUBMIT = QStringLiteral("SUBMIT");
inline const QString AUDIO_RECORDING_TEACHER_SUBMISSION_PENDING_SUBMIT = QStringLiteral("PENDINGSUBMIT");
inline const QString AUDIO_RECORDING_TEACHER_SUBMISSION_NOT_SUBMIT = QStringLiteral("NOTSUBMIT");

// One audio recording made in an open book: a page recording (resource type
// "1", keyed by user, product and object) or a teacher submission (resource
// type "2", keyed by user, product, object and hotspot). The row type of
// both recordings tables, an entry of the server's lists and the base of a
// transfer record. Every field is text and starts empty.
//
// isDirty "false": a local change not yet sent; "true": in step with the
// server. actionType "DELETE": archived, the server deletion is pending.
struct DataObjectAnnotationFilesVO
{
    QString userID = QStringLiteral("");
    QString productID = QStringLiteral("");
    QString objectID = QStringLiteral("");
    QString transactionID = QStringLiteral("");
    QString pageTitle = QStringLiteral("");
    QString fileDownloadPath = QStringLiteral(""); // the server's address of the file
    QString fileLocalPath = QStringLiteral("");    // absolute in records, relative to the content folder in the tables
    QString fileChecksum = QStringLiteral("");
    QString actionType = QStringLiteral("");
    QString resourceType = QStringLiteral("");
    QString isDirty = QStringLiteral("");
    QString hotspotID = QStringLiteral("");
    QString resourceTitle = QStringLiteral("");
    QString resourceDescription = QStringLiteral("");
    QString resourceDuration = QStringLiteral("");
    QString resourceRecordingDataType = QStringLiteral("");
    QString resourceRecordingType = QStringLiteral("");
    QString resourceStatus = QStringLiteral("");
    QString visibilityToTeacher = QStringLiteral("");

    bool operator==(const DataObjectAnnotationFilesVO &) const = default;
};
