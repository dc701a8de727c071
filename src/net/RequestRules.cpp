#include "net/RequestRules.h"
#include "net/CurlMulti.h"
#include "net/CurlTransfer.h"

#include <QNetworkAccessManager>

#include <netinet/in.h>

#include <algorithm>

namespace {

int defaultPort(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

int portOf(const curl_sockaddr *address)
{
    if (address->family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(&address->addr)->sin_port);
    if (address->family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address->addr)->sin6_port);
    return 0;
}

} // namespace

namespace RequestRules {

CurlAccessManager::RedirectRule redirectRuleOf(const QNetworkRequest &request, QNetworkAccessManager *manager)
{
    const QVariant rule = request.attribute(CurlAccessManager::RedirectRuleAttribute);
    if (rule.isValid())
        return CurlAccessManager::RedirectRule(rule.toInt());
    const auto policy = QNetworkRequest::RedirectPolicy(
        request.attribute(QNetworkRequest::RedirectPolicyAttribute, int(manager->redirectPolicy())).toInt());
    if (policy == QNetworkRequest::ManualRedirectPolicy)
        return CurlAccessManager::RedirectRule::None;
    return policy == QNetworkRequest::NoLessSafeRedirectPolicy ? CurlAccessManager::RedirectRule::OtherHosts
                                                              : CurlAccessManager::RedirectRule::SameOrigin;
}

bool isCleanCookie(const QNetworkCookie &cookie)
{
    const auto clean = [](const QByteArray &text) {
        return std::none_of(text.begin(), text.end(), [](char c) { return uchar(c) < 0x20 || uchar(c) == 0x7f; });
    };
    return clean(cookie.name()) && clean(cookie.value());
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

int proxyPortOf(const QByteArray &proxy, QHostAddress *address)
{
    *address = QHostAddress();
    if (proxy.isEmpty())
        return 0;
    const QUrl url(QString::fromLatin1(proxy.contains("://") ? proxy : "http://" + proxy));
    address->setAddress(url.host());
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 1080);
}

bool namesThisMachine(const QString &host)
{
    QHostAddress literal;
    if (literal.setAddress(host))
        return CurlAccessManager::isThisMachine(literal);
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive);
}

bool tenantMayBeOnThisMachine(const QUrl &configurationEndpoint)
{
    return configurationEndpoint.isValid() && isWebScheme(configurationEndpoint) && namesThisMachine(configurationEndpoint.host())
        && !CurlAccessManager::isOriginAllowedOnThisMachine(configurationEndpoint);
}

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

} // namespace RequestRules

// ---- the this-machine rule of a transfer ----

using namespace RequestRules;

bool CurlTransfer::offFirstOrigin() const
{
    // Compared once per redirect, not for every request.
    return m_elsewhere;
}

bool CurlTransfer::refusesThisMachine() const
{
    if (!m_refuseThisMachine)
        return false;
    for (const QUrl &origin : m_exemptOrigins) {
        if (origin.isValid() && sameOrigin(origin, m_url))
            return false;
    }
    return !CurlAccessManager::isOriginAllowedOnThisMachine(m_url);
}

bool CurlTransfer::refusesConnection(const QHostAddress &address, int port) const
{
    if (!refusesThisMachine() || !CurlAccessManager::isThisMachine(address))
        return false;
    // The user's proxy on this machine is no service the server chose: it
    // is reached, unless the address itself names this machine.
    const bool toProxy = m_proxyPort > 0 && port == m_proxyPort
        && (m_proxyAddress.isNull() || m_proxyAddress.isEqual(address, QHostAddress::ConvertV4MappedToIPv4));
    return !toProxy || namesThisMachine(m_url.host());
}

curl_socket_t CurlTransfer::onOpenSocket(void *self, curlsocktype purpose, curl_sockaddr *address)
{
    auto *r = static_cast<CurlTransfer *>(self);
    // Before the connection is made: not a byte (no TLS greeting with the
    // requested name) reaches an address of this machine the rule refuses,
    // whatever name resolved to it, on every hop.
    if (r->refusesConnection(QHostAddress(&address->addr), portOf(address))) {
        r->m_refusedAddress = true;
        return CURL_SOCKET_BAD;
    }
    return CurlMulti::onOpen(r->m_multi, purpose, address);
}

int CurlTransfer::onPrerequest(void *self, char *primaryIp, char *, int primaryPort, int)
{
    auto *r = static_cast<CurlTransfer *>(self);
    // A kept connection opens no socket: its address is checked again here.
    if (r->refusesConnection(QHostAddress(QString::fromLatin1(primaryIp)), primaryPort)) {
        r->m_refusedAddress = true;
        return CURL_PREREQFUNC_ABORT;
    }
    if (!r->m_sentNews) {
        r->m_sentNews = true;
        r->m_multi->touched(r);
    }
    return CURL_PREREQFUNC_OK;
}
