/*
 * Feeds server answers to TenantSettingsManager and checks what becomes of them in the shared
 * store, in the settings files and in the server address. The first half covers the tenant
 * configuration, where a changed answer under a signed-in user leads to a sign-out and an
 * automatic sign-in; the second covers the tables that switch features on and off. Sign-out and
 * sign-in are replaced by callbacks that only note their names in m_events, so a test can check
 * whether and in which order they ran. File contents and events are read after drain(), because
 * that work is queued.
 */
#include "TestMain.h"

#include "CoreFixture.h"

#include "app/ReaderConfigurationHelper.h"
#include "app/TenantSettingsManager.h"
#include "server/WebServices.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace core;

namespace {

QVariantMap tenant(const QString &domain, const QVariant &extra = QVariant())
{
    QVariantMap object{{"appId", "A1"}, {"tenantPrimaryDomain", domain}, {"tenatName", "t1"}, {"httpsEnabled", false}};
    if (extra.isValid())
        object.insert("extra", extra);
    return {{"object", object}};
}

// The module configuration travels as a JSON text inside the answer, not as a nested map, so it
// has to be parsed a second time; that lets a test pass in text that is broken.
QVariantMap moduleAnswer(const QByteArray &configDeviceJson)
{
    return {{"object", QVariantMap{{"code", 200}, {"configDeviceJson", QString::fromUtf8(configDeviceJson)}}}};
}

} // namespace

class TenantSettingsTest : public QObject
{
    Q_OBJECT

    QStringList m_events;

private slots:
    void initTestCase()
    {
        startCore();
        drain();
        // Both callbacks are registered once, for the whole class, and append to the same list. A
        // delay of true is noted as "autoLogin:1".
        store()->addSignOutStep(TavrixManager::SignOutStage::UnwindScreens, "screens", [this] { m_events << "signOut"; });
        store()->setAutoLoginHandler([this](bool delay) { m_events << QStringLiteral("autoLogin:%1").arg(delay); });
    }

    void init()
    {
        // Needed before each test and each data row: several tests check that the list is empty,
        // and entries from an earlier sign-out would make them fail.
        m_events.clear();
    }

    void noAnswerUsesTheStoredOne()
    {
        // An invalid QVariant stands for a request that brought no answer. The stored
        // configuration then supplies the address, and the call still returns true.
        store()->setDicTenantConfigSettings(tenant("stored.example"));
        QVERIFY(TenantSettingsManager::setTenantConfigurationInformation(QVariant()));
        QCOMPARE(WebServices::singletonInstance()->strServerURL(), QStringLiteral("http://stored.example"));
    }

    void firstAnswerIsStored()
    {
        // Emptied first so that there is nothing to compare with: a first configuration is stored
        // and not treated as a change.
        store()->setDicTenantConfigSettings(QVariantMap());
        QVERIFY(TenantSettingsManager::setTenantConfigurationInformation(tenant("one.example")));
        drain();
        QCOMPARE(store()->dicTenantConfigSettings(), tenant("one.example"));
        QCOMPARE(readPlist(store()->strTenantConfigSettingsPath()), tenant("one.example"));
        QCOMPARE(WebServices::singletonInstance()->strServerURL(), QStringLiteral("http://one.example"));
    }

    // The same answer again, also after a round trip through the file (where
    // numbers change type, nulls are gone and a text may not come back as it
    // went): no change, no sign-out.
    void equalAnswer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain text") << QStringLiteral("note");
        // Neither a NUL nor a lone surrogate is an ordinary character: code that ends texts at a
        // NUL cuts them short, and half a surrogate pair has no valid UTF-8 form. Such a text may
        // return from the file altered, and that alone must not count as a new configuration.
        QTest::newRow("a NUL in a text") << QStringLiteral("no") + QChar(u'\0') + QStringLiteral("te");
        QTest::newRow("a lone surrogate in a text") << QStringLiteral("no") + QChar(char16_t(0xD800)) + QStringLiteral("te");
        QTest::newRow("a lone low surrogate ending a text") << QStringLiteral("note") + QChar(char16_t(0xDC00));
    }
    void equalAnswer()
    {
        QFETCH(QString, text);
        // Signed in on purpose: a difference found while signed out changes the address without
        // any event, so a wrong result would not show up in m_events.
        store()->setIsUserLoggedIn(true);
        QVariantMap answer = QJsonDocument::fromJson(
            "{\"object\":{\"appId\":\"A1\",\"tenantPrimaryDomain\":\"one.example\",\"tenatName\":\"t1\",\"httpsEnabled\":false,"
            "\"port\":8080,\"ratio\":0.5,\"note\":null}}").object().toVariantMap();
        QVariantMap object = answer.value("object").toMap();
        object.insert("text", text);
        // The text is also placed in a list and in a map inside that list, so the comparison has
        // to hold at each depth and not only for top-level fields.
        object.insert("texts", QVariantList{text, QVariantMap{{"inner", text}}});
        answer.insert("object", object);
        store()->setDicTenantConfigSettings(QVariantMap());
        QVERIFY(TenantSettingsManager::setTenantConfigurationInformation(answer));
        drain();
        store()->createTenantServerConfigPlistFile(); // as at the next start
        QVERIFY(TenantSettingsManager::setTenantConfigurationInformation(answer));
        drain();
        QVERIFY(m_events.isEmpty());
        // Compared as a number through toLongLong(), since the type the file gives back may differ
        // from the one the JSON parser made.
        QCOMPARE(readPlist(store()->strTenantConfigSettingsPath()).value("object").toMap().value("port").toLongLong(), 8080);
        // The store outlives the test, and the next one expects a signed-out user.
        store()->setIsUserLoggedIn(false);
    }

    // With nobody signed in, the new configuration is taken at once: the call returns true, the
    // address and the stored copy change, and no sign-out or sign-in follows.
    void differentAnswerWhileSignedOut()
    {
        store()->setDicTenantConfigSettings(tenant("one.example"));
        QVERIFY(TenantSettingsManager::setTenantConfigurationInformation(tenant("two.example")));
        drain();
        QCOMPARE(WebServices::singletonInstance()->strServerURL(), QStringLiteral("http://two.example"));
        QCOMPARE(store()->dicTenantConfigSettings(), tenant("two.example"));
        QVERIFY(m_events.isEmpty());
    }

    // A change under a signed-in user: NO at once; then the stored
    // configuration is emptied, the user signed out for an upgrade (keeping
    // the user record) and signed in again.
    void differentAnswerWhileSignedIn()
    {
        store()->setDicTenantConfigSettings(tenant("two.example"));
        store()->setIsUserLoggedIn(true);
        store()->setIsAppUpdatingProcess(false);
        store()->setAppSetting(CustomLocalizedString("ID_USERDETAIL_USER_NAME"), "ann");
        store()->setAppSetting("credentials", "secret");
        QVERIFY(!TenantSettingsManager::setTenantConfigurationInformation(tenant("three.example")));
        QVERIFY(m_events.isEmpty()); // the reset waits for the main queue
        // Until the reset has run, the old address stays in use; the refused answer must not have
        // touched it.
        QCOMPARE(WebServices::singletonInstance()->strServerURL(), QStringLiteral("http://two.example"));
        drain();
        // The order matters: the sign-out has to come before the new sign-in, or it would end the
        // session just begun.
        QCOMPARE(m_events, (QStringList{"signOut", "autoLogin:1"}));
        QVERIFY(store()->dicTenantConfigSettings().isEmpty());
        QCOMPARE(readPlist(store()->strTenantConfigSettingsPath()), QVariantMap());
        QVERIFY(store()->isAppUpdatingProcess());
        QVERIFY(!store()->isUserLoggedIn());
        // The user name and the credentials survive this sign-out, unlike the tenant
        // configuration, which is emptied in the store and on disk.
        QCOMPARE(store()->appSetting(CustomLocalizedString("ID_USERDETAIL_USER_NAME")).toString(), QStringLiteral("ann"));
        QCOMPARE(store()->appSetting("credentials").toString(), QStringLiteral("secret"));
        // The registered sign-in callback only records its call, so the test itself has to report
        // the end of the automatic sign-in before other tests use the store.
        store()->automaticSignInDidEnd(true);
    }

    // A change the settings file could not keep (after a NUL, between lone
    // surrogates) is still a change of the configuration held since the
    // last answer.
    void changeTheFileCannotKeep_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const QChar nul(u'\0');
        QTest::newRow("after a NUL") << QStringLiteral("a") + nul + QStringLiteral("b") << QStringLiteral("a") + nul + QStringLiteral("c");
        // The texts have one and two characters. A comparison that stops at the NUL would see "a"
        // both times and miss the change.
        QTest::newRow("a NUL added at the end") << QStringLiteral("a") << QStringLiteral("a") + nul;
        QTest::newRow("one lone surrogate for another") << QStringLiteral("x") + QChar(char16_t(0xD800)) + QStringLiteral("y")
                                                        << QStringLiteral("x") + QChar(char16_t(0xD801)) + QStringLiteral("y");
        // U+FFFD is what a converter commonly puts in place of a lone surrogate. Comparing
        // converted texts would make both sides equal, so the texts have to be compared as they
        // were received.
        QTest::newRow("a lone surrogate for the replacement character") << QStringLiteral("x") + QChar(char16_t(0xDC00))
                                                                        << QStringLiteral("x") + QChar(char16_t(0xFFFD));
    }
    void changeTheFileCannotKeep()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        store()->setDicTenantConfigSettings(QVariantMap());
        QVERIFY(TenantSettingsManager::setTenantConfigurationInformation(tenant("one.example", before)));
        drain();
        store()->setIsUserLoggedIn(true);
        // The same answer again is no change; the other one is.
        QVERIFY(TenantSettingsManager::setTenantConfigurationInformation(tenant("one.example", before)));
        drain();
        QVERIFY(m_events.isEmpty());
        // Only the extra text differs here, with the same domain, so the change must be found in
        // the whole configuration and not just in the address.
        QVERIFY(!TenantSettingsManager::setTenantConfigurationInformation(tenant("one.example", after)));
        drain();
        QCOMPARE(m_events, (QStringList{"signOut", "autoLogin:1"}));
        QVERIFY(store()->dicTenantConfigSettings().isEmpty());
        store()->automaticSignInDidEnd(true);
        store()->setIsUserLoggedIn(false);
    }

    void moduleConfiguration()
    {
        // Only the table below "AppSettings" and "APP_OBJECT" is kept: the file has the two
        // feature names at its top level, without the outer keys. The null in "other" is dropped
        // on the way.
        TenantSettingsManager::setTenantModuleConfigurationInformation(moduleAnswer(
            "{\"AppSettings\":{\"APP_OBJECT\":{\"SearchVisibilty\":{\"visibilty\":true,\"other\":null},\"Mobihelp\":{\"visibilty\":\"NO\"}}}}"));
        drain();
        QVERIFY(TenantSettingsManager::isFeatureAvailable("SearchVisibilty"));
        QVERIFY(!TenantSettingsManager::isFeatureAvailable("Mobihelp"));
        const QVariantMap onDisk = readPlist(store()->strTenantModuleConfigSettingsPath());
        // A QVariantMap lists its keys in sorted order, so this order does not depend on the one
        // in the JSON text.
        QCOMPARE(onDisk.keys(), (QStringList{"Mobihelp", "SearchVisibilty"}));
        QCOMPARE(onDisk.value("SearchVisibilty").toMap(), (QVariantMap{{"visibilty", true}}));

        // Not JSON, or not an object: nothing changes.
        for (const QByteArray &bad : {QByteArray("{broken"), QByteArray("[1,2]"), QByteArray("3")}) {
            // The last two texts are well-formed JSON values but not objects. An unusable answer
            // has to leave the earlier table in force, so that features do not vanish after one
            // bad reply.
            TenantSettingsManager::setTenantModuleConfigurationInformation(moduleAnswer(bad));
            QVERIFY(TenantSettingsManager::isFeatureAvailable("SearchVisibilty"));
        }
        // An answer that lacks the JSON text altogether is handled like a broken one. The next
        // case is different: a proper object without the settings replaces the table with an empty
        // one, in the store and on disk.
        TenantSettingsManager::setTenantModuleConfigurationInformation({{"object", QVariantMap{{"code", 200}}}});
        QVERIFY(TenantSettingsManager::isFeatureAvailable("SearchVisibilty"));

        // No "AppSettings": every feature is off.
        TenantSettingsManager::setTenantModuleConfigurationInformation(moduleAnswer("{\"Other\":{}}"));
        drain();
        QVERIFY(!TenantSettingsManager::isFeatureAvailable("SearchVisibilty"));
        QCOMPARE(readPlist(store()->strTenantModuleConfigSettingsPath()), QVariantMap());
    }

    void featureSwitch_data()
    {
        QTest::addColumn<QVariant>("entry");
        QTest::addColumn<bool>("available");
        // Wraps a value as a feature's entry. The key must be spelled exactly like this, as it is
        // the one the lookup uses.
        auto v = [](const QVariant &value) { return QVariant(QVariantMap{{"visibilty", value}}); };
        QTest::newRow("true") << v(true) << true;
        QTest::newRow("1") << v(1) << true;
        QTest::newRow("\"true\"") << v("true") << true;
        QTest::newRow("\"YES\"") << v("YES") << true;
        QTest::newRow("false") << v(false) << false;
        QTest::newRow("0") << v(0) << false;
        QTest::newRow("\"false\"") << v("false") << false;
        QTest::newRow("\"NO\"") << v("NO") << false;
        QTest::newRow("no visibilty") << QVariant(QVariantMap{{"other", true}}) << false;
        // The bare text "true" would be true as a switch value, but an entry that is not a map has
        // no switch to read, so the feature is off.
        QTest::newRow("entry not a record") << QVariant("true") << false;
        QTest::newRow("no entry") << QVariant() << false;
    }
    void featureSwitch()
    {
        QFETCH(QVariant, entry);
        QFETCH(bool, available);
        QVariantMap table;
        if (entry.isValid())
            table.insert("EnableTimerBasedSync", entry);
        store()->setDicBookshelfConfigParamInfo(table);
        QCOMPARE(TenantSettingsManager::isFeatureAvailable("EnableTimerBasedSync"), available);
        // True in each row, also with an empty table or the switch off, and for an empty name as
        // well. It therefore says nothing about whether a feature is on; isFeatureAvailable() has
        // to be asked for that.
        QVERIFY(TenantSettingsManager::areConfigurationsAvailableForFeature("EnableTimerBasedSync"));
        QVERIFY(TenantSettingsManager::areConfigurationsAvailableForFeature(""));
    }

    void readerFeature_data()
    {
        QTest::addColumn<QVariant>("record");
        QTest::addColumn<QVariant>("userType");
        QTest::addColumn<bool>("enabled");
        const QVariantList teachers{"TEACHER", "IND_TEACHER"};
        // Leaves the list of user types out when none is given, because a missing list and an
        // empty one are separate cases, though both mean no limit by user type.
        auto rec = [](const QVariant &enabled, const QVariant &types) {
            QVariantMap r{{"enabled", enabled}};
            if (types.isValid())
                r.insert("userTypeString", types);
            return QVariant(r);
        };
        QTest::newRow("missing feature") << QVariant() << QVariant("TEACHER") << false;
        QTest::newRow("on, no list") << rec(true, QVariant()) << QVariant() << true;
        QTest::newRow("on, empty list") << rec(true, QVariantList()) << QVariant("LEARNER") << true;
        QTest::newRow("on, teacher") << rec(true, teachers) << QVariant("TEACHER") << true;
        QTest::newRow("on, learner") << rec(true, teachers) << QVariant("LEARNER") << false;
        // Once a list has entries, the user's type must match one of them exactly: no type at all
        // fails, and so does "teacher" against "TEACHER".
        QTest::newRow("on, no user type") << rec(true, teachers) << QVariant() << false;
        QTest::newRow("on, other case") << rec(true, teachers) << QVariant("teacher") << false;
        QTest::newRow("text false") << rec("false", QVariant()) << QVariant("TEACHER") << false;
        // The switch is looked at as well as the list: a listed user type does not turn on a
        // feature whose "enabled" is 0.
        QTest::newRow("number 0") << rec(0, teachers) << QVariant("TEACHER") << false;
        QTest::newRow("text Yes") << rec("Yes", QVariant()) << QVariant() << true;
        QTest::newRow("text 1") << rec("1", QVariant()) << QVariant() << true;
        QTest::newRow("text 9 after blanks") << rec(" \t9", QVariant()) << QVariant() << true;
        // Texts are judged by their first character after any blanks: a digit from 1 to 9 turns
        // the feature on, while a leading zero or sign leaves it off. So "1" is on and "01" is
        // off. Numbers do not follow this rule, and -1 as a number is on.
        QTest::newRow("text 01") << rec("01", QVariant()) << QVariant() << false;
        QTest::newRow("text 007") << rec("007", QVariant()) << QVariant() << false;
        QTest::newRow("text +1") << rec("+1", QVariant()) << QVariant() << false;
        QTest::newRow("text -1") << rec("-1", QVariant()) << QVariant() << false;
        QTest::newRow("text 0") << rec("0", QVariant()) << QVariant() << false;
        QTest::newRow("number -1") << rec(-1, QVariant()) << QVariant() << true;
    }
    void readerFeature()
    {
        QFETCH(QVariant, record);
        QFETCH(QVariant, userType);
        QFETCH(bool, enabled);
        // The second feature is always there with a theme, so the theme lookup has something to
        // find whatever the row does to "AudioRecording".
        QVariantMap config{{"PageLevelAudioRecording", QVariantMap{{"enabled", true}, {"theme", "dark"}}}};
        if (record.isValid())
            config.insert("AudioRecording", record);
        store()->setDicReaderConfigParamInfo(config);
        store()->setAppSetting(CustomLocalizedString("ID_USERDETAIL_TYPE"), userType);
        QCOMPARE(ReaderConfigurationHelper::isFeatureEnable("AudioRecording"), enabled);
        QCOMPARE(ReaderConfigurationHelper::getFeatureTheme("PageLevelAudioRecording").toString(), QStringLiteral("dark"));
        // A feature without a theme and a feature that is not in the table both give an invalid
        // QVariant, so a caller cannot tell the two apart by this result.
        QVERIFY(!ReaderConfigurationHelper::getFeatureTheme("AudioRecording").isValid());
        QVERIFY(!ReaderConfigurationHelper::getFeatureTheme("Missing").isValid());
    }
};

TAVRIX_TEST(TenantSettingsTest)
#include "TenantSettingsTest.moc"
