#include "FakeTenantServer.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace fake {

QString Request::param(const QString &name) const
{
    if (query.hasQueryItem(name))
        return query.queryItemValue(name, QUrl::FullyDecoded);
    for (const auto &part : files) {
        if (part.name == name && part.filename.isEmpty())
            return QString::fromUtf8(part.content);
    }
    if (header(QStringLiteral("content-type")).startsWith(QLatin1String("application/x-www-form-urlencoded"))) {
        QUrlQuery form(QString::fromUtf8(body).replace(u'+', u' '));
        if (form.hasQueryItem(name))
            return form.queryItemValue(name, QUrl::FullyDecoded);
    }
    return QString();
}

QVariant Request::json() const
{
    return QJsonDocument::fromJson(body).toVariant();
}

Response Response::json(const QVariant &value, int status)
{
    Response r;
    r.status = status;
    r.body = QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
    return r;
}

Response Response::text(const QByteArray &body, int status, const QByteArray &contentType)
{
    Response r;
    r.status = status;
    r.body = body;
    r.contentType = contentType;
    return r;
}

Response Response::empty(int status)
{
    return text(QByteArray(), status);
}

Response Response::file(const QByteArray &data, const QByteArray &contentType)
{
    return text(data, 200, contentType);
}

Response Response::redirect(const QString &location, int status)
{
    Response r = text(QByteArray(), status);
    r.headers.append({"Location", location.toUtf8()});
    return r;
}

Response Response::slow(Response response, int delayMs)
{
    response.delayMs = delayMs;
    return response;
}

Response Response::dropped()
{
    Response r;
    r.dropConnection = true;
    return r;
}

struct Route
{
    QString method;
    QString pattern;
    QRegularExpression regex;
    Handler handler;
};

struct DeliveryRule
{
    QString pattern;
    QRegularExpression regex;
    Delivery delivery;
};

static bool pathMatches(const QString &pattern, const QRegularExpression &regex, const QString &path)
{
    return pattern.startsWith(u'^') ? regex.match(path).hasMatch() : pattern == path;
}

// Filler of oversized answers, sent over and over.
static const std::string &filler()
{
    static const std::string block(64 * 1024, 'x');
    return block;
}

// Filler leaves at a fast school network's pace, not at memory speed. Qt
// applies a reply's read buffer only when its HTTP thread next turns after
// the request started, and reads whatever arrives until then; on a busy
// machine that turn can wait a tenth of a second, in which a server in this
// process can push a hundred megabytes over loopback, as no network does.
constexpr double kFillerBytesPerSecond = 32.0 * 1024 * 1024;

namespace {

// An HTTPS server on a fresh self-signed certificate for 127.0.0.1, which
// clients must be told to accept.
std::unique_ptr<httplib::Server> makeTlsServer(QByteArray *pem)
{
    EVP_PKEY *key = EVP_EC_gen("prime256v1");
    X509 *cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
    }
    X509_sign(cert, key, EVP_sha256());
    if (BIO *out = BIO_new(BIO_s_mem())) {
        PEM_write_bio_X509(out, cert);
        char *data = nullptr;
        const long size = BIO_get_mem_data(out, &data);
        *pem = QByteArray(data, int(size));
        BIO_free(out);
    }
    auto server = std::make_unique<httplib::SSLServer>(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return server;
}

} // namespace

struct TenantServer::Private
{
    explicit Private(bool tls)
        : tls(tls)
        , server(tls ? makeTlsServer(&certificate) : std::make_unique<httplib::Server>())
    {
        // The library's default also sets SO_REUSEPORT, which lets a second
        // server bind a port beside a running one and share its requests.
        server->set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
        // Every held answer (slow, silent, stalled) keeps a thread: more than
        // the library's eight, so a test can hold all that the client sends
        // at once (ten theme transfers) until it releases them.
        server->new_task_queue = [] { return new httplib::ThreadPool(32); };
    }

    QByteArray certificate; // PEM, of an https server; made with the server
    bool tls = false;
    std::unique_ptr<httplib::Server> server;
    int keepAliveSeconds = 1;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    QList<Route> routes;
    QList<DeliveryRule> deliveries;
    QList<Request> requests;
    QStringList answeredPaths; // of the requests whose route has made its answer
    std::function<void(const Request &)> answerObserver;

    // Delays end early when the server stops, so a test never waits for them.
    std::mutex stopMutex;
    std::condition_variable stopWake;
    bool stopping = false;
    quint64 stallGeneration = 0; // raised to end the stalled answers
    bool finishReleased = false;  // how the latest release ends them
    int stalledAnswers = 0;      // answers waiting in a stall now
    quint16 advertisedPort = 0; // 0: the port it serves on

    void dispatch(const httplib::Request &in, httplib::Response &out);
    // Answers a request whose path has a RedirectBeforeBody delivery left,
    // from its head alone; false for every other request.
    bool answerBeforeBody(const httplib::Request &in, httplib::Response &out);
    // The release count now; an answer takes it once, when its request
    // arrives, so a release between two of its waits, or before its route
    // has decided, is not missed.
    quint64 currentGeneration();
    // Waits `ms` (for ever when negative); true when the server stops or
    // the stalled answers were released since `generation`.
    bool waitForRelease(quint64 generation, int ms);
    // After a release: whether held answers go out whole rather than cut.
    bool releasedToFinish();
    // Waits until the filler from `offset` on is due for an answer begun at
    // `start`; false when the server stops first.
    bool waitForFiller(std::chrono::steady_clock::time_point start, size_t offset);
    // `generation`: the release count when the request arrived.
    bool deliver(const Delivery &delivery, const Response &response, quint64 generation, httplib::Response &out);
    // Serves on the bound port from a thread of its own; true once it runs.
    bool listen();
};

quint64 TenantServer::Private::currentGeneration()
{
    std::lock_guard lock(stopMutex);
    return stallGeneration;
}

bool TenantServer::Private::waitForRelease(quint64 generation, int ms)
{
    std::unique_lock lock(stopMutex);
    const auto released = [this, generation] { return stopping || stallGeneration != generation; };
    if (ms < 0) {
        stopWake.wait(lock, released);
        return true;
    }
    return stopWake.wait_for(lock, std::chrono::milliseconds(ms), released);
}

bool TenantServer::Private::releasedToFinish()
{
    std::lock_guard lock(stopMutex);
    return !stopping && finishReleased;
}

bool TenantServer::Private::waitForFiller(std::chrono::steady_clock::time_point start, size_t offset)
{
    const auto due = start + std::chrono::microseconds(qint64(double(offset) * 1e6 / kFillerBytesPerSecond));
    std::unique_lock lock(stopMutex);
    return !stopWake.wait_until(lock, due, [this] { return stopping; });
}

// Sends the answer as the delivery says; false for a normal delivery.
bool TenantServer::Private::deliver(const Delivery &delivery, const Response &response, quint64 generation, httplib::Response &out)
{
    // Sent as it is: the server library would compress plain JSON.
    std::string contentType = response.contentType.toStdString();
    if (contentType == "application/json")
        contentType += "; charset=utf-8";
    switch (delivery.kind) {
    case Delivery::Normal:
    case Delivery::RedirectBeforeBody: // its requests never reach a route
        return false;
    case Delivery::Silent:
        waitForRelease(generation, -1);
        if (releasedToFinish())
            return false;
        out.set_content_provider(1, contentType, [](size_t, size_t, httplib::DataSink &) { return false; });
        return true;
    case Delivery::Trickle: {
        auto data = std::make_shared<std::string>(response.body.toStdString());
        const size_t step = size_t(std::max(1, delivery.bytes));
        const int interval = delivery.intervalMs;
        auto finishing = std::make_shared<bool>(false);
        out.set_content_provider(data->size(), contentType, [this, data, step, interval, finishing, generation](size_t offset, size_t length, httplib::DataSink &sink) {
            const size_t n = std::min({length, *finishing ? length : step, data->size() - offset});
            if (!sink.write(data->data() + offset, n))
                return false;
            if (*finishing || !waitForRelease(generation, interval))
                return true;
            // Released: the rest at once, or the connection closes.
            *finishing = releasedToFinish();
            return *finishing;
        });
        return true;
    }
    case Delivery::Oversized: {
        const size_t size = size_t(delivery.size);
        // A type the server library does not compress: gzipped, the filler
        // would arrive a thousand times smaller and test a decompression
        // burst instead of an answer's size.
        const std::string plainType = "application/octet-stream";
        const auto start = std::chrono::steady_clock::now();
        if (delivery.announced) {
            out.set_content_provider(size, plainType, [this, size, start](size_t offset, size_t length, httplib::DataSink &sink) {
                return waitForFiller(start, offset) && sink.write(filler().data(), std::min({length, filler().size(), size - offset}));
            });
        } else {
            out.set_chunked_content_provider(plainType, [this, size, start](size_t offset, httplib::DataSink &sink) {
                if (offset >= size) {
                    sink.done();
                    return true;
                }
                return waitForFiller(start, offset) && sink.write(filler().data(), std::min(filler().size(), size - offset));
            });
        }
        return true;
    }
    }
    return false;
}

static Request toRequest(const httplib::Request &in)
{
    Request r;
    r.method = QString::fromStdString(in.method);
    r.path = QString::fromStdString(in.path);
    const auto target = QString::fromStdString(in.target);
    r.target = target;
    const int q = target.indexOf(u'?');
    if (q >= 0)
        r.query = QUrlQuery(target.mid(q + 1));
    for (const auto &[k, v] : in.headers)
        r.headers.insert(QString::fromStdString(k).toLower(), QString::fromStdString(v));
    r.body = QByteArray::fromStdString(in.body);
    for (const auto &[name, part] : in.files) {
        r.files.append({QString::fromStdString(part.name), QString::fromStdString(part.filename),
                        QString::fromStdString(part.content_type), QByteArray::fromStdString(part.content)});
    }
    for (const auto &range : in.ranges)
        r.ranges.append({qint64(range.first), qint64(range.second)});
    return r;
}

void TenantServer::Private::dispatch(const httplib::Request &in, httplib::Response &out)
{
    Request request = toRequest(in);
    // Read before the request is counted: a release after a test saw the
    // request ends its held answer, however late its route decides.
    const quint64 generation = currentGeneration();
    Handler handler;
    {
        std::lock_guard lock(mutex);
        requests.append(request);
        for (auto it = routes.crbegin(); it != routes.crend(); ++it) {
            const bool methodMatches = it->method == QLatin1String("*") || it->method.compare(request.method, Qt::CaseInsensitive) == 0;
            if (methodMatches && pathMatches(it->pattern, it->regex, request.path)) {
                handler = it->handler;
                break;
            }
        }
    }
    arrived.notify_all();

    Response response = handler ? handler(request) : Response::text("no route", 404);
    {
        std::lock_guard lock(mutex);
        answeredPaths.append(request.path);
    }
    arrived.notify_all();
    std::function<void(const Request &)> observer;
    {
        std::lock_guard lock(mutex);
        observer = answerObserver;
    }
    if (handler && observer)
        observer(request);
    Delivery delivery;
    {
        std::lock_guard lock(mutex);
        for (auto it = deliveries.crbegin(); it != deliveries.crend(); ++it) {
            if (pathMatches(it->pattern, it->regex, request.path)) {
                delivery = it->delivery;
                break;
            }
        }
    }

    if (const int delayMs = response.delayMs; delayMs > 0)
        waitForRelease(generation, delayMs);

    // Left unset for a plain 200, httplib answers a Range request with 206.
    if (response.status != 200)
        out.status = response.status;
    for (const auto &[name, value] : response.headers)
        out.set_header(name.toStdString(), value.toStdString());
    const std::string contentType = response.contentType.toStdString();

    if (deliver(delivery, response, generation, out))
        return;
    if (response.dropConnection) {
        out.set_content_provider(1, contentType, [](size_t, size_t, httplib::DataSink &) { return false; });
        return;
    }
    if (response.cutAfterBytes >= 0) {
        auto data = std::make_shared<std::string>(response.body.toStdString());
        const size_t cut = size_t(response.cutAfterBytes);
        out.set_content_provider(data->size(), contentType, [data, cut](size_t offset, size_t length, httplib::DataSink &sink) {
            if (offset >= cut)
                return false;
            const size_t n = std::min(length, cut - offset);
            sink.write(data->data() + offset, n);
            // Returning false once the cut is reached closes the connection.
            return n == length;
        });
        return;
    }
    if (response.stallAfterBytes >= 0) {
        auto data = std::make_shared<std::string>(response.body.toStdString());
        const size_t stall = size_t(response.stallAfterBytes);
        out.set_content_provider(data->size(), contentType, [this, data, stall, generation](size_t offset, size_t length, httplib::DataSink &sink) {
            if (offset < stall) {
                sink.write(data->data() + offset, std::min(length, stall - offset));
                return true;
            }
            // The connection stays open and silent, as with a stalled peer,
            // until the server stops or the test releases it.
            std::unique_lock lock(stopMutex);
            ++stalledAnswers;
            stopWake.wait(lock, [this, generation] { return stopping || stallGeneration != generation; });
            --stalledAnswers;
            return false;
        });
        return;
    }
    out.set_content(response.body.toStdString(), contentType);
}

bool TenantServer::Private::answerBeforeBody(const httplib::Request &in, httplib::Response &out)
{
    Delivery delivery;
    {
        std::lock_guard lock(mutex);
        const QString path = QString::fromStdString(in.path);
        for (auto it = deliveries.rbegin(); it != deliveries.rend(); ++it) {
            if (!pathMatches(it->pattern, it->regex, path))
                continue;
            if (it->delivery.kind != Delivery::RedirectBeforeBody || it->delivery.count == 0)
                return false;
            if (it->delivery.count > 0)
                --it->delivery.count;
            delivery = it->delivery;
            break;
        }
        if (delivery.kind != Delivery::RedirectBeforeBody)
            return false;
        const Request request = toRequest(in);
        requests.append(request);
        answeredPaths.append(request.path);
    }
    arrived.notify_all();
    out.status = delivery.status;
    out.set_header("Location", delivery.location.isEmpty() ? in.target : delivery.location.toStdString());
    // An empty chunked body, then the provider's false closes the
    // connection without reading what the client still sends.
    out.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink &sink) {
        sink.done();
        return false;
    });
    return true;
}

QByteArray TenantServer::certificatePem() const
{
    return d->certificate;
}

TenantServer::TenantServer(Scheme scheme)
    : d(std::make_unique<Private>(scheme == Scheme::Https))
{
    auto handler = [this](const httplib::Request &in, httplib::Response &out) { d->dispatch(in, out); };
    // Called with the request's head, before its body is read.
    d->server->set_pre_routing_handler([this](const httplib::Request &in, httplib::Response &out) {
        return d->answerBeforeBody(in, out) ? httplib::Server::HandlerResponse::Handled : httplib::Server::HandlerResponse::Unhandled;
    });
    d->server->Get(".*", handler);
    d->server->Post(".*", handler);
    d->server->Put(".*", handler);
    d->server->Delete(".*", handler);
    d->server->Patch(".*", handler);
    d->server->Options(".*", handler);
}

void TenantServer::setKeepAliveSeconds(int seconds)
{
    d->keepAliveSeconds = std::max(1, seconds);
}

void TenantServer::setAdvertisedPort(quint16 port)
{
    d->advertisedPort = port;
}

TenantServer::~TenantServer()
{
    stop();
}

bool TenantServer::start()
{
    if (d->thread.joinable())
        return true;
    // Headers and body go out in separate writes: without this, a client on
    // a kept-alive connection waits for the delayed acknowledgement (about
    // 40 ms) on every answer.
    d->server->set_tcp_nodelay(true);
    // Idle kept-alive connections hold stop() until they time out: short
    // unless asked otherwise.
    d->server->set_keep_alive_timeout(d->keepAliveSeconds);
    d->port = d->server->bind_to_any_port("127.0.0.1");
    return d->port > 0 && d->listen();
}

void TenantServer::setAnswerObserver(std::function<void(const Request &)> observer)
{
    std::lock_guard lock(d->mutex);
    d->answerObserver = std::move(observer);
}

bool TenantServer::start(quint16 port)
{
    if (d->thread.joinable())
        return d->port == port;
    d->server->set_tcp_nodelay(true);
    d->server->set_keep_alive_timeout(d->keepAliveSeconds);
    if (port == 0 || !d->server->bind_to_port("127.0.0.1", port))
        return false;
    d->port = port;
    return d->listen();
}

bool TenantServer::restart()
{
    if (d->thread.joinable())
        return true;
    return d->port > 0 && d->server->bind_to_port("127.0.0.1", d->port) && d->listen();
}

bool TenantServer::Private::listen()
{
    {
        std::lock_guard lock(stopMutex);
        stopping = false;
    }
    thread = std::thread([this] { server->listen_after_bind(); });
    QElapsedTimer t;
    t.start();
    while (!server->is_running() && t.elapsed() < 5000)
        QThread::msleep(1);
    return server->is_running();
}

void TenantServer::stop()
{
    {
        std::lock_guard lock(d->stopMutex);
        d->stopping = true;
    }
    d->stopWake.notify_all();
    if (d->thread.joinable()) {
        d->server->stop();
        d->thread.join();
    }
}

void TenantServer::releaseStalledAnswers(Release how)
{
    {
        std::lock_guard lock(d->stopMutex);
        ++d->stallGeneration;
        d->finishReleased = how == Release::Finish;
    }
    d->stopWake.notify_all();
}

int TenantServer::stalledAnswerCount() const
{
    std::lock_guard lock(d->stopMutex);
    return d->stalledAnswers;
}

bool TenantServer::isRunning() const
{
    return d->server->is_running();
}

quint16 TenantServer::port() const
{
    return quint16(d->port);
}

QString TenantServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(d->tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(d->advertisedPort ? int(d->advertisedPort) : d->port);
}

QUrl TenantServer::url(const QString &path) const
{
    return QUrl(baseUrl() + path);
}

void TenantServer::on(const QString &method, const QString &pathPattern, Handler handler)
{
    Route route{method, pathPattern, QRegularExpression(pathPattern), std::move(handler)};
    std::lock_guard lock(d->mutex);
    d->routes.append(std::move(route));
}

void TenantServer::on(const QString &method, const QString &pathPattern, const Response &response)
{
    on(method, pathPattern, [response](const Request &) { return response; });
}

void TenantServer::removeRoutes()
{
    std::lock_guard lock(d->mutex);
    d->routes.clear();
}

void TenantServer::setDelivery(const QString &pathPattern, const Delivery &delivery)
{
    std::lock_guard lock(d->mutex);
    d->deliveries.append({pathPattern, QRegularExpression(pathPattern), delivery});
}

void TenantServer::clearDeliveries()
{
    std::lock_guard lock(d->mutex);
    d->deliveries.clear();
}

QList<Request> TenantServer::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->requests;
}

QList<Request> TenantServer::requests(const QString &path) const
{
    std::lock_guard lock(d->mutex);
    QList<Request> matching;
    for (const auto &r : d->requests) {
        if (r.path == path)
            matching.append(r);
    }
    return matching;
}

int TenantServer::requestCount(const QString &path) const
{
    return path.isEmpty() ? int(requests().size()) : int(requests(path).size());
}

void TenantServer::clearRequests()
{
    std::lock_guard lock(d->mutex);
    d->requests.clear();
    d->answeredPaths.clear();
}

bool TenantServer::waitForRequests(const QString &path, int count, int timeoutMs) const
{
    std::unique_lock lock(d->mutex);
    return d->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        int n = 0;
        for (const auto &r : d->requests)
            n += (path.isEmpty() || r.path == path) ? 1 : 0;
        return n >= count;
    });
}

bool TenantServer::waitForAnswers(const QString &path, int count, int timeoutMs) const
{
    std::unique_lock lock(d->mutex);
    return d->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const auto n = std::count_if(d->answeredPaths.cbegin(), d->answeredPaths.cend(),
                                     [&](const QString &p) { return path.isEmpty() || p == path; });
        return n >= count;
    });
}

} // namespace fake
