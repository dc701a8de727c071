/*
 * Uploads attachment files to the player's bucket and reports the outcome to a handler. A request
 * map passes from manageAttachmentSyncingWithServer() to uploadAttachment(), which builds the
 * address from the configured domain and bucket data, and then to the multipart upload. Its
 * callback ends in requestFinished() or requestFailed(), and the local file is deleted in either
 * case. The request is kept in a member, from which the response function's name is read for the
 * handler.
 */
#include "readerdata/UploadAttachmentServices.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TXAlert.h"
#include "productdb/TextForm.h"
#include "server/ServiceRequest.h"
#include "server/URLSessionManager.h"
#include "server/WebServices.h"
#include "util/DispatchQueue.h"
#include "util/JsonVariant.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

std::shared_ptr<UploadAttachmentServices> UploadAttachmentServices::create(ResultHandler handler)
{
    // The upload calls shared_from_this(), which works only on an object that a shared_ptr already
    // owns.
    return std::shared_ptr<UploadAttachmentServices>(new UploadAttachmentServices(std::move(handler)));
}

UploadAttachmentServices::UploadAttachmentServices(ResultHandler handler)
    : m_handler(std::move(handler))
{
}

void UploadAttachmentServices::manageAttachmentSyncingWithServer(const QVariantList &requests)
{
    for (const QVariant &request : requests)
        uploadAttachment(request.toMap());
}

std::optional<QString> UploadAttachmentServices::bucketQuery(const QString &bucketData)
{
    const QJsonDocument document = JsonVariant::parse(bucketData.toUtf8(), "Attachment bucket data");
    if (!document.isObject())
        return std::nullopt;
    QUrlQuery query;
    const QVariantMap members = document.object().toVariantMap();
    for (auto it = members.cbegin(); it != members.cend(); ++it) {
        // Names and values are escaped before they are joined, so a value of "a&b=c" goes in as
        // "a%26b%3Dc" and cannot split into further items. An empty object gives an empty query,
        // which is not a failure.
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(it.key())),
                           QString::fromLatin1(QUrl::toPercentEncoding(TextForm::of(it.value()))));
    }
    return query.toString(QUrl::FullyEncoded);
}

void UploadAttachmentServices::uploadAttachment(const QVariantMap &request)
{
    // Requests of any other type are passed over without a call to the handler.
    if (TextForm::intValue(request.value(QStringLiteral("attachmentType"))) != kPlayerBucketUpload)
        return;
    m_attachmentInfo = request;
    const QString path = request.value(QStringLiteral("attachmentURL")).toString();
    WebServices *services = WebServices::singletonInstance();
    const std::optional<QString> query = bucketQuery(services->strZenthoBucketData());
    QUrl url(services->strZenthoDomain() + uploadPath());
    // The scheme is tested separately because QUrl also accepts relative addresses, which is what
    // an empty domain can leave.
    if (!query || !url.isValid() || url.scheme().isEmpty()) {
        qWarning().noquote() << QStringLiteral("Attachment upload: no usable player address or bucket");
        QFile::remove(path);
        requestFailed();
        return;
    }
    // The query is already percent-encoded, so it is set strictly, without the corrections of
    // tolerant parsing.
    url.setQuery(*query, QUrl::StrictMode);
    startMultipartRequestWithURL(url, path);
}

void UploadAttachmentServices::startMultipartRequestWithURL(const QUrl &url, const QString &uploadPath)
{
    URLRequest request = ServiceRequest::makeRequest(url, "POST");
    const JSONSession::FilePart part{uploadPath, QStringLiteral("file"), QFileInfo(uploadPath).fileName(), QString()};
    // The callback holds this pointer, which keeps the object alive until the upload has ended
    // even if its creator lets go.
    std::shared_ptr<UploadAttachmentServices> self = shared_from_this();
    WebServices::singletonInstance()->URLSessionManager().uploadTask(request, part, [self, uploadPath](const SessionTaskResult &result) {
        if (result.failed)
            self->requestFailed();
        else
            self->requestFinished(result.statusCode(), result.responseObject);
        // Only this upload's copy: another attachment may be on its way.
        QFile::remove(uploadPath);
    });
}

void UploadAttachmentServices::requestFinished(int statusCode, const QVariant &responseObject)
{
    // Only 200 counts as success; a 201 or 204 takes the failure path with its alert.
    if (statusCode != 200) {
        qWarning().noquote() << QStringLiteral("Attachment file Uploaded Failed with Code %1.").arg(statusCode);
        requestFailed();
        return;
    }
    qInfo().noquote() << QStringLiteral("dictionaryData=%1").arg(QString::fromUtf8(QJsonDocument::fromVariant(responseObject).toJson(QJsonDocument::Compact)));
    qInfo() << "Attachment file Uploaded Successfully.";
    // The first argument is the failure flag, hence false here. This call runs directly on the
    // thread of the upload's callback, whereas a failure is reported through the main queue.
    if (m_handler)
        m_handler(false, responseObject, responseFunction());
}

void UploadAttachmentServices::requestFailed()
{
    // The handler and the function name are copied, so the queued block does not need this object
    // to be alive when it runs.
    const ResultHandler handler = m_handler;
    const QString function = responseFunction();
    DispatchQueue::main().async([handler, function] {
        TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(),
                              CustomLocalizedString(QStringLiteral("ID_ATTACHMENT_UPLOAD_FAILURE_MESSAGE")),
                              CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
        if (handler)
            handler(true, QVariant(), function);
    });
}

QString UploadAttachmentServices::responseFunction() const
{
    return TextForm::of(m_attachmentInfo.value(QStringLiteral("responseFunction")));
}
