#pragma once

#include "FakeTenantServer.h"

#include <QString>
#include <QStringList>

#include <mutex>

namespace fake {

// The single-sign-on providers' own pages, served on 127.0.0.1: the Clever
// authorise page and the society login page on the HTTPS server, the
// Harwick login page on the HTTP server, and the three redirect pages the
// providers answer to (Clever's over HTTP, the society's over HTTPS,
// Harwick's over HTTP), which only count their hits.
//
// Each login page shows a form (fields "user" and "password", form "f") and
// answers its POST with the provider's answer address: Clever
// redirect_uri?code=… (or redirect_uri//oauth#access_token=… when asked
// for a token), the society its library page ?code=…, Harwick its redirect
// prefix ?code=… or ?username=…. The Clever and society pages check their
// query first (400 otherwise). Every login page sets a cookie.
class SingleSignOnPages
{
public:
    // How the login pages answer.
    enum class Style {
        Redirect,    // the POST answers 302 to the answer address
        Error,       // the POST answers 302 to the redirect page with "error=access_denied"
        Script,      // the POST answers a page whose script goes to the answer
        MetaRefresh, // … a page with a meta refresh to it
        Frame,       // … a page with an iframe on it
        Twice,       // … a page with two iframes on it and a script redirect to it
        Popup,       // the login page opens a window and has a link to a new window
        Silent,      // the login page never answers
        Dropped,     // the login page's connection closes before its body
    };

    static QString cleverRedirectPath() { return QStringLiteral("/secure_clever/devicelogin.htm"); }
    static QString societyRedirectPath() { return QStringLiteral("/ostrel/oauthWeb.htm"); }
    static QString harwickRedirectPath() { return QStringLiteral("/harwick/callback"); }
    static QString popupPath() { return QStringLiteral("/popup.html"); }

    // Routes on both servers; `secure` must be an HTTPS server.
    SingleSignOnPages(TenantServer &web, TenantServer &secure);

    // Points the client's provider settings (the TAVRIX_* environment
    // variables) at these pages.
    void applyEnvironment() const;

    void setStyle(Style style);
    void setCode(const QString &code);
    // Non-empty: Harwick answers with this user name instead of a code.
    void setHarwickUserName(const QString &userName);

    // What the Harwick user check should name.
    QString harwickLoginPage() const;
    QString harwickRedirectUri() const;

    // Requests that reached any of the three redirect pages.
    int redirectHits() const;
    // The Cookie header of each login-page request, in arrival order.
    QStringList loginPageCookies() const;

private:
    Response loginPage(const Request &request, const QString &answerAddress, bool queryOk);
    QString answerAddress(const Request &request, const QString &provider) const;

    TenantServer &m_web;
    TenantServer &m_secure;
    mutable std::mutex m_mutex;
    Style m_style = Style::Redirect;
    QString m_code = QStringLiteral("sso-code-1");
    QString m_harwickUserName;
    QStringList m_cookies;
    int m_pageCounter = 0;
};

} // namespace fake
