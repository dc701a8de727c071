#include "net/NetworkThread.h"
#include "net/CurlAccessManager.h"
#include "net/CurlMulti.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QThread>

#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The manager's jar, also read and written outside the network thread: every
// entry point holds the lock. It stays for the program's life; sign-out
// empties it.
class SessionCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;

    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override
    {
        // Most requests go out before any cookie came: no lock, no lookup.
        if (!m_any.load(std::memory_order_acquire))
            return {};
        std::lock_guard lock(m_mutex);
        return QNetworkCookieJar::cookiesForUrl(url);
    }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url) override
    {
        std::lock_guard lock(m_mutex);
        return QNetworkCookieJar::setCookiesFromUrl(cookies, url);
    }
    bool insertCookie(const QNetworkCookie &cookie) override
    {
        std::lock_guard lock(m_mutex);
        const bool inserted = QNetworkCookieJar::insertCookie(cookie);
        if (inserted)
            m_any.store(true, std::memory_order_release);
        return inserted;
    }
    bool updateCookie(const QNetworkCookie &cookie) override
    {
        std::lock_guard lock(m_mutex);
        const bool updated = QNetworkCookieJar::updateCookie(cookie);
        if (updated)
            m_any.store(true, std::memory_order_release);
        return updated;
    }
    bool deleteCookie(const QNetworkCookie &cookie) override
    {
        std::lock_guard lock(m_mutex);
        return QNetworkCookieJar::deleteCookie(cookie);
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        setAllCookies({});
        m_any.store(false, std::memory_order_release);
    }

private:
    // Recursive: storing a cookie goes through insertCookie().
    mutable std::recursive_mutex m_mutex;
    // Whether a cookie was ever stored since the jar was last emptied.
    std::atomic<bool> m_any{false};
};

} // namespace

struct NetworkThread::Private
{
    QThread thread;
    QNetworkAccessManager *manager = nullptr; // created and used on `thread`
    CurlMulti *multi = nullptr;               // the manager's
    QObject *context = nullptr;               // lives on `thread`, target of invoke()
    SessionCookieJar *cookies = nullptr;      // the manager's jar; any thread

    // Work handed over and not yet run, oldest first. One event is posted
    // for whatever gathers until the thread runs it: a post costs a wake-up
    // of the thread's event loop (a write) and an event of its own.
    std::mutex pendingMutex;
    std::vector<std::function<void(QNetworkAccessManager *)>> pending;
    bool posted = false;

    void makeManager(SessionCookieJar *shared)
    {
        auto *curl = new CurlAccessManager(context);
        manager = curl;
        multi = curl->multi();
        // Every request of the program goes out here. A redirect to another
        // scheme, host or port would carry the request's body (credentials,
        // a token) there: only same-origin redirects are followed; a refused
        // one ends the reply with InsecureRedirectError. A file request
        // (a picture, a package) sets its own rule.
        manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        // The manager takes a jar of another thread without adopting it.
        cookies = shared ? shared : new SessionCookieJar;
        manager->setCookieJar(cookies);
    }

    void post()
    {
        QMetaObject::invokeMethod(context, [this] { runPending(); }, Qt::QueuedConnection);
    }

    void runPending()
    {
        std::vector<std::function<void(QNetworkAccessManager *)>> batch;
        {
            std::lock_guard lock(pendingMutex);
            batch.swap(pending);
        }
        // The requests of the batch go out in one turn of curl.
        multi->beginWork();
        for (auto &work : batch)
            work(manager);
        multi->endWork();
        // What the batch handed over runs at the next turn, after the events
        // that came meanwhile.
        std::lock_guard lock(pendingMutex);
        if (pending.empty())
            posted = false;
        else
            post();
    }
};

QByteArray NetworkThread::Result::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

NetworkThread &NetworkThread::shared()
{
    // Never destroyed: replies may still be in flight when the program ends.
    static NetworkThread *instance = new NetworkThread(QStringLiteral("com.Kestovine.NetworkThread"), nullptr);
    return *instance;
}

NetworkThread &NetworkThread::lane()
{
    static constexpr int kLanes = 4;
    static const std::array<NetworkThread *, kLanes> lanes = [] {
        std::array<NetworkThread *, kLanes> made{};
        for (int i = 0; i < kLanes; ++i)
            made[i] = new NetworkThread(QStringLiteral("com.Kestovine.NetworkLane%1").arg(i), &shared());
        return made;
    }();
    static std::atomic<unsigned> next{0};
    thread_local NetworkThread *mine = lanes[next++ % kLanes];
    return *mine;
}

NetworkThread::NetworkThread(const QString &name, const NetworkThread *cookiesOf)
    : d(new Private)
{
    d->thread.setObjectName(name);
    d->context = new QObject;
    d->context->moveToThread(&d->thread);
    d->thread.start();
    std::promise<void> ready;
    auto done = ready.get_future();
    SessionCookieJar *shared = cookiesOf ? cookiesOf->d->cookies : nullptr;
    QMetaObject::invokeMethod(d->context, [this, &ready, shared] {
        d->makeManager(shared);
        ready.set_value();
    }, Qt::QueuedConnection);
    done.wait();
}

bool NetworkThread::isCurrentThread() const
{
    return QThread::currentThread() == &d->thread;
}

QNetworkAccessManager *NetworkThread::manager() const
{
    Q_ASSERT(isCurrentThread());
    return d->manager;
}

void NetworkThread::invoke(std::function<void(QNetworkAccessManager *)> work)
{
    {
        std::lock_guard lock(d->pendingMutex);
        d->pending.push_back(std::move(work));
        if (d->posted)
            return;
        d->posted = true;
    }
    d->post();
}

QList<QNetworkCookie> NetworkThread::cookiesForUrl(const QUrl &url) const
{
    return d->cookies->cookiesForUrl(url);
}

void NetworkThread::setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url)
{
    d->cookies->setCookiesFromUrl(cookies, url);
}

void NetworkThread::clearCookies()
{
    d->cookies->clear();
}

NetworkThread::Result NetworkThread::blockingRequest(const QNetworkRequest &request, const QByteArray &verb,
                                                     const QByteArray &body, int timeoutMs)
{
    Q_ASSERT(!isCurrentThread());
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    invoke([promise, request, verb, body, timeoutMs](QNetworkAccessManager *manager) {
        QNetworkRequest req(request);
        if (timeoutMs > 0)
            req.setTransferTimeout(timeoutMs);
        QNetworkReply *reply = manager->sendCustomRequest(req, verb, body);
        QObject::connect(reply, &QNetworkReply::finished, reply, [promise, reply] {
            Result r;
            r.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            r.error = reply->error();
            r.errorString = reply->errorString();
            if (reply->isOpen())
                r.body = reply->readAll();
            r.headers = reply->rawHeaderPairs();
            r.url = reply->url();
            r.timedOut = reply->error() == QNetworkReply::OperationCanceledError
                || reply->error() == QNetworkReply::TimeoutError;
            reply->deleteLater();
            promise->set_value(std::move(r));
        });
    });
    return future.get();
}
