/*
 * Makes blocking GETs with cpp-httplib and follows their redirects itself.
 * HttpDirectFetcher::get() sets one deadline for the whole chain and calls fetchOnce() for each
 * address; that takes the thread's kept client, sends the shared cookies, gathers the body under
 * the limits and stores the cookies that come back. Beside it a single watchdog thread, shared by
 * all callers, shuts down a client whose deadline passes while it is blocked. Each watch must be
 * released before its client is used again.
 */
#include "server/HttpDirectFetch.h"

#include "server/AnswerBody.h"
#include "util/NetworkThread.h"

#include <httplib.h>

#include <QNetworkCookie>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Qt's own limit of redirects a request follows.
constexpr int kMaximumRedirects = 50;

// Stops a client whose request passed its deadline. A blocked read ends only
// when its socket does, and a server that sends its headers a byte at a time
// never lets the read time-out fire.
class Watchdog
{
public:
    // The first call creates the watchdog and starts its thread.
    static Watchdog &shared()
    {
        // Never destroyed: its thread waits for the program's end.
        static Watchdog *instance = new Watchdog;
        return *instance;
    }

    // Registers a running request. The client must stay alive until release() is called with the
    // returned id, because the watchdog thread keeps the bare pointer.
    quint64 watch(httplib::Client *client, Clock::time_point deadline)
    {
        std::lock_guard lock(m_mutex);
        const quint64 id = ++m_lastId;
        m_watched.emplace(id, Watched{client, deadline, false});
        // Most deadlines come after one the thread already waits for: it
        // is not woken for each picture.
        if (deadline < m_nextWake)
            m_changed.notify_one();
        return id;
    }

    // Ends the watch; true when the deadline had stopped the client. The
    // client is not touched after this returns.
    bool release(quint64 id)
    {
        // run() calls stop() with this mutex held, so taking it here waits for a stop in progress,
        // and erasing the entry rules out a later one.
        std::lock_guard lock(m_mutex);
        const auto it = m_watched.find(id);
        const bool stopped = it != m_watched.end() && it->second.stopped;
        if (it != m_watched.end())
            m_watched.erase(it);
        // The thread is not woken for a removed entry: at worst it wakes at the old deadline,
        // finds nothing due and works out the next one.
        return stopped;
    }

private:
    struct Watched
    {
        httplib::Client *client;
        Clock::time_point deadline;
        bool stopped;
    };

    Watchdog()
    {
        std::thread([this] { run(); }).detach();
    }

    // Holds the mutex except while waiting. Each pass looks at every entry afresh, so a spurious
    // or late wake-up does no harm.
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            Clock::time_point next = Clock::time_point::max();
            const Clock::time_point now = Clock::now();
            for (auto &[id, watched] : m_watched) {
                // A stopped entry stays until its owner releases it, which is how the owner learns
                // of the stop. Skipping it avoids a second stop and a deadline in the past that
                // would keep the loop spinning.
                if (watched.stopped)
                    continue;
                if (watched.deadline <= now) {
                    // Shuts the socket down; safe while the request runs.
                    watched.client->stop();
                    watched.stopped = true;
                } else {
                    next = std::min(next, watched.deadline);
                }
            }
            // Set under the lock before the wait begins, so watch() compares against the time the
            // thread really wakes.
            m_nextWake = next;
            if (next == Clock::time_point::max())
                m_changed.wait(lock);
            else
                m_changed.wait_until(lock, next);
        }
    }

    // Guards all the fields below.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<quint64, Watched> m_watched;
    quint64 m_lastId = 0;
    // Starts at the lowest time, so no signal is sent before the first pass; that pass sees every
    // entry added until then.
    Clock::time_point m_nextWake = Clock::time_point::min(); // when the thread wakes next
};

// The calling thread's client of `url`'s server, its connection kept.
httplib::Client &clientFor(const QUrl &url, int timeoutMs)
{
    // One set per thread, so two requests never share a client at the same time and no lock is
    // needed here.
    thread_local std::map<QString, std::unique_ptr<httplib::Client>> clients;
    // The key is scheme, host and port: http and https of one host get separate clients, while
    // different paths or user names share one.
    const QString origin = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                               .toString(QUrl::FullyEncoded);
    std::unique_ptr<httplib::Client> &client = clients[origin];
    if (!client) {
        client = std::make_unique<httplib::Client>(origin.toStdString());
        client->set_keep_alive(true);
        // Redirects are followed here, under the session's rules.
        client->set_follow_location(false);
    }
    // Set on every call, since a kept client still has the time-outs of the request before.
    const auto timeout = std::chrono::milliseconds(timeoutMs);
    client->set_connection_timeout(timeout);
    client->set_read_timeout(timeout);
    client->set_write_timeout(timeout);
    return *client;
}

ServiceResponseInfo::Error failure(QNetworkReply::NetworkError code, const QString &why)
{
    return ServiceResponseInfo::Error{code, why};
}

// Maps the library's errors to the Qt codes that callers of a session know; anything not listed
// becomes UnknownNetworkError, with the library's own text in the message.
ServiceResponseInfo::Error transportFailure(httplib::Error error, const QUrl &url)
{
    const QString what = QStringLiteral("%1 failed: %2").arg(url.toString(QUrl::RemoveUserInfo), QString::fromStdString(httplib::to_string(error)));
    switch (error) {
    case httplib::Error::Connection:
        return failure(QNetworkReply::ConnectionRefusedError, what);
    case httplib::Error::ConnectionTimeout:
        return failure(QNetworkReply::TimeoutError, what);
    case httplib::Error::Read:
    case httplib::Error::Write:
        return failure(QNetworkReply::RemoteHostClosedError, what);
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
    case httplib::Error::SSLServerVerification:
        return failure(QNetworkReply::SslHandshakeFailedError, what);
    default:
        return failure(QNetworkReply::UnknownNetworkError, what);
    }
}

// Other 3xx answers, such as 304, are handed to the caller as they are.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request to `url`, no redirect followed.
struct Attempt
{
    // Empty when no status line came; it can be set together with an error, when the body failed
    // after the headers.
    std::optional<ServiceResponseInfo::Response> response;
    AnswerBody body;
    std::optional<ServiceResponseInfo::Error> error;
};

// Runs one GET on the thread's client. The two callbacks record the response and the body in the
// attempt and return false to break off, leaving the reason in `stop`.
Attempt fetchOnce(const URLRequest &request, const QUrl &url, const TransferLimits &limits, int timeoutMs, Clock::time_point deadline)
{
    httplib::Client &client = clientFor(url, timeoutMs);
    httplib::Headers headers;
    for (const QByteArray &name : request.request.rawHeaderList())
        headers.emplace(name.toStdString(), request.request.rawHeader(name).toStdString());
    // Asked for anew at each address, so cookies set by a redirect's answer already go out with
    // the next request.
    QByteArrayList cookies;
    for (const QNetworkCookie &cookie : NetworkThread::shared().cookiesForUrl(url))
        cookies << cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
    if (!cookies.isEmpty())
        headers.emplace("Cookie", cookies.join("; ").toStdString());
    // The client is kept: credentials of an earlier address must not stay.
    client.set_basic_auth(url.userName().toStdString(), url.password().toStdString());

    Attempt attempt;
    using Stop = TransferGuard::Verdict;
    // Why this code ended the transfer. The library reports only a failed request, so the reason
    // must be kept here.
    Stop stop = Stop::None;
    const Clock::time_point started = Clock::now();
    Clock::time_point windowStart = started;
    qint64 windowBytes = 0;
    // Checks the average speed over windows of at least speedTimeMs. With a minimum of 1000 bytes
    // per second and 10000 ms, 9000 bytes in the first 10000 ms give 9000000 against 10000000: too
    // slow. With 12000 bytes it holds, and a new window starts from there. A limit of zero or less
    // switches the rule off.
    const auto throughputHolds = [&](qint64 received) {
        if (limits.minimumBytesPerSecond <= 0 || limits.speedTimeMs <= 0)
            return true;
        const Clock::time_point now = Clock::now();
        const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - windowStart).count();
        if (elapsedMs < limits.speedTimeMs)
            return true;
        if ((received - windowBytes) * 1000 < limits.minimumBytesPerSecond * elapsedMs)
            return false;
        windowStart = now;
        windowBytes = received;
        return true;
    };

    std::string target = url.toString(QUrl::FullyEncoded | QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment).toStdString();
    // The request line needs a path that starts with a slash: an empty target becomes "/" and
    // "?a=1" becomes "/?a=1".
    if (target.empty() || target.front() != '/')
        target.insert(target.begin(), '/');
    const quint64 watch = Watchdog::shared().watch(&client, deadline);
    const httplib::Result result = client.Get(
        target, headers,
        [&](const httplib::Response &answer) {
            ServiceResponseInfo::Response response;
            response.statusCode = answer.status;
            response.url = url;
            for (const auto &[name, value] : answer.headers)
                response.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
            // Kept before the size check, so an answer refused as too large still reports its
            // status and headers.
            attempt.response = std::move(response);
            // A missing or unreadable length counts as 0, that is, unknown; the body is then
            // gathered in pieces.
            const qint64 announced = answer.has_header("Content-Length")
                ? QByteArray::fromStdString(answer.get_header_value("Content-Length")).toLongLong()
                : 0;
            if (limits.maxBytes > 0 && announced > limits.maxBytes) {
                stop = Stop::TooLarge;
                return false;
            }
            // The buffer is reserved only under a cap, as without one the server's number alone
            // would decide how much memory is taken.
            if (announced > 0 && limits.maxBytes > 0)
                attempt.body.expect(announced);
            return true;
        },
        [&](const char *data, size_t length) {
            // Checked before the bytes are added, as an answer may announce no length, and the
            // body so never passes the cap. With a cap of 100 and 90 held, a piece of 10 is taken
            // and one of 11 ends the transfer.
            if (limits.maxBytes > 0 && attempt.body.size() + qint64(length) > limits.maxBytes)
                stop = Stop::TooLarge;
            else if (Clock::now() >= deadline)
                stop = Stop::DeadlinePassed;
            if (stop != Stop::None)
                return false;
            attempt.body.append(data, qsizetype(length));
            if (!throughputHolds(attempt.body.size())) {
                stop = Stop::TooSlow;
                return false;
            }
            return true;
        });
    // The release must run in every case, so it stands first in the condition. A reason already
    // found by the callbacks is kept over the watchdog's.
    if (Watchdog::shared().release(watch) && stop == Stop::None)
        stop = Stop::DeadlinePassed;

    // The answer's cookies count even when its body failed.
    if (attempt.response) {
        for (const auto &[name, value] : std::as_const(attempt.response->headers)) {
            if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
                NetworkThread::shared().setCookiesFromUrl(QNetworkCookie::parseCookies(value), url);
        }
    }
    // `stop` is asked first: a transfer broken off here also fails in the library, and its error
    // would hide the real cause.
    if (stop != Stop::None)
        attempt.error = failure(QNetworkReply::OperationCanceledError, TransferGuard::describe(stop, limits));
    else if (!result)
        attempt.error = transportFailure(result.error(), url);
    // Part of a body is never handed on.
    if (attempt.error)
        attempt.body.clear();
    return attempt;
}

class HttpDirectFetcher final : public DirectFetcher
{
public:
    ServiceResponseInfo get(const URLRequest &request) override;
};

ServiceResponseInfo HttpDirectFetcher::get(const URLRequest &request)
{
    const int timeoutMs = URLSession::timeoutFor(request);
    const TransferLimits limits = URLSession::limitsFor(request);
    // Taken once, before the loop: all redirects together share this time, while timeoutMs applies
    // anew to each connection, read and write.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.deadlineMs);

    ServiceResponseInfo info;
    QUrl url = request.url();
    for (int redirects = 0;; ++redirects) {
        // Checked at every step, so a redirect to another scheme ends here as well, with the
        // redirect's own response still in the result.
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            info.error = failure(QNetworkReply::ProtocolUnknownError, QStringLiteral("Protocol \"%1\" is unknown").arg(scheme));
            return info;
        }
        Attempt attempt = fetchOnce(request, url, limits, timeoutMs, deadline);
        info.response = std::move(attempt.response);
        if (attempt.error) {
            info.error = std::move(attempt.error);
            return info;
        }
        const QByteArray location = info.response ? info.response->header("Location") : QByteArray();
        // A redirect status without a Location is a final answer like any other. So is a 404: its
        // body is returned as data, without an error.
        if (!info.response || !isRedirect(info.response->statusCode) || location.isEmpty()) {
            info.data = attempt.body.take();
            return info;
        }
        // Up to 50 redirects are followed, which makes 51 requests; a redirect in answer to the
        // last of them is the error.
        if (redirects == kMaximumRedirects) {
            info.error = failure(QNetworkReply::TooManyRedirectsError, QStringLiteral("too many redirects"));
            return info;
        }
        // Location may be relative: "/b?x=1" keeps the scheme and host of the current address.
        const QUrl next = url.resolved(QUrl::fromEncoded(location));
        if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
            && next.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
            info.error = failure(QNetworkReply::InsecureRedirectError, QStringLiteral("a redirect from https to http"));
            return info;
        }
        url = next;
    }
}

} // namespace

DirectFetcher *httpDirectFetcher()
{
    // One object serves all threads, which works because it has no fields; callers must not delete
    // it.
    static HttpDirectFetcher fetcher;
    return &fetcher;
}

// The entry point the program resolves.
extern "C" Q_DECL_EXPORT DirectFetcher *tavrixDirectFetcher()
{
    // DirectFetch.cpp names this function in a string, so the two must be renamed together.
    return httpDirectFetcher();
}
