/*
 * Gives the phases of the recordings sync their common tests on service answers and recording
 * rows, plus the database queue and a way to send a request. An answer goes through usableAnswer()
 * first, and answerCode(), textOf() and namesAnother() then read the map it returns. The row tests
 * look only at the row handed in. Nothing here keeps state between calls.
 */
#include "recordings/AnnotationDataSupport.h"

#include "app/TavrixManager.h"
#include "productdb/TextForm.h"
#include "app/Utility.h"

#include <QUrl>

namespace recordings::sync {

DispatchQueue &recordingsQueue()
{
    return TavrixManager::singletonInstance()->annotationFileDatabaseQueue();
}

std::optional<QVariantMap> usableAnswer(const ServiceResponseInfo &info)
{
    // The code in the body decides, whatever the HTTP status.
    if (info.error || !info.data || info.data->isEmpty())
        return std::nullopt;
    const QVariant parsed = ServiceRequest::parseJSON(info.data);
    if (parsed.typeId() != QMetaType::QVariantMap || parsed.toMap().isEmpty())
        return std::nullopt;
    return parsed.toMap();
}

qint64 answerCode(const QVariantMap &answer, const QString &wrapper)
{
    return ServiceCode::read(answer.value(wrapper).toMap().value(QStringLiteral("code")));
}

QString textOf(const QVariantMap &object, const QString &key)
{
    return TextForm::of(object.value(key));
}

bool namesAnother(const QVariantMap &object, const QString &key, const QString &sent)
{
    // Compared as text, so a number 12 in the answer equals a sent "12".
    return object.contains(key) && textOf(object, key) != sent;
}

bool isPendingSubmit(const QString &resourceStatus)
{
    return resourceStatus.compare(AUDIO_RECORDING_TEACHER_SUBMISSION_PENDING_SUBMIT, Qt::CaseInsensitive) == 0;
}

bool isArchived(const DataObjectAnnotationFilesVO &row)
{
    return row.actionType.compare(QLatin1String("DELETE"), Qt::CaseInsensitive) == 0;
}

bool hasUnsentChange(const DataObjectAnnotationFilesVO &row)
{
    return Utility::containSubString(QStringLiteral("false"), row.isDirty) || isArchived(row) || isPendingSubmit(row.resourceStatus);
}

QString localFile(const DataObjectAnnotationFilesVO &row)
{
    if (row.fileLocalPath.startsWith(QLatin1String("file:")))
        return QUrl(row.fileLocalPath).toLocalFile();
    return row.fileLocalPath;
}

ServiceResponseInfo send(const QString &base, const ServiceRequest::Parameters &query, const QByteArray &method)
{
    return ServiceRequest::send(ServiceRequest::makeRequest(ServiceRequest::serviceURL(base, query), method));
}

} // namespace recordings::sync
