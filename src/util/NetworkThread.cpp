/*
 * Runs Qt network access managers on one dedicated thread and lets other threads hand work to
 * them. Callables are queued to a context object that lives on that thread, so the managers and
 * the lane counter are used there alone and need no lock. Work receives the main manager through
 * invoke(), or a further manager in rotation through invokeSpread(). blockingRequest() builds on
 * invoke() and waits on a future for the finished result.
 */
#include "util/NetworkThread.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QThread>

#include <future>
#include <memory>

namespace {

constexpr int kSpreadManagers = 4;

// The cookies of a further manager are the main manager's, whichever jar it
// holds at the time (sign-out may replace it). Used on the network thread.
class SharedCookieJar : public QNetworkCookieJar
{
public:
    SharedCookieJar(QNetworkAccessManager *main, QObject *parent)
        : QNetworkCookieJar(parent)
        , m_main(main)
    {
    }

    QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override { return m_main->cookieJar()->cookiesForUrl(url); }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url) override
    {
        return m_main->cookieJar()->setCookiesFromUrl(cookies, url);
    }

private:
    QNetworkAccessManager *m_main;
};

} // namespace

struct NetworkThread::Private
{
    QThread thread;
    QNetworkAccessManager *manager = nullptr; // created and used on `thread`
    QObject *context = nullptr;               // lives on `thread`, target of invoke()
    // Created on first use, on `thread`, like the main manager.
    QNetworkAccessManager *spread[kSpreadManagers] = {};
    int nextSpread = 0; // used on `thread` only

    // Hands out the slots in rotation: 0, 1, 2, 3, then (3 + 1) % 4 = 0 again. The lane is a
    // reference into the array, so a manager created here fills its slot and is reused on its next
    // turn.
    QNetworkAccessManager *nextSpreadManager()
    {
        QNetworkAccessManager *&lane = spread[nextSpread];
        nextSpread = (nextSpread + 1) % kSpreadManagers;
        if (!lane) {
            lane = new QNetworkAccessManager(context);
            lane->setCookieJar(new SharedCookieJar(manager, lane));
        }
        return lane;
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
    static NetworkThread *instance = new NetworkThread;
    return *instance;
}

NetworkThread::NetworkThread()
    : d(new Private)
{
    d->thread.setObjectName(QStringLiteral("com.Kestovine.NetworkThread"));
    d->context = new QObject;
    // An object can be moved to another thread only while it has no parent, so the context is
    // created without one. From here on, calls queued to it run in that thread's event loop.
    d->context->moveToThread(&d->thread);
    d->thread.start();
    std::promise<void> ready;
    auto done = ready.get_future();
    QMetaObject::invokeMethod(d->context, [this, &ready] {
        d->manager = new QNetworkAccessManager(d->context);
        ready.set_value();
    }, Qt::QueuedConnection);
    // The queued lambda uses the local promise by reference, so the constructor has to wait for
    // it. Once it returns, the main manager exists.
    done.wait();
}

bool NetworkThread::isCurrentThread() const
{
    return QThread::currentThread() == &d->thread;
}

void NetworkThread::invoke(std::function<void(QNetworkAccessManager *)> work)
{
    QMetaObject::invokeMethod(d->context, [this, work = std::move(work)] { work(d->manager); }, Qt::QueuedConnection);
}

void NetworkThread::invokeSpread(std::function<void(QNetworkAccessManager *)> work)
{
    QMetaObject::invokeMethod(d->context, [this, work = std::move(work)] { work(d->nextSpreadManager()); }, Qt::QueuedConnection);
}

NetworkThread::Result NetworkThread::blockingRequest(const QNetworkRequest &request, const QByteArray &verb,
                                                     const QByteArray &body, int timeoutMs)
{
    // A wait on the network thread would block the event loop that has to run the queued request,
    // and the future would never become ready.
    Q_ASSERT(!isCurrentThread());
    // std::function needs a copyable callable and a promise can only be moved, hence the shared
    // pointer.
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    invoke([promise, request, verb, body, timeoutMs](QNetworkAccessManager *manager) {
        QNetworkRequest req(request);
        if (timeoutMs > 0)
            req.setTransferTimeout(timeoutMs);
        QNetworkReply *reply = manager->sendCustomRequest(req, verb, body);
        QObject::connect(reply, &QNetworkReply::finished, reply, [promise, reply] {
            Result r;
            // Without an HTTP response the attribute is an invalid variant, and toInt() gives 0.
            r.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            r.error = reply->error();
            r.errorString = reply->errorString();
            if (reply->isOpen())
                r.body = reply->readAll();
            r.headers = reply->rawHeaderPairs();
            r.url = reply->url();
            r.timedOut = reply->error() == QNetworkReply::OperationCanceledError
                || reply->error() == QNetworkReply::TimeoutError;
            // The reply is still emitting finished, so it may not be deleted directly here.
            reply->deleteLater();
            promise->set_value(std::move(r));
        });
    });
    return future.get();
}
