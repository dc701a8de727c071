/*
 * Turns a finished HTTP transfer into a JSON result and hands it to the caller on the main queue.
 * Data tasks go through startServiceRequest, while uploads are posted on the network thread's own
 * access manager. Both paths end in deliver, which applies serialize before the hop to the main
 * queue. The session holds no state of its own: request, file part and completion travel inside
 * the lambdas.
 */
#include "server/URLSessionManager.h"

#include "server/WebServices.h"
#include "util/DispatchQueue.h"
#include "util/JsonVariant.h"
#include "net/NetworkThread.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

bool acceptedContentType(const QByteArray &header, bool emptyBody)
{
    // Parameters are cut off before comparing, so "Application/JSON; charset=utf-8" is tested as
    // "application/json" and passes.
    const QByteArray type = header.split(';').first().trimmed().toLower();
    if (type.isEmpty())
        return emptyBody;
    return type == "application/json" || type == "text/json" || type == "text/javascript";
}

void deliver(const JSONSession::Completion &completion, const ServiceResponseInfo &info)
{
    // Calling an empty std::function would throw, so a caller that wants no answer may pass none.
    if (!completion)
        return;
    // The capture runs serialize on the calling thread; only the completion itself runs on the
    // main queue, which is thus spared the parsing.
    DispatchQueue::main().async([completion, result = JSONSession::serialize(info)] { completion(result); });
}

void finishOnReply(QNetworkReply *reply, JSONSession::Completion completion)
{
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, completion = std::move(completion)] {
        const ServiceResponseInfo info = serviceResponseInfoOfReply(reply);
        reply->deleteLater();
        deliver(completion, info);
    });
}

// A quoted form-data parameter; quotes and line breaks cannot end it early.
QString quoted(QString value)
{
    value.replace(u'"', QStringLiteral("%22")).remove(u'\r').remove(u'\n');
    return u'"' + value + u'"';
}

} // namespace

SessionTaskResult JSONSession::serialize(const ServiceResponseInfo &info)
{
    SessionTaskResult result;
    result.response = info.response;
    // A transport error is tested first, so its description wins over the status text even when a
    // response arrived.
    if (info.error) {
        result.failed = true;
        result.errorDescription = info.error->description;
        return result;
    }
    const int status = info.statusCode();
    // This test also guarantees that info.response is set when its header is read below.
    if (!info.response || status < 200 || status > 299) {
        result.failed = true;
        result.errorDescription = QStringLiteral("Request failed: unacceptable status (%1)").arg(status);
        return result;
    }
    const QByteArray body = info.data.value_or(QByteArray());
    if (!acceptedContentType(info.response->header("Content-Type"), body.isEmpty())) {
        result.failed = true;
        result.errorDescription = QStringLiteral("Request failed: unacceptable content-type");
        return result;
    }
    // A body of blanks alone ends here as a success, but only with an accepted content type: the
    // check above counts it as not empty.
    if (body.trimmed().isEmpty())
        return result;
    QString parseError;
    const QJsonDocument document = JsonVariant::parse(body, &parseError);
    if (!parseError.isEmpty()) {
        result.failed = true;
        result.errorDescription = QStringLiteral("The answer is not JSON: %1").arg(parseError);
        return result;
    }
    result.responseObject = document.toVariant();
    return result;
}

void JSONSession::dataTask(const URLRequest &request, Completion completion)
{
    startServiceRequest(request, [completion = std::move(completion)](const ServiceResponseInfo &info) { deliver(completion, info); });
}

void JSONSession::uploadTask(const URLRequest &request, const FilePart &part, Completion completion)
{
    NetworkThread::shared().invoke([request, part, completion = std::move(completion)](QNetworkAccessManager *manager) {
        auto *file = new QFile(part.filePath);
        if (!file->open(QIODevice::ReadOnly)) {
            ServiceResponseInfo info;
            info.error = ServiceResponseInfo::Error{QNetworkReply::UnknownContentError,
                                                    QStringLiteral("The file to upload cannot be read: %1").arg(file->errorString())};
            delete file;
            deliver(completion, info);
            return;
        }
        // MatchExtension looks at the file name, not the contents; an unknown extension gives
        // "application/octet-stream".
        const QString mimeType = part.mimeType.isEmpty()
            ? QMimeDatabase().mimeTypeForFile(part.filePath, QMimeDatabase::MatchExtension).name()
            : part.mimeType;
        auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart filePart;
        filePart.setHeader(QNetworkRequest::ContentTypeHeader, mimeType);
        filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=%1; filename=%2").arg(quoted(part.name), quoted(part.fileName)));
        filePart.setBodyDevice(file);
        // setBodyDevice does not take ownership. The file belongs to the multipart and that to the
        // reply, so deleting the reply in finishOnReply frees all three, and none goes while data
        // is still being sent.
        file->setParent(multiPart);
        multiPart->append(filePart);

        QNetworkRequest req(request.request);
        // A transfer timeout of zero would switch the timer off in Qt, hence the default for
        // values of zero or less.
        req.setTransferTimeout(request.timeoutMs > 0 ? request.timeoutMs : URLSession::defaultTimeoutMs());
        QNetworkReply *reply = manager->post(req, multiPart);
        multiPart->setParent(reply);
        finishOnReply(reply, completion);
    });
}

JSONSession &WebServices::URLSessionManager()
{
    static JSONSession session;
    return session;
}
