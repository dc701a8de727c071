#include "server/URLSession.h"
#include "server/URLSessionManager.h"

#include "util/NetworkThread.h"
#include "util/OperationQueue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>

#include <cstdlib>
#include <future>

namespace {

int effectiveTimeout(const URLRequest &request, int sessionTimeoutMs)
{
    // Both bound silence on the connection; the shorter one ends the task.
    if (request.timeoutMs > 0 && request.timeoutMs < sessionTimeoutMs)
        return request.timeoutMs;
    return sessionTimeoutMs;
}

ServiceResponseInfo toInfo(QNetworkReply *reply)
{
    ServiceResponseInfo info;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        ServiceResponseInfo::Response response;
        response.statusCode = status.toInt();
        response.headers = reply->rawHeaderPairs();
        response.url = reply->url();
        info.response = response;
    }
    // An HTTP error status is an answer, not a transport error.
    const auto error = reply->error();
    const bool transportError = error != QNetworkReply::NoError
        && !(status.isValid() && error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownServerError);
    if (transportError)
        info.error = ServiceResponseInfo::Error{error, reply->errorString()};
    if (reply->isOpen()) {
        QByteArray body = reply->readAll();
        // Qt may report a body cut short as complete: compare with its length.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!transportError && length.isValid() && length.toLongLong() > body.size()
            && reply->rawHeader("Content-Encoding").isEmpty()) {
            info.error = ServiceResponseInfo::Error{QNetworkReply::RemoteHostClosedError,
                                                    QStringLiteral("connection closed before the whole answer arrived")};
        }
        if (status.isValid())
            info.data = body;
    }
    return info;
}

void start(const URLRequest &request, int timeoutMs, std::function<void(ServiceResponseInfo)> done)
{
    NetworkThread::shared().invoke([request, timeoutMs, done = std::move(done)](QNetworkAccessManager *manager) {
        QNetworkRequest req(request.request);
        req.setTransferTimeout(timeoutMs);
        QNetworkReply *reply = manager->sendCustomRequest(req, request.method, request.body);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
            ServiceResponseInfo info = toInfo(reply);
            reply->deleteLater();
            done(std::move(info));
        });
    });
}

OperationQueue &callbackQueue()
{
    static OperationQueue *queue = new OperationQueue(QStringLiteral("com.Kestovine.URLSessionQueue"), 10);
    return *queue;
}

} // namespace

ServiceResponseInfo serviceResponseInfoOfReply(QNetworkReply *reply)
{
    return toInfo(reply);
}

QByteArray ServiceResponseInfo::Response::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

std::shared_ptr<URLSession> URLSession::defaultSessionConfigurationWithDelegate()
{
    return std::make_shared<URLSession>();
}

ServiceResponseInfo URLSession::sendSynchronousRequest(const URLRequest &request)
{
    Q_ASSERT(!NetworkThread::shared().isCurrentThread());
    auto promise = std::make_shared<std::promise<ServiceResponseInfo>>();
    auto future = promise->get_future();
    start(request, effectiveTimeout(request, m_timeoutMs), [promise](ServiceResponseInfo info) { promise->set_value(std::move(info)); });
    return future.get();
}

void URLSession::dataTask(const URLRequest &request, std::function<void(ServiceResponseInfo)> completion)
{
    start(request, effectiveTimeout(request, m_timeoutMs), [completion = std::move(completion)](ServiceResponseInfo info) {
        if (completion)
            callbackQueue().addOperation([completion, info = std::move(info)] { completion(info); });
    });
}

ServiceResponseCode checkServiceResponseValidity(const ServiceResponseInfo &info)
{
    if (!info.response)
        return ServiceCode::NoResponse;
    if (info.response->statusCode != 200)
        return info.response->statusCode;
    if (!info.data || info.data->isEmpty() || info.error)
        return ServiceCode::EmptyBody;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(*info.data, &parseError);
    if (parseError.error != QJsonParseError::NoError || (!doc.isObject() && !doc.isArray()))
        return ServiceCode::NotJson;
    if (!doc.isObject() || doc.object().isEmpty())
        return ServiceCode::NoObjectOrCode;
    const QJsonValue object = doc.object().value(QStringLiteral("object"));
    if (!object.isObject())
        return ServiceCode::NoObjectOrCode;
    const QJsonValue code = object.toObject().value(QStringLiteral("code"));
    if (code.isDouble())
        return ServiceResponseCode(code.toDouble());
    if (code.isString()) {
        // A text that does not begin with a number reads as 0, like strtoll.
        const QByteArray text = code.toString().trimmed().toLatin1();
        return ServiceResponseCode(std::strtoll(text.constData(), nullptr, 10));
    }
    return ServiceCode::NoObjectOrCode;
}
