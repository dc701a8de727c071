#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

class QUrl;

// The Clever sign-in. The single-sign-on web window loads the authorisation
// page (setupLoginPagePath()) and hands the redirect that carries the result
// to manageLoginResponse(). The provider caches the redirect's pairs in
// SSOLoginData as login type 1 and hands the code (or the access token) to
// the first login window of the controller stack as user name and password.
//
// Two flows: the implicit-token flow for the tenant "tallOak" (any letter
// case) and the authorisation-code flow for every other tenant; the page and
// the parsing always use the same one.
//
// The authorisation endpoint's host ("CleverAuthorizeHost") and the host of
// the redirect page ("ContentDistributionHost") come from PathConfig.xml, or
// from the environment variables TAVRIX_CLEVER_AUTHORIZE_HOST and
// TAVRIX_CONTENT_DISTRIBUTION_HOST. Main thread only.
class CleverSSO
{
public:
    // Called with false when the answer was ignored (a user is signed in, or
    // a sign-in runs), true once it was handed over.
    using Completion = std::function<void(bool handled)>;

    static QString clientID() { return QStringLiteral("e4f20a9b3c86d1057fa2"); }
    static QString districtID() { return QStringLiteral("b03d7e2f94a6c1d85e0b4f27"); }
    static QString state() { return QStringLiteral("tovra80807"); }

    // True when the tenant in use signs in through the token flow.
    static bool isTokenFlow();
    // "http://<content-distribution host>/secure_clever/devicelogin.htm":
    // where Clever sends its answer.
    static QString redirectURI();

    // The authorisation page's address, written out unencoded.
    QString setupLoginPagePath() const;

    // The redirect, as the web window is about to load it. Cuts the pairs
    // out of its fully encoded text: the code flow the text after the last
    // "?", the token flow the text after "//oauth#".
    void manageLoginResponse(const QUrl &url, const Completion &completion);
    // Caches the pairs of `text` and hands the sign-in over. In the token
    // flow each key and value is percent-decoded after the split; a piece
    // that cannot be decoded leaves no pairs at all.
    void processData(const QString &text, const Completion &completion);
    // The first login window of the controller stack starts the sign-in.
    void performLoginActionWithData(const QVariantMap &signInData);
};
