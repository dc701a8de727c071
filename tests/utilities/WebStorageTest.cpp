#include "TestMain.h"

#include "FakeTenantServer.h"
#include "WebCookies.h"
#include "platform/WebEngineStorage.h"
#include "app/Utility.h"

#include <QTest>
#include <QWebEngineProfile>

namespace {

const QUrl kSite(QStringLiteral("https://tenant.example/"));

int httpClientCookieCount()
{
    return webcookies::httpClientCookieCount(kSite);
}

void addHttpClientCookie(const QByteArray &name)
{
    webcookies::addHttpClientCookie(name, QStringLiteral("tenant.example"));
}

using webcookies::load;

} // namespace

class WebStorageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        WebEngineStorage::prepareDefaultProfile(); // as when the first web view is made
    }

    void httpClientCookiesAreDeleted()
    {
        addHttpClientCookie("session");
        addHttpClientCookie("other");
        QCOMPARE(httpClientCookieCount(), 2);

        Utility::clearWebviewCacheWithCookies(false);
        QCOMPARE(httpClientCookieCount(), 2);

        Utility::clearWebviewCacheWithCookies(true);
        QCOMPARE(httpClientCookieCount(), 0);

        // The emptied jar keeps working, and empties again.
        addHttpClientCookie("again");
        QCOMPARE(httpClientCookieCount(), 1);
        Utility::removeCacheDataFromWebView();
        QCOMPARE(httpClientCookieCount(), 0);
    }

    // Pages of the default profile and of the reader's named profile
    // (registered here) lose their cookies, keep no cached answers, and a
    // page loaded right after a clearing still finishes.
    void webEngineProfilesAreCleared()
    {
        fake::TenantServer server;
        QVERIFY(server.start());
        // Each answer closes its connection: idle keep-alive connections of
        // two browser profiles would otherwise hold every server thread.
        const auto page = [](const QByteArray &body, const QByteArray &header = {}, const QByteArray &value = {}) {
            fake::Response r = fake::Response::text(body, 200, "text/html");
            r.headers.append(qMakePair(QByteArray("Connection"), QByteArray("close")));
            if (!header.isEmpty())
                r.headers.append(qMakePair(header, value));
            return r;
        };
        server.on(QStringLiteral("GET"), QStringLiteral("/set"), page("<p>set</p>", "Set-Cookie", "session=abc; Path=/"));
        server.on(QStringLiteral("GET"), QStringLiteral("/echo"), page("<p>echo</p>"));
        server.on(QStringLiteral("GET"), QStringLiteral("/cached"), page("<p>cached</p>", "Cache-Control", "max-age=3600"));

        QWebEngineProfile named(QStringLiteral("reader"));
        named.setPersistentStoragePath(testsupport::isolatedHome() + QStringLiteral("/web-profile"));
        QCOMPARE(named.httpCacheType(), QWebEngineProfile::DiskHttpCache);
        WebEngineStorage::registerProfile(&named);
        QCOMPARE(named.httpCacheType(), QWebEngineProfile::MemoryHttpCache);
        QWebEngineProfile *defaultProfile = QWebEngineProfile::defaultProfile();

        const auto cookieSent = [&] { return server.requests(QStringLiteral("/echo")).last().header(QStringLiteral("cookie")); };
        for (QWebEngineProfile *profile : {&named, defaultProfile}) {
            QVERIFY(load(profile, server.url(QStringLiteral("/set"))));
            QVERIFY(load(profile, server.url(QStringLiteral("/echo"))));
            QCOMPARE(cookieSent(), QStringLiteral("session=abc"));
            // Nothing is answered from a cache.
            const int before = server.requestCount(QStringLiteral("/cached"));
            QVERIFY(load(profile, server.url(QStringLiteral("/cached"))));
            QVERIFY(load(profile, server.url(QStringLiteral("/cached"))));
            QCOMPARE(server.requestCount(QStringLiteral("/cached")), before + 2);
        }

        Utility::clearWebviewCacheWithCookies(true);
        for (QWebEngineProfile *profile : {&named, defaultProfile}) {
            QVERIFY(load(profile, server.url(QStringLiteral("/echo"))));
            // Deletion runs on the engine's network thread: look until it shows.
            QTRY_VERIFY_WITH_TIMEOUT(load(profile, server.url(QStringLiteral("/echo"))) && cookieSent().isEmpty(), 10000);
        }

        Utility::removeCacheDataFromWebView();
        QVERIFY(load(&named, server.url(QStringLiteral("/echo"))));
        QVERIFY(load(defaultProfile, server.url(QStringLiteral("/echo"))));

        // A profile registered later keeps no cache either.
        QWebEngineProfile later(QStringLiteral("later"));
        later.setPersistentStoragePath(testsupport::isolatedHome() + QStringLiteral("/web-profile-2"));
        WebEngineStorage::registerProfile(&later);
        QVERIFY(load(&later, server.url(QStringLiteral("/cached"))));
        QVERIFY(load(&later, server.url(QStringLiteral("/cached"))));
        QCOMPARE(server.requestCount(QStringLiteral("/cached")), 6);
    }
};

TAVRIX_TEST(WebStorageTest)
#include "WebStorageTest.moc"
