/*
 * Feeds tenant configuration records to the web services singleton and checks what it derives from
 * them: the server address and scheme, the service URLs built on that address, the tenant's ids,
 * the player settings and the record saved to disk. A record is either passed in or, when the call
 * has no argument, taken from the store. Registered dependants are called back once a new address
 * is in place. The singleton keeps its state between tests, so the slot that expects empty
 * addresses has to run first, and it also starts the core for all the others.
 */
#include "TestMain.h"

#include "CoreFixture.h"

#include "server/WebServices.h"

using namespace core;

namespace {

// The settings are read from the map under "object"; a record without such a map is not applied.
QVariantMap tenantAnswer(const QVariantMap &object)
{
    return {{"object", object}, {"code", 200}};
}

} // namespace

class WebServicesTest : public QObject
{
    Q_OBJECT

    WebServices *ws() { return WebServices::singletonInstance(); }

private slots:
    // Runs first: nothing stored, nothing configured.
    void startWithoutStoredConfiguration()
    {
        startCore();
        drain();
        int refreshed = 0;
        ws()->addConfigurationDependant("reader", [&] { ++refreshed; });
        // Called without an argument, this falls back to the stored configuration. There is none
        // yet, so the addresses stay empty and the dependant is not called.
        ws()->webServicesConfigurationWithData();
        QCOMPARE(ws()->strServerURL(), QStringLiteral(""));
        QCOMPARE(ws()->strGetTokenService(), QStringLiteral(""));
        QCOMPARE(ws()->strTenantID(), QStringLiteral(""));
        QVERIFY(ws()->arrUserProductIDs().isEmpty());
        QCOMPARE(store()->domainProtocolType(), QStringLiteral("http://"));
        QCOMPARE(refreshed, 0);
        // The callback refers to a local counter, so it has to be taken out before the slot
        // returns.
        ws()->removeConfigurationDependant("reader");
    }

    void givenEmptyRecordIsStoredOnly()
    {
        ws()->webServicesConfigurationWithData(QVariantMap());
        drain();
        QVERIFY(store()->dicTenantConfigSettings().isEmpty());
        QCOMPARE(readPlist(store()->strTenantConfigSettingsPath()), QVariantMap());
        // The size shows that a real file was written, not just that reading it gave an empty map.
        QVERIFY(QFileInfo(store()->strTenantConfigSettingsPath()).size() > 0);
        QCOMPARE(ws()->strServerURL(), QStringLiteral(""));
    }

    void serverAddress_data()
    {
        QTest::addColumn<QVariant>("domain");
        QTest::addColumn<QVariant>("https");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("bare host, https") << QVariant("school.example") << QVariant(true) << "https://school.example" << "https://";
        QTest::newRow("bare host, http") << QVariant("school.example") << QVariant(false) << "http://school.example" << "http://";
        // An invalid variant means the key is left out of the record altogether, and a missing
        // flag counts as off.
        QTest::newRow("no https flag") << QVariant("school.example") << QVariant() << "http://school.example" << "http://";
        QTest::newRow("flag as text") << QVariant("school.example") << QVariant("true") << "https://school.example" << "https://";
        QTest::newRow("http given, https on") << QVariant("http://school.example") << QVariant(true) << "http://school.example" << "https://";
        QTest::newRow("scheme in capitals") << QVariant("HTTPS://School.example") << QVariant(false) << "HTTPS://School.example" << "http://";
        QTest::newRow("host holding http") << QVariant("myhttpschool.org") << QVariant(true) << "https://myhttpschool.org" << "https://";
        QTest::newRow("host holding HTTPS") << QVariant("HTTPSacademy.org") << QVariant(false) << "http://HTTPSacademy.org" << "http://";
        QTest::newRow("loopback with port") << QVariant("127.0.0.1:8080") << QVariant(false) << "http://127.0.0.1:8080" << "http://";
    }
    void serverAddress()
    {
        QFETCH(QVariant, domain);
        QFETCH(QVariant, https);
        QFETCH(QString, server);
        QFETCH(QString, scheme);
        QVariantMap object{{"appId", "A1"}, {"tenantPrimaryDomain", domain}, {"tenatName", "NorthSchool"},
                           {"consumerKey", "ck"}};
        if (https.isValid())
            object.insert("httpsEnabled", https);
        QStringList refreshed;
        // Reading the address inside the callback shows that dependants are told after the new
        // address is set, not before.
        ws()->addConfigurationDependant("reader", [&] { refreshed << "reader:" + ws()->strServerURL(); });
        ws()->addConfigurationDependant("tincan", [&] { refreshed << "tincan"; });
        ws()->webServicesConfigurationWithData(tenantAnswer(object));
        // Both callbacks refer to a local list. They are removed ahead of the checks because a
        // failing check leaves the function at once.
        ws()->removeConfigurationDependant("reader");
        ws()->removeConfigurationDependant("tincan");
        QCOMPARE(ws()->strServerURL(), server);
        QCOMPARE(store()->domainProtocolType(), scheme);
        // The tenant id comes from the key spelled "tenatName", turned to lower case:
        // "NorthSchool" gives "northschool".
        QCOMPARE(ws()->strTenantID(), QStringLiteral("northschool"));
        QCOMPARE(ws()->strAppID(), QStringLiteral("A1"));
        QCOMPARE(ws()->strAnalyticConsumerKey(), QStringLiteral("ck"));
        // Each dependant is called exactly once for a record, "reader" ahead of "tincan".
        QCOMPARE(refreshed, (QStringList{"reader:" + server, "tincan"}));
        QCOMPARE(ws()->strGetTokenService(), server + "/services/authenticate/getToken.json?version=1");
        QCOMPARE(ws()->strValidateTokenService(), server + "/services/secure/authenticate/validateToken.json");
        QCOMPARE(ws()->strProductURL(), server + "/services/catalog/productdetaillist.json?productids=");
        QCOMPARE(ws()->strAdminURL(), server + "/j_spring_security_check");
        QCOMPARE(ws()->strReaderThemeDownloadService(), server + "/product/downloadReaderThemejsonAndAssets.htm");
        QCOMPARE(ws()->strUploadProfileImage(), server + "/upload/uploadprofileimage.htm");
        QCOMPARE(ws()->strGetMyResourcesService(), server + "/services/catalog/getMyResources.json");
        // For these services just the start is checked. The slash after the address makes sure
        // that the host ends there, so a URL built on another server fails.
        for (const QString &url : {ws()->strForgotPasswordService(), ws()->strNotificationService(),
                                   ws()->strHomeworkAssessmentCountService(), ws()->strMarkReadUnreadNotificationService(),
                                   ws()->strMarkAllAsReadNotificationService(), ws()->strGetProfileImage(),
                                   ws()->strFilterService(), ws()->strReaderConfigService(), ws()->strKRTGetUserInfoService(),
                                   ws()->strKRTSaveUserInfoService(), ws()->strKRTValidateUserInfoService(),
                                   ws()->strExternalLinkService()})
            QVERIFY2(url.startsWith(server + "/"), qPrintable(url));
        drain();
        // The saved record keeps the name as it was sent; the lower case applies to the tenant id.
        QCOMPARE(readPlist(store()->strTenantConfigSettingsPath()).value("object").toMap().value("tenatName").toString(),
                 QStringLiteral("NorthSchool"));
    }

    // The four player settings count as one set, and a single unusable one rejects them all. Each
    // key is tried once absent and with three bad values, which with the complete set makes 1 + 4
    // * (1 + 3) = 17 rows.
    void playerSettings_data()
    {
        QTest::addColumn<QVariantMap>("player");
        QTest::addColumn<bool>("fromTenant");
        const QVariantMap all{{"zenthoBucketData", "{\"bucket\":\"b.example\"}"}, {"zenthoDomain", "player.school.example"},
                              {"zenthoPass", "pw"}, {"zenthoRealm", "realm1"}};
        QTest::newRow("all four") << all << true;
        for (const char *key : {"zenthoBucketData", "zenthoDomain", "zenthoPass", "zenthoRealm"}) {
            QVariantMap absent = all;
            absent.remove(key);
            QTest::newRow(qPrintable(QString("%1 absent").arg(key))) << absent << false;
            // An empty text and the word null, with or without brackets and in either case, count
            // as missing.
            for (const char *bad : {"", "null", "(NULL)"}) {
                QVariantMap invalid = all;
                invalid.insert(key, bad);
                QTest::newRow(qPrintable(QString("%1 '%2'").arg(key, bad))) << invalid << false;
            }
        }
    }
    void playerSettings()
    {
        QFETCH(QVariantMap, player);
        QFETCH(bool, fromTenant);
        QVariantMap object{{"tenantPrimaryDomain", "school.example"}, {"tenatName", "t"}};
        object.insert(player);
        ws()->webServicesConfigurationWithData(tenantAnswer(object));
        if (fromTenant) {
            QCOMPARE(ws()->strZenthoDomain(), QStringLiteral("http://player.school.example"));
            QCOMPARE(ws()->strZenthoRealm(), QStringLiteral("realm1"));
            QCOMPARE(ws()->strZenthoPass(), QStringLiteral("pw"));
            QCOMPARE(ws()->strZenthoBucketData(), QStringLiteral("{\"bucket\":\"b.example\"}"));
        } else {
            // All four defaults are expected together, even where three of the tenant's values
            // were usable. With just zenthoRealm absent, the tenant's own domain, password and
            // bucket data are set aside too.
            QCOMPARE(ws()->strZenthoRealm(), QStringLiteral("vorlan"));
            QCOMPARE(ws()->strZenthoPass(), QStringLiteral("QvBzrpa8wd"));
            QCOMPARE(ws()->strZenthoDomain(), QStringLiteral("http://player-staging.tavrix.example"));
            QCOMPARE(ws()->strZenthoBucketData(), QStringLiteral("{\"bucket\":\"player-content.tavrix.example\"}"));
        }
    }

    // The defaults belong to the program, not to the path configuration.
    void playerDefaultsAreNotReadFromThePathConfiguration()
    {
        // The store is shared with the tests that follow, so the path configuration is kept here
        // and put back at the end.
        const QVariantMap saved = store()->dicParseXMLElements();
        QVariantMap xml = saved;
        // If the path configuration were consulted, the checks below would see these two values
        // instead.
        xml.insert("ZenthoDefaultRealm", "other-realm");
        xml.insert("ZenthoDefaultPass", "other-pass");
        store()->setDicParseXMLElements(xml);
        // The record has no player settings at all, which leads to the defaults.
        ws()->webServicesConfigurationWithData(tenantAnswer({{"tenantPrimaryDomain", "school.example"}}));
        QCOMPARE(ws()->strZenthoRealm(), QStringLiteral("vorlan"));
        QCOMPARE(ws()->strZenthoPass(), QStringLiteral("QvBzrpa8wd"));
        store()->setDicParseXMLElements(saved);
    }

    void playerDomainTakesTheTenantScheme()
    {
        // The https flag applies to the player host as well as to the server. The "http" inside
        // "myhttpplayer.example" is not taken for a scheme, so the prefix is still added.
        ws()->webServicesConfigurationWithData(tenantAnswer({{"tenantPrimaryDomain", "school.example"}, {"httpsEnabled", true},
                                                       {"zenthoBucketData", "b"}, {"zenthoDomain", "myhttpplayer.example"},
                                                       {"zenthoPass", "p"}, {"zenthoRealm", "r"}}));
        QCOMPARE(ws()->strZenthoDomain(), QStringLiteral("https://myhttpplayer.example"));
    }

    // A stored configuration is applied at start-up; a record without an
    // "object" changes no address.
    void storedConfigurationAndBadRecords()
    {
        ws()->webServicesConfigurationWithData(tenantAnswer({{"tenantPrimaryDomain", "first.example"}}));
        QCOMPARE(ws()->strServerURL(), QStringLiteral("http://first.example"));
        store()->setDicTenantConfigSettings(tenantAnswer({{"tenantPrimaryDomain", "stored.example"}, {"httpsEnabled", true}}));
        ws()->webServicesConfigurationWithData();
        QCOMPARE(ws()->strServerURL(), QStringLiteral("https://stored.example"));
        // Here "object" is present but holds text instead of a map. It is treated like a missing
        // one, and the address from the step before stays.
        ws()->webServicesConfigurationWithData(QVariantMap{{"object", "not a record"}});
        QCOMPARE(ws()->strServerURL(), QStringLiteral("https://stored.example"));
        // Null values of an answer are dropped before the store keeps it.
        ws()->webServicesConfigurationWithData(tenantAnswer({{"tenantPrimaryDomain", "n.example"},
                                                       {"consumerKey", QVariant::fromValue(nullptr)}}));
        // With the null dropped, the key counts as absent and reads back as empty text.
        QCOMPARE(ws()->strAnalyticConsumerKey(), QStringLiteral(""));
        // This slot has handed over several records; the drain lets the queued writes finish so
        // that the file holds the last one.
        drain();
        QCOMPARE(readPlist(store()->strTenantConfigSettingsPath()).value("object").toMap().value("tenantPrimaryDomain").toString(),
                 QStringLiteral("n.example"));
    }
};

TAVRIX_TEST(WebServicesTest)
#include "WebServicesTest.moc"
