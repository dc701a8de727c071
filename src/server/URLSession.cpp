#include "server/URLSession.h"
#include "server/AnswerBody.h"
#include "server/URLSessionManager.h"

#include "app/TavrixManager.h"
#include "util/DispatchQueue.h"
#include "util/JsonVariant.h"
#include "util/NetworkThread.h"
#include "util/OperationQueue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <utility>

namespace {

// What the transport may hold of a body the session has not taken yet; the
// session takes every piece at once, so this only bounds what waits between
// two reads.
constexpr qint64 kReadBufferSize = 256 * 1024;

std::atomic<int> gDefaultTimeoutMs{URLSession::DefaultTimeoutMs};

int effectiveTimeout(const URLRequest &request, int sessionTimeoutMs)
{
    // Both bound silence on the connection; the shorter one ends the task.
    if (request.timeoutMs > 0 && request.timeoutMs < sessionTimeoutMs)
        return request.timeoutMs;
    return sessionTimeoutMs;
}

TransferLimits limitsFor(const URLRequest &request, int timeoutMs)
{
    TransferLimits limits = request.limits;
    if (limits.maxBytes <= 0)
        limits.maxBytes = URLSession::serviceAnswerLimit();
    if (limits.deadlineMs <= 0)
        limits.deadlineMs = URLSession::DeadlineFactor * timeoutMs;
    return limits;
}

ServiceResponseInfo toInfo(QNetworkReply *reply, const QByteArray &body, const TransferGuard *guard)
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
    if (stoppedByGuard(guard)) {
        // Ended like a time-out: what arrived is not the answer.
        info.error = ServiceResponseInfo::Error{QNetworkReply::OperationCanceledError, guard->reason()};
        return info;
    }
    // An HTTP error status is an answer, not a transport error.
    const auto error = reply->error();
    const bool transportError = error != QNetworkReply::NoError
        && !(status.isValid() && error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownServerError);
    if (transportError)
        info.error = ServiceResponseInfo::Error{error, reply->errorString()};
    if (reply->isOpen()) {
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

// A service answer's body as it arrives, read straight into its buffer.
class Body
{
public:
    // Takes `available` bytes of the reply; `cap` is the size cap, checked already.
    void take(QNetworkReply *reply, qint64 available, qint64 cap)
    {
        if (!m_started) {
            m_started = true;
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() >= available && length.toLongLong() <= cap)
                m_body.expect(length.toLongLong());
        }
        char *const at = m_body.room(available);
        m_body.added(std::max<qint64>(0, reply->read(at, available)));
    }

    // The whole body; what was taken is let go.
    QByteArray whole() { return m_body.take(); }

private:
    bool m_started = false;
    AnswerBody m_body;
};

// Sends the request with a bounded read buffer: the transport then reads no
// more of the answer than the session has taken plus the buffer.
QNetworkReply *send(QNetworkAccessManager *manager, QNetworkRequest req, const URLRequest &request)
{
    // A POST or PUT goes out with its (perhaps empty) body and its length,
    // so the server can tell where the request ends.
    const bool bodiless = request.method == "GET" || request.method == "HEAD" || request.method == "DELETE";
    QNetworkReply *reply = nullptr;
    if (bodiless && request.body.isEmpty()) {
        reply = manager->sendCustomRequest(req, request.method);
    } else {
        req.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
        reply = manager->sendCustomRequest(req, request.method, request.body);
    }
    reply->setReadBufferSize(kReadBufferSize);
    return reply;
}

// `started`, when given, gets the reply on the network thread as soon as it
// exists (and nullptr once it is gone).
void start(NetworkThread &network, const URLRequest &request, int timeoutMs, std::function<void(ServiceResponseInfo)> done,
           std::function<void(QNetworkReply *)> started = {})
{
    auto issue = [request, timeoutMs, done = std::move(done), started = std::move(started)](QNetworkAccessManager *manager) {
        QNetworkRequest req(request.request);
        req.setTransferTimeout(timeoutMs);
        QNetworkReply *reply = send(manager, req, request);
        if (started)
            started(reply);
        const TransferLimits limits = limitsFor(request, timeoutMs);
        TransferGuard *guard = TransferGuard::watch(reply, limits);
        auto body = std::make_shared<Body>();
        const qint64 cap = limits.maxBytes;
        const auto take = [reply, guard, body, cap] {
            const qint64 available = reply->bytesAvailable();
            if (available > 0 && guard->count(available))
                body->take(reply, available, cap);
        };
        QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, guard, body, take, done, started] {
            if (started)
                started(nullptr);
            if (!guard->stopped() && reply->isOpen())
                take();
            // A stopped answer is dropped without being joined.
            ServiceResponseInfo info = toInfo(reply, guard->stopped() ? QByteArray() : body->whole(), guard);
            reply->deleteLater();
            done(std::move(info));
        });
    };
    network.invoke(std::move(issue));
}

ServiceResponseInfo cancelledInfo()
{
    ServiceResponseInfo info;
    info.error = ServiceResponseInfo::Error{QNetworkReply::OperationCanceledError, QStringLiteral("cancelled")};
    return info;
}

OperationQueue &callbackQueue()
{
    static OperationQueue *queue = new OperationQueue(QStringLiteral("com.Kestovine.URLSessionQueue"), 10);
    return *queue;
}

} // namespace

ServiceResponseInfo serviceResponseInfoOfReply(QNetworkReply *reply)
{
    return toInfo(reply, reply->isOpen() ? reply->readAll() : QByteArray(), nullptr);
}

void startServiceRequest(const URLRequest &request, std::function<void(ServiceResponseInfo)> done)
{
    start(NetworkThread::shared(), request, effectiveTimeout(request, URLSession::defaultTimeoutMs()), std::move(done));
}

QByteArray ServiceResponseInfo::Response::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

int URLSession::defaultTimeoutMs()
{
    return gDefaultTimeoutMs;
}

void URLSession::setDefaultTimeoutMs(int timeoutMs)
{
    gDefaultTimeoutMs = timeoutMs > 0 ? timeoutMs : DefaultTimeoutMs;
}

qint64 URLSession::serviceAnswerLimit()
{
    bool ok = false;
    const qint64 megabytes = TavrixManager::singletonInstance()
                                 ->dicParseXMLElements()
                                 .value(QStringLiteral("ServiceAnswerLimitMB"))
                                 .toString()
                                 .toLongLong(&ok);
    return ok && megabytes > 0 ? megabytes * 1024 * 1024 : DefaultServiceAnswerLimit;
}

// ---- tasks ----

struct URLSessionDataTask::List
{
    mutable std::mutex mutex;
    QList<std::shared_ptr<URLSessionDataTask>> running;

    void remove(const URLSessionDataTask *task)
    {
        std::lock_guard lock(mutex);
        running.removeIf([task](const std::shared_ptr<URLSessionDataTask> &t) { return t.get() == task; });
    }
};

QString URLSessionDataTask::urlText() const
{
    return m_request.url().toString(QUrl::FullyEncoded);
}

URLSessionDataTask::State URLSessionDataTask::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void URLSessionDataTask::cancel()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Running)
            return;
        m_state = State::Canceling;
    }
    if (const auto list = m_list.lock())
        list->remove(this);
    // The reply lives on the network thread; the task was started there
    // before this call was queued behind it.
    NetworkThread::shared().invoke([this, keep = weak_from_this()](QNetworkAccessManager *) {
        if (const auto self = keep.lock(); self && m_reply)
            m_reply->abort();
    });
}

URLSession::URLSession(Delivery delivery)
    : m_delivery(delivery)
    , m_tasks(std::make_shared<URLSessionDataTask::List>())
{
}

std::shared_ptr<URLSession> URLSession::defaultSessionConfigurationWithDelegate()
{
    return std::make_shared<URLSession>();
}

int URLSession::timeoutFor(const URLRequest &request)
{
    return effectiveTimeout(request, defaultTimeoutMs());
}

TransferLimits URLSession::limitsFor(const URLRequest &request)
{
    return ::limitsFor(request, timeoutFor(request));
}

ServiceResponseInfo URLSession::sendSynchronousRequest(const URLRequest &request)
{
    NetworkThread &lane = NetworkThread::lane();
    Q_ASSERT(!NetworkThread::shared().isCurrentThread() && !lane.isCurrentThread());
    auto promise = std::make_shared<std::promise<ServiceResponseInfo>>();
    auto future = promise->get_future();
    start(lane, request, effectiveTimeout(request, m_timeoutMs), [promise](ServiceResponseInfo info) { promise->set_value(std::move(info)); });
    return future.get();
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(const URLRequest &request,
                                                        std::function<void(ServiceResponseInfo)> completion)
{
    auto task = std::make_shared<URLSessionDataTask>(request);
    task->m_list = m_tasks;
    {
        std::lock_guard lock(m_tasks->mutex);
        m_tasks->running.append(task);
    }
    // Decided when the handler runs, so a cancel that comes after the answer
    // but before its delivery still wins.
    auto deliver = [task, completion = std::move(completion)](ServiceResponseInfo info) {
        {
            std::lock_guard lock(task->m_mutex);
            if (task->m_state == URLSessionDataTask::State::Canceling)
                info = cancelledInfo();
            else if (info.error && info.error->code == QNetworkReply::OperationCanceledError)
                // Qt's transfer time-out and the deadline guard abort the
                // reply; only the task's own cancel is a cancel.
                info.error->code = QNetworkReply::TimeoutError;
            task->m_state = URLSessionDataTask::State::Completed;
        }
        if (const auto list = task->m_list.lock())
            list->remove(task.get());
        if (completion)
            completion(std::move(info));
    };
    const Delivery delivery = m_delivery;
    // On the shared thread, where cancel() finds the reply.
    start(
        NetworkThread::shared(), request, effectiveTimeout(request, m_timeoutMs),
        [deliver = std::move(deliver), delivery](ServiceResponseInfo info) {
            if (delivery == Delivery::MainQueue)
                DispatchQueue::main().async([deliver, info = std::move(info)] { deliver(info); });
            else
                callbackQueue().addOperation([deliver, info = std::move(info)] { deliver(info); });
        },
        [task](QNetworkReply *reply) { task->m_reply = reply; });
    return task;
}

std::shared_ptr<URLSessionDataTask> URLSession::GET(const QString &urlText, std::function<void(const QVariant &)> success,
                                                    std::function<void(const URLSessionError &)> failure)
{
    URLRequest request{QUrl(urlText)};
    return dataTask(request, [success = std::move(success), failure = std::move(failure)](const ServiceResponseInfo &info) {
        URLSessionError error{errorCode(info), info.error ? info.error->description : QString()};
        if (error.code == 0) {
            const QByteArray body = info.data.value_or(QByteArray());
            if (body.isEmpty()) {
                if (success)
                    success(QVariant());
                return;
            }
            QString parseError;
            const QJsonDocument doc = JsonVariant::parse(body, &parseError);
            if (parseError.isEmpty()) {
                if (success)
                    success(doc.toVariant());
                return;
            }
            error = {CannotParseResponseErrorCode, parseError};
        }
        if (failure)
            failure(error);
    });
}

QList<std::shared_ptr<URLSessionDataTask>> URLSession::dataTasks() const
{
    std::lock_guard lock(m_tasks->mutex);
    return m_tasks->running;
}

qint64 URLSession::errorCode(const ServiceResponseInfo &info)
{
    if (info.error) {
        switch (info.error->code) {
        case QNetworkReply::OperationCanceledError:
            return CancelledErrorCode;
        case QNetworkReply::TimeoutError:
            return TimedOutErrorCode;
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
            return CannotConnectErrorCode;
        case QNetworkReply::RemoteHostClosedError:
            return ConnectionLostErrorCode;
        default:
            return UnknownErrorCode;
        }
    }
    if (!info.response)
        return UnknownErrorCode;
    if (info.response->statusCode < 200 || info.response->statusCode > 299)
        return BadServerResponseErrorCode;
    return 0;
}

bool URLSessionError::isCancelled() const
{
    return code == URLSession::CancelledErrorCode;
}

ServiceResponseCode checkServiceResponseValidity(const ServiceResponseInfo &info)
{
    if (!info.response)
        return ServiceCode::NoResponse;
    if (info.response->statusCode != 200)
        return info.response->statusCode;
    if (!info.data || info.data->isEmpty() || info.error)
        return ServiceCode::EmptyBody;
    QString parseError;
    const QJsonDocument doc = JsonVariant::parse(*info.data, &parseError);
    if (!parseError.isEmpty() || (!doc.isObject() && !doc.isArray()))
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
