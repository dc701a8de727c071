#pragma once

#include "FakeTenantServer.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <mutex>

namespace fake {

// The tenant's web application on the fake tenant server: the sign-in form
// ("/j_spring_security_check", and "/security/user/userlogin.htm" on the
// configuration endpoint), landing pages that need its session cookie,
// "logout.htm", and test pages that go to "about:blank", open a window, hold
// a file field, answer slowly or drop the connection. Pages live under
// "/pages/". Keep it alive while its servers serve; it adds routes only.
class WebSignIn
{
public:
    // One sign-in as the server read it.
    struct Post
    {
        QString path;
        QString contentType;
        QString userAgent;
        QMap<QString, QString> query;         // decoded
        QList<QPair<QString, QString>> fields; // decoded, in order, repeats kept
        QString field(const QString &name) const;
        QStringList fieldNames() const;
    };

    static constexpr const char *CookieName = "WEBSESSION";

    WebSignIn(TenantServer &tenantServer, TenantServer &configurationEndpoint);
    explicit WebSignIn(TenantServer &server)
        : WebSignIn(server, server)
    {
    }

    // The password the form accepts for a user name; others are refused.
    void setPassword(const QString &userName, const QString &password);

    // The next sign-in is recorded and answered with this redirect (307 and
    // 308 keep the method and the form).
    void redirectNextSignIn(int status, const QString &location);

    QList<Post> posts() const;
    int postCount() const;
    // Requests that reached a landing page with a valid session.
    int landingCount() const;
    void clear();

    // "/pages/<name>" on the tenant server.
    QString pageUrl(const QString &name) const;

private:
    Response signIn(const Request &request);
    Response landing(const Request &request);

    TenantServer &m_tenant;
    mutable std::mutex m_mutex;
    QMap<QString, QString> m_passwords;
    QSet<QString> m_sessions;
    QList<Post> m_posts;
    int m_landings = 0;
    int m_sessionCounter = 0;
    int m_redirectStatus = 0;
    QString m_redirectLocation;
};

} // namespace fake
