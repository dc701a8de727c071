/*
 * Signs the stored user in again without any typing, and starts the resync decision for a restored
 * session. autoLoginWithDelay() collects the credentials, stops with an alert if one is missing,
 * and otherwise goes through networkStep() to proceedForLoginWithUsername(), which fills the
 * screen and starts the sign-in chain. Nothing is kept between calls: the credentials travel as
 * arguments and as copies inside the delayed task. startAutoSyncProcess() is a separate entry that
 * shares just the one-second wait.
 */
#include "signin/AutoLogin.h"

#include "app/Language.h"
#include "app/SSOLoginData.h"
#include "app/TavrixManager.h"
#include "platform/CredentialStore.h"
#include "app/TXAlert.h"
#include "shelf/ShelfScreens.h"
#include "shelf/SyncManager.h"
#include "signin/SessionRestore.h"
#include "signin/SignInScreens.h"
#include "signin/UserLogin.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QDebug>

namespace {

constexpr qint64 kDelayMs = 1000;
constexpr qint64 kHarwickLoginType = 5;
constexpr quint64 kSignInMode = 1;
constexpr quint64 kSingleSignOnMode = 4;

QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

bool isHarwickSignIn()
{
    return SSOLoginData::sharedInstance()->loginType() == kHarwickLoginType;
}

// The user name and password to sign in with again. After a Harwick single
// sign-on its access token stands for both; a missing token leaves the name
// invalid.
std::pair<QString, QString> storedCredentials()
{
    const SSOLoginData::Cached sso = SSOLoginData::sharedInstance()->cached();
    if (sso.loginType == kHarwickLoginType) {
        const QVariant token = sso.data.value(QStringLiteral("accessToken"));
        const QString value = token.isValid() ? validStringValue(token) : QString();
        return {value, value};
    }
    const QVariant userName = TavrixManager::singletonInstance()->appSetting(text("ID_USERDETAIL_USER_NAME"));
    const std::optional<QString> password = CredentialStore::password();
    // With no password in the keychain this half of the pair is a null text, which the caller
    // tests before it starts anything.
    return {validStringValue(userName), password ? validStringValue(*password) : QString()};
}

// An automatic sign-in that cannot start: the loader an upgrade put up goes,
// and the alert says what is missing.
void stopWithAlert(const char *messageKey)
{
    SignInScreens::stopLoader();
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), text(messageKey),
                          text("ID_ALERT_BUTTON_TITLE_OK"), QString(), {});
}

void networkStep(const QString &userName, const QString &password)
{
    // Connectivity is tested here, after the optional delay, so the result describes the moment
    // the sign-in starts and not the moment it was requested.
    if (Utility::checkInternetConnectivity()) {
        AutoLogin::proceedForLoginWithUsername(userName, password);
        return;
    }
    SignInScreens::stopLoader();
    TXAlert::showNetworkErrorMessage();
}

} // namespace

void AutoLogin::install()
{
    TavrixManager::singletonInstance()->setAutoLoginHandler(autoLoginWithDelay);
}

void AutoLogin::autoLoginWithDelay(bool withDelay)
{
    const auto [userName, password] = storedCredentials();
    // The name is tested first: with both values missing, the user sees the user name alert alone.
    if (!isStringValid(userName)) {
        stopWithAlert("ID_ENTER_USERNAME_MSG");
        return;
    }
    if (!isStringValid(password)) {
        stopWithAlert("ID_ENTER_PASSWORD_MSG");
        return;
    }
    qInfo() << "Automatic sign-in of the stored user";
    // The init captures copy both texts into the task, because it runs after this function and its
    // local pair are gone.
    if (withDelay)
        Scheduler::shared().after(kDelayMs, [user = userName, pass = password] { networkStep(user, pass); });
    else
        networkStep(userName, password);
}

void AutoLogin::proceedForLoginWithUsername(const QString &userName, const QString &password)
{
    // Looked up when the task runs: the screens may have changed meanwhile.
    DispatchQueue::main().async([userName, password] {
        if (LoginScreen *login = SignInScreens::loginInStack())
            login->fillAndDisableCredentials(userName, password);
        SignInScreens::startLoader();
    });
    // This call does not wait for the screen task queued above, so the chain must not rely on the
    // fields being filled or the loader being visible.
    UserLogin::loginWithUsername(userName, password, isHarwickSignIn() ? kSingleSignOnMode : kSignInMode);
}

void AutoLogin::startAutoSyncProcess()
{
    if (TavrixManager::singletonInstance()->isSynchingInProgress())
        return;
    Scheduler::shared().after(kDelayMs, [] {
        // Another screen came over the library meanwhile: it is left alone.
        if (!ShelfScreens::libraryOnTop())
            return;
        // True means a sync was started and ends the task; false leads on to the reader engine
        // check.
        if (SyncManager::invokeSync()) {
            qInfo() << "Sync invoked successfully";
            return;
        }
        TavrixManager::singletonInstance()->operationsQueue().async(
            [] { SessionRestore::initiateReaderUpdateProcessWithExistingData(true); });
    });
}
