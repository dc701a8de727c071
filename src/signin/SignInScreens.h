#pragma once

#include <QString>

// What the sign-in chain asks of the screens above it. The login screen and
// the library implement these beside their ViewController base; the chain
// finds them on the controller stack and never includes a screen's header.
// Every method is called on the main thread.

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

// The loader over the main window's content view. Any thread; calls reach
// the loader in the order they were made.
void startLoader(const QString &message = QString());
void stopLoader();

} // namespace SignInScreens
