/*
 * Routes Qt network requests to libcurl: createRequest gives back either a CurlReply on this
 * manager's multi handle or a reply that only fails, and startTransfer does the same without a
 * reply object, with nullptr for a refusal. The address checks tell whether a numeric address
 * belongs to this machine. The test settings at the end are shared by the whole process, so a
 * mutex guards them.
 */
#include "net/CurlAccessManager.h"

#include "net/CurlLibrary.h"
#include "net/CurlMulti.h"
#include "net/CurlProxy.h"
#include "net/CurlReply.h"
#include "net/RequestRules.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QPointer>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// What tests allow on this machine and trust; the program sets neither.
std::mutex gTestMutex;
QList<QUrl> gAllowedOrigins;
QByteArray gTrustedPem;
std::atomic<bool> gAnyTrusted{false};

// A request the transport does not send (a scheme it does not speak, or no
// network library): it ends at the next turn of the event loop, as Qt ends
// one of an unknown scheme.
class RefusedReply : public QNetworkReply
{
public:
    RefusedReply(QObject *parent, QNetworkAccessManager::Operation op, const QNetworkRequest &request, NetworkError code,
                 const QString &text)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setError(code, text);
        // Queued, so the caller has the reply in hand and can connect its signals before they are
        // emitted. With the reply as context, deleting it first cancels the call.
        QMetaObject::invokeMethod(this, [this] {
            if (isFinished())
                return;
            // A slot on errorOccurred may delete the reply; the guard then stops the lines below
            // from touching it.
            QPointer<RefusedReply> self(this);
            emit errorOccurred(error());
            if (!self)
                return;
            setFinished(true);
            emit finished();
        }, Qt::QueuedConnection);
    }
    void abort() override {}
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

} // namespace

CurlAccessManager::CurlAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    // Once per process, however many managers there are; a second thread waits here until the
    // set-up is done, so no multi handle is made before it.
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
    // Left to QObject, the replies would be deleted only after this body, with the multi handle
    // already gone. Transfers from startTransfer belong to their callers and are not ended here.
    delete m_multi;
}

QNetworkReply *CurlAccessManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    if (!RequestRules::isWebScheme(request.url()))
        return new RefusedReply(this, op, request, QNetworkReply::ProtocolUnknownError,
                                QStringLiteral("Protocol \"%1\" is unknown").arg(request.url().scheme()));
    if (!CurlLibrary::isLoaded())
        return new RefusedReply(this, op, request, QNetworkReply::UnknownNetworkError,
                                QStringLiteral("The network library could not be loaded: %1").arg(CurlLibrary::problem()));
    return new CurlReply(this, m_multi, op, request, outgoingData);
}

std::unique_ptr<CurlTransfer> CurlAccessManager::startTransfer(CurlTransfer::Client *client, const QByteArray &verb,
                                                              const QNetworkRequest &request, const QByteArray &body, bool hasBody)
{
    // The manager's own reply refuses what this cannot send.
    if (!RequestRules::isWebScheme(request.url()) || !CurlLibrary::isLoaded())
        return nullptr;
    return std::make_unique<CurlTransfer>(m_multi, this, client, verb, request, nullptr, body, hasBody);
}

bool CurlAccessManager::isThisMachine(const QString &text)
{
    // Only a literal address parses: a host name such as "localhost" gives false and is not looked
    // up.
    QHostAddress address;
    return address.setAddress(text) && isThisMachine(address);
}

bool CurlAccessManager::isThisMachine(const QHostAddress &given)
{
    QHostAddress address = given;
    // An IPv6 address may carry an interface scope: fe80::1%eth0 has to match a plain fe80::1, so
    // both sides are compared without it.
    address.setScopeId(QString());
    bool isIPv4 = false;
    const quint32 v4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        address = QHostAddress(v4); // an IPv4-mapped IPv6 address too
    if (address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6))
        return true;
    // Read afresh at each call, so an address gained since the last one counts.
    const auto own = QNetworkInterface::allAddresses();
    for (QHostAddress mine : own) {
        mine.setScopeId(QString());
        if (mine.isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    }
    return false;
}

void CurlAccessManager::setOriginsAllowedOnThisMachine(const QList<QUrl> &origins)
{
    std::lock_guard lock(gTestMutex);
    gAllowedOrigins = origins;
}

bool CurlAccessManager::isOriginAllowedOnThisMachine(const QUrl &url)
{
    std::lock_guard lock(gTestMutex);
    // With no origins set this is false, so nothing is exempt.
    return std::any_of(gAllowedOrigins.cbegin(), gAllowedOrigins.cend(),
                       [&url](const QUrl &origin) { return RequestRules::sameOrigin(origin, url); });
}

void CurlAccessManager::setTrustedCertificatesForTests(const QByteArray &pem)
{
    std::lock_guard lock(gTestMutex);
    gTrustedPem = pem;
    // Stays true even when an empty PEM is set later; readers then take the lock and find the
    // empty value.
    gAnyTrusted = true;
}

bool CurlAccessManager::anyTrustedCertificatesForTests()
{
    // Relaxed is enough, as the flag only says whether to look: the PEM itself is read under the
    // mutex.
    return gAnyTrusted.load(std::memory_order_relaxed);
}

QByteArray CurlAccessManager::trustedCertificatesForTests()
{
    std::lock_guard lock(gTestMutex);
    return gTrustedPem;
}
