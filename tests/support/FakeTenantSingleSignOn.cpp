// The fake tenant's single-sign-on parts: the Harwick user check on the
// configuration endpoint and the codes the token service accepts; and the
// providers' own pages.
#include "FakeSingleSignOnPages.h"
#include "FakeTenant.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace fake {

// Stores the whole answer harwickUserCheck() will give for this exact user name, so a second call
// for the same name replaces the first.
void Tenant::setHarwickUserCheck(const QString &userName, const QVariant &code, const QVariantMap &members)
{
    QVariantMap answer = members;
    // A valid code overrides any "Code" in members. An invalid QVariant adds nothing, which lets a
    // test send an answer without that member.
    if (code.isValid())
        answer.insert(QStringLiteral("Code"), code);
    std::lock_guard lock(m_mutex);
    m_harwickAnswers.insert(userName, answer);
}

QList<QPair<QString, QString>> Tenant::harwickUserChecks() const
{
    // The copy returned is made while the lock is held, because the serving threads append to this
    // list.
    std::lock_guard lock(m_mutex);
    return m_harwickUserChecks;
}

void Tenant::addSingleSignOnCode(const QString &code, const QString &userName, const QString &member)
{
    std::lock_guard lock(m_mutex);
    // The name is kept in lower case because singleSignOnUser() uses it unchanged as the key into
    // m_users. The code itself must match exactly.
    m_singleSignOnCodes.insert(code, {userName.toLower(), member});
}

// Finds the user a single-sign-on code stands for, or nullopt when any condition fails. The lookup
// does not remove the code, so the same one is accepted again.
std::optional<Tenant::User> Tenant::singleSignOnUser(const TokenRequest &request) const
{
    // A single-sign-on request carries its code as both user name and password; any other pair is
    // not treated as one here.
    if (!request.decrypted || request.userName != request.password)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    const auto it = m_singleSignOnCodes.constFind(request.userName);
    // The member registered with the code must be present in the request as an object. A missing
    // member gives an invalid QVariant and fails the same type test.
    if (it == m_singleSignOnCodes.cend() || request.object.value(it->second).typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    if (!m_users.contains(it->first))
        return std::nullopt;
    return m_users.value(it->first);
}

Response Tenant::harwickUserCheck(const Request &request)
{
    const QString userName = formValue(request, QStringLiteral("username"));
    QVariantMap normal{{QStringLiteral("Code"), 3}, {QStringLiteral("message"), QStringLiteral("Unknown user")}};
    {
        std::lock_guard lock(m_mutex);
        // Recorded before a fault is considered, so harwickUserChecks() also lists checks that
        // were answered with a fault.
        m_harwickUserChecks << qMakePair(userName, formValue(request, QStringLiteral("isDevice")));
        // A stored answer replaces the default entirely: the "Unknown user" message does not carry
        // over. The lock ends with this block and is not held during faultAnswer().
        if (m_harwickAnswers.contains(userName))
            normal = m_harwickAnswers.value(userName);
    }
    if (auto fault = faultAnswer(Service::HarwickUserCheck, QStringLiteral("object"), normal))
        return *fault;
    return Response::json(normal);
}

} // namespace fake

// ---- the providers' own pages ----

namespace fake {

namespace {

const QString kCleverPage = QStringLiteral("/oauth/authorize");
const QString kSocietyPage = QStringLiteral("/ostrel/login");
const QString kHarwickPage = QStringLiteral("/harwick/login");

Response htmlPage(const QString &body)
{
    // The body goes in as markup, unescaped, so callers escape any value they put into it.
    return Response::text(
        (QStringLiteral("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Provider sign-in</title></head><body>") + body
         + QStringLiteral("</body></html>"))
            .toUtf8(),
        200, "text/html; charset=utf-8");
}

QString formPage(bool popup)
{
    // The empty action posts the form to the page's own address, query included. The POST
    // therefore reaches the same route with the parameters needed to build the answer address
    // again.
    QString page = QStringLiteral(
        "<h1>Sign in</h1><form id='f' method='post' action=''>"
        "<input id='user' name='user' placeholder='User name'><input id='password' name='password' type='password'>"
        "<button id='go' type='submit'>Sign in</button></form>");
    // Asks for a window in two ways: a link that needs a click, and a script that runs on load
    // without one.
    if (popup)
        page += QStringLiteral("<a id='blank' target='_blank' href='/popup.html'>help</a>"
                               "<script>window.open('/popup.html', 'help');</script>");
    return page;
}

QString scriptText(const QString &text)
{
    // QJsonDocument takes an array or object, not a bare string, so the text is wrapped and the
    // brackets cut off: ["a"] becomes "a", a quoted and escaped script literal.
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

QString host(const TenantServer &server)
{
    return QStringLiteral("127.0.0.1:%1").arg(server.port());
}

} // namespace

// The routes capture this object, so it must live as long as the servers may call them. They
// accept any method because loginPage() itself tells showing the form from posting it.
SingleSignOnPages::SingleSignOnPages(TenantServer &web, TenantServer &secure)
    : m_web(web)
    , m_secure(secure)
{
    m_secure.on(QStringLiteral("*"), kCleverPage, [this](const Request &request) {
        const QString type = request.query.queryItemValue(QStringLiteral("response_type"));
        // A "code" request must carry district_id and a "token" request must carry state. Either
        // also needs a client_id and a redirect address on plain http.
        const bool ok = (type == QLatin1String("code") || type == QLatin1String("token"))
            && !request.query.queryItemValue(QStringLiteral("client_id")).isEmpty()
            && request.query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded).startsWith(QLatin1String("http://"))
            && !request.query.queryItemValue(type == QLatin1String("code") ? QStringLiteral("district_id") : QStringLiteral("state")).isEmpty();
        return loginPage(request, answerAddress(request, QStringLiteral("clever")), ok);
    });
    m_secure.on(QStringLiteral("*"), kSocietyPage, [this](const Request &request) {
        // The redirect address is nested inside retUrl, so that value is decoded before it is
        // searched.
        const bool ok = !request.query.queryItemValue(QStringLiteral("site")).isEmpty()
            && request.query.queryItemValue(QStringLiteral("retUrl"), QUrl::FullyDecoded).contains(QLatin1String("redirect_uri=https://"));
        return loginPage(request, answerAddress(request, QStringLiteral("society")), ok);
    });
    m_web.on(QStringLiteral("*"), kHarwickPage,
             [this](const Request &request) { return loginPage(request, answerAddress(request, QStringLiteral("harwick")), true); });
    const Response landing = htmlPage(QStringLiteral("<p id='landing'>redirect page</p>"));
    m_web.on(QStringLiteral("*"), cleverRedirectPath(), landing);
    m_web.on(QStringLiteral("*"), harwickRedirectPath(), landing);
    m_secure.on(QStringLiteral("*"), societyRedirectPath(), landing);
    // formPage() names its popup by a path without a host, so the browser asks whichever server
    // sent the form.
    for (TenantServer *server : {&m_web, &m_secure})
        server->on(QStringLiteral("GET"), popupPath(), htmlPage(QStringLiteral("<p>popup</p>")));
}

// Call this once both servers have their ports and before the settings are read. The variables
// belong to the whole process and remain set afterwards.
void SingleSignOnPages::applyEnvironment() const
{
    qputenv("TAVRIX_CLEVER_AUTHORIZE_HOST", host(m_secure).toUtf8());
    qputenv("TAVRIX_CONTENT_DISTRIBUTION_HOST", host(m_web).toUtf8());
    qputenv("TAVRIX_OSTREL_IDENTITY_HOST", host(m_secure).toUtf8());
    qputenv("TAVRIX_OSTREL_LOGIN_PAGE", kSocietyPage.toUtf8());
    qputenv("TAVRIX_OSTREL_SITE_ID", "site-1");
    qputenv("TAVRIX_OSTREL_LIBRARY_HOST", host(m_secure).toUtf8());
}

// Switches how later login requests are answered. Held answers are cut and all deliveries cleared
// on both servers, including those set for other paths.
void SingleSignOnPages::setStyle(Style style)
{
    {
        std::lock_guard lock(m_mutex);
        m_style = style;
    }
    for (TenantServer *server : {&m_web, &m_secure}) {
        server->releaseStalledAnswers();
        server->clearDeliveries();
        // Silence is made by the servers' deliveries, not by loginPage(), which has no case for
        // it.
        if (style == Style::Silent) {
            for (const QString &path : {kCleverPage, kSocietyPage, kHarwickPage})
                server->setDelivery(path, Delivery::silent());
        }
    }
}

void SingleSignOnPages::setCode(const QString &code)
{
    std::lock_guard lock(m_mutex);
    m_code = code;
}

void SingleSignOnPages::setHarwickUserName(const QString &userName)
{
    std::lock_guard lock(m_mutex);
    // A non-empty name makes the Harwick answer carry "username" in place of a code; an empty one
    // brings the code back.
    m_harwickUserName = userName;
}

QString SingleSignOnPages::harwickLoginPage() const
{
    return m_web.baseUrl() + kHarwickPage + QStringLiteral("?tenant=demo");
}

QString SingleSignOnPages::harwickRedirectUri() const
{
    return m_web.baseUrl() + harwickRedirectPath();
}

int SingleSignOnPages::redirectHits() const
{
    // Counts requests, not sign-ins: with Style::Twice, one sign-in may load the redirect page
    // several times.
    return m_web.requestCount(cleverRedirectPath()) + m_web.requestCount(harwickRedirectPath())
        + m_secure.requestCount(societyRedirectPath());
}

QStringList SingleSignOnPages::loginPageCookies() const
{
    std::lock_guard lock(m_mutex);
    // One entry per login page request, forms and posts alike, with an empty string where no
    // cookie was sent.
    return m_cookies;
}

// Builds the address the browser is sent to after sign-in. The code and user name are inserted as
// they stand, so they must already be fit for a URL.
QString SingleSignOnPages::answerAddress(const Request &request, const QString &provider) const
{
    std::lock_guard lock(m_mutex);
    const bool error = m_style == Style::Error;
    if (provider == QLatin1String("clever")) {
        const QString redirect = request.query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
        if (error)
            return redirect + QStringLiteral("?error=access_denied");
        if (request.query.queryItemValue(QStringLiteral("response_type")) == QLatin1String("token"))
            return redirect + QStringLiteral("//oauth#access_token=") + m_code + QStringLiteral("&token_type=bearer");
        return redirect + QStringLiteral("?code=") + m_code + QStringLiteral("&scope=read");
    }
    if (provider == QLatin1String("society")) {
        const QString back = request.query.queryItemValue(QStringLiteral("retUrl"), QUrl::FullyDecoded);
        const QString mark = QStringLiteral("redirect_uri=");
        const qsizetype at = back.indexOf(mark);
        const QString redirect = at < 0 ? QString() : back.mid(at + mark.size()).section(u'&', 0, 0);
        return redirect + (error ? QStringLiteral("?error=access_denied") : QStringLiteral("?code=") + m_code);
    }
    if (error)
        return harwickRedirectUri() + QStringLiteral("?error=access_denied");
    return harwickRedirectUri()
        + (m_harwickUserName.isEmpty() ? QStringLiteral("?code=") + m_code + QStringLiteral("&state=1")
                                       : QStringLiteral("?username=") + m_harwickUserName);
}

Response SingleSignOnPages::loginPage(const Request &request, const QString &answer, bool queryOk)
{
    Style style;
    int page = 0;
    {
        std::lock_guard lock(m_mutex);
        m_cookies << request.header(QStringLiteral("cookie"));
        // Copied under the lock, so the whole request follows one style even if setStyle() runs
        // meanwhile.
        style = m_style;
        page = ++m_pageCounter;
    }
    if (!queryOk)
        return Response::text("bad request", 400, "text/html");
    if (request.method != QLatin1String("POST")) {
        if (style == Style::Dropped)
            return Response::dropped();
        Response response = htmlPage(formPage(style == Style::Popup));
        // The counter advances on posts and refused requests too, so the numbers are distinct but
        // may skip: a form, a post and another form give cookies 1 and 3.
        response.headers << qMakePair(QByteArray("Set-Cookie"), QByteArray("provider_session=") + QByteArray::number(page) + "; Path=/");
        return response;
    }
    // Only the user name is required; the password is not looked at.
    if (decodedForm(request.body).value(QStringLiteral("user")).isEmpty())
        return htmlPage(QStringLiteral("<p id='problem'>Enter your user name.</p>") + formPage(false));
    // Attributes need HTML escaping ("&" becomes "&amp;"), while entities are not decoded inside a
    // script, so scripts use scriptText() instead.
    const QString attribute = answer.toHtmlEscaped();
    switch (style) {
    case Style::Script:
        return htmlPage(QStringLiteral("<script>location.href = %1;</script>").arg(scriptText(answer)));
    case Style::MetaRefresh:
        return htmlPage(QStringLiteral("<meta http-equiv='refresh' content='0;url=%1'>").arg(attribute));
    case Style::Frame:
        return htmlPage(QStringLiteral("<p>Signing in</p><iframe src='%1'></iframe>").arg(attribute));
    case Style::Twice:
        // Both values go into one arg() call, which replaces in a single pass. With chained calls,
        // a "%2F" inside the address would be taken for the second placeholder.
        return htmlPage(QStringLiteral("<iframe src='%1'></iframe><iframe src='%1'></iframe>"
                                       "<script>setTimeout(function () { location.href = %2; }, 50);</script>")
                            .arg(attribute, scriptText(answer)));
    // Styles without a case here redirect plainly; for Style::Error the address already carries
    // the error.
    default:
        return Response::redirect(answer);
    }
}

} // namespace fake
