/*
 * Turns a feature type and a set of values into the address and the form body that sign the user
 * in, without any state or widget. post is the joint entry: it asks signsIn first, then pairs
 * signInAddress with body, both of which pass user data through encoded. Beside it stand helpers
 * for the feature's header key, the checked address of a named page, the viewport script and the
 * test for a signed-out address.
 */
#include "webscreens/FeatureSignIn.h"

#include "webscreens/WebScreenPage.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QPair>

namespace FeatureSignIn {

namespace {

using Fields = QList<QPair<const char *, QString>>;

// "/" stays readable; everything a form gives meaning to is escaped.
QByteArray encoded(const QString &value)
{
    return QUrl::toPercentEncoding(value, "/");
}

QByteArray formEncoded(const Fields &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += name;
        body += '=';
        body += encoded(value);
    }
    return body;
}

// scheme://host[:port] of the configuration endpoint, under the tenant's scheme.
QString endpointAuthority(const QString &endpoint)
{
    // The port is -1 when the endpoint names none and is then left out; the endpoint must carry a
    // scheme, or QUrl finds no host in it.
    const QUrl url(endpoint);
    QString authority = url.host(QUrl::FullyEncoded);
    if (url.port() > 0)
        authority += u':' + QString::number(url.port());
    return authority;
}

} // namespace

QString headerKey(quint64 featureType)
{
    switch (featureType) {
    case Homework:
        return QStringLiteral("ID_LABEL_HOMEWORK_TEXT");
    case Assessment:
        return QStringLiteral("ID_LABEL_ASSESSMENT_TEXT");
    case Administration:
        return QStringLiteral("ID_OPTION_ADMIN");
    case Account:
        return QStringLiteral("ID_OPTION_ACCOUNT");
    case PrivacyPolicy:
        return QStringLiteral("ID_OPTION_PRIVACY_POLICY");
    default:
        return QString();
    }
}

bool signsIn(quint64 featureType)
{
    return featureType == Homework || featureType == Assessment || featureType == Administration
        || featureType == Account;
}

QString signInAddress(const Values &values)
{
    if (values.loginType == HarwickLoginType) {
        return values.schemePrefix + endpointAuthority(values.configurationEndpoint)
            + QStringLiteral("/security/user/userlogin.htm?username=")
            + QString::fromLatin1(encoded(values.signedInUserName));
    }
    return values.adminURL + QStringLiteral("?tenant=") + QString::fromLatin1(encoded(values.tenantID));
}

QByteArray body(const Values &values, quint64 featureType, const QString &launchID)
{
    Fields fields{{"j_username", values.formUserName},
                  {"j_password", values.password},
                  {"hideHeaderFooter", QStringLiteral("true")}};
    // Administration gets just the three fields above, with no language and no landing page.
    if (featureType == Administration)
        return formEncoded(fields);
    fields.append({"lang", values.language});
    if (featureType == Account) {
        fields.append({"landingPage", QStringLiteral("accountdetail.htm")});
    } else if (featureType == Assessment && !values.learner) {
        fields.append({"landingPage", QStringLiteral("assessment/authoring/assessment-bank.htm")});
    } else {
        // Homework comes here for everyone, Assessment for learners only. With tenant T1 and
        // launch id x, Homework's value reads isNative=true|tenant=T1#/assignments?x, and
        // formEncoded escapes its "=", "#" and "?" so that it stays one field. Both arguments go
        // in with one arg call: a "%2" inside the tenant id is not taken for a placeholder.
        QString parameter = QStringLiteral("isNative=true|tenant=%1#/%2")
                                .arg(values.tenantID,
                                     featureType == Assessment ? QStringLiteral("assessment") : QStringLiteral("assignments"));
        if (!launchID.isEmpty())
            parameter += u'?' + launchID;
        fields.append({"landingPage", QStringLiteral("kestovine/index.html")});
        fields.append({"landingPageParam", parameter});
    }
    return formEncoded(fields);
}

Post post(const Values &values, quint64 featureType, const QString &launchID)
{
    if (!signsIn(featureType))
        return {};
    return {signInAddress(values), body(values, featureType, launchID)};
}

QUrl miscellaneousAddress(const QString &launchPath)
{
    // "%" and "#" are escaped with the rest; the fragment mark comes back.
    QString escaped = QString::fromLatin1(QUrl::toPercentEncoding(launchPath, "!$&'()*+,;=:@/?~"));
    // A "%23" already in the path has become "%2523" by now and so is not turned into a fragment
    // mark.
    escaped.replace(QStringLiteral("%23"), QStringLiteral("#"));
    const QUrl url(escaped, QUrl::StrictMode);
    return WebScreenPage::isWebAddress(url) ? url : QUrl();
}

QString privacyScript(const QString &language)
{
    // For en the array is ["en"], and cutting its first and last character leaves "en" with its
    // quotes. Quotes and backslashes inside the value are escaped by the JSON writer, so they do
    // not end the script's string early.
    const QString literal = QString::fromUtf8(QJsonDocument::fromVariant(QVariantList{language}).toJson(QJsonDocument::Compact));
    // The array's brackets go; what stays is one JSON string.
    return QStringLiteral("var meta = document.createElement('meta'); meta.setAttribute( 'name', 'viewport' ); "
                          "meta.setAttribute( 'content', 'language = ' + %1 ); "
                          "document.getElementsByTagName('head')[0].appendChild(meta)")
        .arg(literal.mid(1, literal.size() - 2));
}

bool isSignOutMarker(const QUrl &url)
{
    const QString text = url.toString();
    return text.contains(QLatin1String("unauthenticatedAccess"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("logout.htm"), Qt::CaseInsensitive);
}

} // namespace FeatureSignIn
