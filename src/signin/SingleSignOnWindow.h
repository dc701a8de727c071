#pragma once

#include <QString>

class LoginViewController;

// The single-sign-on web window as the login screen opens it (the window
// itself is one of the web components).
class SingleSignOnWindow
{
public:
    // 1 Clever, 2 society, 5 Harwick; for Harwick also its login page and
    // the prefix of its answer. Set before the view is first used.
    virtual void setLogin(qint64 loginType, const QString &redirectUrl, const QString &redirectUri, LoginViewController *opener) = 0;

protected:
    ~SingleSignOnWindow() = default;
};
