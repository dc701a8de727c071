#pragma once

#include <QByteArray>
#include <QString>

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

} // namespace CurlProxy
