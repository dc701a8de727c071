#include "server/URLSession.h"
#include "server/AnswerBody.h"
#include "server/ServiceRequest.h"
#include "server/URLSessionManager.h"

#include "app/TavrixManager.h"
#include "net/CurlAccessManager.h"
#include "util/DispatchQueue.h"
#include "util/JsonVariant.h"
#include "net/NetworkThread.h"
#include "util/OperationQueue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
#include <optional>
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

// What a finished transfer says, whether a reply or a bare transfer ran it.
struct Ended
{
    bool answered = false; // a status and header came
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QUrl url;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    bool open = true;            // not aborted: what came may be read
    qint64 announcedLength = -1; // Content-Length, -1 when none
    bool encoded = false;        // a Content-Encoding came
};

Ended endedOf(QNetworkReply *reply)
{
    Ended ended;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    ended.answered = status.isValid();
    ended.status = status.toInt();
    if (ended.answered)
        ended.headers = reply->rawHeaderPairs();
    ended.url = reply->url();
    ended.error = reply->error();
    ended.errorString = reply->errorString();
    ended.open = reply->isOpen();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    ended.announcedLength = length.isValid() ? length.toLongLong() : -1;
    ended.encoded = !reply->rawHeader("Content-Encoding").isEmpty();
    return ended;
}

ServiceResponseInfo toInfo(const Ended &ended, const QByteArray &body, const TransferGuard *guard)
{
    ServiceResponseInfo info;
    if (ended.answered) {
        ServiceResponseInfo::Response response;
        response.statusCode = ended.status;
        response.headers = ended.headers;
        response.url = ended.url;
        info.response = std::move(response);
    }
    if (stoppedByGuard(guard)) {
        // Ended like a time-out: what arrived is not the answer.
        info.error = ServiceResponseInfo::Error{QNetworkReply::OperationCanceledError, guard->reason()};
        return info;
    }
    // An HTTP error status is an answer, not a transport error.
    const auto error = ended.error;
    const bool transportError = error != QNetworkReply::NoError
        && !(ended.answered && error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownServerError);
    if (transportError)
        info.error = ServiceResponseInfo::Error{error, ended.errorString};
    if (ended.open) {
        // A body cut short may be reported as complete: compare with its length.
        if (!transportError && ended.announcedLength > body.size() && !ended.encoded) {
            info.error = ServiceResponseInfo::Error{QNetworkReply::RemoteHostClosedError,
                                                    QStringLiteral("connection closed before the whole answer arrived")};
        }
        if (ended.answered)
            info.data = body;
    }
    return info;
}

// A service answer's body as it arrives, read straight into its buffer.
class Body
{
public:
    // Makes room for `available` bytes and reads them with `read(at,
    // available)`; `announced` is the answer's length (-1: none), `cap` the
    // size cap, checked already.
    template<typename Read>
    void take(qint64 available, qint64 announced, qint64 cap, Read read)
    {
        if (!m_started) {
            m_started = true;
            if (announced >= available && announced <= cap)
                m_body.expect(announced);
        }
        char *const at = m_body.room(available);
        m_body.added(std::max<qint64>(0, read(at, available)));
    }

    // The whole body; what was taken is let go.
    QByteArray whole() { return m_body.take(); }

private:
    bool m_started = false;
    AnswerBody m_body;
};

} // namespace

// One service request on the network thread, from its start until its
// answer is handed on; then it goes. An http(s) request runs as a bare
// transfer of the transport, read here as it arrives; another scheme goes
// through the manager's reply. The transfer is read with a bounded buffer:
// the transport reads no more of the answer than was taken plus the buffer.
class ServiceCall final : private CurlTransfer::Client, private TransferGuard::Target
{
public:
    using Done = std::function<void(ServiceResponseInfo)>;
    using Started = std::function<void(ServiceCall *)>;

    // `started`, when given, gets the call as soon as it exists (and
    // nullptr once it is gone).
    static void start(QNetworkAccessManager *manager, const URLRequest &request, int timeoutMs, Done done, Started started)
    {
        new ServiceCall(manager, request, timeoutMs, std::move(done), std::move(started));
    }

    void cancel()
    {
        if (m_transfer)
            m_transfer->abort();
        else
            m_reply->abort();
    }

private:
    ServiceCall(QNetworkAccessManager *manager, const URLRequest &request, int timeoutMs, Done done, Started started)
        : m_done(std::move(done))
        , m_started(std::move(started))
        , m_limits(limitsFor(request, timeoutMs))
    {
        QNetworkRequest req(request.request);
        req.setTransferTimeout(timeoutMs);
        // A POST or PUT goes out with its (perhaps empty) body and its
        // length, so the server can tell where the request ends.
        const bool bodiless = request.method == "GET" || request.method == "HEAD" || request.method == "DELETE";
        const bool hasBody = !(bodiless && request.body.isEmpty());
        if (hasBody)
            req.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
        if (auto *curl = dynamic_cast<CurlAccessManager *>(manager))
            m_transfer = curl->startTransfer(this, request.method, req, request.body, hasBody);
        if (m_transfer) {
            m_transfer->setReadBufferSize(kReadBufferSize);
            if (m_started)
                m_started(this);
            m_ownGuard = TransferGuard::watch(static_cast<TransferGuard::Target *>(this), m_limits);
            m_guard = m_ownGuard.get();
            return;
        }
        m_reply = hasBody ? manager->sendCustomRequest(req, request.method, request.body) : manager->sendCustomRequest(req, request.method);
        m_reply->setReadBufferSize(kReadBufferSize);
        if (m_started)
            m_started(this);
        m_guard = TransferGuard::watch(m_reply, m_limits);
        QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, [this] { take(); });
        QObject::connect(m_reply, &QNetworkReply::finished, m_reply, [this] { finish(); });
    }

    ~ServiceCall() = default;

    qint64 available() const { return m_transfer ? m_transfer->available() : m_reply->bytesAvailable(); }

    void take()
    {
        const qint64 available = this->available();
        if (available <= 0 || (m_guard && !m_guard->count(available)))
            return;
        if (m_transfer) {
            m_body.take(available, m_transfer->announcedLength(), m_limits.maxBytes, [this](char *at, qint64 n) { return m_transfer->read(at, n); });
        } else {
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            m_body.take(available, length.isValid() ? length.toLongLong() : -1, m_limits.maxBytes,
                        [this](char *at, qint64 n) { return m_reply->read(at, n); });
        }
    }

    Ended ended() const
    {
        if (!m_transfer)
            return endedOf(m_reply);
        Ended ended;
        ended.answered = m_answered;
        ended.status = m_transfer->status();
        if (m_answered)
            ended.headers = m_transfer->joinedHeaders();
        ended.url = m_transfer->url();
        ended.error = m_transfer->error();
        ended.errorString = m_transfer->errorString();
        ended.open = !m_transfer->wasAborted();
        if (m_answered) {
            ended.announcedLength = m_transfer->announcedLength();
            ended.encoded = m_transfer->isEncoded();
        }
        return ended;
    }

    void finish()
    {
        if (m_started)
            m_started(nullptr);
        const bool stopped = stoppedByGuard(m_guard);
        const Ended what = ended();
        if (!stopped && what.open)
            take();
        // A stopped answer is dropped without being joined.
        ServiceResponseInfo info = toInfo(what, stopped ? QByteArray() : m_body.whole(), m_guard);
        Done done = std::move(m_done);
        if (m_reply) {
            m_reply->deleteLater();
            delete this;
        } else if (m_guardStopping) {
            // Inside the guard's own call: it goes once that returned.
            QTimer::singleShot(0, [this] { delete this; });
        } else {
            delete this;
        }
        done(std::move(info));
    }

    // The transfer's news.
    void transferSent() override
    {
        if (m_guard)
            m_guard->requestSent();
    }
    void transferMetaData(bool announce) override
    {
        m_answered = true;
        if (announce && m_guard)
            m_guard->headerCame(m_transfer->announcedLength(), m_transfer->isRedirect());
    }
    void transferData() override { take(); }
    void transferWake() override
    {
        if (m_guard)
            m_guard->wake();
    }
    void transferFinished() override { finish(); }

    // What the guard stops.
    bool isRunning() const override { return !m_transfer->isFinished(); }
    void abort() override
    {
        m_guardStopping = true;
        m_transfer->abort();
    }
    void wakeAt(qint64 steadyMs) override { m_transfer->wakeClientAt(steadyMs); }

    Done m_done;
    Started m_started;
    const TransferLimits m_limits;
    std::unique_ptr<CurlTransfer> m_transfer;
    QNetworkReply *m_reply = nullptr;
    std::unique_ptr<TransferGuard> m_ownGuard;
    TransferGuard *m_guard = nullptr;
    Body m_body;
    bool m_answered = false;
    bool m_guardStopping = false;
};

namespace {

void start(NetworkThread &network, const URLRequest &request, int timeoutMs, std::function<void(ServiceResponseInfo)> done,
           std::function<void(ServiceCall *)> started = {})
{
    // A request made on the network thread itself (the next one of a chain
    // of answers) starts at once: its answer comes in a later turn anyway.
    if (network.isCurrentThread()) {
        ServiceCall::start(network.manager(), request, timeoutMs, std::move(done), std::move(started));
        return;
    }
    network.invoke([request, timeoutMs, done = std::move(done), started = std::move(started)](QNetworkAccessManager *manager) mutable {
        ServiceCall::start(manager, request, timeoutMs, std::move(done), std::move(started));
    });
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
    return toInfo(endedOf(reply), reply->isOpen() ? reply->readAll() : QByteArray(), nullptr);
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
        if (const auto self = keep.lock(); self && m_call)
            m_call->cancel();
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
        [task](ServiceCall *call) { task->m_call = call; });
    return task;
}

std::shared_ptr<URLSessionDataTask> URLSession::GET(const QString &urlText, std::function<void(const QVariant &)> success,
                                                    std::function<void(const URLSessionError &)> failure)
{
    URLRequest request{QUrl(urlText)};
    ServiceRequest::refuseThisMachine(request.request);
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
    if (code.isUndefined())
        return ServiceCode::NoObjectOrCode;
    return ServiceCode::read(code.toVariant());
}

std::optional<qint64> ServiceCode::wholeNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::UShort:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        if (number > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(number);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        // Converting a double whose whole part no 64-bit integer holds is
        // undefined; such a number is none.
        const double number = std::trunc(value.toDouble());
        constexpr double kLimit = 9223372036854775808.0; // 2^63
        if (!(number >= -kLimit && number < kLimit))
            return std::nullopt;
        return qint64(number);
    }
    case QMetaType::QString: {
        const QByteArray text = value.toString().trimmed().toLatin1();
        errno = 0;
        const long long number = std::strtoll(text.constData(), nullptr, 10);
        if (errno == ERANGE)
            return std::nullopt;
        return qint64(number);
    }
    default:
        return std::nullopt;
    }
}

ServiceResponseCode ServiceCode::read(const QVariant &code)
{
    if (!code.isValid())
        return 0;
    return wholeNumber(code).value_or(NoObjectOrCode);
}
