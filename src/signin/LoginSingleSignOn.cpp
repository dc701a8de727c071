// The login window's single-sign-on buttons, which open the web window, and
// the entry points where the providers hand their answers over.
#include "signin/LoginViewController.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TXAlert.h"
#include "server/ServiceRequest.h"
#include "signin/HarwickSSOService.h"
#include "signin/SingleSignOnWindow.h"
#include "signin/SingleSignOn.h"
#include "signin/UserLogin.h"
#include "ui/Storyboard.h"
#include "app/Utility.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <QFrame>
#include <QLineEdit>

namespace {

// The sign-in chain's single-sign-on mode.
constexpr quint64 kSingleSignOnMode = 4;

// Blanks here are spaces and tabs only: a line break counts as text.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isBlankOnly(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), isBlank);
}

void showAlert(const char *messageKey)
{
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), CustomLocalizedString(QString::fromLatin1(messageKey)),
                          CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), {});
}

} // namespace

// ---- the buttons ----

void LoginViewController::btnLoginCleverClicked()
{
    onClickLoginWithSSOWithType(SingleSignOn::CleverLoginType);
}

void LoginViewController::btnLoginOstrelClicked()
{
    onClickLoginWithSSOWithType(SingleSignOn::SocietyLoginType);
}

void LoginViewController::btnLoginGoogleClassroomClicked()
{
}

void LoginViewController::onLoginWithHarwickSSOButtonTap()
{
    if (isBlankOnly(textfieldHarwickSSO->text())) {
        showAlert("ID_ENTER_USERNAME_MSG");
        return;
    }
    m_harwickSSOInvalidUser = false;
    onClickLoginWithSSOWithType(SingleSignOn::HarwickLoginType);
}

void LoginViewController::onClickLoginWithSSOWithType(qint64 loginType)
{
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    if (loginType == SingleSignOn::CleverLoginType || loginType == SingleSignOn::SocietyLoginType) {
        openLoginWebWindow(loginType, QString(), QString());
        return;
    }
    if (loginType != SingleSignOn::HarwickLoginType)
        return;
    // The check blocks until its answer; the name goes as typed.
    QPointer<LoginViewController> guarded(this);
    HarwickSSOService::isUserExistsInSystem(textfieldHarwickSSO->text(), [guarded](const QVariantMap &reply) {
        if (!guarded)
            return;
        if (ServiceCode::read(reply.value(QStringLiteral("Code"))) == 1)
            guarded->openLoginWebWindow(SingleSignOn::HarwickLoginType, reply.value(QStringLiteral("redirectUrl")).toString(),
                                        reply.value(QStringLiteral("redirectUri")).toString());
        else
            showAlert("ID_USER_NOT_EXISTS_HARWICK_SSO");
    });
}

void LoginViewController::openLoginWebWindow(qint64 loginType, const QString &redirectUrl, const QString &redirectUri)
{
    Storyboard *board = AppDelegate::sharedDelegate()->mainStoryboard();
    ViewController *made = board ? board->instantiateControllerWithIdentifier(QStringLiteral("LoginWebVC")) : nullptr;
    auto *web = dynamic_cast<SingleSignOnWindow *>(made);
    if (!web) {
        qWarning() << "The storyboard has no single-sign-on web window";
        delete made;
        return;
    }
    web->setLogin(loginType, redirectUrl, redirectUri, this);
    // The first use of its view: it registers on the controller stack and
    // starts loading the login page before it shows.
    made->resize(size());
    made->loadViewIfNeeded();
    presentViewControllerAsModalWindow(made);
}

bool LoginViewController::isSigningIn() const
{
    // The form disables its fields for as long as a sign-in runs.
    return !textfieldUsername->isEnabled();
}

void LoginViewController::logInWithSSOData(const QVariantMap &signInData)
{
    if (isSigningIn()) {
        qInfo() << "Single sign-on answer ignored: a sign-in is running";
        return;
    }
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    Utility::startDZLoaderInView(this);
    disableCredentialFields();
    UserLogin::loginWithUsername(signInData.value(QStringLiteral("username")).toString(),
                                 signInData.value(QStringLiteral("password")).toString(), kSingleSignOnMode);
}

void LoginViewController::harwickSSOInvalidUserShowVorlanLogin()
{
    showContainers(true, true, false, false);
    textfieldPassword->setFocus();
    textfieldUsername->setText(textfieldHarwickSSO->text());
    m_harwickSSOInvalidUser = true;
}
