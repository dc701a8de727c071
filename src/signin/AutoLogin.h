#pragma once

#include <QString>

// The automatic sign-in of the stored user after an upgrade or a tenant
// change, and the daily resync decision of a restored session. Class
// operations only; all are called on the main thread.
class AutoLogin
{
public:
    // Makes autoLoginWithDelay() the state store's automatic sign-in.
    static void install();

    // Signs the stored user in again: the user name from the settings and
    // the password from the keychain, or, after a Harwick single sign-on,
    // its access token for both. A missing name or password shows its alert
    // and stops the loader; otherwise, a second later with the delay, the
    // sign-in starts when the network is up, or the loader stops and the
    // network alert shows.
    static void autoLoginWithDelay(bool withDelay);
    // Fills and disables the login screen's fields (when it is in the stack)
    // and shows the loader, both on the main queue, and starts the sign-in
    // chain: mode 4 after a Harwick single sign-on, else 1.
    static void proceedForLoginWithUsername(const QString &userName, const QString &password);

    // Unless a resync runs now: a second later, with the library still on
    // top, the daily resync when it is due, otherwise a quiet check for a
    // newer reader engine on the operations queue.
    static void startAutoSyncProcess();
};
