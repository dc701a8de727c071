#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include "net/TransferGuard.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// A request as the services build it: where, how, what.
struct URLRequest
{
    QNetworkRequest request;
    QByteArray method = "GET";
    QByteArray body;
    int timeoutMs = 0; // the request's own time-out; 0 leaves the session's
    // Unset members take the session's: answers of at most the service
    // answer limit, four times the time-out for the whole request, no
    // throughput rule.
    TransferLimits limits;
    URLRequest() = default;
    explicit URLRequest(const QUrl &url)
        : request(url)
    {
    }
    void setValue(const QByteArray &value, const QByteArray &header) { request.setRawHeader(header, value); }
    QUrl url() const { return request.url(); }
};

// A request that carries user data for the recording transfers.
struct CustomURLRequest : URLRequest
{
    QVariant userInfo;
    QVariantMap responseData;
    using URLRequest::URLRequest;
};

// The answer of one request. A part the transfer did not deliver is absent
// (std::nullopt), not empty: "Data", "Response" and "Error".
struct ServiceResponseInfo
{
    struct Response
    {
        int statusCode = 0;
        QList<QPair<QByteArray, QByteArray>> headers;
        QUrl url;
        QByteArray header(const QByteArray &name) const;
    };
    struct Error
    {
        QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
        QString description;
    };

    std::optional<QByteArray> data;
    std::optional<Response> response;
    std::optional<Error> error;

    int statusCode() const { return response ? response->statusCode : 0; }
};

// The outcome of one service call: the server's code, an HTTP status, or one
// of the local codes below (they share one number space with the server's).
using ServiceResponseCode = qint64;
namespace ServiceCode {
constexpr ServiceResponseCode Success = 200;
constexpr ServiceResponseCode NoObjectOrCode = 103;
constexpr ServiceResponseCode EmptyBody = 104;
constexpr ServiceResponseCode NoResponse = 105;
constexpr ServiceResponseCode NotJson = 107;
// A changed tenant configuration while a user is signed in: the stored one
// was dropped and a new sign-in started, so the running one stops quietly.
constexpr ServiceResponseCode TenantConfigurationChanged = 110;
constexpr ServiceResponseCode NoNetwork = 111;
constexpr ServiceResponseCode NoStoredToken = 115;
constexpr ServiceResponseCode UserTypeNotServed = 117;

// Every service code an answer holds is read here, by one rule: a JSON
// number counts by its whole part (200.5 is 200, 199.6 is 199), a text as a
// decimal integer (strtoll: "3001" is 3001, one that does not begin with a
// number 0); a number or text beyond a 64-bit integer (1e300, 2^63) and any
// other value (null, a list, an object, a flag) is NoObjectOrCode. An absent
// code (an invalid QVariant) reads as 0, as the services count a missing
// one; the response check says NoObjectOrCode for it before reading.
ServiceResponseCode read(const QVariant &code);

// The same rule for a whole number that is no code (an id, a count): none
// where read() gives NoObjectOrCode or 0 for an absent value.
std::optional<qint64> wholeNumber(const QVariant &value);
} // namespace ServiceCode

// The response check: the server's "object"."code" of a 200 answer, else the
// local code or HTTP status that says what went wrong. No side effects.
ServiceResponseCode checkServiceResponseValidity(const ServiceResponseInfo &info);

class URLSession;
class ServiceCall;

// One asynchronous request of a session, from its start until its handler ran.
class URLSessionDataTask : public std::enable_shared_from_this<URLSessionDataTask>
{
public:
    enum class State { Running, Canceling, Completed };

    const URLRequest &originalRequest() const { return m_request; }
    // The text of the request's URL (fully encoded): what names a task in its
    // session's list.
    QString urlText() const;
    State state() const;

    // Ends the task: it leaves its session's list of running tasks at once,
    // and its handler, unless it already ran, gets the cancel error in place
    // of whatever answer came. A second cancel does nothing. Any thread.
    void cancel();

    explicit URLSessionDataTask(const URLRequest &request)
        : m_request(request)
    {
    }

private:
    friend class URLSession;
    struct List;

    URLRequest m_request;
    mutable std::mutex m_mutex;
    State m_state = State::Running;
    std::weak_ptr<List> m_list;
    ServiceCall *m_call = nullptr; // the network thread's; touched only there
};

// How a JSON request of a session failed. The codes are the platform's URL
// error codes, so a caller can tell a cancel (-999) from a failure.
struct URLSessionError
{
    qint64 code = 0;
    QString description;
    bool isCancelled() const;
};

// A plain session: 30 seconds without data end a request, no delegate, the
// platform's standard certificate checks. Requests run on the network thread.
// However often a server sends a byte, a request ends after four times its
// time-out; an answer past the service answer limit is refused as soon as
// its announced length or its bytes pass it (it ends with a response and an
// error, as a body that could not be read does).
class URLSession
{
public:
    static constexpr int DefaultTimeoutMs = 30000;
    static constexpr int DeadlineFactor = 4;
    static constexpr qint64 DefaultServiceAnswerLimit = 16 * 1024 * 1024;

    // The time-out of new sessions: 30 seconds without data. Tests that wait
    // for a silent server shorten it; 0 restores it.
    static int defaultTimeoutMs();
    static void setDefaultTimeoutMs(int timeoutMs);
    // "ServiceAnswerLimitMB" of the path configuration, 16 MB when it holds
    // no positive number.
    static qint64 serviceAnswerLimit();
    // What bounds `request` in a session of the default time-out: silence
    // on the connection, and the limits of the whole transfer.
    static int timeoutFor(const URLRequest &request);
    static TransferLimits limitsFor(const URLRequest &request);

    // URL error codes of URLSessionError.
    static constexpr qint64 CancelledErrorCode = -999;
    static constexpr qint64 UnknownErrorCode = -1;
    static constexpr qint64 TimedOutErrorCode = -1001;
    static constexpr qint64 CannotConnectErrorCode = -1004;
    static constexpr qint64 ConnectionLostErrorCode = -1005;
    static constexpr qint64 BadServerResponseErrorCode = -1011;
    static constexpr qint64 CannotParseResponseErrorCode = -1017;

    // Where the handlers of data tasks run.
    enum class Delivery {
        Background, // a callback queue: never the caller's thread, never the network thread
        MainQueue,  // the main thread
    };

    explicit URLSession(Delivery delivery = Delivery::Background);

    static std::shared_ptr<URLSession> defaultSessionConfigurationWithDelegate();

    // Sends the request and waits until it ended in an answer or a failure.
    // Callable from any thread except the network thread (the main thread
    // included: the screen then waits for the answer).
    ServiceResponseInfo sendSynchronousRequest(const URLRequest &request);

    // Sends the request and calls `completion` once, where the session
    // delivers. The task is in dataTasks() until it ends or is cancelled; a
    // cancelled task's completion gets an error of code OperationCanceledError.
    std::shared_ptr<URLSessionDataTask> dataTask(const URLRequest &request,
                                                 std::function<void(ServiceResponseInfo)> completion);

    // A GET of `urlText` whose answer is read as JSON. `success` gets the
    // parsed answer (an invalid QVariant for an empty body; a JSON null
    // inside stays a null value); a transport error, a cancel, a status
    // outside 200-299 or a body that is not JSON goes to `failure`.
    std::shared_ptr<URLSessionDataTask> GET(const QString &urlText, std::function<void(const QVariant &answer)> success,
                                            std::function<void(const URLSessionError &error)> failure);

    // The running tasks, oldest first. Any thread.
    QList<std::shared_ptr<URLSessionDataTask>> dataTasks() const;

    // The URL error code of an answer that came as `info` (0 for none).
    static qint64 errorCode(const ServiceResponseInfo &info);

    int timeoutMs() const { return m_timeoutMs; }
    Delivery delivery() const { return m_delivery; }

private:
    int m_timeoutMs = defaultTimeoutMs();
    Delivery m_delivery = Delivery::Background;
    std::shared_ptr<URLSessionDataTask::List> m_tasks;
};
