// The automatic sign-in of the stored user (from the settings and the
// keychain, or a Harwick token) into the login window, against the fake
// tenant; and the daily resync decision of a restored session.
#include "SplashFixture.h"
#include "TestMain.h"

#include "signin/AutoLogin.h"
#include "shelf/SyncManager.h"

using namespace splashtest;

// Checks how the stored credentials or a Harwick token start the sign-in chain, and how a restored
// session decides between a resync and a plain check. The sign-in tests follow one path:
// credentials are stored, the network is tested at once or after a second, and then either an
// alert appears or the form is filled and a token request goes out. The resync test swaps the
// re-login function for a recorder and has to put the real one back. Each test starts with a login
// window from init(), and time moves by advancing the Scheduler.
class AutoLoginTest : public QObject
{
    Q_OBJECT

    SplashFixture f;
    // The number of alerts already recorded when a test begins. newAlerts() reports those after
    // it, so init() takes the count last, once the login window is up.
    int m_alertsBefore = 0;

    QStringList newAlerts() const { return f.alertMessagesSince(m_alertsBefore); }

private slots:
    void initTestCase()
    {
        f.startSplash();
    }

    void init()
    {
        f.resetAll();
        f.showLogin();
        m_alertsBefore = f.alerts.count();
    }

    // Pending work is settled while the windows still exist, then they are deleted, and at last
    // the controller stack is emptied so that it keeps no entry for a deleted window.
    void cleanup()
    {
        f.settle();
        uitest::deleteAllWindows();
        ControllerStack::replace({});
    }

    // ---- automatic sign-in ----

    void autoLogin_data()
    {
        QTest::addColumn<QVariant>("userName"); // settings; invalid: none
        QTest::addColumn<QVariant>("password"); // keychain; invalid: none
        QTest::addColumn<bool>("withDelay");
        QTest::addColumn<bool>("online");       // when the network step runs
        QTest::addColumn<int>("loginType");     // of the single-sign-on data
        QTest::addColumn<QVariant>("token");    // its "accessToken"; invalid: none
        QTest::addColumn<QString>("alert");     // empty: none
        QTest::addColumn<int>("mode");          // of the chain; 0: not started
        QTest::addColumn<QString>("form");      // the form when disabled: "name|password"

        const QString name = text("ID_ENTER_USERNAME_MSG");
        const QString password = text("ID_ENTER_PASSWORD_MSG");
        const QString offline = text("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG");
        const QVariant none;
        const QVariant pw = kAnnPassword;
        // A missing name is reported before the password is considered, and the texts "(null)" and
        // "" count as missing too.
        QTest::newRow("no user name") << none << pw << true << true << 0 << none << name << 0 << "";
        QTest::newRow("user name (null)") << QVariant("(null)") << pw << true << true << 0 << none << name << 0 << "";
        QTest::newRow("user name empty") << QVariant("") << pw << false << true << 0 << none << name << 0 << "";
        QTest::newRow("no password") << QVariant("ann") << none << true << true << 0 << none << password << 0 << "";
        QTest::newRow("password null") << QVariant("ann") << QVariant("NULL") << true << true << 0 << none << password << 0 << "";
        QTest::newRow("delayed") << QVariant("ann") << pw << true << true << 0 << none << "" << 1 << "ann|" + kAnnPassword;
        QTest::newRow("at once") << QVariant("ann") << pw << false << true << 0 << none << "" << 1 << "ann|" + kAnnPassword;
        // With and without the delay, being offline ends in the same alert and the chain is not
        // started.
        QTest::newRow("offline") << QVariant("ann") << pw << true << false << 0 << none << offline << 0 << "";
        QTest::newRow("offline at once") << QVariant("ann") << pw << false << false << 0 << none << offline << 0 << "";
        // Needs no stored user: the token serves as both name and password, and the chain runs in
        // mode 4 instead of 1.
        QTest::newRow("harwick token") << none << none << true << true << 5 << QVariant("hw-token") << "" << 4
                                       << "hw-token|hw-token";
        // With login type 5 the stored name and password are not used as a fallback. A missing
        // token leads to the user-name alert although both are there.
        QTest::newRow("harwick without token") << QVariant("ann") << pw << true << true << 5 << none << name << 0 << "";
        QTest::newRow("harwick token (null)") << QVariant("ann") << pw << true << true << 5 << QVariant("(null)") << name << 0 << "";
        // Another single sign-on type signs in with the stored name and password.
        QTest::newRow("clever") << QVariant("ann") << pw << true << true << 1 << QVariant("c-token") << "" << 1
                                << "ann|" + kAnnPassword;
    }

    // Before the network step nothing happens; then either the alert (with
    // the loader an upgrade put up gone), or the form filled and disabled
    // and the chain in its mode.
    void autoLogin()
    {
        QFETCH(QVariant, userName);
        QFETCH(QVariant, password);
        QFETCH(bool, withDelay);
        QFETCH(bool, online);
        QFETCH(int, loginType);
        QFETCH(QVariant, token);
        QFETCH(QString, alert);
        QFETCH(int, mode);
        QFETCH(QString, form);

        SplashFixture::storeUser(userName, password);
        // The tenant has to know a user whose name and password are both the token, because that
        // is the pair the Harwick sign-in sends.
        if (loginType == 5 && isStringValid(token)) {
            fake::Tenant::User harwickUser;
            harwickUser.userName = harwickUser.password = token.toString();
            f.tenant->addUser(harwickUser);
        }
        // Type 0 caches nothing. A row without a token caches an unrelated key instead, so the
        // data exist but hold no "accessToken".
        if (loginType)
            SSOLoginData::sharedInstance()->cacheSSOData(token.isValid() ? QVariantMap{{"accessToken", token}}
                                                                         : QVariantMap{{"other", "x"}},
                                                         loginType);
        FormWatch watch;
        // Watching begins before the call, so a form filled too early is noticed as well.
        watch.watch(f.screen);
        // Puts up the loader that an upgrade would have left. The failing rows then check that it
        // has been taken down by the time the alert is shown.
        Utility::startDZLoaderInView(AppDelegate::sharedDelegate()->mainContentView());
        drain();
        LogCapture log;

        // The network is tested when the network step runs: at once, or a
        // second later.
        const bool earlyExit = alert == text("ID_ENTER_USERNAME_MSG") || alert == text("ID_ENTER_PASSWORD_MSG");
        // With a delay the device is online at the call and takes the row's state only shortly
        // before the second is over. The "offline" row therefore gets its alert only if the
        // network is tested after the wait and not before it.
        f.reachability.setOnline(withDelay || online);
        store()->autoLoginWithDelay(withDelay);
        drain();
        if (withDelay && !earlyExit) {
            Scheduler::shared().advance(999);
            drain();
            QCOMPARE(newAlerts(), QStringList());
            QCOMPARE(f.mainLoaders(), 1);
            QVERIFY(watch.seen.isEmpty());
        }
        f.reachability.setOnline(online);
        // The last millisecond of the second. The row's network state has to be set before it,
        // because the network step runs now.
        Scheduler::shared().advance(1);
        drain();
        // Back online, so that the requests of a started chain can reach the tenant.
        f.reachability.setOnline(true);

        QCOMPARE(newAlerts(), alert.isEmpty() ? QStringList() : QStringList{alert});
        if (mode == 0) {
            QCOMPARE(f.mainLoaders(), 0);
            QVERIFY(watch.seen.isEmpty());
            QCOMPARE(log.countContaining(QStringLiteral("Sign-in started")), 0);
            // Lets outstanding work finish before the requests are counted, so a chain that
            // started late would be found.
            f.settle();
            QCOMPARE(f.server.requestCount(), 0);
            return;
        }
        // The whole record is compared: the form has to change once, with both fields filled, and
        // be disabled by then.
        QCOMPARE(watch.seen, QStringList{form + "|disabled"});
        QCOMPARE(log.countContaining(QStringLiteral("Sign-in started, mode %1").arg(mode)), 1);
        f.settle();
        QCOMPARE(newAlerts(), QStringList());
        QCOMPARE(f.tenant->tokenRequests().size(), 1);
        const fake::Tenant::TokenRequest request = f.tenant->tokenRequests().first();
        QCOMPARE(request.userName + u'|' + request.password, form);
        // The token request carries "harwickSO" for login type 5 and for no other row, including
        // the one with type 1.
        QCOMPARE(request.object.contains("harwickSO"), loginType == 5);
    }

    // No login window in the stack: the chain runs all the same.
    void withoutLoginWindow()
    {
        // Removes the login window that init() opened. A plain widget takes its place as the main
        // window, so the chain finds no form to fill.
        uitest::deleteAllWindows();
        setStack({});
        auto *window = new QWidget;
        window->resize(400, 300);
        window->show();
        AppDelegate::sharedDelegate()->setMainWindow(window);
        LogCapture log;
        AutoLogin::proceedForLoginWithUsername(QStringLiteral("ann"), kAnnPassword);
        // Checked before anything is settled, so the chain has to start within the call itself.
        QCOMPARE(log.countContaining(QStringLiteral("Sign-in started, mode 1")), 1);
        f.settle();
        QCOMPARE(f.tenant->tokenRequests().size(), 1);
        QCOMPARE(f.tenant->tokenRequests().first().userName, QStringLiteral("ann"));
    }

    // ---- the daily resync decision ----

    void autoSync_data()
    {
        QTest::addColumn<bool>("syncRunning");    // when called
        QTest::addColumn<int>("age");             // of "SYNCDATETIME" at the decision, seconds
        QTest::addColumn<bool>("screenOnTop");    // pushed over the library within the second
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("sync running") << true << 2 * 86400 << false << QStringList{};
        // The day is 86400 seconds and the limit is inclusive. For 86399 the stored time lies
        // 86398 seconds back at the call, and the one-second wait adds the last one, which is
        // still too short for a resync.
        QTest::newRow("a second short of a day") << false << 86399 << false << QStringList{"check existing"};
        QTest::newRow("a day") << false << 86400 << false << QStringList{"resync"};
        QTest::newRow("another screen on top") << false << 2 * 86400 << true << QStringList{};
    }

    void autoSync()
    {
        QFETCH(bool, syncRunning);
        QFETCH(int, age);
        QFETCH(bool, screenOnTop);
        QFETCH(QStringList, expected);

        uitest::deleteAllWindows();
        auto *library = new SignInLibraryScreen;
        library->resize(400, 300);
        setStack({library});
        library->show();
        AppDelegate::sharedDelegate()->setMainWindow(library);
        store()->setDicBookshelfConfigParamInfo({{"EnableTimerBasedSync", QVariantMap{{"visibilty", true}}}});
        // Shared with the recorder below, so the list stays valid for as long as any copy of that
        // function exists.
        auto reLogins = std::make_shared<QStringList>();
        // Records the mode instead of signing in. It never calls the completion, so nothing that
        // depends on a finished re-login follows.
        SyncManager::setReLogin([reLogins](const QString &, const QString &, int mode, std::function<void(bool)>) {
            *reLogins << QStringLiteral("resync %1").arg(mode);
        });
        store()->setIsSynchingInProgress(syncRunning);
        // The decision falls a second after the call.
        store()->setAppSetting("SYNCDATETIME", SyncManager::currentDate().addSecs(-(age - 1)));
        LogCapture log;

        AutoLogin::startAutoSyncProcess();
        // Cleared right after the call. The "sync running" row still expects nothing, so the flag
        // has to be tested at the call and not a second later.
        store()->setIsSynchingInProgress(false);
        if (screenOnTop)
            Utility::presentViewController(new SignInLoginScreen);
        Scheduler::shared().advance(1000);
        drain();

        QStringList seen;
        // Drops the first word of each event and compares the rest, so "x check existing" would
        // count as "check existing".
        for (const QString &event : f.calls->all())
            seen << event.section(u' ', 1);
        if (!reLogins->isEmpty())
            seen << QStringLiteral("resync");
        QCOMPARE(seen, expected);
        QCOMPARE(log.count(QStringLiteral("Sync invoked successfully")), expected == QStringList{"resync"} ? 1 : 0);
        // The recorder has to be called exactly once and with mode 3. Rows without a resync must
        // leave it empty.
        QCOMPARE(*reLogins, expected == QStringList{"resync"} ? QStringList{"resync 3"} : QStringList{});
        QVERIFY(f.calls->checksOnOperationsQueue);
        store()->setIsSynchingInProgress(false);
        store()->setDicBookshelfConfigParamInfo({});
        // The re-login function is static and outlasts this test, so the recorder is replaced by
        // one that runs the real sign-in.
        SyncManager::setReLogin([](const QString &user, const QString &password, int mode, std::function<void(bool)> done) {
            UserLogin::loginWithUsername(user, password, quint64(mode), std::move(done));
        });
    }
};

TAVRIX_TEST(AutoLoginTest)
#include "AutoLoginTest.moc"
