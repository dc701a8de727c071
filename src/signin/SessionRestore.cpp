#include "signin/SessionRestore.h"

#include "app/TavrixManager.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"

#include <QDebug>
#include <QRandomGenerator>

#include <mutex>

namespace {

struct Hooks
{
    std::mutex mutex;
    SessionRestore::ReaderInstall readerInstall;
    SessionRestore::ReaderUpdateCheck readerUpdateCheck;
    std::function<void()> notificationReload;
};

Hooks &hooks()
{
    static Hooks instance;
    return instance;
}

template <typename T>
T hook(T Hooks::*member)
{
    std::lock_guard lock(hooks().mutex);
    return hooks().*member;
}

template <typename T>
void setHook(T Hooks::*member, T value)
{
    std::lock_guard lock(hooks().mutex);
    hooks().*member = std::move(value);
}

} // namespace

void SessionRestore::setReaderInstall(ReaderInstall install)
{
    setHook(&Hooks::readerInstall, std::move(install));
}

void SessionRestore::setReaderUpdateCheck(ReaderUpdateCheck check)
{
    setHook(&Hooks::readerUpdateCheck, std::move(check));
}

void SessionRestore::setNotificationReload(std::function<void()> reload)
{
    setHook(&Hooks::notificationReload, std::move(reload));
}

void SessionRestore::moveReaderToAppPathWithCompletion(std::function<void(bool)> completion)
{
    if (const ReaderInstall install = hook(&Hooks::readerInstall)) {
        install(std::move(completion));
        return;
    }
    qInfo() << "Reader engine install: not available, skipped";
    if (completion)
        completion(false);
}

void SessionRestore::initiateReaderUpdateProcessWithExistingData(bool existingData)
{
    if (const ReaderUpdateCheck check = hook(&Hooks::readerUpdateCheck))
        check(existingData);
    else
        qInfo() << "Reader engine update check: not available, skipped";
}

void SessionRestore::restoreSessionValues()
{
    TavrixManager *store = TavrixManager::singletonInstance();
    const QStringList stored = store->appSetting(QStringLiteral("ASSIGNED_PRODUCTS")).toStringList();
    WebServices::singletonInstance()->updateArrUserProductIDs([&stored](QStringList &ids) { ids << stored; });
    store->setIsUserLoggedIn(true);
    BookshelfManager::singletonInstance()->setPrimaryPreProcessingSessionID(QRandomGenerator::global()->generate());
}

void SessionRestore::reloadShelfAndNotifications()
{
    BookshelfManager::singletonInstance()->getProductsDataFromDBForSkipLogin();
    if (const std::function<void()> reload = hook(&Hooks::notificationReload))
        reload();
}
