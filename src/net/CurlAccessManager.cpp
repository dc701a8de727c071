#include "net/CurlAccessManager.h"

#include "net/CurlMulti.h"
#include "net/CurlProxy.h"
#include "net/CurlReply.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <curl/curl.h>

#include <mutex>

namespace {

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

} // namespace

CurlAccessManager::CurlAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        CurlProxy::readEnvironment();
    });
    m_multi = new CurlMulti(nullptr);
}

CurlAccessManager::~CurlAccessManager()
{
    // The replies go first: each hands its handle back to the multi handle.
    qDeleteAll(findChildren<CurlReply *>(Qt::FindDirectChildrenOnly));
    delete m_multi;
}

QNetworkReply *CurlAccessManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    if (!isWebScheme(request.url()))
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    return new CurlReply(this, m_multi, op, request, outgoingData);
}

std::unique_ptr<CurlTransfer> CurlAccessManager::startTransfer(CurlTransfer::Client *client, const QByteArray &verb,
                                                              const QNetworkRequest &request, const QByteArray &body, bool hasBody)
{
    if (!isWebScheme(request.url()))
        return nullptr;
    return std::make_unique<CurlTransfer>(m_multi, this, client, verb, request, nullptr, body, hasBody);
}

bool CurlAccessManager::isThisMachine(const QString &text)
{
    QHostAddress address;
    if (!address.setAddress(text))
        return false;
    bool isIPv4 = false;
    const quint32 v4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        address = QHostAddress(v4); // an IPv4-mapped IPv6 address too
    if (address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6))
        return true;
    const auto own = QNetworkInterface::allAddresses();
    for (QHostAddress mine : own) {
        mine.setScopeId(QString());
        if (mine.isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    }
    return false;
}
