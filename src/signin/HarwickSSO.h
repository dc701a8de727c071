#pragma once

#include <QString>
#include <QVariantMap>

class QUrl;

// The Harwick sign-in's web part. The single-sign-on web window, opened on
// the page the user check named ("redirectUrl"), asks manageLoginResponse()
// about every navigation. An answer with a code ends the web part: the window
// closes and calls processData() with the answer's query, and the code is
// cached in SSOLoginData as "accessToken" with login type 5 and handed to the
// login window as user name and password. An answer with a user name sends
// the user to the name-and-password form. Main thread only.
class HarwickSSO
{
public:
    enum Classification : qint64 {
        NotTheRedirect = 0,
        CodeRedirect = 1,
        UserNameRedirect = 2,
    };

    // The address's fully encoded text begins with `redirectUri` (exact
    // comparison) and its query holds a "code=" parameter (1) or else a
    // "username=" parameter (2); anything else is 0. An empty prefix, or one
    // that is not an http(s) address, matches nothing.
    Classification manageLoginResponse(const QUrl &url, const QString &redirectUri) const;

    // The text between the first and the second "?" of the address's fully
    // encoded text: what processData() takes.
    static QString queryText(const QUrl &url);

    // Caches the value of the last "code" piece (the text between its first
    // and second "=", not decoded) and hands it to the login window; without
    // a code piece the cache is empty with type 5 and the hand-over has no
    // user name. Nothing happens while the login window signs in.
    void processData(const QString &text);
    // The login window, when it is the top of the controller stack, starts
    // the sign-in; otherwise nothing starts.
    void performLoginActionWithData(const QVariantMap &signInData);
};
