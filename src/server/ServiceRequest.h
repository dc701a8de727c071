#pragma once

#include "server/URLSession.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

// Small helpers shared by the service classes: addresses, requests, answers
// and log texts.
namespace ServiceRequest {

using Parameters = QList<QPair<QString, QString>>;

// The service address `base` (which may already hold a fixed query such as
// "?version=1") with `parameters` appended as a query. The address itself is
// percent-encoded with the characters allowed in a URL query (a blank or "%"
// is encoded, "/", "?", "&", "=" and ":" stay). Each parameter value is
// encoded on its own, so "&", "=", "+", "#" or a blank inside a value reach
// the server as that character and never split or change the query.
QUrl serviceURL(const QString &base, const Parameters &parameters = {});

// A request with the protocol's default cache policy and the service
// time-out, under the rule of this machine's addresses
// (refuseThisMachine); GET unless `method` says otherwise.
URLRequest makeRequest(const QUrl &url, const QByteArray &method = "GET");

// The rule of this machine's addresses, the same for every request the
// client makes (services, uploads, the files a server names): it connects
// to no address of this machine, whatever name led there, unless the hop
// is on one of the tenant's own origins (its server and its player domain,
// as the tenant configuration names them, and the configuration endpoint)
// and that endpoint, as the installation or the user set it, is on this
// machine too (RequestRules::tenantMayBeOnThisMachine). Such a request
// ends at once with the transport's refusal; not a byte is sent.
void refuseThisMachine(QNetworkRequest &request);
// The same rule for an address handed to a web view or the browser, which
// connect on their own: whether `url` names this machine
// (RequestRules::namesThisMachine) outside the origins allowed there. A
// refused address is logged, without its query (it may hold the token).
bool refusesOnThisMachine(const QUrl &url);

// The time-out of the service requests and of new sessions: 30 seconds
// without data. Tests that wait for a silent server shorten it.
int requestTimeoutMs();
void setRequestTimeoutMs(int timeoutMs);

// The transport's rules for a file whose address a server handed (a
// picture, package, theme, player or recording): redirects followed to
// other hosts (CurlAccessManager::RedirectRule::OtherHosts), under the rule
// of this machine's addresses (refuseThisMachine) on every hop.
void setServerNamedFile(QNetworkRequest &request);

// Sends the request on a new plain session and waits for the answer.
ServiceResponseInfo send(const URLRequest &request);

// The body parsed as JSON (object or array at the top level); an invalid
// QVariant when it is absent or not JSON.
QVariant parseJSON(const std::optional<QByteArray> &data);

// A number that is no service code (an id, a count), by the rule codes are
// read with (ServiceCode::wholeNumber: "12abc" reads 12, 12.7 reads 12); a
// flag as 1 or 0; anything else, absent or beyond a 64-bit integer included,
// 0. Codes are read with ServiceCode::read.
qint64 integerValue(const QVariant &value);

// The HTTP status of the answer, 0 when no response arrived.
int httpStatus(const ServiceResponseInfo &info);

// The stored token as the services put it into their query: the settings
// value under the "ID_TOKEN" key, or the text "(null)" when none is stored.
QString storedTokenForQuery();

// Log texts that never carry a secret: the transport error without the query
// of any address in it (a query may hold the token), and a record with the
// values of the named keys (and their nested copies) replaced by "****".
QString errorForLog(const ServiceResponseInfo &info);
QString recordForLog(const QVariant &record, const QStringList &secretKeys);

} // namespace ServiceRequest
