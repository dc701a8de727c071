#include "signin/SingleSignOn.h"

#include "app/TavrixManager.h"
#include "signin/SignInScreens.h"

#include <QDebug>
#include <QStringDecoder>
#include <QUrl>

namespace SingleSignOn {

QString configuredValue(const char *settingKey, const char *environmentVariable)
{
    const QString fromEnvironment = qEnvironmentVariable(environmentVariable).trimmed();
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

namespace {

int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

} // namespace

std::optional<QString> percentDecoded(const QString &text)
{
    QByteArray bytes;
    qsizetype plainFrom = 0; // the start of the text since the last escape
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'%')
            continue;
        bytes += QStringView(text).mid(plainFrom, i - plainFrom).toUtf8();
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text.at(i + 1));
        const int low = hexValue(text.at(i + 2));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += char(high * 16 + low);
        i += 2;
        plainFrom = i + 1;
    }
    bytes += QStringView(text).mid(plainFrom).toUtf8();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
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

bool isSigningIn(const SingleSignOnTarget *target)
{
    return target && target->isSigningIn();
}

} // namespace SingleSignOn
