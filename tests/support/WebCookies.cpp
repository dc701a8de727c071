/*
 * Reads and sets cookies in the HTTP client's jar by running lambdas on the network thread, and
 * loads pages in the web engine while the caller waits.
 */
#include "WebCookies.h"

#include "net/NetworkThread.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <future>
#include <memory>

namespace webcookies {

// Blocks until the lambda has run. The promise sits behind a shared pointer because it cannot be
// copied, while the lambda that holds the pointer can.
int httpClientCookieCount(const QUrl &site)
{
    auto promise = std::make_shared<std::promise<int>>();
    auto future = promise->get_future();
    NetworkThread::shared().invoke([promise, site](QNetworkAccessManager *manager) {
        promise->set_value(int(manager->cookieJar()->cookiesForUrl(site).size()));
    });
    return future.get();
}

void addHttpClientCookie(const QByteArray &name, const QString &domain)
{
    NetworkThread::shared().invoke([name, domain](QNetworkAccessManager *manager) {
        QNetworkCookie c(name, "value");
        c.setDomain(domain);
        c.setPath(QStringLiteral("/"));
        manager->cookieJar()->insertCookie(c);
    });
}

bool load(QWebEnginePage *page, const QUrl &url)
{
    // The spy exists before the load starts, so an early finish is not missed.
    QSignalSpy finished(page, &QWebEnginePage::loadFinished);
    page->load(url);
    return finished.wait(10000) && finished.first().first().toBool();
}

bool load(QWebEngineProfile *profile, const QUrl &url)
{
    QWebEnginePage page(profile);
    return load(&page, url);
}

} // namespace webcookies
