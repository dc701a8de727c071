/*
 * Turns a set of launch parameters into the local file URL that opens the reader page. Query
 * collects name=value pieces in the order they are added and joins them with "&"; small helpers
 * settle what a missing or structured value becomes before it gets there. The finished text is
 * then set as the fragment of the page's URL in one step.
 */
#include "launch/ReaderLaunchURL.h"

#include "util/RecordHelpers.h"

#include <QDebug>
#include <QJsonDocument>
#include <QStringList>

namespace {

// A missing value reads as the platform's text of nothing.
QString textOf(const QString &value)
{
    return value.isNull() ? QStringLiteral("(null)") : value;
}

class Query
{
public:
    void add(const char *name, const QString &value)
    {
        // Only the value is escaped, so a name must be a literal without reserved characters. "/"
        // and ":" stay readable, while "a&b" is added as "a%26b".
        m_parts << QLatin1String(name) + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value, "/:"));
    }
    QString text() const { return m_parts.join(u'&'); }

private:
    QStringList m_parts;
};

// The external-link menu as a quoted JSON text, or none.
QString externalLinkValue(const QVariant &menu)
{
    const int type = menu.typeId();
    if (type != QMetaType::QVariantMap && type != QMetaType::QVariantList && type != QMetaType::QStringList)
        return QString();
    const QByteArray json = QJsonDocument::fromVariant(menu).toJson(QJsonDocument::Indented).trimmed();
    if (json.isEmpty()) {
        qWarning() << "<<<<error in creating json object>>>>>";
        return QString();
    }
    return u'"' + QString::fromUtf8(json) + u'"';
}

} // namespace

QString readerLaunchUserType(const QString &userType)
{
    if (userType.isNull())
        return QStringLiteral("(null)");
    const QByteArray base64 = userType.toUtf8().toBase64();
    QByteArray lines;
    // Example: 50 bytes give 68 characters with one "=", so the result is 64 characters, CR LF and
    // 3 more. 48 bytes give exactly 64 and no line break.
    for (qsizetype at = 0; at < base64.size(); at += 64) {
        if (at > 0)
            lines += "\r\n";
        lines += base64.mid(at, 64);
    }
    return QString::fromLatin1(lines).remove(u'=');
}

QUrl readerLaunchURL(const ReaderLaunchParameters &p)
{
    QString domain = p.serverURL;
    if (!p.protocolPrefix.isEmpty())
        domain.remove(p.protocolPrefix);
    domain += u'/';

    Query query;
    query.add("id", textOf(p.productID));
    query.add("username", textOf(p.userName));
    query.add("tenant", textOf(p.tenantID));
    query.add("token", textOf(p.token));
    query.add("domain", domain);
    query.add("isBackApp", QStringLiteral("true"));
    query.add("isReaderOfflineEnable", QStringLiteral("true"));
    query.add("productType", textOf(p.productType).toLower());
    if (isStringValid(p.pageNo))
        query.add("pageNo", p.pageNo);
    if (!p.zenthoFolder.isNull())
        query.add("zenthoPath", QStringLiteral("file://") + p.zenthoFolder + u'/');
    query.add("lang", textOf(p.language));
    query.add("productAbsPath", textOf(p.productFolderRoot));
    query.add("userType", readerLaunchUserType(p.userType));
    if (isStringValid(p.objectId))
        query.add("objectId", p.objectId);
    const QString externalLink = externalLinkValue(p.externalLinkMenu);
    if (!externalLink.isNull())
        query.add("externalLink", externalLink);
    query.add("themeUrl", textOf(p.themePath));
    query.add("readerConfigPath", p.readerConfigPath.isNull() ? QStringLiteral("") : p.readerConfigPath);

    QUrl url = QUrl::fromLocalFile(p.pagePath);
    // The values are already escaped. TolerantMode keeps "%26" as it is, where DecodedMode would
    // take the "%" literally and send "%2526".
    url.setFragment(QStringLiteral("/reader?") + query.text(), QUrl::TolerantMode);
    return url;
}
