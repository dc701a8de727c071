#include "platform/WebEngineStorage.h"

#include "util/DispatchQueue.h"

#include <QList>
#include <QPointer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <functional>

namespace {

// Main thread only.
QList<QPointer<QWebEngineProfile>> &registeredProfiles()
{
    static QList<QPointer<QWebEngineProfile>> profiles;
    return profiles;
}

void onMainThread(std::function<void()> work)
{
    if (DispatchQueue::isMainThread())
        work();
    else
        DispatchQueue::main().async(std::move(work));
}

bool hasMinimalCache(QWebEngineProfile *profile)
{
    return profile->httpCacheType() == QWebEngineProfile::MemoryHttpCache && profile->httpCacheMaximumSize() == 1;
}

// A one-byte memory cache stores nothing. (NoCache would first delete a
// disk cache in the background, which stalls the profile's next load.)
void useMinimalCache(QWebEngineProfile *profile)
{
    // Each change rebuilds the profile's network context: change only once.
    if (hasMinimalCache(profile))
        return;
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setHttpCacheMaximumSize(1);
}

// Main thread. Whether a web view has been made: until then the default
// profile holds nothing, and touching it would start the web engine.
bool &defaultProfileInUse()
{
    static bool inUse = false;
    return inUse;
}

// Main thread.
void forEachProfile(const std::function<void(QWebEngineProfile *)> &work)
{
    if (defaultProfileInUse())
        work(QWebEngineProfile::defaultProfile());
    auto &profiles = registeredProfiles();
    profiles.removeAll(nullptr);
    for (const QPointer<QWebEngineProfile> &p : std::as_const(profiles))
        work(p.data());
}

} // namespace

namespace WebEngineStorage {

void prepareDefaultProfile()
{
    onMainThread([] {
        if (defaultProfileInUse())
            return;
        defaultProfileInUse() = true;
        useMinimalCache(QWebEngineProfile::defaultProfile());
    });
}

void registerProfile(QWebEngineProfile *profile)
{
    QPointer<QWebEngineProfile> guarded(profile);
    onMainThread([guarded] {
        if (!guarded || registeredProfiles().contains(guarded))
            return;
        useMinimalCache(guarded.data());
        registeredProfiles().append(guarded);
    });
}

void clearHttpCaches()
{
    onMainThread([] {
        forEachProfile([](QWebEngineProfile *p) {
            // Only a profile that someone gave a real cache holds anything.
            if (!hasMinimalCache(p))
                p->clearHttpCache();
        });
    });
}

void deleteAllCookies()
{
    onMainThread([] { forEachProfile([](QWebEngineProfile *p) { p->cookieStore()->deleteAllCookies(); }); });
}

void useMinimalCaching()
{
    onMainThread([] { forEachProfile(useMinimalCache); });
}

} // namespace WebEngineStorage
