// The first page of notifications against the fake tenant: the switch, what
// each answer does to the table, the in-memory list and
// "NOTIFICATION_RESPONSE", and what reaches the server.
#include "NotificationsFixture.h"
#include "TestMain.h"

using namespace notificationtest;

namespace {

// Differs from both the success and the error text, so a response that nobody wrote can be told
// from either.
const QString kPrevious = QStringLiteral("previous");
// No answer in these tests carries 90 or 91, so finding them afterwards means that the old list
// was kept.
const QStringList kOld{"90", "91"};

// The tests call it as ::response() where a local variable of the same name hides it.
QString response()
{
    return store()->appSetting("NOTIFICATION_RESPONSE").toString();
}

} // namespace

// Every test compares three results of one fetch: the list in memory, the table and the response
// text. They do not always move together, since an answer can clear the list and still leave the
// text alone, so check all three when a case is added.
class ListServiceTest : public QObject
{
    Q_OBJECT

    NotificationsFixture f;

    // Returns only when the pending work is drained, so callers can compare at once. The
    // late-answer test makes the call itself, because it must act between the two steps.
    void fetch(const QString &userName = QStringLiteral("ann"))
    {
        NotificationServices::getAllNotifications(userName);
        drain();
    }

private slots:
    void initTestCase() { f.startSignedIn(); }

    void init()
    {
        f.resetCase();
        // Some rows of answers() switch the sync on, and it changes which failures are recorded;
        // the next case must not inherit it.
        store()->setIsSynchingInProgress(false);
        // Written through to the file as well, because answers() reads the response back from
        // there and expects "previous" where nothing was recorded.
        store()->updateAppSettingsAndWrite([](QVariantMap &settings) { settings.insert("NOTIFICATION_RESPONSE", kPrevious); });
        NotificationsFixture::seed(records(kOld));
    }

    void notificationSwitch_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("students");
        QTest::addColumn<bool>("teachers");
        QTest::addColumn<bool>("asked");

        // Each user type obeys its own switch only: a student with just the teachers' switch on is
        // not asked for. Any other type gets no request, even with both on.
        QTest::newRow("student, students on") << "student" << true << false << true;
        QTest::newRow("student, teachers on only") << "student" << false << true << false;
        QTest::newRow("teacher, teachers on") << "teacher" << false << true << true;
        QTest::newRow("teacher, students on only") << "teacher" << true << false << false;
        QTest::newRow("another user, both on") << "admin" << true << true << false;
    }

    void notificationSwitch()
    {
        QFETCH(QString, user);
        QFETCH(bool, students);
        QFETCH(bool, teachers);
        QFETCH(bool, asked);

        f.notifications->setNotifications("ann", entries({"1"}));
        NotificationsFixture::setUserType(user);
        NotificationsFixture::setSwitches(students, teachers);
        fetch();
        QCOMPARE(f.notifications->calls(Service::List).size(), asked ? 1 : 0);
        // Without a request nothing may move: ids 90 and 91 stay in list and table, and the
        // response stays "previous".
        const QStringList expected = asked ? QStringList{"1"} : kOld;
        QCOMPARE(idsOf(NotificationDataManager::notificationList()), expected);
        QCOMPARE(tableIds(), expected);
        QCOMPARE(response(), asked ? QStringLiteral("Notification Success") : kPrevious);
    }

    void answers_data()
    {
        // A QVariant, because the rows need an array, a single object, an empty value and none at
        // all in the same place.
        QTest::addColumn<QVariant>("notifications"); // ann's, at the tenant
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<QStringList>("ids");         // list and table afterwards
        QTest::addColumn<QString>("response");
        QTest::addColumn<bool>("aborted");

        const QVariant three = entries({"1", "2", "3"});
        const QString success = QStringLiteral("Notification Success");
        const QString error = QStringLiteral("Notification Error");
        QTest::newRow("an array") << three << Fault() << true << false << QStringList{"1", "2", "3"} << success << false;
        // A lone object is read as a list of one.
        QTest::newRow("one object") << QVariant(fake::notificationEntry("7", false)) << Fault() << true << false
                                    << QStringList{"7"} << success << false;
        // An empty array, an empty object and no value at all are successes with nothing in them:
        // 90 and 91 are removed, not kept.
        QTest::newRow("an empty array") << QVariant(QVariantList()) << Fault() << true << false << QStringList() << success
                                        << false;
        QTest::newRow("an empty object") << QVariant(QVariantMap()) << Fault() << true << false << QStringList() << success
                                         << false;
        QTest::newRow("none") << QVariant() << Fault() << true << false << QStringList() << success << false;
        // Ids 1, 2, 1 give 1, 2: the repeat adds no second row, and the order of first appearance
        // stays.
        QTest::newRow("a repeated id") << QVariant(entries({"1", "2", "1"})) << Fault() << true << false
                                       << QStringList{"1", "2"} << success << false;
        // The text and the number are passed over without failing the whole answer, so the entry
        // beside them still arrives.
        QTest::newRow("an element that is no object")
            << QVariant(QVariantList{fake::notificationEntry("1", false), "text", 5}) << Fault() << true << false
            << QStringList{"1"} << success << false;
        // Code 2019 empties the list and the table but writes no response text. Other codes do the
        // reverse: they keep the records and write the error, unless a sync is running.
        QTest::newRow("2019") << three << Fault::serverCode(2019) << true << false << QStringList() << kPrevious << false;
        QTest::newRow("another code") << three << Fault::serverCode(500) << true << false << kOld << error << false;
        QTest::newRow("another code during a sync") << three << Fault::serverCode(500) << true << true << kOld << kPrevious
                                                    << false;
        QTest::newRow("HTTP 500") << three << Fault::httpStatus(500) << true << false << kOld << error << false;
        QTest::newRow("no object") << three << Fault::custom(fake::Response::json(QVariantMap{{"other", 1}})) << true
                                   << false << kOld << error << false;
        QTest::newRow("empty body") << three << Fault::emptyBody() << true << false << kOld << error << false;
        QTest::newRow("empty body during a sync") << three << Fault::emptyBody() << true << true << kOld << kPrevious << false;
        QTest::newRow("not JSON") << three << Fault::notJson() << true << false << kOld << error << false;
        // Unlike a server code or an empty body, an answer that is not JSON is recorded as an
        // error even while a sync runs.
        QTest::newRow("not JSON during a sync") << three << Fault::notJson() << true << true << kOld << error << false;
        QTest::newRow("offline") << three << Fault() << false << false << kOld << error << true;
        // Both offline rows expect one alert and an ended sync, but only the one without a sync
        // records the error.
        QTest::newRow("offline during a sync") << three << Fault() << false << true << kOld << kPrevious << true;
    }

    void answers()
    {
        QFETCH(QVariant, notifications);
        QFETCH(Fault, fault);
        QFETCH(bool, online);
        QFETCH(bool, syncing);
        QFETCH(QStringList, ids);
        QFETCH(QString, response);
        QFETCH(bool, aborted);

        f.notifications->setNotifications("ann", notifications);
        f.notifications->setFault(Service::List, fault);
        f.reachability.setOnline(online);
        store()->setIsSynchingInProgress(syncing);
        const int alertsBefore = f.alerts.count();

        fetch();

        QCOMPARE(idsOf(NotificationDataManager::notificationList()), ids);
        QCOMPARE(tableIds(), ids);
        // The leading colons reach the helper above; the plain name is the expected text fetched
        // from the row.
        QCOMPARE(::response(), response);
        QCOMPARE(readPlist(settingsPath()).value("NOTIFICATION_RESPONSE").toString(), response);
        // Exactly one request for every row that is online, so no fault may lead to a second try.
        QCOMPARE(f.notifications->calls(Service::List).size(), online ? 1 : 0);
        // The abort ends a running sync, or shows the network alert.
        QCOMPARE(f.alerts.count() - alertsBefore, aborted ? 1 : 0);
        if (aborted)
            QVERIFY(!store()->isSynchingInProgress());
    }

    // Records are built from the answer; the table keeps the sender's name
    // in lower case.
    void recordsFromTheAnswer()
    {
        // The action is null in the entry and must become an empty text in the record, not a word
        // such as "null".
        const QVariantMap entry = fake::notificationEntry("17", false, {{"entityAction", QVariant()}});
        f.notifications->setNotifications("ann", QVariantList{entry});
        fetch();
        const NotificationList list = NotificationDataManager::notificationList();
        QCOMPARE(list.size(), 1);
        // The expected record is built by the same conversion that the service is compared with,
        // so this alone would not notice a wrong field. The literal checks below pin the name's
        // case, the read mark and the action.
        QCOMPARE(list.first(), NotificationVO::fromServerEntry(entry));
        QCOMPARE(list.first().strCreatorUserName, QStringLiteral("Teacher.One"));
        QCOMPARE(list.first().strNotificationIsRead, QStringLiteral("0"));
        QCOMPARE(list.first().strActionName, QString());
        QCOMPARE(DatabaseConnect::getAllNotificationDataFromTable().first().strCreatorUserName, QStringLiteral("teacher.one"));
    }

    // Of 40 notifications, the first page of 15.
    void firstPageOnly()
    {
        QStringList all;
        for (int i = 1; i <= 40; ++i)
            all << QString::number(i);
        f.notifications->setNotifications("ann", entries(all));
        fetch();
        // Ids 1 to 15 in the order sent; 16 to 40 stay at the tenant.
        QCOMPARE(idsOf(NotificationDataManager::notificationList()), all.mid(0, 15));
        const auto query = f.notifications->calls(Service::List).last().query;
        QCOMPARE(query.value("start"), QStringLiteral("1"));
        QCOMPARE(query.value("pageLength"), QStringLiteral("15"));
        QCOMPARE(query.value("version"), QStringLiteral("2.0"));
    }

    // A token with "+", "/" and "=" and a user name with a blank, "&" and
    // "=" arrive as they are (the tenant answers only the token's own user),
    // and the logged address shows no token.
    void oddValuesArriveIntact()
    {
        // Signing in also changes f.token, which the checks below compare with, so it has to come
        // before the fetch.
        f.signIn(kOddUser, QStringLiteral("odd"), QStringLiteral("student"));
        f.notifications->setNotifications(kOddUser, entries({"5", "6"}));
        LogCapture log;
        fetch(kOddUser);
        const auto calls = f.notifications->calls(Service::List);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().query.value("userName"), kOddUser);
        QCOMPARE(calls.first().query.value("token"), f.token);
        // The five are userName, token, start, pageLength and version. A name such as "a b&c=d"
        // sent unescaped would be cut at the "&" and add a sixth parameter, c.
        QCOMPARE(calls.first().query.size(), 5);
        QCOMPARE(idsOf(NotificationDataManager::notificationList()), (QStringList{"5", "6"}));
        QCOMPARE(log.countContaining("urlString::::"), 1);
        const QString written = NotificationsFixture::maskedLog(log);
        for (const QString &form : f.tokenForms())
            QVERIFY2(!written.contains(form), qPrintable(form));
        // The sign-in of initTestCase() happens once for the whole class, so ann must be back for
        // the tests that follow.
        f.signIn(QStringLiteral("ann"), kAnnPassword, QStringLiteral("student"));
    }

    // An answer that arrives after the user signed out changes nothing.
    void lateAnswerAfterSignOut()
    {
        f.notifications->setNotifications("ann", entries({"1"}));
        f.notifications->setFault(Service::List, Fault::silent(1500));
        NotificationServices::getAllNotifications(QStringLiteral("ann"));
        // The sign-out falls between the call and the drain, so the answer with id 1 meets a store
        // without a user.
        store()->setIsUserLoggedIn(false);
        drain();
        store()->setIsUserLoggedIn(true);
        // The tenant did get the request, which makes the kept ids 90 and 91 the work of the
        // sign-out check.
        QCOMPARE(f.notifications->calls(Service::List).size(), 1);
        QCOMPARE(idsOf(NotificationDataManager::notificationList()), kOld);
        QCOMPARE(tableIds(), kOld);
        QCOMPARE(response(), kPrevious);
    }
};

TAVRIX_TEST(ListServiceTest)
#include "ListServiceTest.moc"
