// Marking notifications: the list entry, the table row, the unread counter
// and what the fake tenant receives.
#include "LogCapture.h"
#include "NotificationsFixture.h"
#include "TestMain.h"

#include <optional>


using namespace notificationtest;

namespace {

// Returns a copy of the first record whose id matches, so changing the result does not touch the
// list. The empty optional lets callers tell a missing record from one whose flag is an empty
// string.
std::optional<NotificationVO> find(const NotificationList &list, const QString &id)
{
    for (const NotificationVO &record : list) {
        if (record.strNotificationId == id)
            return record;
    }
    return std::nullopt;
}

// A missing record reads as "(none)", a text no data row uses as a flag. A lost entry therefore
// fails a comparison instead of passing for an empty or "(null)" flag.
QString flagIn(const NotificationList &list, const QString &id)
{
    const auto record = find(list, id);
    return record ? record->strNotificationIsRead : QStringLiteral("(none)");
}

// Reads the table afresh on each call, so the result does not depend on the list in memory. Cases
// check it beside readFlag() because a mark has to reach both places.
QString tableFlag(const QString &id)
{
    return flagIn(DatabaseConnect::getAllNotificationDataFromTable(), id);
}

QString readFlag(const QString &id)
{
    return flagIn(NotificationDataManager::notificationList(), id);
}

// An id the list lacks gives a default-constructed record, not a failed check, so a case must seed
// the id before it marks through this.
NotificationVO listed(const QString &id)
{
    return find(NotificationDataManager::notificationList(), id).value_or(NotificationVO());
}

// The lines an answer to either read-state request may leave in the log.
const QStringList kAnswerLines{
    QStringLiteral("Notification read service succeed."),
    QStringLiteral("Invalid Input provided."),
    QStringLiteral("User not found."),
    QStringLiteral("No information received from server. Please get in touch with Vorlan Software support."),
    QStringLiteral("RequestToMarkNotificationReadUnread Error:::: "),
};

// The meaning of value depends on the kind: the code in the answer for ServerCode, the HTTP status
// for HttpStatus. Kinds such as NotJson or Dropped are made without it and leave it 0.
fake::Tenant::Fault fault(fake::Tenant::Fault::Kind kind, int value = 0)
{
    fake::Tenant::Fault made;
    made.kind = kind;
    made.value = value;
    return made;
}

// Builds on fault() for the kind and adds the complete answer, for bodies the other kinds do not
// produce, such as an empty object or a code sent as text.
fake::Tenant::Fault custom(const fake::Response &answer)
{
    fake::Tenant::Fault made = fault(fake::Tenant::Fault::Custom);
    made.answer = answer;
    return made;
}

} // namespace

// Runs marks through NotificationDataManager and compares four results: list entry, table row,
// unread counter and the calls recorded by the fake tenant. One fixture, and so one signed-in
// session, serves all cases; init() puts its state back before each. Marks finish on queues, so a
// case calls drain() between the mark and its checks.
class ReadStateTest : public QObject
{
    Q_OBJECT

    NotificationsFixture f;

    // ann's notifications 17 (unread) and 18 (read), at the tenant and here.
    void seedBoth()
    {
        // The order matters: markOne() finds the tenant's entries by position, 17 at 0 and 18 at
        // 1.
        f.notifications->setNotifications("ann", QVariantList{fake::notificationEntry("17", false),
                                                              fake::notificationEntry("18", true)});
        NotificationList list = records({"17", "18"});
        // records() gives both entries the flag "0", so 18 is made read here, before seed() writes
        // the same state to table and list.
        list[1].strNotificationIsRead = QStringLiteral("1");
        NotificationsFixture::seed(list);
    }

    // With no recorded call this gives an empty map, so a comparison fails cleanly instead of
    // last() being called on an empty list.
    QVariantMap lastMarkBody() const
    {
        const auto calls = f.notifications->calls(Service::MarkOne);
        return calls.isEmpty() ? QVariantMap() : calls.last().json.toMap().value("object").toMap();
    }

private slots:
    void initTestCase() { f.startSignedIn(); }

    void init()
    {
        f.resetCase();
        seedBoth();
        // The counter is a stored number, not a count of the list, which has one unread entry.
        // Starting at 3 keeps a single decrement (2) distinct from a reset (0).
        NotificationsFixture::setCounts({{"unReadNotificationCount", 3}});
        // Cleared last, after setCounts() has drained, so that posts from the set-up are not
        // counted in the case.
        f.countPosts = 0;
    }

    // The counter starts at 3 and falls to 2 just where an unread entry becomes read. "0",
    // "false", "(null)" and an empty flag all count as unread, "1" and "true" as read.
    void markOne_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("flagBefore");
        QTest::addColumn<bool>("status");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("flagAfter");
        QTest::addColumn<int>("counter");

        QTest::newRow("unread 0, read") << "17" << "0" << true << true << "1" << 2;
        QTest::newRow("unread false, read") << "17" << "false" << true << true << "1" << 2;
        QTest::newRow("unread (null), read") << "17" << "(null)" << true << true << "1" << 2;
        QTest::newRow("unread empty, read") << "17" << "" << true << true << "1" << 2;
        QTest::newRow("read 1, read again") << "17" << "1" << true << false << "1" << 3;
        // A mark that changes nothing leaves the stored spelling alone: "true" stays "true" and is
        // not rewritten as "1".
        QTest::newRow("read true, read again") << "17" << "true" << true << false << "true" << 3;
        // Marking as unread is sent to the tenant and stored, but does not raise the counter,
        // which stays 3.
        QTest::newRow("read, unread") << "18" << "1" << false << true << "0" << 3;
        QTest::newRow("unread, unread again") << "17" << "0" << false << false << "0" << 3;
    }

    void markOne()
    {
        QFETCH(QString, id);
        QFETCH(QString, flagBefore);
        QFETCH(bool, status);
        QFETCH(bool, sent);
        QFETCH(QString, flagAfter);
        QFETCH(int, counter);

        // The starting flag goes into the list and the table alike. The list entry decides what
        // the mark does, and the table must start equal for the later comparison to mean anything.
        store()->updateArrNotificationObjects([&](NotificationList &list) {
            for (NotificationVO &entry : list)
                if (entry.strNotificationId == id)
                    entry.strNotificationIsRead = flagBefore;
        });
        DatabaseConnect::updateNotificationStatusTo(flagBefore, id);

        NotificationDataManager::markNotification(listed(id), status);
        drain();

        QCOMPARE(readFlag(id), flagAfter);
        QCOMPARE(tableFlag(id), flagAfter);
        QCOMPARE(NotificationDataManager::unreadNotificationCount(), qint64(counter));
        // A counter still at 3 means nothing was to be announced, so no post is expected; a drop
        // to 2 must give exactly one.
        QCOMPARE(f.countPosts.load(), counter == 3 ? 0 : 1);
        const auto calls = f.notifications->calls(Service::MarkOne);
        QCOMPARE(calls.size(), sent ? 1 : 0);
        if (sent) {
            // The whole map is compared, so an extra field would fail too. The read state travels
            // as the text "true" or "false", not as a JSON boolean.
            QCOMPARE(lastMarkBody(), (QVariantMap{{"userName", "ann"}, {"notificationId", id},
                                                  {"isRead", status ? "true" : "false"}}));
            // signIn() made sure the token contains "+", "/" and "=", so equality here also shows
            // that it was encoded properly in the query.
            QCOMPARE(calls.last().query.value("token"), f.token);
            QCOMPARE(calls.last().contentType, QStringLiteral("application/json"));
            // The tenant took it: its own flag changed.
            const QVariantList atTenant = f.notifications->notifications("ann").toList();
            const QVariantMap entry = atTenant.at(id == "17" ? 0 : 1).toMap();
            QCOMPARE(entry.value("isread").toBool(), status);
        }
        // The other notification is untouched.
        const QString other = id == "17" ? "18" : "17";
        QCOMPARE(readFlag(other), other == "18" ? QStringLiteral("1") : QStringLiteral("0"));
    }

    // The counter never goes below 0, absent or at 0.
    void counterStopsAtZero()
    {
        for (const QVariant &before : {QVariant(0), QVariant()}) {
            // The first pass leaves 17 read, and marking it again would do nothing. Seeding anew
            // makes the second pass a real change from unread to read.
            seedBoth();
            store()->updateCurrentUpdatesCountWithData(before, "unReadNotificationCount");
            drain();
            NotificationDataManager::markNotification(listed("17"), true);
            drain();
            // An absent value also converts to 0, so one check serves both starting states.
            QCOMPARE(store()->dicCurrentUpdatesCountData().value("unReadNotificationCount").toLongLong(), 0);
            QCOMPARE(readFlag("17"), QStringLiteral("1"));
        }
    }

    // The screen holds a copy that may be older than the list: the mark goes
    // by id to the listed entry, whose state decides.
    void markGoesByIdToTheListedEntry()
    {
        // The copy claims 18 is unread while the list says "1". If the copy decided, the counter
        // would fall to 2 and a call would be recorded.
        NotificationVO staleCopy = listed("18");
        staleCopy.strNotificationIsRead = QStringLiteral("0");
        NotificationDataManager::markNotification(staleCopy, true); // 18 is read in the list
        drain();
        QCOMPARE(NotificationDataManager::unreadNotificationCount(), qint64(3));
        QCOMPARE(f.notifications->calls(Service::MarkOne).size(), 0);

        // A record the list no longer holds changes nothing.
        NotificationDataManager::markNotification(records({"99"}).first(), true);
        // The list has two entries, so 2 is the first index past the end and -1 lies before the
        // start; both must be ignored.
        NotificationDataManager::markNotificationAtIndex(2, true);
        NotificationDataManager::markNotificationAtIndex(-1, true);
        drain();
        QCOMPARE(NotificationDataManager::unreadNotificationCount(), qint64(3));
        QCOMPARE(f.notifications->calls(Service::MarkOne).size(), 0);

        NotificationDataManager::markNotificationAtIndex(0, true);
        drain();
        QCOMPARE(readFlag("17"), QStringLiteral("1"));
        QCOMPARE(NotificationDataManager::unreadNotificationCount(), qint64(2));
    }

    // An id that is not a number is sent as 0; the local mark still happens.
    void idThatIsNoNumber()
    {
        // Replaces both seeded entries, leaving "abc" as the sole record in list and table.
        NotificationsFixture::seed(records({"abc"}));
        NotificationDataManager::markNotification(listed("abc"), true);
        drain();
        QCOMPARE(lastMarkBody().value("notificationId").toString(), QStringLiteral("0"));
        QCOMPARE(readFlag("abc"), QStringLiteral("1"));
        QCOMPARE(tableFlag("abc"), QStringLiteral("1"));
    }

    // With the switch off, or offline, nothing is sent; the local mark holds.
    void notSentWithoutSwitchOrNetwork()
    {
        // For "admin" setUserType() stores an empty type, so neither the student nor the teacher
        // switch applies although both are on.
        NotificationsFixture::setUserType(QStringLiteral("admin"));
        NotificationDataManager::markNotification(listed("17"), true);
        drain();
        // The student type comes back before the network goes, so that being offline is the sole
        // reason the second mark is not sent.
        NotificationsFixture::setUserType(QStringLiteral("student"));
        f.reachability.setOnline(false);
        NotificationDataManager::markNotification(listed("18"), false);
        drain();
        QCOMPARE(f.notifications->calls(Service::MarkOne).size(), 0);
        QCOMPARE(readFlag("17"), QStringLiteral("1"));
        QCOMPARE(tableFlag("18"), QStringLiteral("0"));
        // Reading 17 takes the counter from 3 to 2; setting 18 to unread does not add to it.
        QCOMPARE(NotificationDataManager::unreadNotificationCount(), qint64(2));
    }

    // Mark all, whatever the flag: the server is told for the user (a name
    // with "&" and "=" arrives whole), every row and entry reads "1", the
    // list is rebuilt from the table and the counter is 0, before any task
    // queued after it.
    void markAll()
    {
        for (const bool flag : {true, false}) {
            // Qt Test calls init() once per test function, not per loop pass, so the second pass
            // needs this call to get unread entries, a counter of 3 and an empty call record.
            init();
            f.signIn(kOddUser, QStringLiteral("odd"), QStringLiteral("admin")); // no switch needed
            f.notifications->setNotifications(kOddUser, entries({"17", "18"}));
            // The table holds a row the list lacks; the list one the table lacks.
            DatabaseConnect::insertNotificationToTable(records({"30"}).first());
            store()->updateArrNotificationObjects([](NotificationList &list) { list << records({"40"}).first(); });

            NotificationList seenAfter;
            NotificationDataManager::markAllNotificationAs(flag);
            // Queued right behind the mark, this task captures the list as later database work
            // would find it. It writes to a local by reference, so drain() must finish before that
            // local is read.
            store()->databaseQueue().async([&] { seenAfter = NotificationDataManager::notificationList(); });
            drain();

            // Row 30 came in from the table and entry 40, known just to the list, is gone: the
            // table wins when the two differ.
            QCOMPARE(idsOf(seenAfter), (QStringList{"17", "18", "30"}));
            QCOMPARE(NotificationDataManager::notificationList(), seenAfter);
            for (const NotificationVO &entry : seenAfter)
                QCOMPARE(entry.strNotificationIsRead, QStringLiteral("1"));
            QCOMPARE(tableFlag("17"), QStringLiteral("1"));
            QCOMPARE(tableFlag("30"), QStringLiteral("1"));
            QCOMPARE(NotificationDataManager::unreadNotificationCount(), qint64(0));
            QCOMPARE(store()->dicCurrentUpdatesCountData().value("unReadNotificationCount").toInt(), 0);
            const auto calls = f.notifications->calls(Service::MarkAll);
            QCOMPARE(calls.size(), 1);
            // Comparing the complete query shows that the user name is the sole parameter; unlike
            // the single mark, this request carries no token.
            QCOMPARE(calls.first().query, (QMap<QString, QString>{{"userName", kOddUser}}));
            QVERIFY(calls.first().body.isEmpty());
            QCOMPARE(calls.first().contentType, QStringLiteral("application/json"));
            // Holds in the pass with false as well: the request has no read state in it, and the
            // tenant marks everything read.
            for (const QVariant &entry : f.notifications->notifications(kOddUser).toList())
                QVERIFY(entry.toMap().value("isread").toBool());
            // Later cases seed and check ann's data, and resetCase() restores the user type but
            // not the signed-in user.
            f.signIn(QStringLiteral("ann"), kAnnPassword, QStringLiteral("student"));
        }
    }

    // Each answer of either request leaves its one line in the log (or none)
    // and changes nothing here: the local marks stand as the model set them.
    void answersAreOnlyLogged_data()
    {
        QTest::addColumn<bool>("all");
        QTest::addColumn<fake::Tenant::Fault>("answer");
        QTest::addColumn<int>("line"); // index into kAnswerLines; -1: none of them

        using F = fake::Tenant::Fault;
        // Each answer is paired with the index of its expected line. An empty top level counts as
        // no information (3), while an empty or missing "object" logs none of the lines (-1). A
        // code sent as the text "2020" is treated like the number (2).
        const QList<QPair<const char *, QPair<F, int>>> answers{
            {"code 200", {fault(F::ServerCode, 200), 0}},
            {"code 405", {fault(F::ServerCode, 405), 1}},
            {"code 2020", {fault(F::ServerCode, 2020), 2}},
            {"code \"2020\" as text", {custom(fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", "2020"}}}})), 2}},
            {"another code", {fault(F::ServerCode, 3001), -1}},
            {"HTTP 500 with code 500", {fault(F::HttpStatus, 500), -1}},
            {"not JSON", {fault(F::NotJson), 3}},
            {"empty top level", {custom(fake::Response::json(QVariantMap())), 3}},
            {"empty object", {custom(fake::Response::json(QVariantMap{{"object", QVariantMap()}})), -1}},
            {"no object", {custom(fake::Response::json(QVariantMap{{"code", 200}})), -1}},
            {"empty body", {fault(F::EmptyBody), 4}},
            {"dropped", {fault(F::Dropped), 4}},
        };
        // Crosses both requests with the twelve answers, giving 24 rows, since the two must handle
        // an answer alike.
        for (const bool all : {false, true}) {
            for (const auto &[name, row] : answers) {
                QTest::addRow("%s, %s", all ? "mark all" : "mark one", name) << all << row.first << row.second;
            }
        }
    }

    void answersAreOnlyLogged()
    {
        QFETCH(bool, all);
        QFETCH(fake::Tenant::Fault, answer);
        QFETCH(int, line);

        const auto service = all ? Service::MarkAll : Service::MarkOne;
        f.notifications->setFault(service, answer);
        LogCapture log;
        if (all)
            NotificationDataManager::markAllNotificationAs(true);
        else
            NotificationDataManager::markNotification(listed("17"), true);
        drain();
        // A failing QCOMPARE leaves the function at once, so the fault is removed before the first
        // check.
        f.notifications->clearFaults();

        // Exactly one call also shows that a failed or dropped request is not repeated.
        QCOMPARE(f.notifications->calls(service).size(), 1);
        for (int i = 0; i < kAnswerLines.size(); ++i)
            QCOMPARE(log.countContaining(kAnswerLines.at(i)), i == line ? 1 : 0);
        QCOMPARE(readFlag("17"), QStringLiteral("1"));
        QCOMPARE(tableFlag("17"), QStringLiteral("1"));
        QCOMPARE(readFlag("18"), QStringLiteral("1"));
        // Marking one takes the counter from 3 to 2, marking all sets it to 0, whatever the tenant
        // answered.
        QCOMPARE(NotificationDataManager::unreadNotificationCount(), qint64(all ? 0 : 2));
    }

    // Offline, mark all still marks everything here.
    void markAllOffline()
    {
        // Set after init(), which switched the network on; the next case's init() does so again,
        // so nothing is restored here.
        f.reachability.setOnline(false);
        NotificationDataManager::markAllNotificationAs(true);
        drain();
        QCOMPARE(f.notifications->calls(Service::MarkAll).size(), 0);
        QCOMPARE(readFlag("17"), QStringLiteral("1"));
        QCOMPARE(tableFlag("17"), QStringLiteral("1"));
        QCOMPARE(NotificationDataManager::unreadNotificationCount(), qint64(0));
    }
};

TAVRIX_TEST(ReadStateTest)
#include "ReadStateTest.moc"
