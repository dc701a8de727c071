/*
 * Runs the full library resync and decides when a timed one is due. On the main thread,
 * beginSyncOperation sets the in-progress flag, stores the start time, resets the filters, cancels
 * downloads, backs up the shelf and empties it. A database-queue task then passes the sign-in data
 * to the sign-in hook, whose result comes back to the main queue in resyncEnded. That function
 * restores the backup after a failure and clears the flag in either case.
 */
#include "shelf/SyncManager.h"

#include "app/Language.h"
#include "app/LoaderOverlay.h"
#include "app/TavrixManager.h"
#include "app/TenantSettingsManager.h"
#include "platform/CredentialStore.h"
#include "app/TXAlert.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ShelfScreens.h"
#include "util/Hook.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QDebug>

#include <mutex>

namespace {

const QString kSyncDateTime = QStringLiteral("SYNCDATETIME");
constexpr qint64 kHarwickLoginType = 5;

Hook<void(const QString &, const QString &, int, std::function<void(bool)>)> gReLogin("SyncManager sign-in again");
Hook<SyncManager::SingleSignOn()> gSingleSignOn("SyncManager single-sign-on lookup");
Hook<void(std::function<void()>)> gReaderDataSync("SyncManager reader-data sync");
Hook<void()> gLearningStatementUploadStart("SyncManager learning-statement upload start");

// An invalid moment removes the key, so a cleared time looks the same as one that was never
// stored.
void writeSyncTime(const QDateTime &moment)
{
    TavrixManager::singletonInstance()->updateAppSettingsAndWrite([&](QVariantMap &settings) {
        if (moment.isValid())
            settings.insert(kSyncDateTime, moment);
        else
            settings.remove(kSyncDateTime);
    });
}

// What the shelf held before a resync emptied it.
struct ShelfBackup
{
    QVariantMap records;
    QStringList productIDs;
};

// Main queue: the chain has ended the resync.
void resyncEnded(const std::shared_ptr<BookshelfManager> &shelf, const ShelfBackup &backup, bool succeeded)
{
    TavrixManager *store = TavrixManager::singletonInstance();
    if (!succeeded) {
        qWarning() << "Library sync failed: the shelf is put back as it was";
        // Records the failed chain still rebuilt are the server's latest.
        shelf->updateBookShelfProductsData([backup](QVariantMap &records) {
            // With A and B in the backup and B already rebuilt by the chain, A is inserted and the
            // new B stays.
            for (auto it = backup.records.cbegin(); it != backup.records.cend(); ++it) {
                if (!records.contains(it.key()))
                    records.insert(it.key(), it.value());
            }
        });
        shelf->updateBookShelfProductIDList([backup](QStringList &ids) {
            // The id list is restored whole or not at all: if the chain has stored even one id,
            // its list stays and the backup is not merged in.
            if (ids.isEmpty())
                ids = backup.productIDs;
        });
        shelf->forceReloadBookshelf();
    }
    // Success and failure both end here. While this flag is set, beginSyncOperation refuses
    // another resync and checkForSyncFinish leaves the header animation running.
    store->setIsSynchingInProgress(false);
    shelf->stopSyncViewAnimation();
}

} // namespace

void SyncManager::setReLogin(ReLogin reLogin)
{
    gReLogin.set(std::move(reLogin));
}

void SyncManager::setSingleSignOnLookup(std::function<SingleSignOn()> lookup)
{
    gSingleSignOn.set(std::move(lookup));
}

void SyncManager::setReaderDataSync(std::function<void(std::function<void()>)> sync)
{
    gReaderDataSync.set(std::move(sync));
}

void SyncManager::setLearningStatementUploadStart(std::function<void()> start)
{
    gLearningStatementUploadStart.set(std::move(start));
}

QDateTime SyncManager::currentDate()
{
    Scheduler &scheduler = Scheduler::shared();
    if (!scheduler.isManual())
        return QDateTime::currentDateTimeUtc();
    static std::mutex mutex;
    static QDateTime anchor;
    static qint64 anchorMs = 0;
    std::lock_guard lock(mutex);
    // The first call under the manual clock pairs the wall time with the scheduler's time, and
    // later calls add only the difference. With an anchor of 10:00:00 at 500 ms, a scheduler time
    // of 2500 ms gives 10:00:02. The mutex keeps the two anchor values consistent between threads.
    if (!anchor.isValid()) {
        anchor = QDateTime::currentDateTimeUtc();
        anchorMs = scheduler.now();
    }
    return anchor.addMSecs(scheduler.now() - anchorMs);
}

void SyncManager::beginSyncOperation()
{
    // Both checks come before the first change, so a refused call leaves the flag, the stored
    // time, the filters and the shelf untouched.
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    TavrixManager *store = TavrixManager::singletonInstance();
    if (store->isSynchingInProgress()) {
        qInfo() << "Library sync already running";
        return;
    }
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    store->setIsSynchingInProgress(true);
    shelf->startSyncViewAnimation();
    // Its start, failed or not: one that keeps failing (the school's server
    // refusing) waits a day, not run again with its alert at every start.
    setSyncTime();
    updateUIForSyncBegin();

    store->setDicFilterSelectionInfo({});
    store->setArrFilterSelectionOrder({});
    store->setDicFilterForSQLQuery({});
    if (LibraryScreen *library = ShelfScreens::libraryOnTop()) {
        library->updateFilters();
        // The in-progress flag is already set, so this press can only close the filter panel, not
        // open it.
        library->btnFilterProductsPressed();
    }

    for (const QString &id : shelf->arrBooksDownloading())
        shelf->cancelDownloadZipFile(id, QStringLiteral("MANUAL"));
    for (const QString &id : shelf->arrReaderThemesDownloading())
        shelf->cancelDownloadReaderThemeZipFile(id);

    // The backup must be taken before the two calls that empty the shelf, or a failed resync would
    // have nothing to put back. The lambdas below carry it by value until resyncEnded runs.
    const ShelfBackup backup{shelf->bookShelfProductsData(), shelf->bookShelfProductIDList()};
    shelf->setBookShelfProductsData({});
    shelf->setBookShelfProductIDList({});
    shelf->forceReloadBookshelf();

    store->databaseQueue().async([shelf, backup] {
        TavrixManager *store = TavrixManager::singletonInstance();
        QString userName;
        QString password;
        const SingleSignOn sso = gSingleSignOn();
        if (sso.loginType == kHarwickLoginType) {
            userName = password = validStringValue(sso.accessToken);
        } else {
            // The settings key is itself the text looked up for this id, not the id.
            userName = validStringValue(store->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME"))));
            password = validStringValue(CredentialStore::password().value_or(QString()));
        }
        // Null strings become empty ones, so the sign-in hook gets a non-null user name and
        // password.
        if (userName.isNull())
            userName = QStringLiteral("");
        if (password.isNull())
            password = QStringLiteral("");

        // The chain may call this on any thread, so the result is posted to the main queue, where
        // the shelf and its animation are handled.
        const auto finished = [shelf, backup](bool succeeded) {
            DispatchQueue::main().async([shelf, backup, succeeded] { resyncEnded(shelf, backup, succeeded); });
        };
        if (const auto reLogin = gReLogin.get()) {
            reLogin(userName, password, SyncReLoginMode, finished);
        } else {
            // A missing sign-in hook counts as a failed resync: without this call the shelf would
            // stay empty and the flag set, blocking later resyncs.
            qWarning() << "Library sync: no sign-in available";
            finished(false);
        }

        // The reader-data sync starts as soon as the sign-in call returns, without waiting for its
        // result. The uploads start from its completion, or at once when no such sync is set.
        const auto afterReaderData = [] { gLearningStatementUploadStart(); };
        if (const auto readerDataSync = gReaderDataSync.get())
            readerDataSync(afterReaderData);
        else
            afterReaderData();
    });
}

bool SyncManager::invokeSync()
{
    if (!TenantSettingsManager::isFeatureAvailable(QStringLiteral("EnableTimerBasedSync")))
        return false;
    // Checked here as well so that a timed attempt made offline ends quietly, without the alert
    // beginSyncOperation would show.
    if (!Utility::checkInternetConnectivity())
        return false;
    // A missing time converts to an invalid QDateTime and counts as due. Otherwise 86399 elapsed
    // seconds are too few and 86400 are enough.
    const QDateTime last = TavrixManager::singletonInstance()->appSetting(kSyncDateTime).toDateTime();
    // Whole seconds: the settings file keeps no fractions.
    if (last.isValid() && last.secsTo(currentDate()) < SyncIntervalSeconds)
        return false;
    beginSyncOperation();
    return true;
}

void SyncManager::checkForSyncFinish()
{
    TavrixManager *store = TavrixManager::singletonInstance();
    if (store->isSynchingInProgress() || !store->isUserLoggedIn())
        return;
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    if (shelf->isSyncViewAnimating())
        shelf->stopSyncViewAnimation();
}

void SyncManager::updateUIForSyncBegin()
{
    LoaderOverlay::start(CustomLocalizedString(QStringLiteral("ID_LIBRARY_POPULATED_MSG")));
}

void SyncManager::setSyncTime()
{
    writeSyncTime(currentDate());
}

void SyncManager::resetSyncTime()
{
    // With the key gone, the next invokeSync skips the interval test; the feature and network
    // checks still apply.
    writeSyncTime(QDateTime());
}
