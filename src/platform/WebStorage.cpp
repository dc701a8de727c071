#include "platform/WebStorage.h"

#include "platform/WebLibrary.h"
#include "util/DispatchQueue.h"
#include "net/NetworkThread.h"

#include <QAbstractNetworkCache>
#include <QNetworkAccessManager>

#include <functional>

namespace {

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
    // In turn with the requests already handed to the network thread.
    NetworkThread::shared().invoke([](QNetworkAccessManager *) { NetworkThread::shared().clearCookies(); });
}

void useMinimalCaching()
{
    onWebEngine(&WebComponents::useMinimalCaching);
    NetworkThread::shared().invoke([](QNetworkAccessManager *manager) { manager->setCache(nullptr); });
}

} // namespace WebStorage
