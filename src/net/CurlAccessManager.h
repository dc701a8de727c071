#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include "net/CurlTransfer.h"

#include <memory>

class CurlMulti;

// The program's HTTP transport: a QNetworkAccessManager whose requests run
// on libcurl (one multi handle per manager, so per thread: kept connections
// per host, HTTP/2 where a TLS server offers it, proxies from the
// environment, the system's certificates). Callers keep Qt's reply API; what
// the manager's redirect policy, cookie jar and a request's transfer time-out
// say holds as with Qt's own client. Only http and https are spoken: a
// request of any other scheme ends with ProtocolUnknownError and never
// reaches Qt's own handlers (a "file:" address would read a local file).
// Without a usable network library (net/CurlLibrary.h) every request ends at
// once with UnknownNetworkError.
class CurlAccessManager : public QNetworkAccessManager
{
public:
    // How far a request follows redirects, set on it with
    // RedirectRuleAttribute where it is made. Without one the request's
    // (or the manager's) Qt redirect policy says: Manual keeps the redirect
    // as the answer, NoLessSafe reads as OtherHosts, any other as SameOrigin.
    enum class RedirectRule {
        // Service requests: only to the same scheme, host and port, so no
        // request body, credential or cookie ever reaches another origin.
        SameOrigin,
        // Files the server names (pictures, packages, themes, players,
        // recordings): a GET without a body may follow to any http or https
        // host, never from https to http, at most MaxFileRedirects times;
        // once a hop has left its first origin, that hop and every later
        // one (a hop back included) carry no Authorization, no user name or
        // password and no cookie.
        OtherHosts,
        // The redirect is the answer; the caller decides.
        None,
    };
    static constexpr int MaxFileRedirects = 10;
    static constexpr QNetworkRequest::Attribute RedirectRuleAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 2);
    static void setRedirectRule(QNetworkRequest &request, RedirectRule rule)
    {
        request.setAttribute(RedirectRuleAttribute, int(rule));
    }

    // A request with this attribute connects to no address of this machine
    // (loopback, the any-address, an address of its interfaces): every
    // address a name resolves to is checked before the socket connects, on
    // every hop of a redirect, so not a byte reaches a local service. Hops
    // to an origin the attribute names (a QUrl, or a QVariantList of them:
    // the tenant's own) are exempt.
    static constexpr QNetworkRequest::Attribute RefuseThisMachineAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);

    // Whether `address` (as libcurl writes it) is one of this machine's:
    // loopback, the any-address, or an address of its interfaces.
    static bool isThisMachine(const QString &address);
    static bool isThisMachine(const QHostAddress &address);

    // For tests only: origins on this machine (fake servers on loopback)
    // that stand for hosts elsewhere, exempt from RefuseThisMachineAttribute
    // for every request of the process. The program never sets any.
    static void setOriginsAllowedOnThisMachine(const QList<QUrl> &origins);
    static bool isOriginAllowedOnThisMachine(const QUrl &url);
    // For tests only: the certificate authorities (PEM) trusted instead of
    // the system's, for the fake servers' self-signed certificates; empty:
    // the system's again. Read as each transfer starts.
    static void setTrustedCertificatesForTests(const QByteArray &pem);
    static QByteArray trustedCertificatesForTests();
    // Whether a test ever set some (read without a lock for every request).
    static bool anyTrustedCertificatesForTests();

    explicit CurlAccessManager(QObject *parent = nullptr);
    ~CurlAccessManager() override;

    // A transfer of `verb` without a reply object, for a caller that reads
    // the answer itself (the services' small answers); it starts at once.
    // `body` is sent when `hasBody`. Nullptr for a scheme other than http
    // and https, or when the network library cannot be loaded: the
    // manager's own reply then refuses the request.
    std::unique_ptr<CurlTransfer> startTransfer(CurlTransfer::Client *client, const QByteArray &verb, const QNetworkRequest &request,
                                                const QByteArray &body, bool hasBody);
    // The multi handle that drives this manager's transfers.
    CurlMulti *multi() const { return m_multi; }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    CurlMulti *m_multi;
};
