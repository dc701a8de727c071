// Proxies come from the environment as it was when the transport started,
// read once: the transfers never read the environment themselves, so a
// variable set on another thread meanwhile (the web engine sets some as it
// starts) cannot move it away under them.
#include "TestMain.h"

#include "net/CurlProxy.h"
#include "net/NetworkThread.h"
#include "server/ServiceRequest.h"

#include <QHostInfo>
#include <QMutex>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

// A proxy on 127.0.0.1 that answers every request itself and keeps the
// request lines it was sent.
class LineKeepingProxy
{
public:
    LineKeepingProxy()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_fd, 64) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~LineKeepingProxy()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }

    quint16 port() const { return m_port; }
    QList<QByteArray> lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    void serve()
    {
        while (!m_stop) {
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            {
                QMutexLocker lock(&m_mutex);
                m_lines << request.left(request.indexOf("\r\n"));
            }
            const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nvia proxy";
            [[maybe_unused]] const ssize_t written = ::write(client, answer.constData(), size_t(answer.size()));
            ::close(client);
        }
    }

    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable QMutex m_mutex;
    QList<QByteArray> m_lines;
};

namespace {

NetworkThread::Result fetch(const QString &url)
{
    return NetworkThread::shared().blockingRequest(QNetworkRequest(QUrl(url)), "GET", QByteArray(), 20000);
}

} // namespace

class ProxyEnvironmentTest : public QObject
{
    Q_OBJECT

    LineKeepingProxy m_proxy;

private slots:
    void initTestCase()
    {
        QVERIFY(m_proxy.port() != 0);
        // Before the transport's first request: this process has made none.
        // The proxy by a name of this machine: any of its addresses at the
        // proxy's port may be the proxy. The host name resolves here too.
        ::setenv("http_proxy", qPrintable(QStringLiteral("http://localhost:%1").arg(m_proxy.port())), 1);
        ::setenv("no_proxy", qPrintable(QStringLiteral("127.0.0.3, %1").arg(QHostInfo::localHostName())), 1);
    }

    void requestsGoThroughTheProxy()
    {
        const NetworkThread::Result result = fetch(QStringLiteral("http://127.0.0.2:9/through"));
        QCOMPARE(result.statusCode, 200);
        QCOMPARE(result.body, QByteArray("via proxy"));
        QVERIFY(m_proxy.lines().contains("GET http://127.0.0.2:9/through HTTP/1.1"));
    }

    void hostsOfNoProxyAreReachedDirectly()
    {
        const int before = int(m_proxy.lines().size());
        const NetworkThread::Result result = fetch(QStringLiteral("http://127.0.0.3:9/direct"));
        QCOMPARE(result.statusCode, 0);
        QCOMPARE(result.error, QNetworkReply::ConnectionRefusedError);
        QCOMPARE(int(m_proxy.lines().size()), before);
    }

    // A file the server names reaches the user's proxy on this machine,
    // but not through it an address that names this machine.
    void serverNamedFilesUseALocalProxy_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("through");
        QTest::newRow("a host elsewhere") << QStringLiteral("http://content.invalid/picture.png") << true;
        QTest::newRow("this machine by address") << QStringLiteral("http://127.0.0.2:9/picture.png") << false;
        QTest::newRow("this machine by name") << QStringLiteral("http://localhost:9/picture.png") << false;
    }
    void serverNamedFilesUseALocalProxy()
    {
        QFETCH(QString, address);
        QFETCH(bool, through);
        const int before = int(m_proxy.lines().size());
        QNetworkRequest request{QUrl(address)};
        ServiceRequest::setServerNamedFile(request);
        const NetworkThread::Result result = NetworkThread::shared().blockingRequest(request, "GET", QByteArray(), 20000);
        QCOMPARE(result.statusCode, through ? 200 : 0);
        QCOMPARE(int(m_proxy.lines().size()), before + (through ? 1 : 0));
        if (!through)
            QCOMPARE(result.error, QNetworkReply::ContentAccessDenied);
    }

    void proxyPortIsReachedOnlyThroughTheProxy_data()
    {
        QTest::addColumn<bool>("service"); // a service request, else a file the server names
        QTest::newRow("a file the server names") << false;
        QTest::newRow("a service request") << true;
    }
    // A name the no_proxy list exempts, which resolves here, at the proxy's
    // port: the transfer would go straight to that port of this machine,
    // not through the proxy, so it is refused like any local service; a
    // transfer through the proxy still reaches it.
    void proxyPortIsReachedOnlyThroughTheProxy()
    {
        QFETCH(bool, service);
        const QString host = QHostInfo::localHostName();
        const QList<QHostAddress> resolved = QHostInfo::fromName(host).addresses();
        if (!std::any_of(resolved.cbegin(), resolved.cend(), [](const QHostAddress &a) { return a == QHostAddress(QHostAddress::LocalHost); }))
            QSKIP("The host name does not resolve to 127.0.0.1 here");
        const auto send = [service](const QString &address) {
            QNetworkRequest request{QUrl(address)};
            if (service)
                request = ServiceRequest::makeRequest(QUrl(address)).request;
            else
                ServiceRequest::setServerNamedFile(request);
            return NetworkThread::shared().blockingRequest(request, "GET", QByteArray(), 20000);
        };
        const int before = int(m_proxy.lines().size());
        const NetworkThread::Result straight = send(QStringLiteral("http://%1:%2/p1.png").arg(host).arg(m_proxy.port()));
        QCOMPARE(straight.statusCode, 0);
        QCOMPARE(straight.error, QNetworkReply::ContentAccessDenied);
        QCOMPARE(int(m_proxy.lines().size()), before);

        const NetworkThread::Result proxied = send(QStringLiteral("http://content.invalid/p2.png"));
        QCOMPARE(proxied.statusCode, 200);
        QCOMPARE(m_proxy.lines().mid(before), QList<QByteArray>{"GET http://content.invalid/p2.png HTTP/1.1"});
    }

    void noProxyListsAreReadAsTheTransportReadsThem_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("exempt");
        QTest::newRow("a star alone") << QByteArray("*") << QStringLiteral("any.example") << true;
        QTest::newRow("a star in a list is a name") << QByteArray("*, a.example") << QStringLiteral("any.example") << false;
        QTest::newRow("the name itself") << QByteArray("example.com") << QStringLiteral("example.com") << true;
        QTest::newRow("a name under it") << QByteArray("example.com") << QStringLiteral("www.example.com") << true;
        QTest::newRow("a name that only ends alike") << QByteArray("example.com") << QStringLiteral("nonexample.com") << false;
        QTest::newRow("a leading dot") << QByteArray(".example.com") << QStringLiteral("example.com") << true;
        QTest::newRow("final dots") << QByteArray("example.com.") << QStringLiteral("www.example.com.") << true;
        QTest::newRow("letter case") << QByteArray("EXAMPLE.com") << QStringLiteral("www.Example.COM") << true;
        QTest::newRow("commas and blanks") << QByteArray(" a.example ,, b.example") << QStringLiteral("b.example") << true;
        QTest::newRow("blanks alone") << QByteArray("a.example b.example") << QStringLiteral("b.example") << true;
        QTest::newRow("an address") << QByteArray("127.0.0.1") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("an address is no name's tail") << QByteArray("0.0.1") << QStringLiteral("127.0.0.1") << false;
        QTest::newRow("another address") << QByteArray("127.0.0.1") << QStringLiteral("127.0.0.10") << false;
        QTest::newRow("an IPv4 range") << QByteArray("127.0.0.0/8") << QStringLiteral("127.5.6.7") << true;
        QTest::newRow("outside the range") << QByteArray("10.0.0.0/8") << QStringLiteral("127.0.0.1") << false;
        QTest::newRow("IPv6") << QByteArray("::1") << QStringLiteral("::1") << true;
        QTest::newRow("IPv6 in brackets") << QByteArray("[::1]") << QStringLiteral("::1") << true;
        QTest::newRow("an IPv6 range") << QByteArray("fd00::/8") << QStringLiteral("fd12::1") << true;
        QTest::newRow("a name is no address") << QByteArray("localhost") << QStringLiteral("127.0.0.1") << false;
        QTest::newRow("an empty list") << QByteArray("") << QStringLiteral("example.com") << false;
    }
    void noProxyListsAreReadAsTheTransportReadsThem()
    {
        QFETCH(QByteArray, list);
        QFETCH(QString, host);
        QFETCH(bool, exempt);
        QCOMPARE(CurlProxy::exempts(list, host), exempt);
    }

    // The environment as it was at the first request holds; a thread that
    // keeps adding variables (and so moving the environment) meanwhile
    // takes no transfer down.
    void laterChangesAreNotReadDuringTransfers()
    {
        ::unsetenv("http_proxy");
        std::atomic<bool> done{false};
        std::thread setter([&done] {
            for (int i = 0; !done.load(); ++i)
                ::setenv(qPrintable(QStringLiteral("TAVRIX_MOVING_%1").arg(i)), "x", 1);
        });
        int answered = 0;
        for (int i = 0; i < 200; ++i)
            answered += fetch(QStringLiteral("http://127.0.0.2:9/moving%1").arg(i)).statusCode == 200 ? 1 : 0;
        done = true;
        setter.join();
        QCOMPARE(answered, 200);
    }
};

TAVRIX_TEST(ProxyEnvironmentTest)
#include "ProxyEnvironmentTest.moc"
