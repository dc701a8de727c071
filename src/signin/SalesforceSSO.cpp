/*
 * Builds the address of the society's login page and turns the redirect that answers it into a
 * sign-in. The redirect's query is split into keys and values, its code is decoded and cached in
 * SSOLoginData, and the code then goes to the first sign-in target in the controller stack. Both
 * checks, for a signed-in user and for a sign-in in progress, come before the cache is cleared, so
 * an ignored answer leaves the stored data as it was.
 */
#include "signin/SalesforceSSO.h"

#include "app/SSOLoginData.h"
#include "app/TavrixManager.h"
#include "server/ServiceRequest.h"
#include "signin/SignInScreens.h"
#include "signin/SingleSignOn.h"

#include <QDebug>
#include <QUrl>

namespace {

QString libraryHost()
{
    return SingleSignOn::configuredValue("OstrelLibraryHost", "TAVRIX_OSTREL_LIBRARY_HOST");
}

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

QString SalesforceSSO::redirectPage()
{
    return QStringLiteral("https://") + libraryHost() + QStringLiteral("/ostrel/oauthWeb.htm");
}

QString SalesforceSSO::setupLoginPagePath() const
{
    QString page = SingleSignOn::configuredValue("OstrelLoginPage", "TAVRIX_OSTREL_LOGIN_PAGE");
    // The slash before the page is added below, so a configured "/a/login" and "a/login" give the
    // same address.
    while (page.startsWith(u'/'))
        page.remove(0, 1);
    // This text is the value of one query key, so its own separators are written as escapes: a
    // bare "&" before redirect_uri would end retUrl there. The fixed parts are escaped already;
    // only the inserted values go through encoded().
    const QString returnAddress = QStringLiteral("%2Fservices%2Foauth2%2Fauthorize%3Fresponse_type%3Dcode%26client_id%3D")
        + encoded(clientID()) + QStringLiteral("%26redirect_uri%3Dhttps%3A%2F%2F") + encoded(libraryHost())
        + QStringLiteral("%2Fostrel%2FoauthWeb.htm");
    return QStringLiteral("https://") + SingleSignOn::configuredValue("OstrelIdentityHost", "TAVRIX_OSTREL_IDENTITY_HOST")
        + u'/' + page + QStringLiteral("?site=")
        + encoded(SingleSignOn::configuredValue("OstrelSiteId", "TAVRIX_OSTREL_SITE_ID")) + QStringLiteral("&retUrl=")
        + returnAddress;
}

void SalesforceSSO::manageLoginResponse(const QUrl &url, const Completion &completion)
{
    if (TavrixManager::singletonInstance()->isUserLoggedIn()) {
        if (completion)
            completion(false);
        return;
    }
    processData(SingleSignOn::textAfterLastQuestionMark(url.toString(QUrl::FullyEncoded)), completion);
}

void SalesforceSSO::processData(const QString &text, const Completion &completion)
{
    if (SingleSignOn::ignoredWhileSigningIn(SignInScreens::singleSignOnTargetInStack(), "Society")) {
        if (completion)
            completion(false);
        return;
    }
    SSOLoginData *store = SSOLoginData::sharedInstance();
    store->clearSSOCachedData();
    QMap<QString, QString> values;
    // Splitting comes before decoding so that an escaped separator stays in its value:
    // "code=ab%3D&x=1" gives "ab%3D", decoded below to "ab=". For a repeated key the last piece
    // wins.
    for (const QString &piece : text.split(u'&')) {
        const QStringList parts = piece.split(u'=');
        if (parts.size() >= 2)
            values.insert(parts.first(), parts.last());
    }
    const auto code = values.contains(QStringLiteral("code")) ? SingleSignOn::percentDecoded(values.value(QStringLiteral("code")))
                                                              : std::nullopt;
    if (code) {
        store->cacheSSOData({{QStringLiteral("access_token"), *code}}, SingleSignOn::SocietyLoginType);
        performLoginActionWithData(SingleSignOn::signInData(*code));
    } else if (values.contains(QStringLiteral("code"))) {
        qWarning() << "Society answer: its code cannot be decoded; no sign-in";
    }
    if (completion)
        completion(true);
    const QVariantMap response = TavrixManager::singletonInstance()->salesForceResponseData();
    qInfo().noquote() << " DICT ==================== " + ServiceRequest::recordForLog(response, response.keys()) + u' ';
}

void SalesforceSSO::performLoginActionWithData(const QVariantMap &signInData)
{
    SingleSignOn::handOver(SignInScreens::singleSignOnTargetInStack(), signInData, "Society");
}
