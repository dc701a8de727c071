/*
 * Turns a posted sign-in form into a session cookie and checks that cookie on the landing pages.
 * The constructor installs the routes; signIn() then records each post, gives a planned redirect
 * if one is waiting, and otherwise checks the password and redirects to the landing page with a
 * new session. The browser's next request reaches landing(), which sends it to the login page
 * unless its cookie names a session that signIn() issued. Handlers run on serving threads while a
 * test calls the setters and counters, so m_mutex guards what they share.
 */
#include "FakeWebSignIn.h"

#include "FakeTenant.h"

#include <utility>

namespace fake {

namespace {

Response page(const QByteArray &title, const QByteArray &body)
{
    return Response::text("<html><head><meta charset='utf-8'><title>" + title + "</title></head><body>" + body
                              + "</body></html>",
                          200, "text/html");
}

QList<QPair<QString, QString>> orderedFields(const QByteArray &encoded)
{
    QList<QPair<QString, QString>> fields;
    for (const QByteArray &pair : encoded.split('&')) {
        // A doubled or trailing "&" leaves an empty piece, and firstKey() must not be called on an
        // empty map.
        if (pair.isEmpty())
            continue;
        // Each pair is decoded alone because a map of the whole body would lose the order and the
        // repeated names.
        const QMap<QString, QString> one = decodedForm(pair);
        fields.append({one.firstKey(), one.first()});
    }
    return fields;
}

QString cookieValue(const Request &request)
{
    for (const QString &part : request.header(QStringLiteral("cookie")).split(u';')) {
        const QString trimmed = part.trimmed();
        // Including "=" keeps a longer name with the same beginning from matching. "a=1;
        // WEBSESSION=s3" gives "s3".
        if (trimmed.startsWith(QLatin1String(WebSignIn::CookieName) + u'='))
            return trimmed.mid(qstrlen(WebSignIn::CookieName) + 1);
    }
    return QString();
}

} // namespace

// Gives the first value of a repeated name. A missing field and an empty one both give an empty
// string.
QString WebSignIn::Post::field(const QString &name) const
{
    for (const auto &pair : fields) {
        if (pair.first == name)
            return pair.second;
    }
    return QString();
}

QStringList WebSignIn::Post::fieldNames() const
{
    QStringList names;
    for (const auto &pair : fields)
        names << pair.first;
    return names;
}

WebSignIn::WebSignIn(TenantServer &tenantServer, TenantServer &configurationEndpoint)
    : m_tenant(tenantServer)
{
    // Both sign-in addresses share one handler, and Post::path tells which was used. It captures
    // this object, as the landing route does.
    const Handler signInHandler = [this](const Request &request) { return signIn(request); };
    tenantServer.on("POST", "/j_spring_security_check", signInHandler);
    configurationEndpoint.on("POST", "/security/user/userlogin.htm", signInHandler);
    // The leading "^" makes this a regular expression, and the closing "$" keeps longer paths from
    // matching.
    tenantServer.on("GET", "^/(kestovine/index\\.html|accountdetail\\.htm|assessment/authoring/assessment-bank\\.htm|admin/home\\.htm)$",
                    [this](const Request &request) { return landing(request); });
    tenantServer.on("GET", "/login.htm", page("Sign in", "<p>Please sign in.</p>"));
    tenantServer.on("GET", "/logout.htm", page("Signed out", "<p>Signed out.</p>"));
    tenantServer.on("GET", "/pages/next.html", page("Next", "<p id='next'>next page</p>"));
    tenantServer.on("GET", "/pages/blank.html",
                    page("Going blank", "<script>window.onload = function () { location.href = 'about:blank'; };</script>"));
    tenantServer.on("GET", "/pages/BLANK.html",
                    page("Going BLANK", "<script>window.onload = function () { location.href = 'ABOUT:BLANK'; };</script>"));
    tenantServer.on("GET", "/pages/window.html",
                    page("Window", "<a id='blank' href='/pages/next.html' target='_blank'>next</a>"
                                   "<button id='open' onclick=\"window.open('/pages/next.html')\">open</button>"));
    // Choosing one file sets the title to "chosen:1", so the result can be read from the title.
    tenantServer.on("GET", "/pages/file.html",
                    page("File", "<input id='file' type='file' onchange=\"document.title = 'chosen:' + this.files.length\">"));
    tenantServer.on("GET", "/pages/links.html",
                    page("Links", "<p><a id='mail' href='mailto:someone@example.org' style='font-size:40px'>mail</a></p>"
                                  "<p><a id='custom' href='tavrix-test:open' style='font-size:40px'>custom</a></p>"
                                  "<p><a id='web' href='/pages/next.html' style='font-size:40px'>web</a></p>"));
    tenantServer.on("GET", "/pages/slow.html", Response::slow(page("Slow", "<p>slow</p>"), 3000));
    tenantServer.on("GET", "/pages/dropped.html", Response::dropped());
}

void WebSignIn::setPassword(const QString &userName, const QString &password)
{
    std::lock_guard lock(m_mutex);
    m_passwords.insert(userName, password);
}

QList<WebSignIn::Post> WebSignIn::posts() const
{
    std::lock_guard lock(m_mutex);
    return m_posts;
}

int WebSignIn::postCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_posts.size());
}

int WebSignIn::landingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_landings;
}

// Passwords and sessions stay, so a cookie issued earlier still opens the landing pages. A planned
// redirect that was not used is dropped.
void WebSignIn::clear()
{
    std::lock_guard lock(m_mutex);
    m_posts.clear();
    m_landings = 0;
    m_redirectStatus = 0;
    m_redirectLocation.clear();
}

void WebSignIn::redirectNextSignIn(int status, const QString &location)
{
    std::lock_guard lock(m_mutex);
    // Only one redirect can wait: a second call replaces it, and status 0 means none.
    m_redirectStatus = status;
    m_redirectLocation = location;
}

QString WebSignIn::pageUrl(const QString &name) const
{
    return m_tenant.url(QStringLiteral("/pages/") + name).toString();
}

Response WebSignIn::signIn(const Request &request)
{
    Post post;
    post.path = request.path;
    post.contentType = request.header(QStringLiteral("content-type"));
    post.userAgent = request.header(QStringLiteral("user-agent"));
    post.query = decodedQuery(request);
    post.fields = orderedFields(request.body);
    const QString userName = post.field(QStringLiteral("j_username"));
    const QString password = post.field(QStringLiteral("j_password"));
    QString landingPage = post.field(QStringLiteral("landingPage"));
    if (landingPage.isEmpty())
        landingPage = QStringLiteral("admin/home.htm");
    std::lock_guard lock(m_mutex);
    // Recorded before anything is decided, so refused and redirected sign-ins count too.
    m_posts << post;
    if (m_redirectStatus != 0) {
        // Cleared as it is used, and applied before the password check. If the redirect makes the
        // client post the form here again, that second post is recorded and handled normally.
        const int status = std::exchange(m_redirectStatus, 0);
        return Response::redirect(std::exchange(m_redirectLocation, QString()), status);
    }
    // The contains() test matters because value() gives an empty string for an unknown user, which
    // would equal an empty password.
    if (!m_passwords.contains(userName) || m_passwords.value(userName) != password)
        return Response::redirect(QStringLiteral("/login.htm?unauthenticatedAccess=true"));
    const QString session = QStringLiteral("s%1").arg(++m_sessionCounter);
    m_sessions.insert(session);
    // The form's landingPage has no leading slash: "kestovine/index.html" becomes
    // "/kestovine/index.html".
    Response answer = Response::redirect(u'/' + landingPage);
    answer.headers.append({"Set-Cookie", QByteArray(CookieName) + '=' + session.toUtf8() + "; Path=/"});
    return answer;
}

Response WebSignIn::landing(const Request &request)
{
    {
        std::lock_guard lock(m_mutex);
        // Without the cookie the value is empty, which matches no session, since their names start
        // with "s". Such requests are not counted as landings.
        if (!m_sessions.contains(cookieValue(request)))
            return Response::redirect(QStringLiteral("/login.htm?unauthenticatedAccess=true"));
        ++m_landings;
    }
    return page("Landing " + request.path.toUtf8(),
                "<h1>" + request.path.toUtf8() + "</h1>"
                "<p><a id='logout' href='/logout.htm'>Sign out</a></p>"
                "<p><a id='next' href='/pages/next.html'>Next</a></p>"
                "<p><a id='search' href='/admin/product/searchresult.htm#q=1'>Search</a></p>");
}

} // namespace fake
