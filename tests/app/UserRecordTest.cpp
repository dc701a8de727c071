/*
 * Drives the shared store through recording a signed-in user and signing that user out again, then
 * checks the settings file, the keychain entry, the state in memory and the order of the sign-out
 * steps. The first slot registers one named step for each sign-out stage, and these steps log
 * themselves in a shared list. Each sign-out test first builds a complete signed-in session
 * through one helper, which ends by emptying that list. File writes and the notification step are
 * queued, so tests drain before they read results back. The slot that replaces and then removes a
 * step has to come after the one that expects the full list of steps.
 */
#include "TestMain.h"

#include "CoreFixture.h"
#include "FakeKeychain.h"

#include "platform/CredentialStore.h"
#include "server/WebServices.h"

#include <QThread>

using namespace core;

namespace {

// The settings keys come from the string table, so the tests go through the same lookup instead of
// spelling out the resulting key.
QString key(const char *name)
{
    return CustomLocalizedString(QString::fromLatin1(name));
}

// Wraps a user record as a successful sign-in reply does: the fields sit one level down, under
// "userdetail", beside the code and the token.
QVariantMap answer(const QVariantMap &detail)
{
    return {{"code", 200}, {"token", "t"}, {"userdetail", detail}};
}

// The values make conversions visible. The mixed-case user name is expected back in lower case,
// tenantId is a number and must stay one, and deviceViewName sits inside userAttribute but ends up
// as the screen type. A test that needs a gap or another value changes its own copy.
QVariantMap fullDetail()
{
    return {{"userName", "Ann.Smith@School.ORG"}, {"firstName", "Ann"}, {"lastName", "Smith"}, {"tenantId", 7},
            {"tenantName", "North"}, {"title", "Ms"}, {"type", "TEACHER"}, {"userStatus", "ACTIVE"},
            {"guid", "g-1"}, {"id", "4711"}, {"userAttribute", QVariantMap{{"deviceViewName", "TeacherScreen"}}}};
}

} // namespace

// Qt Test runs the private slots in declaration order on one object, so these members and the
// singleton store carry over from each test to the next.
class UserRecordTest : public QObject
{
    Q_OBJECT

    QStringList m_steps;
    // The provider registered in initTestCase reads this whenever the store asks, so a test picks
    // the login type by assigning it. With 1 the record's id becomes the password; with 0 or 2 the
    // password is left alone.
    int m_ssoLoginType = 0;
    // Built together with the test object, so it exists before startCore() runs and lasts until
    // after the last slot.
    fake::Keychain m_keychain; // the stored password lives in the keychain

    static QString storedPassword() { return CredentialStore::password().value_or(QStringLiteral("<none>")); }

    // Builds everything a sign-out has to undo. The settings, token, filters and product ids all
    // get non-empty values, so a later check that one is gone cannot pass just because it was
    // never set.
    void signedIn()
    {
        // An upgrade sign-out leaves this flag on until the automatic sign-in ends, so it is
        // lowered here to start the session outside an upgrade.
        store()->setIsAppUpdatingProcess(false);
        store()->recordUserInformation(answer(fullDetail()));
        store()->updateAppSettings([](QVariantMap &s) {
            s.insert(key("ID_TOKEN"), "tok");
            s.insert("ASSIGNED_PRODUCTS", QVariantList{"p1", "p2"});
            s.insert("CurrentUpdatesCount", QVariantMap{{"unReadNotificationCount", 2}});
            s.insert("NOTIFICATION_RESPONSE", "r");
            s.insert("ASSIGNMENT_RESPONSE", "r");
            s.insert("PollData", "r");
        });
        CredentialStore::setPassword("pw");
        store()->setStrToken("tok");
        store()->setIsUserLoggedIn(true);
        store()->setIsSynchingInProgress(true);
        store()->setIsSyncOnly(true);
        store()->updateDicFilterForSQLQuery([](QVariantMap &f) { f.insert("Grade", "1"); });
        store()->updateDicFilterSelectionInfo([](QVariantMap &f) { f.insert("Grade", "1"); });
        store()->updateArrFilterSelectionOrder([](QVariantList &f) { f << "Grade"; });
        WebServices::singletonInstance()->setArrUserProductIDs({"p1", "p2"});
        // The order matters: draining lets a step still queued from an earlier sign-out log itself
        // before the list is emptied. The other way round, a late "notifications@db" could land in
        // the next test's list.
        drain();
        m_steps.clear();
    }

private slots:
    void initTestCase()
    {
        startCore();
        drain();
        using Stage = TavrixManager::SignOutStage;
        // Pairs each stage with the short name its step logs. The list is in the order in which
        // signOutByTheUser expects the steps to run.
        const QList<QPair<Stage, QString>> stages{
            {Stage::ClearLaunchState, "launch"}, {Stage::UnwindScreens, "screens"},
            {Stage::DeleteProfilePicture, "picture"}, {Stage::RecordSignOut, "statement"}, {Stage::StopUserWork, "downloads"},
            {Stage::ClearSingleSignOnData, "sso"}, {Stage::ClearShelfState, "shelf"},
            {Stage::ReleaseShelfManager, "release"}, {Stage::EmptyNotificationTable, "notifications"}};
        // Added in reverse: the stage decides the order, not the registration.
        for (auto it = stages.crbegin(); it != stages.crend(); ++it) {
            // The step captures this name by value, because it runs long after the list of stages
            // has gone out of scope.
            const QString name = it->second;
            store()->addSignOutStep(it->first, name, [this, name] {
                // Each entry tells where and when its step ran: "@db" is added on the database
                // queue and "+in" while the user still counts as signed in. The picture step
                // therefore logs "picture+in", and the notification step, queued and run after the
                // flag has dropped, logs "notifications@db".
                const bool onDatabaseQueue = store()->databaseQueue().isCurrent();
                m_steps << name + (onDatabaseQueue ? "@db" : "") + (store()->isUserLoggedIn() ? "+in" : "");
            });
        }
        store()->setSSOLoginTypeProvider([this] { return m_ssoLoginType; });
    }

    void recordsTheUser()
    {
        m_ssoLoginType = 0;
        // Stands for a password the user typed. The record also carries the id 4711, which must
        // not replace it while the login type is 0.
        CredentialStore::setPassword("typed-password");
        store()->recordUserInformation(answer(fullDetail()));
        drain();
        const QVariantMap s = readPlist(settingsPath());
        QCOMPARE(s.value(key("ID_USERDETAIL_USER_NAME")).toString(), QStringLiteral("ann.smith@school.org"));
        QCOMPARE(s.value(key("ID_USER_SCREEN_TYPE")).toString(), QStringLiteral("TeacherScreen"));
        QCOMPARE(s.value(key("ID_USERDETAIL_TENANT_ID")).toLongLong(), 7); // numbers stay numbers
        QCOMPARE(s.value(key("ID_USERDETAIL_TYPE")).toString(), QStringLiteral("TEACHER"));
        QCOMPARE(s.value(key("ID_USERDETAIL_USER_GUID")).toString(), QStringLiteral("g-1"));
        QCOMPARE(storedPassword(), QStringLiteral("typed-password")); // no single sign-on
        // The password belongs in the keychain, so the settings file must not gain an entry for
        // it.
        QVERIFY(!s.contains("credentials"));
        // For a record of type "TEACHER" the numeric user type is 2.
        QCOMPARE(store()->getUserTypeForLoggedInUser(), quint64(2));
    }

    // A missing or null field removes what the previous user left.
    void absentFieldsRemoveKeys()
    {
        // Covers three cases: title is missing, lastName is present but null, and userName is
        // missing but handled differently from the other two.
        QVariantMap detail = fullDetail();
        detail.remove("title");
        detail.insert("lastName", QVariant::fromValue(nullptr));
        detail.remove("userName");
        store()->recordUserInformation(answer(detail));
        drain();
        const QVariantMap s = readPlist(settingsPath());
        QVERIFY(!s.contains(key("ID_USERDETAIL_TITLE")));
        QVERIFY(!s.contains(key("ID_USERDETAIL_LAST_NAME")));
        QCOMPARE(s.value(key("ID_USERDETAIL_FIRST_NAME")).toString(), QStringLiteral("Ann"));
        // The user name key is not removed but set to the text "(null)".
        // upgradeWithoutARecordedUser relies on that same text to mean that no user is recorded.
        QCOMPARE(s.value(key("ID_USERDETAIL_USER_NAME")).toString(), QStringLiteral("(null)"));
    }

    // "before" is the password set ahead of the call, so a row that expects it says the password
    // stays untouched. Just login type 1 with a usable id changes it: the number 4712 is stored as
    // the text "4712", while the text "null" counts as no id.
    void singleSignOnIdBecomesCredentials_data()
    {
        QTest::addColumn<int>("loginType");
        QTest::addColumn<QVariant>("id");
        QTest::addColumn<QString>("credentials");
        QTest::newRow("clever, id") << 1 << QVariant("4711") << "4711";
        QTest::newRow("clever, numeric id") << 1 << QVariant(4712) << "4712";
        QTest::newRow("clever, null id") << 1 << QVariant("null") << "before";
        QTest::newRow("no single sign-on data") << 0 << QVariant("4711") << "before";
        QTest::newRow("other provider") << 2 << QVariant("4711") << "before";
    }
    void singleSignOnIdBecomesCredentials()
    {
        QFETCH(int, loginType);
        QFETCH(QVariant, id);
        QFETCH(QString, credentials);
        m_ssoLoginType = loginType;
        CredentialStore::setPassword("before");
        QVariantMap detail = fullDetail();
        detail.insert("id", id);
        store()->recordUserInformation(answer(detail));
        // There is no drain before this check, so the password has to be in place by the time
        // recordUserInformation() returns.
        QCOMPARE(storedPassword(), credentials);
        QVERIFY(!store()->dicAppSettings().contains("credentials"));
        m_ssoLoginType = 0;
    }

    void signOutByTheUser()
    {
        signedIn();
        // Writing the settings out creates the separate file of assigned products. Without it, the
        // later check that sign-out deletes that file would prove nothing.
        store()->writeAppSettings();
        drain();
        QVERIFY(QFile::exists(QFileInfo(settingsPath()).dir().filePath(".AssignedProducts.plist")));
        store()->initializeCurrentUpdatesCount(); // the badges show the stored counts
        QVERIFY(!store()->dicCurrentUpdatesCountData().isEmpty());
        store()->logOutUser();
        // Everything but the notification table ran at once, in order, with the
        // signed-in flag down from the fourth step on.
        // (The notification step may already have run on its queue.)
        QCOMPARE(m_steps.mid(0, 8), (QStringList{"launch+in", "screens+in", "picture+in", "statement", "downloads", "sso", "shelf", "release"}));
        drain();
        // The drain has let the database queue finish, so the ninth step is in the list by now.
        QCOMPARE(m_steps.last(), QStringLiteral("notifications@db"));

        const QVariantMap s = readPlist(settingsPath());
        for (const QString &gone : {key("ID_USERDETAIL_FIRST_NAME"), key("ID_USERDETAIL_LAST_NAME"), key("ID_USERDETAIL_TENANT_ID"),
                                    key("ID_USERDETAIL_TENANT_NAME"), key("ID_USERDETAIL_TITLE"), key("ID_USERDETAIL_TYPE"),
                                    key("ID_USERDETAIL_USER_NAME"), key("ID_USERDETAIL_USER_STATUS"), key("ID_TOKEN"),
                                    QStringLiteral("CurrentUpdatesCount"), QStringLiteral("ASSIGNMENT_RESPONSE"),
                                    QStringLiteral("NOTIFICATION_RESPONSE"), QStringLiteral("credentials"),
                                    QStringLiteral("PollData"), QStringLiteral("ASSIGNED_PRODUCTS"), key("ID_USER_SCREEN_TYPE")})
            QVERIFY2(!s.contains(gone), qPrintable(gone));
        QVERIFY(!QFile::exists(QFileInfo(settingsPath()).dir().filePath(".AssignedProducts.plist")));
        // Unlike the names and tenant fields above, the guid outlasts a sign-out, so it does not
        // belong in the list of removed keys.
        QCOMPARE(s.value(key("ID_USERDETAIL_USER_GUID")).toString(), QStringLiteral("g-1"));
        // Asks the keychain itself, so the entry must really be gone and not merely read back as
        // empty.
        QVERIFY(!m_keychain.contains(CredentialStore::key()));
        // These two settings are present with fixed values after a sign-out instead of being
        // removed.
        QCOMPARE(s.value("AppleLanguage").toString(), QStringLiteral("en"));
        QCOMPARE(s.value("HideTitleAndAuthorInfo").toString(), QStringLiteral("0"));
        // The settings in memory and the file on disk must agree in full once the queue is
        // drained.
        QCOMPARE(store()->dicAppSettings(), s);
        QVERIFY(!store()->isUserLoggedIn());
        QVERIFY(!store()->isSynchingInProgress());
        QVERIFY(!store()->isSyncOnly());
        QCOMPARE(store()->strToken(), QStringLiteral(""));
        QVERIFY(store()->dicFilterForSQLQuery().isEmpty());
        QVERIFY(store()->dicFilterSelectionInfo().isEmpty());
        QVERIFY(store()->arrFilterSelectionOrder().isEmpty());
        QVERIFY(WebServices::singletonInstance()->arrUserProductIDs().isEmpty());
        QVERIFY(store()->dicCurrentUpdatesCountData().isEmpty());
    }

    // For an upgrade the user record and credentials stay; the notification
    // table is emptied all the same, and the next user never inherits the
    // product ids.
    void signOutForAnUpgrade()
    {
        signedIn();
        // With true the "sso" step is left out, and the user name, ID token and password all stay
        // in place for the sign-in that follows the upgrade.
        store()->logOutUserWithUpgrade(true);
        drain();
        QVERIFY(!m_steps.contains("sso"));
        QVERIFY(m_steps.contains("notifications@db"));
        const QVariantMap s = readPlist(settingsPath());
        QCOMPARE(s.value(key("ID_USERDETAIL_USER_NAME")).toString(), QStringLiteral("ann.smith@school.org"));
        QCOMPARE(storedPassword(), QStringLiteral("pw"));
        QCOMPARE(s.value(key("ID_TOKEN")).toString(), QStringLiteral("tok"));
        // The updating flag stays on after the sign-out has finished, although the signed-in flag
        // is already down.
        QVERIFY(store()->isAppUpdatingProcess());
        QVERIFY(!store()->isUserLoggedIn());
        QVERIFY(WebServices::singletonInstance()->arrUserProductIDs().isEmpty());

        // Once the automatic sign-in has ended, a sign-out clears the user again.
        store()->automaticSignInDidEnd(false);
        QVERIFY(!store()->isAppUpdatingProcess());
        // There is no signedIn() before this call: it works on the user the upgrade left behind,
        // and now the password and the user name do go.
        store()->logOutUser();
        drain();
        QVERIFY(!CredentialStore::password().has_value());
        QVERIFY(!store()->dicAppSettings().contains(key("ID_USERDETAIL_USER_NAME")));
    }

    void upgradeWithoutARecordedUser()
    {
        signedIn();
        // A user name of "(null)" counts as no recorded user, so the sign-out below ends early:
        // one log line, no steps, the signed-in flag still up and the updating flag still off.
        store()->setAppSetting(key("ID_USERDETAIL_USER_NAME"), "(null)");
        LogCapture log;
        store()->logOutUserWithUpgrade(false);
        drain();
        QCOMPARE(log.countContaining("userType is null, not need to logout"), 1);
        QVERIFY(m_steps.isEmpty());
        QVERIFY(store()->isUserLoggedIn());
        QVERIFY(!store()->isAppUpdatingProcess());
        // No sign-out took place, so the flag is lowered by hand.
        store()->setIsUserLoggedIn(false);
    }

    // With NO and a recorded user it is an ordinary sign-out.
    void upgradeFlagNoIsAnOrdinarySignOut()
    {
        signedIn();
        store()->logOutUserWithUpgrade(false);
        drain();
        QVERIFY(m_steps.contains("sso"));
        QVERIFY(!CredentialStore::password().has_value());
    }

    void passwordIsNeverLogged()
    {
        // The capture starts before signedIn(), so messages from storing the password are covered
        // as well as those from the sign-out.
        LogCapture log;
        signedIn();
        store()->setStrPassword("pw-secret-value");
        store()->logOutUser();
        drain();
        QVERIFY(!log.all().contains("pw-secret-value"));
        // The short password is searched for with its quotes, since a bare pw could turn up inside
        // unrelated text.
        QVERIFY(!log.all().contains("\"pw\""));
    }

    void stepsCanBeReplacedAndRemoved()
    {
        int calls = 0;
        // Registering under a name already in use replaces the step, so the one from initTestCase
        // no longer logs "launch". The new step refers to the local counter and must not outlive
        // this test.
        store()->addSignOutStep(TavrixManager::SignOutStage::ClearLaunchState, "launch", [&] { ++calls; });
        signedIn();
        store()->logOutUser();
        drain();
        QCOMPARE(calls, 1);
        // The entries are joined first because a list's contains() compares whole entries and
        // would miss "launch+in".
        QVERIFY(!m_steps.join(",").contains("launch"));
        // After the removal a second full sign-out must leave the counter at 1.
        store()->removeSignOutStep("launch");
        signedIn();
        store()->logOutUser();
        drain();
        QCOMPARE(calls, 1);
    }
};

TAVRIX_TEST(UserRecordTest)
#include "UserRecordTest.moc"
