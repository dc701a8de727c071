#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

class QUrl;

// The sign-in through the login page of the society Ostrel. The
// single-sign-on web window loads setupLoginPagePath(); once the member has
// signed in, the identity site redirects to the society's library page with
// an authorisation code, which the web window hands to manageLoginResponse().
// The provider caches the percent-decoded code in SSOLoginData as
// "access_token" with login type 2 and hands it to the first login window of
// the controller stack as user name and password.
//
// The identity site's host, login page and record id and the library host
// come from PathConfig.xml ("OstrelIdentityHost", "OstrelLoginPage",
// "OstrelSiteId", "OstrelLibraryHost"), or from the environment variables
// TAVRIX_OSTREL_IDENTITY_HOST, TAVRIX_OSTREL_LOGIN_PAGE, TAVRIX_OSTREL_SITE_ID
// and TAVRIX_OSTREL_LIBRARY_HOST. Main thread only.
class SalesforceSSO
{
public:
    // Called with false when the answer was ignored (a user is signed in, or
    // a sign-in runs), true otherwise, also when it held no code.
    using Completion = std::function<void(bool handled)>;

    static QString clientID()
    {
        return QStringLiteral("Q7wLx2Rk9TbN4mHs8VcZ1pYd6GfJ3eUa5KoWq0XrEt7Bn2LyH9Ds4Ci6M.v1Zh8Pk3Ag5Uo0Wj7Fx2Nr6Te4Q");
    }
    // "https://<library host>/ostrel/oauthWeb.htm": where the identity site
    // sends its answer.
    static QString redirectPage();

    // The login page with the two query keys "site" and "retUrl"; the
    // "retUrl" value is percent-encoded.
    QString setupLoginPagePath() const;

    // The redirect, as the web window is about to load it: the text after
    // the last "?" of its fully encoded text is parsed.
    void manageLoginResponse(const QUrl &url, const Completion &completion);
    // Pieces at "&" and "="; a piece without "=" is skipped; the value is the
    // text after the last "=". The "code" value is decoded after the split;
    // without a code (or with one that cannot be decoded) the cache is left
    // empty and no sign-in starts.
    void processData(const QString &text, const Completion &completion);
    void performLoginActionWithData(const QVariantMap &signInData);
};
