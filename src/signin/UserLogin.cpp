/*
 * Carries a sign-in or a resync from credentials to a filled shelf. Each attempt is a shared Chain
 * that starts on the operations queue, moves to the main thread for the screens and to the
 * product-database queue for the shelf read; the queued steps share ownership of it. Two store
 * flags steer the later steps: the signed-in flag must be set before the package checks and the
 * shelf read, and the sync flag must stay set until those checks have run. A failing step goes
 * through fail(), which reports the step and then ends the chain.
 */
#include "signin/UserLogin.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "server/TenantConfigurationServices.h"
#include "server/TenantModuleConfigurationServices.h"
#include "server/TokenServices.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ProductCatalogueServices.h"
#include "shelf/ProductThumbnailDownload.h"
#include "shelf/ShelfScreens.h"
#include "signin/AssignedProductsService.h"
#include "signin/SignInScreens.h"
#include "signin/UserLoginServices.h"
#include "ui/ViewController.h"
#include "util/DispatchQueue.h"
#include "util/Hook.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QDebug>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

const QString kLoginToLibrary = QStringLiteral("LoginToLibraryIdentifier");
constexpr qint64 kLoginScreenUpdateDelayMs = 1000;
constexpr qint64 kLoginPageResetDelayMs = 200;
constexpr qint64 kSignedInResetDelayMs = 2000;
// The catalogue's code for a user whose product id list is empty.
constexpr quint64 kNoAssignedProductIDs = 113;

Hook<void(const QStringList &)> gResumePendingUnzips("UserLogin pending unzip resumer");
Hook<void()> gReaderThemeSync("UserLogin reader theme sync");

TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

// Counts the chains started, so a delayed step of an older chain can tell
// that a newer one has begun.
std::atomic<quint64> gChainCount{0};

// One run of the chain: what travels from step to step.
struct Chain
{
    // The name and password are read by the token step alone; the mode also goes to the
    // assigned-products and catalogue services and into the log line of the dispatcher.
    QString userName;
    QString password;
    quint64 mode = 0;
    UserLogin::Finished finished;
    quint64 number = 0;
    std::atomic<bool> ended{false};

    // The atomic exchange lets the first caller through and turns later ones away, whichever
    // threads they come from, so `finished` runs at most once. The response code only decides
    // whether the automatic sign-in is reported as over: with 110 the report is left to the newer
    // chain.
    void end(bool succeeded, qint64 responseCode)
    {
        if (ended.exchange(true))
            return;
        // The automatic sign-in of an upgrade or a tenant change ends with
        // the chain it started; a chain that met a changed tenant has just
        // started a new one.
        if (store()->isAppUpdatingProcess() && responseCode != ServiceCode::TenantConfigurationChanged)
            store()->automaticSignInDidEnd(succeeded);
        // Empty for a chain started through the overload without a callback.
        if (finished)
            finished(succeeded);
    }
};
using ChainPtr = std::shared_ptr<Chain>;

// The dispatcher only logs and queues its screen work on the main queue, so `finished` may run
// before the loader stops or the alert shows.
void fail(const ChainPtr &chain, bool success, bool isValidUser, qint64 responseCode, qint64 stepCode)
{
    UserLogin::manageLoginAttemptCompletionWithSuccess(success, isValidUser, responseCode, chain->mode, stepCode);
    chain->end(false, responseCode);
}

// Stops the library header's sync animation on the main thread.
void stopSyncAnimation()
{
    if (DispatchQueue::isMainThread())
        BookshelfManager::singletonInstance()->stopSyncViewAnimation();
    else
        DispatchQueue::main().async([] { BookshelfManager::singletonInstance()->stopSyncViewAnimation(); });
}

QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

// ---- the library (main thread) ----

// The library comes on top; a resync refreshes the library already there.
void showLibrary()
{
    // The segue starts from the last controller on the stack. With the library already on top and
    // no resync running, nothing is done.
    if (!ShelfScreens::libraryOnTop()) {
        const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
        if (stack.isEmpty())
            qWarning() << "Sign-in: no screen to lead to the library";
        else
            stack.last()->performSegueWithIdentifier(kLoginToLibrary, nullptr);
    } else if (store()->isSynchingInProgress()) {
        if (LibraryFeatureScreen *library = SignInScreens::libraryFeaturesOnTop())
            library->reloadViewsOnFeatureUpdate();
    }
}

// A resync is over once the library is filled.
void endOfLibrary()
{
    // Call this after the package checks: they read the sync flag to decide on the reader-engine
    // check and would pass over it once the flag is cleared.
    if (!store()->isSynchingInProgress())
        return;
    store()->setIsSynchingInProgress(false);
    stopSyncAnimation();
}

void readShelfAfterQueuedRows(std::function<void(bool signedIn)> then);

// The shelf's id list from the product table, then pending unpacking and
// the reader themes. It runs on the product-database queue, after the
// product rows of this sign-in: a shelved product's row is queued for
// writing by a main-thread task, so the read is queued from a main-thread
// task behind every one of those, whichever thread ends the chain. The list
// changes on the main thread; `then` runs there after it and learns whether
// the user was still signed in.
void refillShelf(std::function<void(bool signedIn)> then)
{
    DispatchQueue::main().async([then = std::move(then)]() mutable { readShelfAfterQueuedRows(std::move(then)); });
}

void readShelfAfterQueuedRows(std::function<void(bool signedIn)> then)
{
    store()->databaseQueue().async([then = std::move(then)] {
        // Read when the queue reaches this task, not when the refill was asked for, so a sign-out
        // in between leaves the shelf's list as it is.
        const bool signedIn = store()->isUserLoggedIn();
        if (!signedIn) {
            qInfo() << "Sign-in: the user signed out, the shelf is not refilled";
        } else {
            const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
            const QStringList ids = shelf->getProductIdList();
            shelf->setBookShelfProductIDList(ids);
            gResumePendingUnzips(ids);
            gReaderThemeSync();
        }
        // Called after a sign-out too, since the chain's end hangs on it. It is empty when the
        // refill was asked for outside a chain.
        if (then)
            DispatchQueue::main().async([then, signedIn] { then(signedIn); });
    });
}

// Opens or refreshes the library before looking at the outcome, so a failed catalogue also leaves
// the user in the library with the package checks run. Needs the main thread, as it drives screens
// directly.
void libraryStep(const ChainPtr &chain, bool success, qint64 responseCode, const QVariantMap &productMetadata)
{
    SignInScreens::stopLoader();
    showLibrary();
    SignInScreens::startLoader(text("ID_LIBRARY_POPULATED_MSG"));

    if (!success) {
        // The failure is reported after the checks because the dispatcher's work clears the sync
        // flag they read. `checked` reaches only the log; the catalogue's code decides what
        // follows: 113 reloads the shelf, another code brings up its alert.
        UserLoginServices::callforApplicationPackagesDownloadWithCompletion([chain, responseCode](bool checked) {
            fail(chain, checked, true, responseCode, UserLogin::CatalogueStep);
        });
        return;
    }
    // Shared by the paths with and without thumbnails. The outcome of the checks is ignored, so a
    // failed check does not fail the sign-in; the chain ends with false only if the user has
    // signed out by the time the shelf is read.
    const auto finishLibrary = [chain](bool) {
        endOfLibrary();
        refillShelf([chain](bool signedIn) { chain->end(signedIn, ServiceCode::Success); });
    };
    if (productMetadata.isEmpty()) {
        UserLoginServices::callforApplicationPackagesDownloadWithCompletion(finishLibrary);
        return;
    }
    ProductThumbnailDownload::create()->callForProductIconsDownload(productMetadata, [finishLibrary](bool) {
        UserLoginServices::callforApplicationPackagesDownloadWithCompletion(finishLibrary);
    });
}

// Leaves out the catalogue, the thumbnails and the shelf refill. The response code is handed on
// unchanged: 200 with step 4 is the quiet stop, which also ends a resync, while another code would
// go on to the alert.
void emptyLibrary(const ChainPtr &chain, qint64 responseCode)
{
    showLibrary();
    SignInScreens::startLoader();
    UserLoginServices::callforApplicationPackagesDownloadWithCompletion([chain, responseCode](bool checked) {
        // A user without products ends here: the dispatcher stops quietly.
        UserLogin::manageLoginAttemptCompletionWithSuccess(checked, true, responseCode, chain->mode, UserLogin::AssignedProductsStep);
        // A sign-out while the checks were running turns the result into false.
        chain->end(store()->isUserLoggedIn(), responseCode);
    });
}

// ---- the steps on the operations queue ----

void assignedProductsReceived(const ChainPtr &chain, bool hasAssignedProducts, bool success, qint64 responseCode)
{
    if (!success) {
        // Read before fail(), whose task on the main queue clears the flag. Read afterwards, a
        // resync could pass for a first sign-in and the user would be signed out two seconds
        // later.
        const bool resync = store()->isSynchingInProgress();
        fail(chain, hasAssignedProducts, false, responseCode, UserLogin::AssignedProductsStep);
        // A resync leaves the user signed in, with the shelf put back.
        if (!resync) {
            // Only the number is captured, so the finished chain is not kept alive. Example: chain
            // 4 fails here and the user tries again within 2000 ms; the count is then 5, not 4,
            // and the signed-in flag is left to chain 5.
            const quint64 number = chain->number;
            Scheduler::shared().after(kSignedInResetDelayMs, [number] {
                if (gChainCount.load() == number)
                    store()->setIsUserLoggedIn(false);
            });
        }
        return;
    }
    // Has to come before the steps below: the package checks and the shelf read both stop when
    // this flag is off.
    store()->setIsUserLoggedIn(true);
    if (!hasAssignedProducts) {
        DispatchQueue::main().async([chain, responseCode] { emptyLibrary(chain, responseCode); });
        return;
    }
    ProductCatalogueServices::manageCatalogueServiceRequestForAction(
        chain->mode, [chain](bool catalogueSuccess, ServiceResponseCode code, const QVariantMap &productMetadata) {
            DispatchQueue::main().async([chain, catalogueSuccess, code, productMetadata] {
                libraryStep(chain, catalogueSuccess, code, productMetadata);
            });
        });
}

// The configuration and token requests must call back before they return: their lambdas write to
// flags on this stack frame, and a flag still false after the call is taken as a failure. fail()
// has ended the chain by then, so a plain return is enough.
void runChain(const ChainPtr &chain)
{
    if (!Utility::checkInternetConnectivity()) {
        fail(chain, false, false, ServiceCode::NoNetwork, UserLogin::ConnectivityStep);
        return;
    }
    bool configured = false;
    TenantConfigurationServices::getTenantConfigurationDataForAppID(
        TenantConfigurationServices::applicationID(), [&](bool success, ServiceResponseCode code) {
            if (success)
                configured = true;
            else
                fail(chain, false, true, code, UserLogin::TenantConfigurationStep);
        });
    if (!configured)
        return;

    // The configuration just taken into use may have changed the application id.
    bool moduleConfigured = false;
    TenantModuleConfigurationServices::getTenantModuleConfigurationForAppID(
        TenantConfigurationServices::applicationID(), [&](bool success, ServiceResponseCode code) {
            if (success)
                moduleConfigured = true;
            else
                fail(chain, false, true, code, UserLogin::ModuleConfigurationStep);
        });
    if (!moduleConfigured)
        return;

    bool tokenIssued = false;
    TokenServices::getTokenForUsername(chain->userName, chain->password, chain->mode,
                                       [&](bool isSuccess, bool isValidUser, qint64 code) {
                                           if (isSuccess)
                                               tokenIssued = true;
                                           else
                                               fail(chain, false, isValidUser, code, UserLogin::TokenStep);
                                       });
    if (!tokenIssued)
        return;

    // The callback holds the chain by value and touches no local of this function, unlike the
    // requests above.
    AssignedProductsService::getAssignedProductsForAction(
        chain->mode, [chain](bool hasAssignedProducts, bool success, quint64, qint64 code) {
            assignedProductsReceived(chain, hasAssignedProducts, success, code);
        });
}

// ---- failure handling (main thread) ----

void quietStop()
{
    SignInScreens::stopLoader();
    if (store()->isSynchingInProgress()) {
        store()->setIsSynchingInProgress(false);
        BookshelfManager::singletonInstance()->stopSyncViewAnimation();
    }
}

void webSignIn(qint64 responseCode)
{
    store()->setStrUserName(QString());
    store()->setIsSynchingInProgress(false);
    // The page opens in the browser: nothing is left to wait for here.
    SignInScreens::stopLoader();
    BookshelfManager::singletonInstance()->stopSyncViewAnimation();
    // The stored user is cleared 200 ms from now, while the page address is built and opened
    // within this same task.
    UserLogin::resetLoginPageWithResponseCode(quint64(responseCode));
    Utility::openSafariControllerWithURL(UserLogin::webSignInPageURL());
}

// Does nothing when another screen is on top. Main thread, like the other screen calls.
void tellLoginScreen(quint64 code)
{
    if (LoginScreen *login = SignInScreens::loginOnTop())
        login->updateUIOnLoginFailureWithCode(qint64(code));
}

} // namespace

void UserLogin::loginWithUsername(const QString &userName, const QString &password, quint64 mode)
{
    loginWithUsername(userName, password, mode, nullptr);
}

void UserLogin::loginWithUsername(const QString &userName, const QString &password, quint64 mode, Finished finished)
{
    auto chain = std::make_shared<Chain>();
    chain->userName = userName;
    chain->password = password;
    chain->mode = mode;
    chain->finished = std::move(finished);
    // Numbered at the call, not when the queue reaches the chain, so a pending signed-in reset of
    // an older chain is called off as soon as a newer attempt is requested.
    chain->number = ++gChainCount;
    qInfo() << "Sign-in started, mode" << mode;
    store()->operationsQueue().async([chain] { runChain(chain); });
}

void UserLogin::operationsPostThumbnailDownloadCompletion(qint64)
{
    // No chain is waiting here, so there is nothing to call back.
    refillShelf(nullptr);
}

void UserLogin::operationsForThumbnailDownloadSkipped()
{
    operationsPostThumbnailDownloadCompletion(ServiceCode::Success);
}

void UserLogin::manageLoginAttemptCompletionWithSuccess(bool success, bool isValidUser, qint64 responseCode,
                                                        quint64 action, qint64 serviceCode)
{
    qInfo().noquote() << QStringLiteral("Sign-in attempt ended: step %1, code %2, success %3, valid user %4, mode %5")
                             .arg(serviceCode)
                             .arg(responseCode)
                             .arg(success ? "true" : "false")
                             .arg(isValidUser ? "true" : "false")
                             .arg(action);
    // Step and code must both match: 110 from step 0 stops quietly, but 110 from step 1 falls
    // through to the abort. The success, valid-user and action arguments feed only the log line
    // above.
    const bool emptyLibraryReached = serviceCode == AssignedProductsStep && responseCode == ServiceCode::Success;
    const bool tenantChanged = serviceCode == TenantConfigurationStep && responseCode == ServiceCode::TenantConfigurationChanged;
    if (emptyLibraryReached || tenantChanged) {
        DispatchQueue::main().async(quietStop);
        return;
    }
    if (serviceCode == TokenStep && responseCode == ServiceCode::UserTypeNotServed) {
        DispatchQueue::main().async([responseCode] { webSignIn(responseCode); });
        return;
    }
    abortLoginProcessWithErrorCode(quint64(responseCode));
}

void UserLogin::abortLoginProcessWithErrorCode(quint64 code)
{
    // The flag is tested and cleared in one main-queue task, so a resync never schedules the login
    // screen's update. Example: 113 on a first sign-in schedules that update for 1000 ms later,
    // stops the loader and the animation and reloads the shelf, with no alert.
    DispatchQueue::main().async([code] {
        if (store()->isSynchingInProgress())
            store()->setIsSynchingInProgress(false);
        else
            Scheduler::shared().after(kLoginScreenUpdateDelayMs, [code] { tellLoginScreen(code); });
        SignInScreens::stopLoader();
        const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
        shelf->stopSyncViewAnimation();
        if (code == kNoAssignedProductIDs)
            shelf->reloadBookshelf();
        else
            WebServices::singletonInstance()->displayMessageForErrorCode(ServiceResponseCode(code));
    });
}

void UserLogin::resetLoginPageWithResponseCode(quint64 code)
{
    // The login screen is told first and the stored details go second. They are cleared even when
    // no login screen is on top.
    Scheduler::shared().after(kLoginPageResetDelayMs, [code] {
        tellLoginScreen(code);
        store()->clearUserInformation();
    });
}

QString UserLogin::webSignInPageURL()
{
    const WebServices *web = WebServices::singletonInstance();
    // The tenant id is percent-encoded so that it stays a single query value: "a b&c" becomes
    // "a%20b%26c". The server URL goes in front unchanged.
    return web->strServerURL() + QStringLiteral("/login.htm?tenant=")
        + QString::fromLatin1(QUrl::toPercentEncoding(web->strTenantID()));
}

void UserLogin::setPendingUnzipResumer(std::function<void(const QStringList &)> resume)
{
    gResumePendingUnzips.set(std::move(resume));
}

void UserLogin::setReaderThemeSync(std::function<void()> sync)
{
    gReaderThemeSync.set(std::move(sync));
}
