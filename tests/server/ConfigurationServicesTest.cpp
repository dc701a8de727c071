/*
 * Runs the tenant and module configuration requests against a fake tenant server and checks what
 * comes back to the caller, what ends up in the store and in WebServices, and which sign-out or
 * sign-in steps follow. A test sets up the tenant or a fault, makes the request with a completion
 * that fills an Outcome, and calls drain() where the effect comes later. The fixture, the store
 * and the WebServices singleton outlive a single test. A tenant value changed in one test is
 * therefore still there in the next unless it is put back.
 */
#include "ServerFixture.h"
#include "TestMain.h"

#include "app/TenantSettingsManager.h"
#include "server/TenantModuleConfigurationServices.h"

using namespace servertest;

namespace {

// What a completion reported. The starting code of -1 differs from every expected code, so a
// completion that never ran cannot pass for an answer.
struct Outcome
{
    bool success = false;
    ServiceResponseCode code = -1;
    int calls = 0;
};

// The outcome is captured by reference and must outlive the request. The tests read it as soon as
// the service call returns, so they rely on the completion having run by then. An Outcome used for
// two requests keeps the last answer, but its calls add up.
TenantConfigurationServices::Completion recordInto(Outcome &outcome)
{
    return [&outcome](bool success, ServiceResponseCode code) {
        outcome.success = success;
        outcome.code = code;
        ++outcome.calls;
    };
}

} // namespace

class ConfigurationServicesTest : public QObject
{
    Q_OBJECT

    TenantFixture f;
    // Sign-out and automatic sign-in in the order they happened, written by the two hooks set in
    // initTestCase.
    QStringList m_events;

private slots:
    void initTestCase()
    {
        f.start();
        store()->addSignOutStep(TavrixManager::SignOutStage::ClearShelfState, "events", [this] { m_events << "signOut"; });
        // The flag is written as a number, so a sign-in asked for with a delay reads
        // "autoLogin:1".
        store()->setAutoLoginHandler([this](bool withDelay) { m_events << QStringLiteral("autoLogin:%1").arg(withDelay); });
    }

    // Runs before every test and every data row. It clears faults, recorded requests and events,
    // but not the tenant's key, name or features, nor the signed-in state.
    void init()
    {
        f.tenant->clearFaults();
        f.server.clearRequests();
        m_events.clear();
    }

    void byApplicationIdConfiguresTheServer()
    {
        Outcome outcome;
        TenantConfigurationServices::getTenantConfigurationDataForAppID(f.tenant->appId(), recordInto(outcome));
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.success);
        QCOMPARE(outcome.code, ServiceResponseCode(200));
        QCOMPARE(WebServices::singletonInstance()->strServerURL(), f.server.baseUrl());
        QCOMPARE(WebServices::singletonInstance()->strTenantID(), QStringLiteral("demotenant"));
        QCOMPARE(WebServices::singletonInstance()->strGetTokenService(),
                 f.server.baseUrl() + "/services/authenticate/getToken.json?version=1");
        // Lets queued work run before the settings file is read back; the completion alone does
        // not show that the file is written.
        drain();
        const QVariantMap stored = readPlist(store()->strTenantConfigSettingsPath());
        QCOMPARE(stored.value("object").toMap().value("appId").toString(), f.tenant->appId());
    }

    // Each value is encoded on its own: "&", "=", "+", "%" and blanks reach
    // the server as typed and never add a parameter.
    void companyNameReachesTheServerIntact()
    {
        const QString name = QStringLiteral("St. Mary & Joseph = 1+1 100% école");
        f.tenant->setCompanyName(name);
        Outcome outcome;
        TenantConfigurationServices::getTenantConfigurationDataForCompanyName(name, recordInto(outcome));
        QCOMPARE(outcome.code, ServiceResponseCode(200));
        const auto requests = f.server.requests("/services/configuration/getDeviceConfigInfo.json");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(fake::formValue(requests[0], "companyName"), name);
        QCOMPARE(fake::formValue(requests[0], "deviceType"), QStringLiteral("Mac"));
        // Just companyName and deviceType. An unencoded "&" in the name would have split it and
        // made a third item out of " Joseph ...".
        QCOMPARE(requests[0].query.queryItems().size(), 2);
        // Put back by hand, since init() leaves the company name alone.
        f.tenant->setCompanyName("Demo School");
    }

    void unknownCompanyIsRefused()
    {
        Outcome outcome;
        TenantConfigurationServices::getTenantConfigurationDataForCompanyName("Nowhere", recordInto(outcome));
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.code, ServiceResponseCode(3503));
    }

    // A code from the server or an HTTP error status reaches the completion unchanged. Failures
    // that bring no usable code get one from the client: 103, 104, 105 or 107, with 104 for both
    // an empty body and a dropped connection.
    void failuresKeepTheStoredConfiguration_data()
    {
        QTest::addColumn<fake::Tenant::Fault>("fault");
        QTest::addColumn<qint64>("code");
        QTest::newRow("server code") << fake::Tenant::Fault::serverCode(3001) << qint64(3001);
        QTest::newRow("HTTP 500") << fake::Tenant::Fault::httpStatus(500) << qint64(500);
        QTest::newRow("empty body") << fake::Tenant::Fault::emptyBody() << qint64(104);
        QTest::newRow("not JSON") << fake::Tenant::Fault::notJson() << qint64(107);
        QTest::newRow("no code") << fake::Tenant::Fault::noCode() << qint64(103);
        QTest::newRow("no answer in time") << fake::Tenant::Fault::silent(3000) << qint64(105);
        QTest::newRow("connection dropped") << fake::Tenant::Fault::dropped() << qint64(104);
    }
    void failuresKeepTheStoredConfiguration()
    {
        QFETCH(fake::Tenant::Fault, fault);
        QFETCH(qint64, code);
        const QVariantMap before = store()->dicTenantConfigSettings();
        // Makes the tenant differ from what is stored. With equal values, the comparison with
        // "before" would hold even if a failed answer had been taken.
        f.tenant->setConsumerKey("changed-key");
        f.tenant->setFault(fake::Tenant::Service::Configuration, fault);
        // Short enough for the silent server to run into the timeout. It is set back right after
        // the call, ahead of the checks, because a failing check leaves the function at once.
        ServiceRequest::setRequestTimeoutMs(300);
        Outcome outcome;
        TenantConfigurationServices::getTenantConfigurationDataForAppID(f.tenant->appId(), recordInto(outcome));
        ServiceRequest::setRequestTimeoutMs(0);
        QCOMPARE(outcome.calls, 1);
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.code, code);
        QCOMPARE(store()->dicTenantConfigSettings(), before);
        f.tenant->setConsumerKey("consumer-key-0001");
    }

    void sameConfigurationAgainWhileSignedIn()
    {
        store()->setIsUserLoggedIn(true);
        Outcome outcome;
        TenantConfigurationServices::getTenantConfigurationDataForAppID(f.tenant->appId(), recordInto(outcome));
        QVERIFY(outcome.success);
        QCOMPARE(outcome.code, ServiceResponseCode(200));
        // A sign-out would come from the main queue, so the event list means something only once
        // that queue has run.
        drain();
        QVERIFY(m_events.isEmpty());
        store()->setIsUserLoggedIn(false);
    }

    // A changed tenant under a signed-in user stops this sign-in (false, 110)
    // instead of going on against the old server; the main queue then signs
    // out for an upgrade and signs in again.
    void changedConfigurationWhileSignedInStopsTheSignIn()
    {
        store()->setIsUserLoggedIn(true);
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), "ann");
        f.tenant->setConsumerKey("rotated-key");
        Outcome outcome;
        TenantConfigurationServices::getTenantConfigurationDataForAppID(f.tenant->appId(), recordInto(outcome));
        QCOMPARE(outcome.calls, 1);
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.code, ServiceCode::TenantConfigurationChanged);
        drain();
        // The order matters: the shelf state is cleared first, and only then does the automatic
        // sign-in start.
        QCOMPARE(m_events, (QStringList{"signOut", "autoLogin:1"}));
        QVERIFY(store()->dicTenantConfigSettings().isEmpty());
        // The handler installed here only records the event, so the test itself has to report that
        // the automatic sign-in ended.
        store()->automaticSignInDidEnd(true);

        // Nobody signed in: the new configuration is simply taken.
        m_events.clear();
        f.tenant->setConsumerKey("consumer-key-0001");
        TenantConfigurationServices::getTenantConfigurationDataForAppID(f.tenant->appId(), recordInto(outcome));
        QVERIFY(outcome.success);
        QCOMPARE(outcome.code, ServiceResponseCode(200));
        QCOMPARE(WebServices::singletonInstance()->strAnalyticConsumerKey(), QStringLiteral("consumer-key-0001"));
        QVERIFY(m_events.isEmpty());
    }

    // The answer is logged without its secrets.
    void secretsOfTheConfigurationAreNotLogged()
    {
        f.tenant->setPlayerSettings("{\"bucket\":\"b\"}", "player.example", "player-secret-77", "realm");
        // Has to exist before configure() sends the request, or the answer's log line would be
        // missed.
        LogCapture log;
        f.configure();
        // Shows that the answer was logged at all; without this, an empty log would satisfy the
        // two checks below.
        QVERIFY(log.all().contains("Tenant configuration answer"));
        QVERIFY(!log.all().contains("consumer-key-0001"));
        QVERIFY(!log.all().contains("player-secret-77"));
        // The secret is left out of the log only; WebServices still receives it in full.
        QCOMPARE(WebServices::singletonInstance()->strZenthoPass(), QStringLiteral("player-secret-77"));
    }

    void configurationEndpointScheme_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("no scheme: https") << "config.example/" << "https://config.example";
        QTest::newRow("http named") << "http://127.0.0.1:8080" << "http://127.0.0.1:8080";
        QTest::newRow("https named") << "HTTPS://config.example" << "HTTPS://config.example";
    }
    void configurationEndpointScheme()
    {
        QFETCH(QString, setting);
        QFETCH(QString, endpoint);
        // The environment belongs to the whole process, so the earlier value is kept and put back
        // afterwards.
        const QByteArray saved = qgetenv("TAVRIX_CONFIG_ENDPOINT");
        qputenv("TAVRIX_CONFIG_ENDPOINT", setting.toUtf8());
        QCOMPARE(WebServices::configurationEndpointURL(), endpoint);
        qputenv("TAVRIX_CONFIG_ENDPOINT", saved);
    }

    void moduleConfigurationStoresTheSwitches()
    {
        f.configure();
        f.tenant->setFeature("ClassResourcesVisibility", true);
        f.tenant->setFeature("MyResourcesVisibility", false);
        int configured = 0;
        TenantModuleConfigurationServices::setDefaultResourceTypeConfigurator([&] {
            // Checks the order from inside the callback: the switches must be in place before the
            // default resource type is set. A failed check leaves only the lambda and skips the
            // increment, so the count below fails as well.
            QVERIFY(TenantSettingsManager::isFeatureAvailable("ClassResourcesVisibility"));
            ++configured;
        });
        Outcome outcome;
        TenantModuleConfigurationServices::getTenantModuleConfigurationForAppID(f.tenant->appId(), recordInto(outcome));
        QVERIFY(outcome.success);
        QCOMPARE(outcome.code, ServiceResponseCode(200));
        QCOMPARE(configured, 1);
        QVERIFY(!TenantSettingsManager::isFeatureAvailable("MyResourcesVisibility"));
        drain();
        QVERIFY(readPlist(store()->strTenantModuleConfigSettingsPath()).contains("ClassResourcesVisibility"));

        // A failure stores nothing and leaves the switches alone.
        f.tenant->setFault(fake::Tenant::Service::ModuleConfiguration, fake::Tenant::Fault::httpStatus(500));
        // The tenant now says false while the stored switch is true, so a failed answer that was
        // taken anyway would show.
        f.tenant->setFeature("ClassResourcesVisibility", false);
        TenantModuleConfigurationServices::getTenantModuleConfigurationForAppID(f.tenant->appId(), recordInto(outcome));
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.code, ServiceResponseCode(500));
        QCOMPARE(configured, 1);
        QVERIFY(TenantSettingsManager::isFeatureAvailable("ClassResourcesVisibility"));
        // The configurator refers to a local of this test and must be removed before that goes out
        // of scope.
        TenantModuleConfigurationServices::setDefaultResourceTypeConfigurator(nullptr);
    }

    // A configuration text that is not a JSON object still succeeds, keeps
    // the switches and sets the default resource type again.
    void unreadableModuleConfigurationStillSucceeds()
    {
        f.tenant->setFeature("ClassResourcesVisibility", true);
        Outcome outcome;
        // A good answer first turns the switch on, so there is a known value for the unreadable
        // one to leave alone.
        TenantModuleConfigurationServices::getTenantModuleConfigurationForAppID(f.tenant->appId(), recordInto(outcome));
        QVERIFY(TenantSettingsManager::isFeatureAvailable("ClassResourcesVisibility"));
        int configured = 0;
        // Installed after the first request, so the count covers only the answer made by hand
        // below.
        TenantModuleConfigurationServices::setDefaultResourceTypeConfigurator([&] { ++configured; });
        ServiceResponseInfo info;
        info.response = ServiceResponseInfo::Response{200, {}, QUrl()};
        // The outer answer is valid and carries code 200; only the text inside configDeviceJson is
        // wrong, being a JSON array instead of an object. It goes straight to the method that
        // handles answers, without the server.
        info.data = QByteArray("{\"object\":{\"code\":200,\"configDeviceJson\":\"[1,2]\"}}");
        TenantModuleConfigurationServices::manageTenantModuleConfigurationData(info, recordInto(outcome));
        QVERIFY(outcome.success);
        QCOMPARE(outcome.code, ServiceResponseCode(200));
        QCOMPARE(configured, 1);
        QVERIFY(TenantSettingsManager::isFeatureAvailable("ClassResourcesVisibility"));
        TenantModuleConfigurationServices::setDefaultResourceTypeConfigurator(nullptr);
    }
};

TAVRIX_TEST(ConfigurationServicesTest)
#include "ConfigurationServicesTest.moc"
