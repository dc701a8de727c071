// The single-sign-on data store: what is cached, what is kept (the type in
// the settings, the provider data in the keychain), what comes back after a
// restart, and what a clear removes, cookies included.
#include "CoreFixture.h"
#include "FakeKeychain.h"
#include "FakeTenantServer.h"
#include "TestMain.h"
#include "WebCookies.h"

#include "app/SSOLoginData.h"
#include "platform/WebEngineStorage.h"
#include "platform/WebStorage.h"

#include <QJsonDocument>
#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <atomic>
#include <memory>

using namespace core;

namespace {

SSOLoginData *sso()
{
    return SSOLoginData::sharedInstance();
}

const QString kKey = SSOLoginData::savedEntryKey();

QVariantMap entryInFile()
{
    return readPlist(settingsPath()).value(kKey).toMap();
}

QByteArray settingsFileBytes()
{
    QFile file(settingsPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QVariantMap parsed(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).toVariant().toMap();
}

// The settings as a restart finds them: the file read again.
void restart()
{
    drain();
    store()->createSettingsPlistFile();
    sso()->clearSSOCachedData();
    sso()->loadSSODataFromSandBox();
}

} // namespace

class SSOLoginDataTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startCore();
        drain();
    }

    void init()
    {
        sso()->clearSSOCachedData();
        store()->updateAppSettingsAndWrite([](QVariantMap &settings) { settings.remove(kKey); });
        drain();
    }

    // How the data came: "cache" (a provider's answer, then the save after
    // the sign-in), "kept" (a settings entry and keychain data of an earlier
    // run), "older file" (an entry that still holds the data).
    void cacheSaveLoadClear_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<qint64>("type");
        QTest::addColumn<QString>("info");

        QTest::newRow("empty record") << "cache" << QVariantMap() << qint64(5) << "harwickSO";
        QTest::newRow("1 Clever code flow") << "cache" << QVariantMap{{"code", "c-123"}, {"scope", "read"}} << qint64(1) << "cleverSo";
        QTest::newRow("1 Clever token flow") << "cache" << QVariantMap{{"access_token", "at-9"}, {"token_type", "bearer"}} << qint64(1) << "cleverSo";
        QTest::newRow("2 society") << "cache" << QVariantMap{{"access_token", "a b/c"}} << qint64(2) << "ostrelSO";
        QTest::newRow("5 Harwick") << "cache" << QVariantMap{{"accessToken", "hw-77"}} << qint64(5) << "harwickSO";
        QTest::newRow("3 read back") << "kept" << QVariantMap{{"access_token", "s-3"}} << qint64(3) << "ostrelSO";
        QTest::newRow("4 read back") << "kept" << QVariantMap{{"code", "ci-4"}} << qint64(4) << "cleverinstantlogin";
        QTest::newRow("9 read back") << "kept" << QVariantMap{{"x", "nine"}} << qint64(9) << "";
        QTest::newRow("5 older file") << "older file" << QVariantMap{{"accessToken", "hw-old"}} << qint64(5) << "harwickSO";
    }
    void cacheSaveLoadClear()
    {
        QFETCH(QString, how);
        QFETCH(QVariantMap, data);
        QFETCH(qint64, type);
        QFETCH(QString, info);
        fake::Keychain keychain;
        const QString json = QString::fromUtf8(QJsonDocument::fromVariant(data).toJson(QJsonDocument::Compact));

        if (how == QLatin1String("cache")) {
            sso()->cacheSSOData(data, type);
            QCOMPARE(sso()->dicSSOData(), data);
            QCOMPARE(sso()->loginType(), type);
            QCOMPARE(sso()->loginTypeInfo(), info);
            sso()->saveCachedSSODataToSandBox();
        } else if (how == QLatin1String("kept")) {
            keychain.writePassword(kKey, json);
            store()->updateAppSettingsAndWrite([type](QVariantMap &s) { s.insert(kKey, QVariantMap{{"LoginType", type}}); });
        } else {
            store()->updateAppSettingsAndWrite([&](QVariantMap &s) { s.insert(kKey, QVariantMap{{kKey, data}, {"LoginType", type}}); });
        }
        restart();

        if (data.isEmpty()) {
            // Nothing to keep: nothing written, nothing comes back.
            QVERIFY(!store()->dicAppSettings().contains(kKey));
            QVERIFY(!keychain.contains(kKey));
            QVERIFY(sso()->dicSSOData().isEmpty());
            QCOMPARE(sso()->loginType(), qint64(0));
            QVERIFY(sso()->loginTypeInfo().isNull());
            QVERIFY(!sso()->hasSSOInformation());
            return;
        }
        // Restored; the settings hold the type alone, the keychain the data.
        QCOMPARE(sso()->dicSSOData(), data);
        QCOMPARE(sso()->loginType(), type);
        QCOMPARE(sso()->loginTypeInfo(), info);
        drain();
        const QVariantMap typeOnly{{"LoginType", type}};
        QCOMPARE(store()->appSetting(kKey).toMap(), typeOnly);
        QCOMPARE(entryInFile(), typeOnly);
        QCOMPARE(parsed(keychain.secret(kKey)), data);
        for (const QVariant &value : data)
            QVERIFY(!settingsFileBytes().contains(value.toString().toUtf8()));
        QVERIFY(sso()->hasSSOInformation());
        QCOMPARE(sso()->retrieveSSODataFromSandBox(), (QVariantMap{{kKey, data}, {"LoginType", type}}));

        sso()->clearAllSSOData();
        drain();
        QVERIFY(sso()->dicSSOData().isEmpty());
        QCOMPARE(sso()->loginType(), qint64(0));
        QVERIFY(!store()->dicAppSettings().contains(kKey));
        QVERIFY(!readPlist(settingsPath()).contains(kKey));
        QVERIFY(!keychain.contains(kKey));
        QVERIFY(sso()->retrieveSSODataFromSandBox().isEmpty());
    }

    // A save without data leaves the entry of an earlier sign-in as it was.
    void saveWithoutDataKeepsTheEarlierEntry()
    {
        fake::Keychain keychain;
        sso()->cacheSSOData({{"accessToken", "first"}}, 5);
        sso()->saveCachedSSODataToSandBox();
        sso()->cacheSSOData({}, 1);
        sso()->saveCachedSSODataToSandBox();
        restart();
        QCOMPARE(sso()->dicSSOData(), (QVariantMap{{"accessToken", "first"}}));
        QCOMPARE(sso()->loginType(), qint64(5));
    }

    // The entry is there but the keychain lost the data (it was unusable in
    // the last session): the type alone comes back, and no data.
    void entryWithoutKeychainData()
    {
        fake::Keychain keychain;
        store()->updateAppSettingsAndWrite([](QVariantMap &s) { s.insert(kKey, QVariantMap{{"LoginType", 5}}); });
        restart();
        QVERIFY(sso()->dicSSOData().isEmpty());
        QCOMPARE(sso()->loginType(), qint64(5));
        keychain.writePassword(kKey, QStringLiteral("not json"));
        restart();
        QVERIFY(sso()->dicSSOData().isEmpty());
    }

    // Without a keychain the data live in memory for the session only.
    void withoutKeychainSessionOnly()
    {
        fake::Keychain keychain;
        keychain.setAvailable(false);
        sso()->cacheSSOData({{"accessToken", "hw-mem"}}, 5);
        sso()->saveCachedSSODataToSandBox();
        drain();
        QCOMPARE(entryInFile(), (QVariantMap{{"LoginType", 5}}));
        QVERIFY(!settingsFileBytes().contains("hw-mem"));
        restart();
        QCOMPARE(sso()->dicSSOData(), (QVariantMap{{"accessToken", "hw-mem"}}));
    }

    // A clear with nothing cached still writes the settings file.
    void clearWithNothingCachedWritesTheSettings()
    {
        fake::Keychain keychain;
        drain();
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("stale");
        file.close();
        sso()->clearAllSSOData();
        drain();
        QVERIFY(settingsFileBytes() != "stale");
        QCOMPARE(readPlist(settingsPath()), store()->dicAppSettings());
        QVERIFY(!readPlist(settingsPath()).contains(kKey));
    }

    // The data are read and changed from several threads at once.
    void concurrentReadersSeeWholeValues()
    {
        DispatchQueue queue(QStringLiteral("com.Kestovine.OperationQueue"));
        std::atomic<int> torn{0};
        std::atomic<bool> stop{false};
        queue.async([&] {
            while (!stop) {
                const SSOLoginData::Cached now = sso()->cached();
                const bool empty = now.data.isEmpty() && now.loginType == 0;
                const bool whole = now.loginType == 5 && now.data.value("accessToken") == QStringLiteral("t");
                if (!empty && !whole)
                    ++torn;
            }
        });
        for (int i = 0; i < 2000; ++i) {
            sso()->cacheSSOData({{"accessToken", "t"}}, 5);
            sso()->clearSSOCachedData();
        }
        stop = true;
        queue.waitUntilIdle();
        QCOMPARE(torn.load(), 0);
    }

    // Clever, the society login and Harwick sign out of the provider: every
    // cookie of the web profiles and of the HTTP client goes.
    void clearDeletesCookiesOfProviderTypes_data()
    {
        QTest::addColumn<qint64>("type");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("0 none") << qint64(0) << false;
        QTest::newRow("1 Clever") << qint64(1) << true;
        QTest::newRow("2 society") << qint64(2) << true;
        QTest::newRow("3 society, kept") << qint64(3) << false;
        QTest::newRow("4 Clever instant login") << qint64(4) << false;
        QTest::newRow("5 Harwick") << qint64(5) << true;
    }
    void clearDeletesCookiesOfProviderTypes()
    {
        QFETCH(qint64, type);
        QFETCH(bool, deleted);
        fake::Keychain keychain;
        WebEngineStorage::prepareDefaultProfile();
        if (!m_server) {
            m_server = std::make_unique<fake::TenantServer>();
            QVERIFY(m_server->start());
            fake::Response page = fake::Response::text("<p>echo</p>", 200, "text/html");
            page.headers.append(qMakePair(QByteArray("Connection"), QByteArray("close")));
            m_server->on(QStringLiteral("GET"), QStringLiteral("/echo"), page);
            m_page = std::make_unique<QWebEnginePage>(QWebEngineProfile::defaultProfile());
        }
        QWebEngineCookieStore *cookies = QWebEngineProfile::defaultProfile()->cookieStore();
        const QUrl echo = m_server->url(QStringLiteral("/echo"));
        const QUrl site = m_server->url(QStringLiteral("/"));
        const QUrl clientSite(QStringLiteral("https://tenant.example/"));
        const auto sent = [&] {
            return webcookies::load(m_page.get(), echo)
                ? m_server->requests(QStringLiteral("/echo")).last().header(QStringLiteral("cookie"))
                : QString();
        };
        cookies->deleteAllCookies();
        cookies->setCookie(QNetworkCookie("session", "abc"), site);
        webcookies::addHttpClientCookie("session", clientSite.host());
        QTRY_VERIFY_WITH_TIMEOUT(sent().contains(QStringLiteral("session=abc")), 10000);
        QCOMPARE(webcookies::httpClientCookieCount(clientSite), 1);

        sso()->cacheSSOData({{"code", "x"}}, type);
        sso()->clearAllSSOData();
        // A cookie set after the clear shows that the engine has done
        // whatever the clear asked of it.
        cookies->setCookie(QNetworkCookie("later", "1"), site);
        QString header;
        QTRY_VERIFY_WITH_TIMEOUT((header = sent()).contains(QStringLiteral("later=1")), 10000);
        QCOMPARE(header.contains(QStringLiteral("session=abc")), !deleted);
        QCOMPARE(webcookies::httpClientCookieCount(clientSite), deleted ? 0 : 1);
        WebStorage::deleteAllCookies();
    }

    void cleanupTestCase()
    {
        m_page.reset();
        m_server.reset();
    }

private:
    std::unique_ptr<fake::TenantServer> m_server;
    std::unique_ptr<QWebEnginePage> m_page;
};

TAVRIX_TEST(SSOLoginDataTest)
#include "SSOLoginDataTest.moc"
