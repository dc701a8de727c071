/*
 * Decides which proxy the transfer to a URL uses, from environment variables kept as one reading
 * for the whole process. proxies() takes that reading on its first call, and readEnvironment()
 * lets a caller choose that moment. forUrl() joins the two lookups: the scheme picks a proxy, then
 * exempts() may cancel it for the host.
 */
#include "net/CurlProxy.h"

#include <QHostAddress>
#include <QList>
#include <QtGlobal>

namespace {

struct Proxies
{
    QByteArray http;
    QByteArray https;
    QByteArray none;
};

QByteArray firstSet(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty())
            return value;
    }
    return QByteArray();
}

const Proxies &proxies()
{
    // The language runs this initialiser once even if several threads arrive together, and the
    // references handed out stay valid while the program runs.
    static const Proxies read = [] {
        Proxies p;
        const QByteArray all = firstSet({"all_proxy", "ALL_PROXY"});
        p.http = firstSet({"http_proxy"});
        p.https = firstSet({"https_proxy", "HTTPS_PROXY"});
        // all_proxy only fills the gap: a variable of the scheme itself goes first.
        if (p.http.isEmpty())
            p.http = all;
        if (p.https.isEmpty())
            p.https = all;
        p.none = firstSet({"no_proxy", "NO_PROXY"});
        return p;
    }();
    return read;
}

} // namespace

namespace CurlProxy {

void readEnvironment()
{
    proxies();
}

const QByteArray &forScheme(const QString &scheme)
{
    return scheme == QLatin1String("https") ? proxies().https : proxies().http;
}

const QByteArray &noProxy()
{
    return proxies().none;
}

QByteArray forUrl(const QUrl &url)
{
    const QByteArray &proxy = forScheme(url.scheme());
    if (proxy.isEmpty() || exempts(noProxy(), url.host()))
        return QByteArray();
    return proxy;
}

bool exempts(const QByteArray &noProxy, const QString &host)
{
    const QByteArray list = noProxy.trimmed();
    if (list.isEmpty() || host.isEmpty())
        return false;
    if (list == "*")
        return true;
    QHostAddress address;
    const bool isAddress = address.setAddress(host);
    QString name = host.toLower();
    if (!isAddress && name.endsWith(u'.'))
        name.chop(1);
    QByteArray separated = list;
    separated.replace(',', ' ');
    const QList<QByteArray> entries = separated.simplified().split(' ');
    for (const QByteArray &entry : entries) {
        QString token = QString::fromLatin1(entry).toLower();
        if (token.isEmpty())
            continue;
        if (isAddress) {
            const qsizetype slash = token.indexOf(u'/');
            QString text = slash >= 0 ? token.left(slash) : token;
            // An entry such as "[fd00::]/8" leaves "fd00::" once the length and the brackets are
            // off.
            if (text.startsWith(u'[') && text.endsWith(u']'))
                text = text.mid(1, text.size() - 2);
            QHostAddress network;
            if (!network.setAddress(text) || network.protocol() != address.protocol())
                continue;
            bool ok = true;
            const int bits = slash >= 0 ? token.mid(slash + 1).toInt(&ok) : 0;
            const int whole = network.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
            // No length, or one out of range, compares the whole address.
            const int length = (!ok || bits <= 0 || bits > whole) ? whole : bits;
            if (address.isInSubnet(network, length))
                return true;
            // An address is not tried as a name, so the suffix rule below cannot match its digits.
            continue;
        }
        if (token.endsWith(u'.'))
            token.chop(1);
        if (token.startsWith(u'.'))
            token.remove(0, 1);
        if (token.isEmpty())
            continue;
        if (name == token || (name.size() > token.size() && name.endsWith(token) && name.at(name.size() - token.size() - 1) == u'.'))
            return true;
    }
    return false;
}

} // namespace CurlProxy
