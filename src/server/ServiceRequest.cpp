#include "server/ServiceRequest.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "net/CurlAccessManager.h"
#include "net/RequestRules.h"
#include "server/WebServices.h"
#include "util/JsonVariant.h"
#include "util/RecordHelpers.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <cstdlib>

namespace ServiceRequest {

void setServerNamedFile(QNetworkRequest &request)
{
    // Parsed once for each text they take rather than for each of
    // thousands of pictures.
    thread_local QString serverText;
    thread_local QString playerText;
    thread_local bool wasHere = false;
    thread_local QVariantList origins;
    WebServices *services = WebServices::singletonInstance();
    const QString server = services->strServerURL();
    const QString player = services->strZenthoDomain();
    // The tenant's own origins are exempt only for a school served on this
    // machine; a configuration answer alone never opens a local service.
    const bool here = RequestRules::tenantMayBeOnThisMachine(QUrl(WebServices::configurationEndpointURL()));
    if (server != serverText || player != playerText || here != wasHere || (here && origins.isEmpty())) {
        serverText = server;
        playerText = player;
        wasHere = here;
        origins = here ? QVariantList{QUrl(server), QUrl(player)} : QVariantList{};
    }
    CurlAccessManager::setRedirectRule(request, CurlAccessManager::RedirectRule::OtherHosts);
    request.setAttribute(CurlAccessManager::RefuseThisMachineAttribute, origins);
}

int requestTimeoutMs()
{
    return URLSession::defaultTimeoutMs();
}

void setRequestTimeoutMs(int timeoutMs)
{
    URLSession::setDefaultTimeoutMs(timeoutMs);
}

QUrl serviceURL(const QString &base, const Parameters &parameters)
{
    // The characters of a URL query that stay as they are in the address.
    static const QByteArray queryCharacters = "!$&'()*+,;=:@/?";
    QByteArray encoded = QUrl::toPercentEncoding(base, queryCharacters);
    bool hasQuery = base.contains(u'?');
    for (const auto &[name, value] : parameters) {
        encoded += hasQuery ? '&' : '?';
        hasQuery = true;
        encoded += QUrl::toPercentEncoding(name);
        encoded += '=';
        encoded += QUrl::toPercentEncoding(value);
    }
    return QUrl::fromEncoded(encoded);
}

URLRequest makeRequest(const QUrl &url, const QByteArray &method)
{
    URLRequest request(url);
    request.method = method;
    request.timeoutMs = requestTimeoutMs();
    return request;
}

ServiceResponseInfo send(const URLRequest &request)
{
    return URLSession::defaultSessionConfigurationWithDelegate()->sendSynchronousRequest(request);
}

QVariant parseJSON(const std::optional<QByteArray> &data)
{
    if (!data || data->isEmpty())
        return QVariant();
    QString error;
    const QJsonDocument document = JsonVariant::parse(*data, &error);
    if (!error.isEmpty() || (!document.isObject() && !document.isArray()))
        return QVariant();
    return JsonVariant::fromDocument(document);
}

qint64 integerValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return value.toLongLong();
    case QMetaType::QString: {
        const QByteArray text = value.toString().trimmed().toLatin1();
        return std::strtoll(text.constData(), nullptr, 10);
    }
    default:
        return 0;
    }
}

int httpStatus(const ServiceResponseInfo &info)
{
    return info.response ? info.response->statusCode : 0;
}

QString storedTokenForQuery()
{
    const QVariant token = TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QStringLiteral("ID_TOKEN")));
    return isAbsent(token) ? QStringLiteral("(null)") : token.toString();
}

QString errorForLog(const ServiceResponseInfo &info)
{
    if (!info.error)
        return QStringLiteral("(no transport error)");
    // Qt's error texts quote the address, query (and token) included.
    static const QRegularExpression addressQuery(QStringLiteral("(\\b[A-Za-z][A-Za-z0-9+.-]*://[^\\s?#]*)[?#]\\S*"));
    QString description = info.error->description;
    description.replace(addressQuery, QStringLiteral("\\1"));
    return QStringLiteral("%1 (network error %2)").arg(description).arg(int(info.error->code));
}

namespace {

QVariant masked(const QVariant &value, const QStringList &secretKeys)
{
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (secretKeys.contains(it.key(), Qt::CaseInsensitive))
                it.value() = QStringLiteral("****");
            else
                it.value() = masked(it.value(), secretKeys);
        }
        return map;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant &element : list)
            element = masked(element, secretKeys);
        return list;
    }
    return value;
}

} // namespace

QString recordForLog(const QVariant &record, const QStringList &secretKeys)
{
    const QJsonDocument document = QJsonDocument::fromVariant(masked(record, secretKeys));
    if (document.isNull())
        return QStringLiteral("(none)");
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

} // namespace ServiceRequest
