/*
 * Builds the service requests, sends them, reads their answers and prepares texts for the log. An
 * address from serviceURL goes to makeRequest, which adds method, time-out and the rule for this
 * machine's addresses; send then blocks until the answer is there, and parseJSON and httpStatus
 * take it apart. The allowed origins are worked out from the WebServices settings when a request
 * is built and travel with it as an attribute, so a later change of tenant does not alter a
 * request already made.
 */
#include "server/ServiceRequest.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "net/CurlAccessManager.h"
#include "net/RequestRules.h"
#include "server/WebServices.h"
#include "util/JsonVariant.h"
#include "util/RecordHelpers.h"

#include <QDebug>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>

namespace ServiceRequest {

namespace {

// The origins of this machine the rule allows: the tenant's own, only for
// a school served on this machine; a configuration answer alone never
// opens a local service. Parsed once for each text they take rather than
// for each of thousands of requests.
QVariantList originsAllowedHere()
{
    // One cache for each thread, so no lock is needed. The three texts are the key to the parsed
    // list: it is valid only while all of them are unchanged.
    thread_local QString serverText;
    thread_local QString playerText;
    thread_local QString endpointText;
    thread_local QVariantList origins;
    WebServices *services = WebServices::singletonInstance();
    const QString server = services->strServerURL();
    const QString player = services->strZenthoDomain();
    const QString endpoint = WebServices::configurationEndpointURL();
    // Asked each time: a test may allow the endpoint as one elsewhere.
    const bool here = RequestRules::tenantMayBeOnThisMachine(QUrl(endpoint));
    // Leaves the cache alone; its list can be used again once the endpoint is allowed.
    if (!here)
        return {};
    // An empty list is always rebuilt, which covers a thread's first call, when the cached texts
    // are still empty and could equal empty settings.
    if (server != serverText || player != playerText || endpoint != endpointText || origins.isEmpty()) {
        serverText = server;
        playerText = player;
        endpointText = endpoint;
        origins.clear();
        for (const QString &origin : {server, player, endpoint}) {
            const QUrl url(origin);
            // A text without a scheme, such as "player", parses as a path with no host and could
            // match no origin, so it is left out.
            if (url.isValid() && !url.host().isEmpty())
                origins.append(url);
        }
    }
    return origins;
}

} // namespace

void refuseThisMachine(QNetworkRequest &request)
{
    request.setAttribute(CurlAccessManager::RefuseThisMachineAttribute, originsAllowedHere());
}

bool refusesOnThisMachine(const QUrl &url)
{
    // False means only that this rule does not object: addresses with other schemes or on other
    // hosts leave here before the tenant's origins are worked out.
    if (!RequestRules::isWebScheme(url) || !RequestRules::namesThisMachine(url.host())
        || CurlAccessManager::isOriginAllowedOnThisMachine(url))
        return false;
    const QVariantList allowed = originsAllowedHere();
    if (std::any_of(allowed.cbegin(), allowed.cend(), [&url](const QVariant &origin) {
            return RequestRules::sameOrigin(origin.toUrl(), url);
        }))
        return false;
    qWarning().noquote() << QStringLiteral("Refused to open %1: an address of this machine, reached only on the tenant's own "
                                           "server and player domain while the configuration endpoint (%2) is on this machine too")
                                .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment),
                                     WebServices::configurationEndpointSetting());
    return true;
}

void setServerNamedFile(QNetworkRequest &request)
{
    CurlAccessManager::setRedirectRule(request, CurlAccessManager::RedirectRule::OtherHosts);
    refuseThisMachine(request);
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
    // A "%" in the base is encoded again, so "%20" becomes "%2520": the base must be passed in
    // unencoded. "#" becomes "%23" and cannot start a fragment that would swallow the parameters.
    QByteArray encoded = QUrl::toPercentEncoding(base, queryCharacters);
    // Decides the first separator. A base ending in "?version=1" with token "a&b" gives
    // "?version=1&token=a%26b"; without a query of its own the base gets "?token=a%26b".
    bool hasQuery = base.contains(u'?');
    for (const auto &[name, value] : parameters) {
        encoded += hasQuery ? '&' : '?';
        hasQuery = true;
        encoded += QUrl::toPercentEncoding(name);
        encoded += '=';
        encoded += QUrl::toPercentEncoding(value);
    }
    // The bytes are already encoded; fromEncoded keeps "%26" as it is, so the value's "&" does not
    // turn into a separator.
    return QUrl::fromEncoded(encoded);
}

URLRequest makeRequest(const QUrl &url, const QByteArray &method)
{
    URLRequest request(url);
    request.method = method;
    request.timeoutMs = requestTimeoutMs();
    refuseThisMachine(request.request);
    return request;
}

ServiceResponseInfo send(const URLRequest &request)
{
    return URLSession::defaultSessionConfigurationWithDelegate()->sendSynchronousRequest(request);
}

QVariant parseJSON(const std::optional<QByteArray> &data)
{
    // Callers chain toMap() and value() on the result; an invalid QVariant gives them empty maps
    // and absent values, so they need no check of their own here.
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
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    return ServiceCode::wholeNumber(value).value_or(0);
}

int httpStatus(const ServiceResponseInfo &info)
{
    // 0 is no HTTP status, so a comparison with 200 also fails when nothing arrived.
    return info.response ? info.response->statusCode : 0;
}

QString storedTokenForQuery()
{
    const QVariant token = TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QStringLiteral("ID_TOKEN")));
    // The token parameter is therefore present in the query even when no token is stored.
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

// Works on copies and descends through maps and lists, so a secret key is found at any depth of
// them and the caller's record is unchanged.
QVariant masked(const QVariant &value, const QStringList &secretKeys)
{
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            // The whole value under a secret key is replaced, even a map or list, and the key
            // matches in upper or lower case.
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
    // An invalid QVariant, which parseJSON returns for a body that is not JSON, has no document
    // form and ends here.
    if (document.isNull())
        return QStringLiteral("(none)");
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

} // namespace ServiceRequest
