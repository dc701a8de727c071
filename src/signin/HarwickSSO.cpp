/*
 * Sorts the web window's addresses and turns a redirect that carries a code into a sign-in.
 * Parameter names and the code itself are read from the still-encoded query, so nothing is decoded
 * on the way. The answer goes into the shared SSOLoginData store first and to the login window
 * second.
 */
#include "signin/HarwickSSO.h"

#include "app/SSOLoginData.h"
#include "signin/SignInScreens.h"
#include "signin/SingleSignOn.h"

#include <QDebug>
#include <QSet>
#include <QUrl>

namespace {

// The names of the query's parameters: the text before the first "=" of
// each piece that has one.
QSet<QString> parameterNames(const QString &query)
{
    QSet<QString> names;
    for (const QString &piece : query.split(u'&')) {
        const qsizetype equals = piece.indexOf(u'=');
        if (equals >= 0)
            names.insert(piece.left(equals));
    }
    return names;
}

} // namespace

HarwickSSO::Classification HarwickSSO::manageLoginResponse(const QUrl &url, const QString &redirectUri) const
{
    // The isWebAddress() test has to be there: startsWith() is true for an empty prefix, which
    // would let any address through.
    if (!SingleSignOn::isWebAddress(redirectUri) || !url.toString(QUrl::FullyEncoded).startsWith(redirectUri))
        return NotTheRedirect;
    const QSet<QString> names = parameterNames(queryText(url));
    if (names.contains(QStringLiteral("code")))
        return CodeRedirect;
    if (names.contains(QStringLiteral("username")))
        return UserNameRedirect;
    return NotTheRedirect;
}

QString HarwickSSO::queryText(const QUrl &url)
{
    const QStringList pieces = url.toString(QUrl::FullyEncoded).split(u'?');
    return pieces.size() > 1 ? pieces.at(1) : QString();
}

void HarwickSSO::processData(const QString &text)
{
    // Asked before the store is touched, so an ignored answer leaves the cached data of the
    // running sign-in as it was.
    if (SingleSignOn::ignoredWhileSigningIn(SignInScreens::singleSignOnTargetOnTop(), "Harwick"))
        return;
    SSOLoginData *store = SSOLoginData::sharedInstance();
    store->clearSSOCachedData();
    QString code;
    for (const QString &piece : text.split(u'&')) {
        const QStringList parts = piece.split(u'=');
        if (parts.size() >= 2 && parts.first() == QLatin1String("code"))
            code = parts.at(1);
    }
    QVariantMap data;
    // The login window's stored-user check looks for this same key when the login type is 5, so
    // the two names must stay equal.
    if (!code.isNull())
        data.insert(QStringLiteral("accessToken"), code);
    store->cacheSSOData(data, SingleSignOn::HarwickLoginType);
    performLoginActionWithData(SingleSignOn::signInData(code));
}

void HarwickSSO::performLoginActionWithData(const QVariantMap &signInData)
{
    // The web window has closed by now; a window that came on top in between
    // must not be signed in under.
    SingleSignOn::handOver(SignInScreens::singleSignOnTargetOnTop(), signInData, "Harwick");
}
