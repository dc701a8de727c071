// Addresses a server hands (pictures, packages) under the transport's file
// rules, against the fake tenant and a second fake server that stands for
// a content host elsewhere: a redirect there is followed without the
// session's cookies or credentials (nor on a hop back to the tenant),
// never from https to http; no byte reaches a service of this machine, on
// any hop; only http and https are spoken; a cookie with a control
// character is not kept.
#include "../server/ServerFixture.h"
#include "LocalListener.h"
#include "TestMain.h"

#include "addons/PackageDownload.h"
#include "net/CurlAccessManager.h"
#include "net/NetworkThread.h"

#include <QNetworkCookie>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <chrono>
#include <future>
#include <memory>

using namespace servertest;
using securitytest::ByteCounter;

namespace {

struct Fetched
{
    bool ok = false;
    int status = 0;
    QByteArray body;
    QString error;
};

// A picture as the thumbnail worker asks for it, or a package as the
// players, the video and the reader engine's update fetch it.
std::future<Fetched> fetchLater(const QString &kind, const QUrl &url, const QString &folder)
{
    return std::async(std::launch::async, [kind, url, folder] {
        Fetched out;
        if (kind == QLatin1String("picture")) {
            URLRequest request = ServiceRequest::makeRequest(url);
            ServiceRequest::setServerNamedFile(request.request);
            request.setValue("Bearer tenant-secret", "Authorization");
            const ServiceResponseInfo info = ServiceRequest::send(request);
            out.status = ServiceRequest::httpStatus(info);
            out.ok = !info.error && out.status == 200;
            out.body = info.data.value_or(QByteArray());
            out.error = info.error ? info.error->description : QString();
            return out;
        }
        const QString target = folder + QStringLiteral("/package.zip");
        QFile::remove(target);
        const PackageDownload::Result result = PackageDownload::fetch(url, target, 20000);
        out.ok = result.ok;
        out.status = result.statusCode;
        out.error = result.error;
        QFile file(target);
        if (file.open(QIODevice::ReadOnly))
            out.body = file.readAll();
        return out;
    });
}

} // namespace

class ServerNamedAddressTest : public QObject
{
    Q_OBJECT

    TenantFixture f;
    // Stands for a content host elsewhere; allowed on this machine as such.
    fake::TenantServer content;
    fake::TenantServer secureTenant{fake::TenantServer::Scheme::Https};
    QTemporaryDir folder;

#define FETCH(out, kind, url) \
    do { \
        auto pending = fetchLater((kind), (url), folder.path()); \
        SETTLE(pending); \
        (out) = pending.get(); \
    } while (false)

    static void kinds()
    {
        QTest::addColumn<QString>("kind");
    }

private slots:
    void initTestCase()
    {
        f.start();
        f.configure();
        QVERIFY(content.start());
        QVERIFY(secureTenant.start());
        QVERIFY(folder.isValid());
        content.on(QStringLiteral("GET"), QStringLiteral("^/files/.*"), fake::Response::file("from the content host", "image/png"));
        CurlAccessManager::setTrustedCertificatesForTests(secureTenant.certificatePem());
    }

    void init()
    {
        CurlAccessManager::setOriginsAllowedOnThisMachine({content.url(), secureTenant.url()});
        f.server.clearRequests();
        content.clearRequests();
        secureTenant.clearRequests();
        NetworkThread::shared().clearCookies();
    }

    void cleanupTestCase()
    {
        CurlAccessManager::setOriginsAllowedOnThisMachine({});
        CurlAccessManager::setTrustedCertificatesForTests({});
    }

    // ---- redirects to a content host ----

    void followedToTheContentHost_data()
    {
        kinds();
        QTest::addColumn<int>("status");
        for (const char *kind : {"picture", "package"}) {
            for (const int status : {302, 307})
                QTest::addRow("%s, %d", kind, status) << QString::fromLatin1(kind) << status;
        }
    }
    // The file arrives from the other host; the session's cookie and the
    // request's Authorization stay with the tenant.
    void followedToTheContentHost()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        NetworkThread::shared().setCookiesFromUrl({QNetworkCookie("session", "tenant-cookie")}, f.server.url());
        f.server.on(QStringLiteral("GET"), QStringLiteral("/moved/follow.png"),
                    fake::Response::redirect(content.url(QStringLiteral("/files/file.png")).toString(), status));

        Fetched got;
        FETCH(got, kind, f.server.url(QStringLiteral("/moved/follow.png")));
        QVERIFY2(got.ok, qPrintable(got.error));
        QCOMPARE(got.body, QByteArray("from the content host"));
        QCOMPARE(f.server.requestCount(QStringLiteral("/moved/follow.png")), 1);
        QVERIFY(f.server.requests().last().header(QStringLiteral("Cookie")).contains(QStringLiteral("tenant-cookie")));
        const QList<fake::Request> there = content.requests();
        QCOMPARE(there.size(), 1);
        QCOMPARE(there.first().header(QStringLiteral("Cookie")), QString());
        QCOMPARE(there.first().header(QStringLiteral("Authorization")), QString());
    }

    void refusedFromHttpsToHttp_data()
    {
        kinds();
        QTest::newRow("picture") << QStringLiteral("picture");
        QTest::newRow("package") << QStringLiteral("package");
    }
    void refusedFromHttpsToHttp()
    {
        QFETCH(QString, kind);
        secureTenant.on(QStringLiteral("GET"), QStringLiteral("/moved/file.png"),
                        fake::Response::redirect(content.url(QStringLiteral("/files/file.png")).toString(), 302));
        secureTenant.on(QStringLiteral("GET"), QStringLiteral("/files/file.png"), fake::Response::file("kept on https", "image/png"));

        Fetched got;
        FETCH(got, kind, secureTenant.url(QStringLiteral("/moved/file.png")));
        QVERIFY(!got.ok);
        QVERIFY(got.body.isEmpty());
        QCOMPARE(secureTenant.requestCount(QStringLiteral("/moved/file.png")), 1);
        QCOMPARE(content.requestCount(), 0);

        // The https server itself is reached and trusted: a file there arrives.
        Fetched direct;
        FETCH(direct, kind, secureTenant.url(QStringLiteral("/files/file.png")));
        QVERIFY2(direct.ok, qPrintable(direct.error));
        QCOMPARE(direct.body, QByteArray("kept on https"));
    }

    // A chain without end stops at the bound.
    void redirectsAreBounded()
    {
        f.server.on(QStringLiteral("GET"), QStringLiteral("/moved/loop.png"),
                    fake::Response::redirect(content.url(QStringLiteral("/loop/back.png")).toString(), 302));
        content.on(QStringLiteral("GET"), QStringLiteral("/loop/back.png"),
                   fake::Response::redirect(f.server.url(QStringLiteral("/moved/loop.png")).toString(), 302));
        Fetched got;
        FETCH(got, QStringLiteral("picture"), f.server.url(QStringLiteral("/moved/loop.png")));
        QVERIFY(!got.ok);
        QCOMPARE(f.server.requestCount(QStringLiteral("/moved/loop.png")) + content.requestCount(QStringLiteral("/loop/back.png")),
                 CurlAccessManager::MaxFileRedirects + 1);
    }

    void nothingOfTheTenantOnTheReturnHop_data()
    {
        kinds();
        QTest::addColumn<bool>("withUserInfo"); // the first address names a user and password
        for (const char *kind : {"picture", "package"}) {
            QTest::addRow("%s", kind) << QString::fromLatin1(kind) << false;
            QTest::addRow("%s, user info", kind) << QString::fromLatin1(kind) << true;
        }
    }
    // Tenant → content host → tenant: the hop back goes to a path and query
    // the other host chose, so it carries none of the tenant's cookies,
    // Authorization or user info; the first hop still carries them.
    void nothingOfTheTenantOnTheReturnHop()
    {
        QFETCH(QString, kind);
        QFETCH(bool, withUserInfo);
        NetworkThread::shared().setCookiesFromUrl({QNetworkCookie("session", "tenant-cookie")}, f.server.url());
        f.server.on(QStringLiteral("GET"), QStringLiteral("/chain/start.png"),
                    fake::Response::redirect(content.url(QStringLiteral("/chain/bounce")).toString(), 302));
        content.on(QStringLiteral("GET"), QStringLiteral("/chain/bounce"),
                   fake::Response::redirect(f.server.url(QStringLiteral("/chain/back.png")).toString() + "?chosen=by-the-host", 307));
        f.server.on(QStringLiteral("GET"), QStringLiteral("/chain/back.png"), fake::Response::file("back at the tenant", "image/png"));
        QUrl start = f.server.url(QStringLiteral("/chain/start.png"));
        if (withUserInfo)
            start.setUserInfo(QStringLiteral("ann:secret"));

        Fetched got;
        FETCH(got, kind, start);
        QVERIFY2(got.ok, qPrintable(got.error));
        QCOMPARE(got.body, QByteArray("back at the tenant"));
        const QList<fake::Request> first = f.server.requests(QStringLiteral("/chain/start.png"));
        QCOMPARE(first.size(), 1);
        QVERIFY(first.first().header(QStringLiteral("Cookie")).contains(QStringLiteral("tenant-cookie")));
        if (withUserInfo || kind == QLatin1String("picture"))
            QVERIFY(!first.first().header(QStringLiteral("Authorization")).isEmpty());
        const QList<fake::Request> back = f.server.requests(QStringLiteral("/chain/back.png"));
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.first().query.queryItemValue(QStringLiteral("chosen")), QStringLiteral("by-the-host"));
        QCOMPARE(back.first().header(QStringLiteral("Cookie")), QString());
        QCOMPARE(back.first().header(QStringLiteral("Authorization")), QString());
    }

    // ---- this machine ----

    void noByteReachesALocalService_data()
    {
        kinds();
        QTest::addColumn<QString>("address"); // "%1": the listener's port
        QTest::addColumn<bool>("redirected"); // handed by the tenant as a 302's target
        for (const char *kind : {"picture", "package"}) {
            const QString k = QString::fromLatin1(kind);
            QTest::addRow("%s, https", kind) << k << QStringLiteral("https://127.0.0.1:%1/x.png") << false;
            QTest::addRow("%s, https by name", kind) << k << QStringLiteral("https://localhost:%1/x.png") << false;
            QTest::addRow("%s, http", kind) << k << QStringLiteral("http://127.0.0.1:%1/x.png") << false;
            QTest::addRow("%s, https behind a redirect", kind) << k << QStringLiteral("https://127.0.0.1:%1/x.png") << true;
            QTest::addRow("%s, http behind a redirect", kind) << k << QStringLiteral("http://localhost:%1/x.png") << true;
        }
    }
    // Refused before connecting: the listener sees no connection at all,
    // so no TLS greeting carried the name there.
    void noByteReachesALocalService()
    {
        QFETCH(QString, kind);
        QFETCH(QString, address);
        QFETCH(bool, redirected);
        ByteCounter local("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nlocal");
        QVERIFY(local.listening());
        const QUrl target(address.arg(local.port()));
        QUrl url = target;
        if (redirected) {
            f.server.on(QStringLiteral("GET"), QStringLiteral("/moved/local.png"), fake::Response::redirect(target.toString(), 302));
            url = f.server.url(QStringLiteral("/moved/local.png"));
        }

        Fetched got;
        FETCH(got, kind, url);
        QVERIFY(!got.ok);
        QVERIFY(got.body.isEmpty());
        QCOMPARE(local.connections, 0);
        QCOMPARE(local.bytes, qint64(0));
        if (redirected)
            QCOMPARE(f.server.requestCount(QStringLiteral("/moved/local.png")), 1);
    }

    void theContentHostOnlyWhenAllowed_data()
    {
        kinds();
        QTest::addColumn<bool>("allowed");
        for (const char *kind : {"picture", "package"}) {
            QTest::addRow("%s, allowed", kind) << QString::fromLatin1(kind) << true;
            QTest::addRow("%s, not allowed", kind) << QString::fromLatin1(kind) << false;
        }
    }
    // The test's content host is reached only because it is allowed: the
    // rule itself refuses it as any service of this machine, directly and
    // behind the tenant's redirect, while the tenant's own server stays
    // reachable.
    void theContentHostOnlyWhenAllowed()
    {
        QFETCH(QString, kind);
        QFETCH(bool, allowed);
        if (!allowed)
            CurlAccessManager::setOriginsAllowedOnThisMachine({});
        f.server.on(QStringLiteral("GET"), QStringLiteral("/moved/allowed.png"),
                    fake::Response::redirect(content.url(QStringLiteral("/files/file.png")).toString(), 302));
        f.server.on(QStringLiteral("GET"), QStringLiteral("/own/file.png"), fake::Response::file("the tenant's", "image/png"));

        Fetched direct;
        FETCH(direct, kind, content.url(QStringLiteral("/files/file.png")));
        Fetched followed;
        FETCH(followed, kind, f.server.url(QStringLiteral("/moved/allowed.png")));
        QCOMPARE(direct.ok, allowed);
        QCOMPARE(followed.ok, allowed);
        QCOMPARE(content.requestCount(), allowed ? 2 : 0);
        Fetched own;
        FETCH(own, kind, f.server.url(QStringLiteral("/own/file.png")));
        QVERIFY2(own.ok, qPrintable(own.error));
        QCOMPARE(own.body, QByteArray("the tenant's"));
    }

    // ---- schemes ----

    void onlyHttpAndHttps_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("file") << QStringLiteral("file:///etc/hostname");
        QTest::newRow("data") << QStringLiteral("data:text/plain,local");
        QTest::newRow("resource") << QStringLiteral("qrc:/static/PathConfig.xml");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x");
    }
    // The manager speaks nothing else, whoever asks: no local file or
    // resource comes back as an answer.
    void onlyHttpAndHttps()
    {
        QFETCH(QString, address);
        struct Answer
        {
            QNetworkReply::NetworkError error = QNetworkReply::NoError;
            QByteArray body;
        };
        // A plain GET on the transport's manager, as the theme download makes it.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        NetworkThread::shared().invoke([promise, address](QNetworkAccessManager *manager) {
            QNetworkReply *reply = manager->get(QNetworkRequest(QUrl(address)));
            QObject::connect(reply, &QNetworkReply::finished, reply, [promise, reply] {
                promise->set_value({reply->error(), reply->readAll()});
                reply->deleteLater();
            });
        });
        SETTLE(future);
        const Answer answer = future.get();
        QCOMPARE(answer.error, QNetworkReply::ProtocolUnknownError);
        QVERIFY(answer.body.isEmpty());

        Fetched package;
        FETCH(package, QStringLiteral("package"), QUrl(address));
        QVERIFY(!package.ok);
        QVERIFY(package.body.isEmpty());
    }

    // ---- cookies ----

    // A cookie whose name or value holds a control character is not kept,
    // so it never goes back raw in a Cookie line; its clean neighbours are.
    void cookiesWithControlCharactersAreRefused()
    {
        ByteCounter raw("HTTP/1.1 200 OK\r\n"
                        "Set-Cookie: plain=kept; Path=/\r\n"
                        "Set-Cookie: broken=a\rInjected: yes; Path=/\r\n"
                        "Set-Cookie: tabbed=a\tb; Path=/\r\n"
                        "Set-Cookie: na\rme=x; Path=/\r\n"
                        "Content-Length: 2\r\n\r\nok");
        QVERIFY(raw.listening());
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/services/cookies.json").arg(raw.port()));
        auto twice = std::async(std::launch::async, [url] {
            NetworkThread::shared().blockingRequest(QNetworkRequest(url));
            return NetworkThread::shared().blockingRequest(QNetworkRequest(url));
        });
        SETTLE(twice);
        QCOMPARE(twice.get().statusCode, 200);
        const qsizetype second = raw.received.lastIndexOf("GET /services/cookies.json");
        QVERIFY(second > 0);
        const QByteArray request = raw.received.mid(second);
        QVERIFY2(request.contains("Cookie: plain=kept"), request.constData());
        QVERIFY2(!request.contains('\r' + QByteArray("Injected")) && !request.contains("broken="), request.constData());
        QVERIFY(!request.contains("tabbed="));
        QVERIFY(!request.contains("me=x"));
    }
};

TAVRIX_TEST(ServerNamedAddressTest)
#include "ServerNamedAddressTest.moc"
