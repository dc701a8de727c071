// The package checks at the end of a sign-in: which checks run for which
// user, tenant, device and state, in which order, and that the completion
// always comes, once, with the loader gone.
#include "SignInFixture.h"
#include "TestMain.h"

using namespace signintest;

// Each case sets the shared state that the checks read (feature switches, product ids, user type,
// device type, syncing and signed-in flags), starts one run through check() and compares the
// completion's answer with the requests the fake servers counted. The fixture is started once for
// the whole class, so init() clears what was observed and puts the two flags back, while the other
// settings keep their last value until a case sets them. init() also puts a loader on screen, and
// cleanup() requires that the run has removed it.
class PackageChecksTest : public QObject
{
    Q_OBJECT

    SignInFixture f;
    // Built on f.server in initTestCase(). Being declared after f, it is destroyed first, while
    // that server still exists.
    std::unique_ptr<fake::AssessmentPlayerStatus> m_status;

    struct Outcome
    {
        // A count rather than a flag, so that a second completion shows up as 2.
        int calls = 0;
        bool value = false;
    };

    std::shared_ptr<Outcome> check()
    {
        // The completion shares ownership of the outcome, so a late call still writes to a live
        // object. The caller has to drain() before reading it, unless it expects the completion at
        // once.
        auto outcome = std::make_shared<Outcome>();
        UserLoginServices::callforApplicationPackagesDownloadWithCompletion([outcome](bool value) {
            ++outcome->calls;
            outcome->value = value;
        });
        return outcome;
    }

    int statusRequests() const { return f.server.requestCount(fake::AssessmentPlayerStatus::statusPath()); }

    static void setFeatures(bool zentho, bool assessment)
    {
        // Both switches are written together, so a case cannot inherit one of them from the case
        // before.
        store()->setDicBookshelfConfigParamInfo({{"ZenthoVisibility", QVariantMap{{"visibilty", zentho}}},
                                                 {"AssessmentVisibilty", QVariantMap{{"visibilty", assessment}}}});
    }

private slots:
    void initTestCase()
    {
        f.startAll();
        f.freshTenant();
        f.configure();
        f.storeValidToken();
        m_status = std::make_unique<fake::AssessmentPlayerStatus>(f.server);
        m_status->setPlayer("48414", QByteArray());
        f.showLoginScreen();
    }

    void init()
    {
        // Work left over from the previous case has to end before the observations are cleared, or
        // its requests would count for this one.
        drain();
        f.clearObservations();
        f.player->clearFaults();
        f.player->setModules({});
        // The signed-out rows leave this false, and the two cases after the table do not set it
        // themselves.
        store()->setIsUserLoggedIn(true);
        store()->setIsSynchingInProgress(false);
        Utility::startDZLoaderInView(AppDelegate::sharedDelegate()->mainContentView(), QStringLiteral("Populating"));
        drain();
    }

    void cleanup()
    {
        drain();
        QCOMPARE(f.loaderCount(), 0);
    }

    void checks_data()
    {
        QTest::addColumn<bool>("zentho");
        QTest::addColumn<bool>("products");
        QTest::addColumn<QString>("userType");
        QTest::addColumn<bool>("assessment");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("playerChecks");
        QTest::addColumn<int>("assessmentChecks");
        QTest::addColumn<QStringList>("readerChecks");
        QTest::addColumn<int>("value"); // -1: whatever the player reports

        const QStringList none;
        QTest::newRow("learner with products") << true << true << "LEARNER" << true << "iOS" << false << true << 1 << 1 << none << -1;
        QTest::newRow("learner without products") << true << false << "LEARNER" << true << "iOS" << false << true << 0 << 1 << none << -1;
        QTest::newRow("independent teacher") << true << true << "IND_TEACHER" << false << "Mac" << false << true << 1 << 0 << none << 0;
        QTest::newRow("administrator") << true << true << "SCHOOL_ADMIN" << false << "Mac" << false << true << 0 << 0 << none << 0;
        // Differs from a learner's row in the letters' case alone: the type is matched exactly, so
        // "learner" gets no player check.
        QTest::newRow("type in other letters") << true << true << "learner" << false << "Mac" << false << true << 0 << 0 << none << 0;
        QTest::newRow("player hidden") << false << true << "LEARNER" << false << "Mac" << false << true << 0 << 0 << none << 0;
        QTest::newRow("assessment on a desktop") << false << true << "LEARNER" << true << "Mac" << false << true << 0 << 0 << none << 0;
        // Only the syncing flag differs from the row above: with no other check left on a desktop,
        // the reader engine is checked and true is reported.
        QTest::newRow("resync: reader engine") << false << true << "LEARNER" << true << "Mac" << true << true << 0 << 0
                                               << QStringList{"orilla existing"} << 1;
        // On iOS the assessment check applies, and the reader engine is then not checked.
        QTest::newRow("resync with the assessment player") << false << true << "LEARNER" << true << "iOS" << true << true << 0 << 1 << none << -1;
        // Signed out before the checks: nothing runs, yet the chain ends.
        QTest::newRow("signed out, player applies") << true << true << "LEARNER" << true << "iOS" << false << false << 0 << 0 << none << 0;
        QTest::newRow("signed out, assessment applies") << false << true << "LEARNER" << true << "iOS" << false << false << 0 << 0 << none << 0;
    }
    void checks()
    {
        QFETCH(bool, zentho);
        QFETCH(bool, products);
        QFETCH(QString, userType);
        QFETCH(bool, assessment);
        QFETCH(QString, device);
        QFETCH(bool, syncing);
        QFETCH(bool, signedIn);
        QFETCH(int, playerChecks);
        QFETCH(int, assessmentChecks);
        QFETCH(QStringList, readerChecks);
        QFETCH(int, value);

        setFeatures(zentho, assessment);
        WebServices::singletonInstance()->setArrUserProductIDs(products ? QStringList{"101"} : QStringList{});
        store()->setAppSetting(settingKey("ID_USERDETAIL_TYPE"), userType);
        store()->setStrDeviceType(device);
        store()->setIsSynchingInProgress(syncing);
        store()->setIsUserLoggedIn(signedIn);

        const auto outcome = check();
        drain();
        QCOMPARE(outcome->calls, 1);
        // With -1 the value is left open; 0 expects false and 1 expects true.
        if (value >= 0)
            QCOMPARE(outcome->value, value == 1);
        QCOMPARE(f.releaseRequests(), playerChecks);
        QCOMPARE(statusRequests(), assessmentChecks);
        QCOMPARE(f.rec->readerChecks, readerChecks);
    }

    // Nothing applies: the completion comes at once, on the caller's thread.
    void noCheckCompletesAtOnce()
    {
        setFeatures(false, true);
        store()->setStrDeviceType("Mac");
        // There is no drain() before the comparison: a completion that was merely queued would
        // still leave calls at 0.
        const auto outcome = check();
        QCOMPARE(outcome->calls, 1);
        QVERIFY(!outcome->value);
    }

    // The player check comes first; the assessment check starts once it ended.
    void playerBeforeAssessment()
    {
        setFeatures(true, true);
        WebServices::singletonInstance()->setArrUserProductIDs({"101"});
        store()->setAppSetting(settingKey("ID_USERDETAIL_TYPE"), QStringLiteral("TEACHER"));
        store()->setStrDeviceType("iOS");
        // The 300 ms delay holds the player check open long enough to look at the assessment
        // server in the meantime.
        f.player->setReleaseAnswer(fake::Response::slow(fake::Response::json(QVariantMap{{"modules", QVariantList()}}), 300));
        const auto outcome = check();
        // This waits for the request to arrive, not for its answer, so the zero below is read
        // while the player check is still running.
        QVERIFY(f.playerServer.waitForRequests(fake::PlayerService::releasePath(), 1));
        QCOMPARE(statusRequests(), 0);
        drain();
        QCOMPARE(statusRequests(), 1);
        QCOMPARE(outcome->calls, 1);
    }
};

TAVRIX_TEST(PackageChecksTest)
#include "PackageChecksTest.moc"
