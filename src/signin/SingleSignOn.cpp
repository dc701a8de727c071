/*
 * Holds the steps a provider strings together for an answer: cut out the query text, check that no
 * sign-in runs, decode a value, build the sign-in data and hand it over. Nothing is kept between
 * calls; configured values are looked up in the environment and the path configuration each time.
 */
#include "signin/SingleSignOn.h"

#include "app/TavrixManager.h"
#include "signin/SignInScreens.h"

#include <QDebug>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

namespace SingleSignOn {

QString configuredValue(const char *settingKey, const char *environmentVariable)
{
    const QString fromEnvironment = qEnvironmentVariable(environmentVariable).trimmed();
    // A variable that holds only spaces counts as unset, so the path configuration still applies.
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QVariant value = TavrixManager::singletonInstance()->dicParseXMLElements().value(QString::fromLatin1(settingKey));
    return value.typeId() == QMetaType::QString ? value.toString().trimmed() : QString();
}

QString textAfterLastQuestionMark(const QString &text)
{
    const qsizetype mark = text.lastIndexOf(u'?');
    return mark < 0 ? text : text.mid(mark + 1);
}

std::optional<QString> percentDecoded(const QString &text)
{
    // fromPercentEncoding() reports no error, so a bad escape must be caught first: "%4G" and a
    // trailing "%" are refused, "%41" becomes "A".
    static const QRegularExpression badEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
    if (text.contains(badEscape))
        return std::nullopt;
    // Stateless makes a sequence cut off at the end an error at once: "%C3" alone is refused,
    // "%C3%A9" is one letter.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(QByteArray::fromPercentEncoding(text.toUtf8()));
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

QVariantMap signInData(const QString &value)
{
    if (value.isNull())
        return {};
    return {{QStringLiteral("username"), value}, {QStringLiteral("password"), value}};
}

QString addressForLog(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

bool isWebAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

void handOver(SingleSignOnTarget *target, const QVariantMap &signInData, const char *provider)
{
    if (target)
        target->logInWithSSOData(signInData);
    else
        qWarning().noquote() << QString::fromLatin1(provider) + QStringLiteral(" answer: no login window to sign in with");
}

bool ignoredWhileSigningIn(const SingleSignOnTarget *target, const char *provider)
{
    // With no target the answer is not ignored, so it can go on to handOver(), which logs that
    // there is no login window.
    if (!target || !target->isSigningIn())
        return false;
    qInfo().noquote() << QString::fromLatin1(provider) + QStringLiteral(" answer ignored: a sign-in is running");
    return true;
}

} // namespace SingleSignOn
