#pragma once

#include <QString>

// The tenant server's password-reset request and its verdict alert. Class
// operations only.
class ForgetPasswordServices
{
public:
    // Asks the tenant server to send a password e-mail to the user, waits for
    // the answer on the calling thread (never the main thread: it may take
    // the whole request time-out) and queues the verdict alert: e-mail sent,
    // ask your teacher, user not recognised, or no usable answer. An answer
    // that is not JSON, or an empty object, shows nothing.
    static void getPasswordForUsername(const QString &userName);

    static QString servicePath() { return QStringLiteral("/services/user/account/forgetpassword.json"); }
};
