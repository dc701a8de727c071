// The login window's single-sign-on entry points, where the providers hand
// their answers over.
#include "signin/LoginViewController.h"

#include <QDebug>

void LoginViewController::logInWithSSOData(const QVariantMap &)
{
    qWarning() << "Single sign-on is not offered by this build yet";
}

void LoginViewController::harwickSSOInvalidUserShowVorlanLogin()
{
    qWarning() << "Single sign-on is not offered by this build yet";
}
