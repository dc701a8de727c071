#pragma once

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include "net/CurlTransfer.h"

#include <memory>

class CurlMulti;

// The program's HTTP transport: a QNetworkAccessManager whose http and https
// requests run on libcurl (one multi handle per manager, so per thread: kept
// connections per host, HTTP/2 where a TLS server offers it, proxies from
// the environment, the system's certificates). Callers keep Qt's reply API;
// what the manager's redirect policy, cookie jar and a request's transfer
// time-out say holds as with Qt's own client. Other schemes go to Qt.
class CurlAccessManager : public QNetworkAccessManager
{
public:
    // A request with this attribute is refused before it is sent when the
    // address actually connected (after every redirect, whatever the name
    // resolved to) belongs to this machine, unless the request's origin is
    // the one the attribute holds (a QUrl; an empty one exempts nothing).
    static constexpr QNetworkRequest::Attribute RefuseThisMachineAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);

    // Whether `address` (as libcurl writes it) is one of this machine's:
    // loopback, the any-address, or an address of its interfaces.
    static bool isThisMachine(const QString &address);

    explicit CurlAccessManager(QObject *parent = nullptr);
    ~CurlAccessManager() override;

    // A transfer of `verb` without a reply object, for a caller that reads
    // the answer itself (the services' small answers); it starts at once.
    // `body` is sent when `hasBody`. Nullptr for a scheme other than http
    // and https, which Qt serves.
    std::unique_ptr<CurlTransfer> startTransfer(CurlTransfer::Client *client, const QByteArray &verb, const QNetworkRequest &request,
                                                const QByteArray &body, bool hasBody);
    // The multi handle that drives this manager's transfers.
    CurlMulti *multi() const { return m_multi; }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    CurlMulti *m_multi;
};
