#include "platform/WebStorage.h"

#include "platform/WebLibrary.h"
#include "util/DispatchQueue.h"
#include "util/NetworkThread.h"

#include <QAbstractNetworkCache>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

#include <functional>

namespace {

// A cookie jar that can be emptied (QNetworkCookieJar keeps that protected).
class ClearableCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    void clear() { setAllCookies({}); }
};

// The web engine's side, on the main thread, when its components are loaded.
void onWebEngine(void (WebComponents::*work)())
{
    auto run = [work] {
        if (WebComponents *web = WebLibrary::loadedComponents())
            (web->*work)();
    };
    if (DispatchQueue::isMainThread())
        run();
    else
        DispatchQueue::main().async(run);
}

} // namespace

namespace WebStorage {

void clearHttpCaches()
{
    onWebEngine(&WebComponents::clearHttpCaches);
    NetworkThread::shared().invoke([](QNetworkAccessManager *manager) {
        if (QAbstractNetworkCache *cache = manager->cache())
            cache->clear();
    });
}

void deleteAllCookies()
{
    onWebEngine(&WebComponents::deleteAllCookies);
    NetworkThread::shared().invoke([](QNetworkAccessManager *manager) {
        if (auto *jar = dynamic_cast<ClearableCookieJar *>(manager->cookieJar()))
            jar->clear();
        else
            manager->setCookieJar(new ClearableCookieJar); // the old jar goes with its cookies
    });
}

void useMinimalCaching()
{
    onWebEngine(&WebComponents::useMinimalCaching);
    NetworkThread::shared().invoke([](QNetworkAccessManager *manager) { manager->setCache(nullptr); });
}

} // namespace WebStorage
