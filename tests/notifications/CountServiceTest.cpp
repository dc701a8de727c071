// The pending counts against the fake tenant: what each answer does to the
// badge counters, the settings and the header's notification.
#include "NotificationsFixture.h"
#include "TestMain.h"

using namespace notificationtest;

namespace {

// Nine is a number that no answer in these tests sends, so a counter still at 9 afterwards was
// left alone and not written again with the same value.
const QVariantMap kBefore{{"unReadNotificationCount", 9},
                          {"unAttemptedAssessmentCount", 9},
                          {"unSeenAssignmentCount", 9},
                          {"userAssignedProductCount", 9}};

// The product counter defaults to the 9 of kBefore: counts(2, 1, 4) therefore expects three new
// numbers and an untouched product count. It is a QVariant because the text "7" must be
// expressible too.
QVariantMap counts(qint64 unread, qint64 assessments, qint64 assignments, const QVariant &products = 9)
{
    return {{"unReadNotificationCount", unread},
            {"unAttemptedAssessmentCount", assessments},
            {"unSeenAssignmentCount", assignments},
            {"userAssignedProductCount", products}};
}

// Counters compared by their numbers and texts, whatever integer type holds them.
QVariantMap normalised(QVariantMap map)
{
    // The map comes by value, so the caller's counters stay as they are. Texts are left out of the
    // conversion on purpose: a stored "7" must not pass for the number 7.
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            it.value() = it.value().toLongLong();
    }
    return map;
}

} // namespace

// Each case starts from kBefore, gives ann a count answer or a fault, calls
// getAssessmentHomeworkCount() and drains the pending work. Only then are the counters, the
// settings and the number of posts read, since the answer comes later than the call.
class CountServiceTest : public QObject
{
    Q_OBJECT

    NotificationsFixture f;

private slots:
    void initTestCase() { f.startSignedIn(); }

    // Runs before each test and before each row of answers(), so no row sees the counters of the
    // row before it.
    void init()
    {
        f.resetCase();
        // Two tests below overwrite the token with one that is unknown or "(null)"; without this
        // line every later request would be refused.
        store()->setAppSetting(settingKey("ID_TOKEN"), f.token);
        NotificationsFixture::setCounts(kBefore);
        // Zeroed after the counters are seeded, so that the tests can compare with plain totals of
        // 0 or 1.
        f.countPosts = 0;
    }

    void answers_data()
    {
        QTest::addColumn<QVariantMap>("object");   // the user's count answer
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QVariantMap>("expected"); // the counters afterwards
        QTest::addColumn<int>("posts");

        // The assignment count is a text here and must end up as the number 5: normalised() would
        // keep a stored "5" as text, and the comparison would fail.
        const QVariantMap usual{{"notificationcount", 3}, {"pendingAssessmentCount", 0},
                                {"pendingAssignmentCount", "5"}, {"maxProductCount", 20}};
        QTest::newRow("3, 0 and the text 5") << usual << Fault() << true << counts(3, 0, 5, 20) << 1;
        // -1, "-4" and "x" all end as 0, while maxProductCount is taken over as it came, here as
        // the text "7".
        QTest::newRow("below zero and not numbers")
            << QVariantMap{{"notificationcount", -1}, {"pendingAssessmentCount", "-4"}, {"pendingAssignmentCount", "x"},
                           {"maxProductCount", "7"}}
            << Fault() << true << counts(0, 0, 0, "7") << 1;
        QTest::newRow("no maxProductCount")
            << QVariantMap{{"notificationcount", 2}, {"pendingAssessmentCount", 1}, {"pendingAssignmentCount", 4}} << Fault()
            << true << counts(2, 1, 4) << 1;
        // Valid JSON without the count object still counts as an answer: the three counters drop
        // to 0, the product count stays 9 and one post goes out. An entirely empty JSON object,
        // further down, changes nothing.
        QTest::newRow("no object") << usual << Fault::custom(fake::Response::json(QVariantMap{{"other", 1}})) << true
                                   << counts(0, 0, 0) << 1;
        // The usual counts stay loaded at the tenant in the failing rows, so a failure wrongly
        // taken for an answer would show as 3, 0, 5 and 20.
        QTest::newRow("HTTP 500") << usual << Fault::httpStatus(500) << true << kBefore << 0;
        QTest::newRow("not JSON") << usual << Fault::notJson() << true << kBefore << 0;
        QTest::newRow("empty body") << usual << Fault::emptyBody() << true << kBefore << 0;
        QTest::newRow("empty JSON") << usual << Fault::custom(fake::Response::json(QVariantMap())) << true << kBefore << 0;
        QTest::newRow("connection dropped") << usual << Fault::dropped() << true << kBefore << 0;
        QTest::newRow("offline") << usual << Fault() << false << kBefore << 0;
    }

    void answers()
    {
        QFETCH(QVariantMap, object);
        QFETCH(Fault, fault);
        QFETCH(bool, online);
        QFETCH(QVariantMap, expected);
        QFETCH(int, posts);

        f.notifications->setCounts("ann", object);
        f.notifications->setFault(Service::Counts, fault);
        f.reachability.setOnline(online);
        // The alerts are compared as a difference, so those raised before the call do not matter.
        const int alertsBefore = f.alerts.count();

        NotificationServices::getAssessmentHomeworkCount();
        drain();

        QCOMPARE(normalised(store()->dicCurrentUpdatesCountData()), normalised(expected));
        // The counters live twice, in the store's own map and under "CurrentUpdatesCount" in the
        // settings, and both must agree after every answer.
        QCOMPARE(normalised(store()->appSetting("CurrentUpdatesCount").toMap()), normalised(expected));
        QCOMPARE(f.countPosts.load(), posts);
        const int calls = int(f.notifications->calls(Service::Counts).size());
        // Offline, not one request may reach the tenant. Online, sentOnce() judges the number and
        // is told whether the connection was dropped; a failure prints the number of calls.
        QVERIFY2(online ? fake::sentOnce(calls, fault.kind == Fault::Dropped) : calls == 0, qPrintable(QString::number(calls)));
        // Offline ends the sign-in with the network alert.
        QCOMPARE(f.alerts.count() - alertsBefore, online ? 0 : 1);
        if (!online)
            QCOMPARE(f.alerts.last().message, settingKey("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG"));
    }

    // The counts land in the settings file too.
    void countsReachTheSettingsFile()
    {
        // Four different numbers, so that two counters swapped on the way to the file would be
        // noticed.
        f.notifications->setCounts("ann", {{"notificationcount", 4}, {"pendingAssessmentCount", 1},
                                           {"pendingAssignmentCount", 2}, {"maxProductCount", 30}});
        NotificationServices::getAssessmentHomeworkCount();
        drain();
        // Read back from the file itself and not from the store, whose copy in memory would hide a
        // missing write.
        QCOMPARE(normalised(readPlist(settingsPath()).value("CurrentUpdatesCount").toMap()), normalised(counts(4, 1, 2, 30)));
    }

    // The token holds "+", "/" and "=": it arrives as issued, and no log line
    // shows it.
    void tokenArrivesIntactAndStaysOutOfTheLog()
    {
        f.notifications->setCounts("ann", {{"notificationcount", 1}});
        // The capture has to exist before the call, because the address is logged while the
        // request is made.
        LogCapture log;
        NotificationServices::getAssessmentHomeworkCount();
        drain();
        const auto calls = f.notifications->calls(Service::Counts);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().query.value("token"), f.token);
        QCOMPARE(store()->dicCurrentUpdatesCountData().value("unReadNotificationCount").toInt(), 1);
        // Proves that the address was logged at all; without it, the search for the token below
        // would also pass on an empty log.
        QCOMPARE(log.countContaining("urlString::::"), 1);
        const QString written = NotificationsFixture::maskedLog(log);
        for (const QString &form : f.tokenForms())
            QVERIFY2(!written.contains(form), qPrintable(form));
    }

    // A token the tenant does not know is refused, and the refusal is no count.
    void refusedTokenLeavesTheCounts()
    {
        store()->setAppSetting(settingKey("ID_TOKEN"), QStringLiteral("not-a-token"));
        NotificationServices::getAssessmentHomeworkCount();
        drain();
        // The tenant did answer, but with a refusal, so the counters stay at 9 and do not drop to
        // 0.
        QCOMPARE(normalised(store()->dicCurrentUpdatesCountData()), normalised(kBefore));
        QCOMPARE(f.countPosts.load(), 0);
    }

    void noTokenSendsNoQuery()
    {
        store()->setAppSetting(settingKey("ID_TOKEN"), QStringLiteral("(null)"));
        // "(null)" counts as no token: the prepared parameters are empty, yet the request is still
        // sent, only without a query.
        QVERIFY(NotificationServices::prepareServiceParamToGetAssessmentHomeworkCount().isEmpty());
        NotificationServices::getAssessmentHomeworkCount();
        drain();
        const auto requests = f.server.requests(fake::TenantNotifications::path(Service::Counts));
        // last() needs a list that is not empty, so this check must stay ahead of it.
        QVERIFY(!requests.isEmpty());
        QVERIFY(requests.last().query.isEmpty());
    }

    // An answer that arrives after the user signed out fills no badges.
    void lateAnswerAfterSignOut()
    {
        f.notifications->setCounts("ann", {{"notificationcount", 5}});
        f.notifications->setFault(Service::Counts, Fault::silent(1500));
        NotificationServices::getAssessmentHomeworkCount();
        // The user is signed out between the call and the drain, while the tenant holds its answer
        // back for the 1500 given to silent(). Signing out after drain() would test nothing.
        store()->setIsUserLoggedIn(false);
        drain();
        store()->setIsUserLoggedIn(true);
        // Shows that the request did go out, so the unchanged counters come from an ignored answer
        // and not from a call that was never made.
        QCOMPARE(f.notifications->calls(Service::Counts).size(), 1);
        QCOMPARE(normalised(store()->dicCurrentUpdatesCountData()), normalised(kBefore));
    }
};

TAVRIX_TEST(CountServiceTest)
#include "CountServiceTest.moc"
