// The login window's single-sign-on entry points, where the providers hand
// their answers over.
#include "signin/LoginViewController.h"

#include "platform/TXAlert.h"
#include "signin/UserLogin.h"
#include "util/Utility.h"

#include <QDebug>
#include <QFrame>
#include <QLineEdit>

namespace {

// The sign-in chain's single-sign-on mode.
constexpr quint64 kSingleSignOnMode = 4;

} // namespace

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
    textfieldUsername->setEnabled(false);
    textfieldPassword->setEnabled(false);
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
