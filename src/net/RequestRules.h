#pragma once

#include "net/CurlAccessManager.h"

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkCookie>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// The plain checks behind the transport's rules of what a request may
// follow, send and connect to (CurlTransfer applies them).
namespace RequestRules {

// The same scheme, host and port (a missing port as the scheme's own).
bool sameOrigin(const QUrl &a, const QUrl &b);
bool isWebScheme(const QUrl &url);
// The rule a request asked for, or the one its Qt redirect policy (or
// the manager's) stands for.
CurlAccessManager::RedirectRule redirectRuleOf(const QNetworkRequest &request, QNetworkAccessManager *manager);
// The cookie grammar allows no control character in a name or value; a CR
// or NUL sent back in the Cookie line would split or cut it.
bool isCleanCookie(const QNetworkCookie &cookie);
// The port of a proxy as the environment names it, as libcurl reads it
// (0: none), and its address when it is written as one (else null).
int proxyPortOf(const QByteArray &proxy, QHostAddress *address);
// A host written as an address of this machine (in any form the resolver
// reads), "localhost" or a name under it, the machine's own host name, or
// a name the hosts file gives one of its addresses; a final dot changes
// nothing. No name server is asked: a name only one resolves here is
// refused as the connection is made, and what a proxy would resolve a name
// to is not known here.
bool namesThisMachine(const QString &host);
// Whether the tenant's own origins (its server and player domain, which
// the configuration's answer names) may be reached on this machine: only
// when the configuration endpoint the installation or the user set is
// itself here (a school served on this machine), never on the word of an
// answer. An endpoint a test allows with
// CurlAccessManager::setOriginsAllowedOnThisMachine stands for one elsewhere.
bool tenantMayBeOnThisMachine(const QUrl &configurationEndpoint);

} // namespace RequestRules
