/*
 * Builds the address of the Clever authorisation page and turns the redirect that comes back into
 * a sign-in. isTokenFlow() picks the flow for both halves, so the page requested and the parsing
 * of its answer agree as long as the tenant stays the same. An answer passes from
 * manageLoginResponse(), which cuts out the pairs, to processData(), which caches them, and on to
 * performLoginActionWithData(), which hands them to the login window.
 */
#include "signin/CleverSSO.h"

#include "app/SSOLoginData.h"
#include "app/TavrixManager.h"
#include "server/WebServices.h"
#include "signin/SignInScreens.h"
#include "signin/SingleSignOn.h"

#include <QDebug>
#include <QUrl>

namespace {

const QString kTokenFlowTenant = QStringLiteral("tallOak");
const QString kFragmentMark = QStringLiteral("//oauth#");

// The pairs of `text`: pieces at "&", key before the first "=", value up to
// the second one; a piece without "=" carries nothing. A later key wins.
// With `decode`, keys and values are percent-decoded after the split, and
// one piece that cannot be decoded leaves no pairs.
QVariantMap pairs(const QString &text, bool decode)
{
    // For example, "code=abc&state=x=y&flag" gives code → abc and state → x; "flag" has no "=" and
    // is skipped.
    QVariantMap result;
    for (const QString &piece : text.split(u'&')) {
        const QStringList parts = piece.split(u'=');
        if (parts.size() < 2)
            continue;
        QString key = parts.at(0);
        QString value = parts.at(1);
        if (decode) {
            // Decoding must follow the split: in "state=a%26b" the encoded "&" belongs to the
            // value, and decoding first would cut the piece in two.
            const auto decodedKey = SingleSignOn::percentDecoded(key);
            const auto decodedValue = SingleSignOn::percentDecoded(value);
            if (!decodedKey || !decodedValue)
                return {};
            key = *decodedKey;
            value = *decodedValue;
        }
        result.insert(key, value);
    }
    return result;
}

QString authorizeHost()
{
    return SingleSignOn::configuredValue("CleverAuthorizeHost", "TAVRIX_CLEVER_AUTHORIZE_HOST");
}

} // namespace

bool CleverSSO::isTokenFlow()
{
    return WebServices::singletonInstance()->strTenantID().compare(kTokenFlowTenant, Qt::CaseInsensitive) == 0;
}

QString CleverSSO::redirectURI()
{
    return QStringLiteral("http://") + SingleSignOn::configuredValue("ContentDistributionHost", "TAVRIX_CONTENT_DISTRIBUTION_HOST")
        + QStringLiteral("/secure_clever/devicelogin.htm");
}

QString CleverSSO::setupLoginPagePath() const
{
    const bool token = isTokenFlow();
    // One arg() call with all the texts replaces the markers in a single pass, so a "%" followed
    // by a digit inside a value is not taken for a marker. The last text brings its own "&", as
    // its parameter name depends on the flow.
    return QStringLiteral("%1?%2=%3&%4=%5&%6=%7%8")
        .arg(QStringLiteral("https://") + authorizeHost() + QStringLiteral("/oauth/authorize"), QStringLiteral("response_type"),
             token ? QStringLiteral("token") : QStringLiteral("code"), QStringLiteral("client_id"), clientID(),
             QStringLiteral("redirect_uri"), redirectURI(),
             token ? QStringLiteral("&state=") + state() : QStringLiteral("&district_id=") + districtID());
}

void CleverSSO::manageLoginResponse(const QUrl &url, const Completion &completion)
{
    if (TavrixManager::singletonInstance()->isUserLoggedIn()) {
        if (completion)
            completion(false);
        return;
    }
    const QString text = url.toString(QUrl::FullyEncoded);
    if (!isTokenFlow()) {
        processData(SingleSignOn::textAfterLastQuestionMark(text), completion);
        return;
    }
    qInfo().noquote() << " URL is ==================>>>===========>>>=====>>>===> " + SingleSignOn::addressForLog(url) + u' ';
    // For example, "...//oauth#access_token=t1&state=s" leaves "access_token=t1&state=s" as the
    // second piece.
    const QStringList pieces = text.split(kFragmentMark);
    // Without the mark the answer carries no pairs.
    processData(pieces.size() > 1 ? pieces.at(1) : QString(), completion);
}

void CleverSSO::processData(const QString &text, const Completion &completion)
{
    // This test comes before the cache is touched, so an ignored answer leaves the data of the
    // running sign-in in place.
    if (SingleSignOn::ignoredWhileSigningIn(SignInScreens::singleSignOnTargetInStack(), "Clever")) {
        if (completion)
            completion(false);
        return;
    }
    SSOLoginData *store = SSOLoginData::sharedInstance();
    store->clearSSOCachedData();
    const QVariantMap data = pairs(text, isTokenFlow());
    store->cacheSSOData(data, SingleSignOn::CleverLoginType);
    const QString code = QStringLiteral("code");
    // The code wins when both keys are present. With neither, the value is invalid and a null text
    // goes into the sign-in data.
    const QVariant value = data.contains(code) ? data.value(code) : data.value(QStringLiteral("access_token"));
    performLoginActionWithData(SingleSignOn::signInData(value.isValid() ? value.toString() : QString()));
    if (completion)
        completion(true);
}

void CleverSSO::performLoginActionWithData(const QVariantMap &signInData)
{
    SingleSignOn::handOver(SignInScreens::singleSignOnTargetInStack(), signInData, "Clever");
}
