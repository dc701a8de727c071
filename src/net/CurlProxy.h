#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The proxies the environment names, read once: libcurl would read the
// environment again for every transfer, on the network threads, where a
// variable set meanwhile on another thread (the web engine sets some as it
// starts) can move the environment away under the read and crash it.
// Read as libcurl reads it: "<scheme>_proxy" (for https also its upper
// case; never HTTP_PROXY), else "all_proxy" or "ALL_PROXY"; "no_proxy" or
// "NO_PROXY".
namespace CurlProxy {

// Takes the reading, if not taken yet; later changes are not seen.
void readEnvironment();
// The proxy for a transfer of `scheme` ("http" or "https"); empty: none.
const QByteArray &forScheme(const QString &scheme);
const QByteArray &noProxy();
// The proxy a transfer to `url` goes through: its scheme's, unless the
// no_proxy list exempts its host; empty: none. The transfer gives libcurl
// this answer and no list of its own, so what is decided here is what
// happens (the rule of this machine's addresses asks it).
QByteArray forUrl(const QUrl &url);
// Whether a no_proxy list exempts `host`, read as libcurl reads it: "*"
// alone exempts every host; entries are separated by commas or blanks; a
// name matches itself and the names under it (a leading or final dot
// changes nothing); an address matches an entry that is that address or a
// range holding it ("10.0.0.0/8", "fd00::/8").
bool exempts(const QByteArray &noProxy, const QString &host);

} // namespace CurlProxy
