#include "net/RequestRules.h"
#include "net/CurlMulti.h"
#include "net/CurlTransfer.h"

#include <QFile>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QSet>
#include <QSysInfo>

#include <arpa/inet.h>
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

// The names the resolver answers with an address of this machine without
// asking a name server: the machine's own names and the hosts file's names
// of its addresses. Read once.
const QSet<QString> &localNames()
{
    static const QSet<QString> names = [] {
        QSet<QString> found;
        for (const QString &name : {QHostInfo::localHostName(), QSysInfo::machineHostName()}) {
            if (!name.isEmpty())
                found.insert(name.toLower());
        }
        QFile hosts(QStringLiteral("/etc/hosts"));
        if (hosts.open(QIODevice::ReadOnly | QIODevice::Text)) {
            while (!hosts.atEnd()) {
                QString line = QString::fromLocal8Bit(hosts.readLine(4096));
                line.truncate(line.indexOf(u'#') >= 0 ? line.indexOf(u'#') : line.size());
                const QStringList fields = line.simplified().split(u' ', Qt::SkipEmptyParts);
                if (fields.size() < 2 || !CurlAccessManager::isThisMachine(fields.first()))
                    continue;
                for (qsizetype i = 1; i < fields.size(); ++i)
                    found.insert(fields.at(i).toLower());
            }
        }
        return found;
    }();
    return names;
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
    // The resolver reads an IPv4 address in its short, decimal, octal and
    // hexadecimal forms too ("127.1", "2130706433", "0x7f000001").
    in_addr v4{};
    if (inet_aton(host.toLatin1().constData(), &v4) != 0)
        return CurlAccessManager::isThisMachine(QHostAddress(ntohl(v4.s_addr)));
    QString name = host.toLower();
    // A final dot changes no name.
    while (name.endsWith(u'.'))
        name.chop(1);
    if (name.isEmpty())
        return false;
    return name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")) || localNames().contains(name);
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
    // The user's proxy on this machine is no service the server chose: a
    // transfer that goes through it reaches it, unless the address itself
    // names this machine. One the no_proxy list sends straight to its
    // host has no proxy port (CurlProxy::forUrl), so that port is refused
    // to it like any other.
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
