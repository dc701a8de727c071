#pragma once

#include <QString>
#include <QVariantMap>

// What the sign-in machinery asks of the screens above it. The login screen
// and the library implement these beside their ViewController base; the
// machinery finds them on the controller stack by interface, never by class
// name, and never includes a screen's header. Every method is called on the
// main thread.

// "The login screen on top".
class LoginScreen
{
public:
    virtual ~LoginScreen() = default;
    // Prepares the screen for another try after a failed sign-in: the user
    // name and password fields are enabled again; unless the code is 111
    // the password is emptied (for 3003 the user name too) and the sign-in
    // button is disabled; the screen's loader stops.
    virtual void updateUIOnLoginFailureWithCode(qint64 code) = 0;
    // The automatic sign-in of a stored user: the user name and password
    // fields show the given values and are disabled while the chain runs.
    virtual void fillAndDisableCredentials(const QString &userName, const QString &password) = 0;
};

// Where a single-sign-on provider hands its answer (the login screen).
class SingleSignOnTarget
{
public:
    virtual ~SingleSignOnTarget() = default;
    // Starts a single-sign-on sign-in with the provider's sign-in data, the
    // record {"username", "password"} (the provider's code or token in both).
    // The provider has cached its data in SSOLoginData before.
    virtual void logInWithSSOData(const QVariantMap &signInData) = 0;
    // The Harwick sign-in asks for a password: the name-and-password form
    // comes back with the Harwick user name filled in.
    virtual void harwickSSOInvalidUserShowVorlanLogin() = 0;
    // True while a sign-in runs: a provider's answer then changes nothing.
    virtual bool isSigningIn() const { return false; }
};

// The library's part of a resync: it takes the tenant's feature switches
// into use again and rebuilds its header bar options.
class LibraryFeatureScreen
{
public:
    virtual ~LibraryFeatureScreen() = default;
    virtual void reloadViewsOnFeatureUpdate() = 0;
};

namespace SignInScreens {

// The screen when it is the last controller of the stack, else none.
// Main thread only.
LoginScreen *loginOnTop();
LibraryFeatureScreen *libraryFeaturesOnTop();
SingleSignOnTarget *singleSignOnTargetOnTop();

// The first such screen anywhere in the stack, counted from the bottom.
LoginScreen *loginInStack();
SingleSignOnTarget *singleSignOnTargetInStack();

// Closes the screens above the topmost login screen; false, and nothing
// closed, when the stack holds none.
bool dismissToLogin();

// The loader over the main window's content view. Any thread; calls reach
// the loader in the order they were made.
void startLoader(const QString &message = QString());
void stopLoader();

} // namespace SignInScreens
