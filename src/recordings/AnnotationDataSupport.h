#pragma once

// What the phases of the recordings sync share: reading the services'
// answers, the states of a recording row and the requests.

#include "productdb/DataObjectAnnotationFilesVO.h"
#include "server/ServiceRequest.h"
#include "util/DispatchQueue.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace recordings::sync {

// The queue of the recordings database: every read and write of the sync.
DispatchQueue &recordingsQueue();

// The answer's JSON object when it can be acted on: a body, no transport
// error and an object with at least one member.
std::optional<QVariantMap> usableAnswer(const ServiceResponseInfo &info);

// The whole number under `wrapper`."code"; 0 when either is missing.
qint64 answerCode(const QVariantMap &answer, const QString &wrapper);

// A member of an answer as the rows keep it: a text unchanged, a number as
// its decimal text, a missing member as "(null)".
QString textOf(const QVariantMap &object, const QString &key);

// True when an answer member that is present names another value than the
// row that was sent; a missing member names nothing.
bool namesAnother(const QVariantMap &object, const QString &key, const QString &sent);

bool isPendingSubmit(const QString &resourceStatus);
// Deleted by the user; the server deletion may be pending.
bool isArchived(const DataObjectAnnotationFilesVO &row);

// A change of the row not yet sent: a recording not uploaded (isDirty holds
// "false"), a deletion not yet confirmed (archived) or a hand-in not yet sent.
bool hasUnsentChange(const DataObjectAnnotationFilesVO &row);

// The file a row names, as a plain absolute path (the page table reads
// some paths as file URLs).
QString localFile(const DataObjectAnnotationFilesVO &row);

// Sends one request on a plain session and waits for the answer.
ServiceResponseInfo send(const QString &base, const ServiceRequest::Parameters &query, const QByteArray &method);

} // namespace recordings::sync
