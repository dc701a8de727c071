/*
 * Puts a stored session back into the shared managers and passes the work of other subsystems to
 * hooks that they set. restoreSessionValues() comes first, because reloadShelfAndNotifications()
 * rebuilds the shelf from the product ids it restored. The two reader steps log a line and carry
 * on when their hook is not set.
 */
#include "signin/SessionRestore.h"

#include "app/TavrixManager.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "util/Hook.h"

#include <QDebug>
#include <QRandomGenerator>

#include <mutex>

namespace {

Hook<void(std::function<void(bool)>)> gReaderInstall("SessionRestore reader install");
Hook<void(bool)> gReaderUpdateCheck("SessionRestore reader update check");
Hook<void()> gNotificationReload("SessionRestore notification reload");

} // namespace

void SessionRestore::setReaderInstall(ReaderInstall install)
{
    gReaderInstall.set(std::move(install));
}

void SessionRestore::setReaderUpdateCheck(ReaderUpdateCheck check)
{
    gReaderUpdateCheck.set(std::move(check));
}

void SessionRestore::setNotificationReload(std::function<void()> reload)
{
    gNotificationReload.set(std::move(reload));
}

void SessionRestore::moveReaderToAppPathWithCompletion(std::function<void(bool)> completion)
{
    // The hook is fetched once into a local, so the test and the call use the same function even
    // if another is set in between.
    if (const ReaderInstall install = gReaderInstall.get()) {
        install(std::move(completion));
        return;
    }
    qInfo() << "Reader engine install: not available, skipped";
    if (completion)
        completion(false);
}

void SessionRestore::initiateReaderUpdateProcessWithExistingData(bool existingData)
{
    if (const ReaderUpdateCheck check = gReaderUpdateCheck.get())
        check(existingData);
    else
        qInfo() << "Reader engine update check: not available, skipped";
}

void SessionRestore::restoreSessionValues()
{
    TavrixManager *store = TavrixManager::singletonInstance();
    const QStringList stored = store->appSetting(QStringLiteral("ASSIGNED_PRODUCTS")).toStringList();
    // The stored ids are added to those already in the list, so a second call would list them
    // twice; a missing setting adds nothing.
    WebServices::singletonInstance()->updateArrUserProductIDs([&stored](QStringList &ids) { ids << stored; });
    store->setIsUserLoggedIn(true);
    BookshelfManager::singletonInstance()->setPrimaryPreProcessingSessionID(QRandomGenerator::global()->generate());
}

void SessionRestore::reloadShelfAndNotifications()
{
    BookshelfManager::singletonInstance()->getProductsDataFromDBForSkipLogin();
    gNotificationReload();
}
