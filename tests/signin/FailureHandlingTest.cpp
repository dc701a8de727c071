// The failure dispatcher and its three ends: a quiet stop, the abort with its
// alert and the login screen's update one second later, and the tenant's web
// sign-in page.
#include "SignInFixture.h"
#include "TestMain.h"

using namespace signintest;

// Drives UserLogin's failure handling directly and watches the outcome through the fixture:
// recorded alerts, opened URLs, stored settings and the codes collected by the login screen.
// init() gives each test an online network, a known user, new screens and a fresh alert baseline.
// The tests drain to see the immediate effects, then advance the shared Scheduler by hand to reach
// the delayed ones, so exact moments can be checked without waiting. The fixture lives as long as
// the class, so a change that init() does not undo must be undone by the test.
class FailureHandlingTest : public QObject
{
    Q_OBJECT

    SignInFixture f;
    QPointer<SignInLoginScreen> m_login;
    QPointer<SignInLibraryScreen> m_library;
    // Alerts accumulate in the fixture over the whole run; newAlerts() reports those that came
    // after this count, which init() renews.
    int m_alertsBefore = 0;

    // Both screens are made in either case, so that tests can inspect them, but with libraryOnTop
    // false the library stays off the stack. With true, the login screen lies beneath the library.
    // The old windows and stack go first, and m_login and m_library then point to new screens with
    // nothing recorded yet.
    void stack(bool libraryOnTop)
    {
        uitest::deleteAllWindows();
        setStack({});
        m_login = new SignInLoginScreen;
        m_library = new SignInLibraryScreen;
        auto *window = new QWidget;
        window->resize(400, 300);
        window->show();
        AppDelegate::sharedDelegate()->setMainWindow(window);
        setStack(libraryOnTop ? QList<ViewController *>{m_login, m_library} : QList<ViewController *>{m_login});
    }

    // Needs the main window that stack() sets, since the loader goes into its content view. The
    // count of 1 makes a later count of 0 proof that the dispatcher removed it.
    void startLoader()
    {
        Utility::startDZLoaderInView(AppDelegate::sharedDelegate()->mainContentView(), QStringLiteral("Signing in"));
        drain();
        QCOMPARE(f.loaderCount(), 1);
    }

    QStringList newAlerts() const { return f.alertMessagesSince(m_alertsBefore); }

private slots:
    void initTestCase()
    {
        f.startAll();
        f.configure();
    }

    void init()
    {
        drain();
        // Lets delayed updates of the previous test, due after at most a second, run out on the
        // old screens. It has to precede the new alert baseline and stack(), or they could show up
        // in the next test.
        Scheduler::shared().advance(3000);
        f.reachability.setOnline(true);
        store()->setIsSynchingInProgress(false);
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
        store()->setStrUserName(QStringLiteral("ann"));
        f.workspace.clear();
        m_alertsBefore = f.alerts.count();
        stack(false);
    }

    // Step and code together choose the end: 117 opens the browser at step 2 but shows an alert at
    // step 5. An empty "told" list means that the login screen hears nothing, even after the full
    // second.
    void dispatcher_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QStringList>("alerts");
        QTest::addColumn<QList<qint64>>("told"); // the login screen, one second later
        QTest::addColumn<bool>("browser");

        const QString offline = text("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG");
        QTest::newRow("no network at the start") << 13 << 111 << false << QStringList{offline} << QList<qint64>{111} << false;
        // Same step and code as the row above; only the network state differs, and it alone
        // decides which text the alert carries.
        QTest::newRow("network back by the alert") << 13 << 111 << true << QStringList{noInformation(111)} << QList<qint64>{111} << false;
        QTest::newRow("configuration") << 0 << 3503 << true << QStringList{text("ID_ERROR_CODE_3503")} << QList<qint64>{3503} << false;
        QTest::newRow("changed tenant") << 0 << 110 << true << QStringList{} << QList<qint64>{} << false;
        QTest::newRow("module configuration") << 1 << 500 << true << QStringList{noInformation(500)} << QList<qint64>{500} << false;
        QTest::newRow("token refused") << 2 << 3001 << true << QStringList{text("ID_ERROR_CODE_3001")} << QList<qint64>{3001} << false;
        QTest::newRow("neither learner nor teacher") << 2 << 117 << true << QStringList{} << QList<qint64>{117} << true;
        QTest::newRow("117 of another step") << 5 << 117 << true << QStringList{text("ID_PUBLISHER_TYP_USER_MSG")} << QList<qint64>{117} << false;
        QTest::newRow("assigned products, network gone") << 4 << 111 << false << QStringList{offline} << QList<qint64>{111} << false;
        QTest::newRow("assigned products failed") << 4 << 4001 << true << QStringList{noInformation(4001)} << QList<qint64>{4001} << false;
        // Like 110 above, a quiet stop: no alert, no browser and no code for the login screen, yet
        // dispatcher() still expects the loader to be gone.
        QTest::newRow("empty library reached") << 4 << 200 << true << QStringList{} << QList<qint64>{} << false;
        QTest::newRow("catalogue") << 5 << 105 << true << QStringList{noAnswer()} << QList<qint64>{105} << false;
    }

    // Success, valid user and mode change nothing: every combination ends alike.
    void dispatcher()
    {
        QFETCH(int, step);
        QFETCH(int, code);
        QFETCH(bool, online);
        QFETCH(QStringList, alerts);
        QFETCH(QList<qint64>, told);
        QFETCH(bool, browser);

        const bool flags[][2] = {{false, false}, {true, true}};
        for (const auto &[success, valid] : flags) {
            // Qt Test calls init() once per row, not per pass of this loop. Without this call the
            // second pass would also count the alerts, URLs and codes of the first.
            init();
            f.reachability.setOnline(online);
            startLoader();
            // The mode varies along with the flags: 1 when both are false, 4 when both are true.
            UserLogin::manageLoginAttemptCompletionWithSuccess(success, valid, code, success ? 4 : 1, step);
            drain();
            QCOMPARE(f.loaderCount(), 0);
            QCOMPARE(newAlerts(), alerts);
            // The web road tells it after 0.2 s, an abort after a second.
            Scheduler::shared().advance(999);
            QCOMPARE(m_login->failureCodes, browser ? told : QList<qint64>{});
            // Completes the 1000 ms. For "token refused" the list goes from empty at 999 ms to
            // {3001} here; for the web row {117} was already there and must not be added twice.
            Scheduler::shared().advance(1);
            QCOMPARE(m_login->failureCodes, told);
            QCOMPARE(f.workspace.openedURLs().size(), browser ? 1 : 0);
        }
    }

    void webSignInOpensTheTenantPageAndForgetsTheUser()
    {
        // Set so that the check below can see the dispatcher clear it; init() leaves it false.
        store()->setIsSynchingInProgress(true);
        store()->setAppSetting(settingKey("ID_TOKEN"), QStringLiteral("tk"));
        UserLogin::manageLoginAttemptCompletionWithSuccess(false, true, 117, 1, UserLogin::TokenStep);
        drain();
        // The browser first; the login screen and the stored user 0.2 s later.
        QCOMPARE(f.workspace.openedURLs(), QList<QUrl>{QUrl(f.server.baseUrl() + "/login.htm?tenant=demotenant")});
        // The user name held in memory goes at once, while the settings keep the token until the
        // timer fires.
        QVERIFY(store()->strUserName().isNull());
        QVERIFY(!store()->isSynchingInProgress());
        QVERIFY(m_login->failureCodes.isEmpty());
        QCOMPARE(store()->appSetting(settingKey("ID_TOKEN")).toString(), QStringLiteral("tk"));
        Scheduler::shared().advance(200);
        QCOMPARE(m_login->failureCodes, QList<qint64>{117});
        QVERIFY(store()->appSetting(settingKey("ID_TOKEN")).isNull());
        QVERIFY(store()->appSetting(settingKey("ID_USERDETAIL_USER_NAME")).isNull());
    }

    void webSignInPageURL()
    {
        // The name is chosen for characters that would break the query: a bare "&" would start
        // another parameter and "#" a fragment. They become %26 and %23, the blank %20, and the
        // letters lower case.
        f.tenant->setTenantName(QStringLiteral("North&South #1"));
        f.configure();
        QCOMPARE(UserLogin::webSignInPageURL(), f.server.baseUrl() + "/login.htm?tenant=north%26south%20%231");
        // Puts back the tenant name that the other tests' expected URL relies on; configure()
        // makes the client take it up.
        f.tenant->setTenantName(QStringLiteral("DemoTenant"));
        f.configure();
        QCOMPARE(UserLogin::webSignInPageURL(), f.server.baseUrl() + "/login.htm?tenant=demotenant");
    }

    // The login screen is still in the stack, but under the library, so it gets no code. The
    // stored name was set to "ann" by init(), so a null value shows that the reset removed it.
    void resetWithoutLoginScreenStillForgetsTheUser()
    {
        stack(true);
        UserLogin::resetLoginPageWithResponseCode(117);
        Scheduler::shared().advance(200);
        drain();
        QVERIFY(m_login->failureCodes.isEmpty());
        QVERIFY(store()->appSetting(settingKey("ID_USERDETAIL_USER_NAME")).isNull());
    }

    // During a resync an abort ends the sync instead of telling the login
    // screen, even when it is on top.
    void abortDuringResyncEndsIt()
    {
        store()->setIsSynchingInProgress(true);
        UserLogin::abortLoginProcessWithErrorCode(500);
        drain();
        // Twice the delay of an abort's update, so an empty list means that none was scheduled for
        // this screen, not that it is still pending.
        Scheduler::shared().advance(2000);
        QVERIFY(!store()->isSynchingInProgress());
        QVERIFY(m_login->failureCodes.isEmpty());
        QCOMPARE(newAlerts(), QStringList{noInformation(500)});
    }

    void abortStopsTheSyncAnimation()
    {
        stack(true);
        m_library->animating = true;
        store()->setIsSynchingInProgress(true);
        UserLogin::abortLoginProcessWithErrorCode(111);
        drain();
        // Checked without advancing the clock: the animation and the sync flag must stop
        // immediately, not with the delayed update.
        QVERIFY(!m_library->animating);
        QVERIFY(!store()->isSynchingInProgress());
    }

    // 113 (no product ids for the catalogue) reloads the shelf and shows
    // nothing; any other code shows its alert and reloads nothing.
    void abort113ReloadsTheShelf()
    {
        stack(true);
        UserLogin::abortLoginProcessWithErrorCode(113);
        drain();
        QCOMPARE(m_library->populated.size(), 1);
        QVERIFY(newAlerts().isEmpty());

        // The second abort runs on the same screens, so the reload count must stay at 1, and the
        // one new alert can only be from this call.
        UserLogin::abortLoginProcessWithErrorCode(105);
        drain();
        QCOMPARE(m_library->populated.size(), 1);
        QCOMPARE(newAlerts(), QStringList{noAnswer()});
    }

    // A post-sign-in service that finds the network gone ends the sign-in.
    void abortFromAPostSignInService()
    {
        f.reachability.setOnline(false);
        UserLogin::abortLoginProcessWithErrorCode(111);
        drain();
        QCOMPARE(newAlerts(), QStringList{text("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG")});
        // The library came on top meanwhile: nobody is told.
        stack(true);
        // The update scheduled by the abort falls due here. What is on top at this moment counts,
        // not what was on top when the abort began. m_login is by now the new screen under the
        // library.
        Scheduler::shared().advance(1000);
        QVERIFY(m_login->failureCodes.isEmpty());
    }
};

TAVRIX_TEST(FailureHandlingTest)
#include "FailureHandlingTest.moc"
