#include "signin/SessionRestore.h"

#include "app/TavrixManager.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "util/LockedHooks.h"

#include <QDebug>
#include <QRandomGenerator>

#include <mutex>

namespace {

struct Hooks
{
    SessionRestore::ReaderInstall readerInstall;
    SessionRestore::ReaderUpdateCheck readerUpdateCheck;
    std::function<void()> notificationReload;
};

LockedHooks<Hooks> &hooks()
{
    static LockedHooks<Hooks> instance;
    return instance;
}

} // namespace

void SessionRestore::setReaderInstall(ReaderInstall install)
{
    hooks().set(&Hooks::readerInstall, std::move(install));
}

void SessionRestore::setReaderUpdateCheck(ReaderUpdateCheck check)
{
    hooks().set(&Hooks::readerUpdateCheck, std::move(check));
}

void SessionRestore::setNotificationReload(std::function<void()> reload)
{
    hooks().set(&Hooks::notificationReload, std::move(reload));
}

void SessionRestore::moveReaderToAppPathWithCompletion(std::function<void(bool)> completion)
{
    if (const ReaderInstall install = hooks().get(&Hooks::readerInstall)) {
        install(std::move(completion));
        return;
    }
    qInfo() << "Reader engine install: not available, skipped";
    if (completion)
        completion(false);
}

void SessionRestore::initiateReaderUpdateProcessWithExistingData(bool existingData)
{
    if (const ReaderUpdateCheck check = hooks().get(&Hooks::readerUpdateCheck))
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
    if (const std::function<void()> reload = hooks().get(&Hooks::notificationReload))
        reload();
}
