#include "net/CurlProxy.h"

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
    static const Proxies read = [] {
        Proxies p;
        const QByteArray all = firstSet({"all_proxy", "ALL_PROXY"});
        p.http = firstSet({"http_proxy"});
        p.https = firstSet({"https_proxy", "HTTPS_PROXY"});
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

} // namespace CurlProxy
