// The reader-data sync before a book launch and the upload-only sync,
// against the fake tenant: what is sent, what is marked, whether the
// download runs, and that each run completes and launches exactly once.
#include "ReaderDataFixture.h"
#include "TestMain.h"

#include <QSet>

using namespace readerdatatest;
using Fault = fake::Tenant::Fault;

namespace readersynctest {

// Empty, NotJson and Silent are the answers after which the launch goes on without a download;
// after the others the download still runs, even after Http500.
enum class Answer { All200, Mixed, SingleAck, Array, Empty, NotJson, Http500, Silent };

// One id from each book: with Mixed, book 101 has a1 accepted beside the refused a2, while book
// 202 has its single item refused. A case that stores just a1 is not touched by it.
const QStringList kRejected{"a2", "b1"};

// "id:isDirty" of every row, sorted (a row can be stored twice: unsent
// locally and downloaded).
QStringList rowStates()
{
    QStringList states;
    onReaderQueue([&] {
        sqlite::Database db(DatabaseReaderConnect::connectToDatabase(), sqlite::OpenMode::ReadOnly);
        sqlite::Statement read(db, QStringLiteral("SELECT Transaction_ID, isDirty FROM ProductInformation"));
        while (read.next())
            states << read.text(0) + u':' + read.text(1);
    });
    // The query sets no order, so both sides of a comparison are sorted.
    states.sort();
    return states;
}

QStringList sentIds(const Annotations::Call &call)
{
    // The ids keep the order of the body, so comparing them also checks the order of sending. A
    // body that is not a JSON array gives an empty list.
    QStringList ids;
    for (const QVariant &item : QJsonDocument::fromJson(call.body).toVariant().toList())
        ids << item.toMap().value("transactionId").toString();
    return ids;
}

} // namespace readersynctest

using namespace readersynctest;

Q_DECLARE_METATYPE(Answer)

class ReaderSyncTest : public QObject
{
    Q_OBJECT

    Fixture f;

    // Applies the answer to the fake's sync service.
    void answerWith(Answer answer)
    {
        switch (answer) {
        // Changes nothing and so relies on reset() having cleared the fake before the case.
        case Answer::All200:
            break;
        case Answer::Mixed:
            f.annotations->setRejectedIds(kRejected);
            break;
        case Answer::SingleAck:
            f.annotations->setShape(Annotations::Service::Sync, Annotations::Shape::SingleObject);
            break;
        case Answer::Array:
            f.annotations->setShape(Annotations::Service::Sync, Annotations::Shape::TopLevelArray);
            break;
        case Answer::Empty:
            f.annotations->setFault(Annotations::Service::Sync, Fault::emptyBody());
            break;
        case Answer::NotJson:
            f.annotations->setFault(Annotations::Service::Sync, Fault::notJson());
            break;
        case Answer::Http500:
            f.annotations->setFault(Annotations::Service::Sync, Fault::httpStatus(500));
            break;
        case Answer::Silent:
            // Less than the 3000 ms of silence, so the client gives up before the server answers;
            // reset() sets it back to 0.
            ServiceRequest::setRequestTimeoutMs(800);
            f.annotations->setFault(Annotations::Service::Sync, Fault::silent(3000));
            break;
        }
    }

    void waitForOneLaunch()
    {
        // The first comparison finds a launch that does not come; the second, after drain(), finds
        // one that comes twice.
        QTRY_COMPARE_WITH_TIMEOUT(f.launchCount(), 1, 15000);
        drain();
        QCOMPARE(f.launchCount(), 1);
        QVERIFY(!shelf()->isProductLaunchInProgress());
    }

private slots:
    void initTestCase() { f.start(); }
    // Qt Test calls init() before each data row as well, so the rows of one test do not see each
    // other's items.
    void init() { f.reset(); }

    void syncBeforeLaunch_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("book101");  // the user's unsent items of the launched book
        QTest::addColumn<QStringList>("book202");  // and of another book
        QTest::addColumn<bool>("otherUserRows");   // ben has an unsent item of book 101
        QTest::addColumn<Answer>("answer");

        // The last user name holds an ampersand, an equals sign and a blank, which would break up
        // the query if they were not escaped.
        const struct
        {
            const char *name;
            QString user;
            QStringList book101;
            QStringList book202;
            bool otherUser;
        } rowsCases[] = {
            {"none", "ann", {}, {}, false},
            {"one book", "ann", {"a1", "a2"}, {}, false},
            {"two books", "ann", {"a1", "a2"}, {"b1"}, false},
            {"another user's rows", "ann", {"a1"}, {}, true},
            {"user a&b=c d", "a&b=c d", {"a1", "a2"}, {}, false},
        };
        const struct
        {
            const char *name;
            Answer answer;
        } answers[] = {
            {"all 200", Answer::All200},   {"200 and 500", Answer::Mixed},     {"single ack", Answer::SingleAck},
            {"JSON array", Answer::Array}, {"empty", Answer::Empty},           {"not JSON", Answer::NotJson},
            {"HTTP 500", Answer::Http500}, {"silent", Answer::Silent},
        };
        // Four row sets with eight answers each and "none" with one give 33 cases.
        for (const auto &rows : rowsCases) {
            for (const auto &answer : answers) {
                // Without rows nothing is uploaded: one row says it.
                if (rows.book101.isEmpty() && answer.answer != Answer::All200)
                    continue;
                QTest::addRow("%s, %s", rows.name, answer.name)
                    << rows.user << rows.book101 << rows.book202 << rows.otherUser << answer.answer;
            }
        }
    }
    void syncBeforeLaunch()
    {
        QFETCH(QString, user);
        QFETCH(QStringList, book101);
        QFETCH(QStringList, book202);
        QFETCH(bool, otherUserRows);
        QFETCH(Answer, answer);

        Fixture::signIn(user);
        // The server has s1 from another device; old1 came down earlier.
        const QVariantMap s1 = annotation("s1", "101", user);
        f.annotations->setItems(user, "101", {s1});
        // old1 is marked as sent but is not among the server's items, so it shows whether a
        // download has replaced the book's rows: it vanishes if one ran and stays if none did.
        storeItems({annotation("old1", "101", user)}, "true");
        QList<QVariantMap> unsent;
        for (const QString &id : book101)
            unsent << annotation(id, "101", user);
        for (const QString &id : book202)
            unsent << annotation(id, "202", user);
        storeItems(unsent);
        if (otherUserRows)
            storeItems({annotation("x1", "101", "ben")});
        answerWith(answer);

        store()->syncAndGetReaderDataWithServer();
        // Checked without waiting: the guard has to be up before the call returns, or a second
        // click could get in.
        QVERIFY(shelf()->isProductLaunchInProgress());
        waitForOneLaunch();
        QCOMPARE(f.launches().first().productID, QStringLiteral("101"));
        QVERIFY(f.launches().first().loaderShown);

        // One request per book that has unsent items, each with its own
        // items only and the values as they are.
        const auto syncCalls = f.annotations->calls(Annotations::Service::Sync);
        // A book without unsent items gets no entry, so a request for it would make the sizes
        // differ.
        QMap<QString, QStringList> expectedSent;
        if (!book101.isEmpty())
            expectedSent.insert("101", book101);
        if (!book202.isEmpty())
            expectedSent.insert("202", book202);
        QCOMPARE(syncCalls.size(), expectedSent.size());
        for (const auto &call : syncCalls) {
            QCOMPARE(call.query.value("userName"), user);
            QCOMPARE(call.query.value("tenant"), WebServices::singletonInstance()->strTenantID());
            QCOMPARE(call.contentType, QStringLiteral("application/json"));
            QCOMPARE(sentIds(call), expectedSent.value(call.query.value("content_id")));
        }

        // Which items the answers acknowledge.
        QSet<QString> marked;
        // For a1, a2 and b1, All200 marks the three and Mixed just a1. Array and Http500 have no
        // branch here: they mark nothing, though they count as readable below.
        if (answer == Answer::All200 || answer == Answer::Mixed) {
            for (const QString &id : book101 + book202)
                marked << id;
            if (answer == Answer::Mixed)
                marked -= QSet<QString>(kRejected.cbegin(), kRejected.cend());
        } else if (answer == Answer::SingleAck) {
            // A single object acknowledges one item per request, the first one sent: a1 and b1 are
            // marked, a2 stays unsent.
            for (const QStringList &book : {book101, book202}) {
                if (!book.isEmpty())
                    marked << book.first();
            }
        }
        const bool readable = answer != Answer::Empty && answer != Answer::NotJson && answer != Answer::Silent;
        // Without unsent items there is no upload to fail, so the download runs whatever the
        // answer is set to.
        const bool downloads = book101.isEmpty() && book202.isEmpty() ? true : readable;
        const auto getCalls = f.annotations->calls(Annotations::Service::Get);
        QCOMPARE(getCalls.size(), downloads ? 1 : 0);
        if (downloads) {
            QCOMPARE(getCalls.first().query.value("content_id"), QStringLiteral("101"));
            QCOMPARE(getCalls.first().query.value("userName"), user);
        }

        // What the server keeps of book 101 (a refusal with HTTP 500 keeps nothing).
        QStringList onServer{"s1"};
        // The server may hold items that the client could not mark: after Array it has a1 and a2
        // although both are still "false" here.
        if (answer != Answer::Http500) {
            for (const QString &id : book101) {
                if (answer != Answer::Mixed || !kRejected.contains(id))
                    onServer << id;
            }
        }
        QStringList expected;
        for (const QString &id : book101 + book202) {
            // An unsent item stays; a marked one of book 101 is replaced by the server's copy.
            const bool isMarked = marked.contains(id);
            // With a1, a2, b1 and Mixed: a1 is marked, belongs to book 101 and returns with the
            // download, while a2 and b1 stay "false". With All200, b1 stays as "b1:true", since
            // book 202 is not downloaded.
            if (!isMarked || !downloads || !book101.contains(id))
                expected << id + (isMarked ? ":true" : ":false");
        }
        if (downloads) {
            // After Array with a1 and a2 the table holds five rows: a1 and a2 as "false", then s1,
            // a1 and a2 as "true".
            for (const QString &id : onServer)
                expected << id + ":true";
        } else {
            expected << "old1:true";
        }
        // ben's row must be neither sent nor marked nor replaced, although it belongs to the
        // downloaded book.
        if (otherUserRows)
            expected << "x1:false";
        expected.sort();
        QCOMPARE(rowStates(), expected);
        QVERIFY(!Fixture::loaderShown());
    }

    void offlineClickLaunchesAtOnce()
    {
        storeItems({annotation("a1", "101", "ann")});
        f.reachability.setOnline(false);
        store()->syncAndGetReaderDataWithServer();
        // No wait before this line: offline, the launch happens inside the call. The second count
        // after drain() shows that no further launch follows.
        QCOMPARE(f.launchCount(), 1);
        QVERIFY(!f.launches().first().loaderShown);
        QVERIFY(!shelf()->isProductLaunchInProgress());
        drain();
        QCOMPARE(f.launchCount(), 1);
        QCOMPARE(f.server.requestCount(), 0);
        QCOMPARE(rowStates(), QStringList{"a1:false"});
    }

    void noStoredUserLaunchesAtOnce()
    {
        // Removes the setting alone; strUserName still holds the name, so the test depends on the
        // setting being what is looked at.
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QVariant());
        store()->syncAndGetReaderDataWithServer();
        QCOMPARE(f.launchCount(), 1);
        drain();
        QCOMPARE(f.server.requestCount(), 0);
    }

    // An empty user name passes the test of presence; the services then
    // refuse to send, and the book still opens once.
    void emptyUserNameStillOpensTheBook()
    {
        // Stores an empty text, unlike the invalid QVariant of the case above, and here the launch
        // is waited for instead of being there at once.
        Fixture::signIn("");
        store()->syncAndGetReaderDataWithServer();
        waitForOneLaunch();
        QCOMPARE(f.server.requestCount(), 0);
    }

    void doubleClickSyncsAndLaunchesOnce()
    {
        storeItems({annotation("a1", "101", "ann")});
        store()->syncAndGetReaderDataWithServer();
        // The guard set by the first call is still up here, so this one must add neither a request
        // nor a launch.
        store()->syncAndGetReaderDataWithServer();
        waitForOneLaunch();
        QCOMPARE(f.annotations->calls(Annotations::Service::Sync).size(), 1);
        QCOMPARE(f.annotations->calls(Annotations::Service::Get).size(), 1);
    }

    // A sync-only upload that starts while a launch's upload is under way
    // does not make the launch skip its download.
    void syncOnlyOverlappingALaunch()
    {
        storeItems({annotation("a1", "101", "ann"), annotation("b1", "202", "ann")});
        // Keeps the answers back so that the two uploads of the launch are still open when the
        // second sync starts.
        f.annotations->setFault(Annotations::Service::Sync, Fault::silent(300));
        store()->syncAndGetReaderDataWithServer();
        QTRY_COMPARE(f.server.requestCount(Annotations::path(Annotations::Service::Sync)), 2);
        std::atomic<int> completions{0};
        store()->syncReaderDataWithServerWithCompletion([&](bool) { ++completions; });
        waitForOneLaunch();
        QTRY_COMPARE(completions.load(), 1);
        drain();
        QCOMPARE(completions.load(), 1);
        QCOMPARE(f.annotations->calls(Annotations::Service::Get).size(), 1);
        // Two books times two runs: a1 and b1 were not yet marked when the second run read them,
        // so it sends them again.
        QCOMPARE(f.annotations->calls(Annotations::Service::Sync).size(), 4);
    }

    // Several books: one completion, after every answer, without a download.
    void syncOnlyCompletesOnceAfterEveryBook()
    {
        storeItems({annotation("a1", "101", "ann"), annotation("b1", "202", "ann"), annotation("c1", "303", "ann")});
        // Atomic because the completion may come on another thread, such as the reader-database
        // queue in syncOnlyWithoutWork.
        std::atomic<int> completions{0};
        std::atomic<bool> result{true};
        store()->syncReaderDataWithServerWithCompletion([&](bool ok) {
            result = ok;
            ++completions;
        });
        QTRY_COMPARE(completions.load(), 1);
        drain();
        QCOMPARE(completions.load(), 1);
        // The completion reports false although the three uploads were accepted and marked, so
        // callers cannot read the flag as the outcome of the upload. It starts as true to show
        // that the callback has written it.
        QVERIFY(!result);
        QCOMPARE(f.annotations->calls(Annotations::Service::Sync).size(), 3);
        QCOMPARE(f.annotations->calls(Annotations::Service::Get).size(), 0);
        QCOMPARE(rowStates(), (QStringList{"a1:true", "b1:true", "c1:true"}));
        QCOMPARE(f.launchCount(), 0);
        // The loader is the caller's to stop.
        QVERIFY(Fixture::loaderShown());
        Utility::stopDZLoaderInView(AppDelegate::sharedDelegate()->mainContentView());
    }

    void syncOnlyWithoutWork()
    {
        // Offline: false before the call returns.
        f.reachability.setOnline(false);
        int offline = 0;
        // Adds 1 for false and 100 for true, so a total of 1 means one call with false; two such
        // calls would give 2. A plain int will do, as the callback runs inside the call.
        store()->syncReaderDataWithServerWithCompletion([&](bool ok) { offline += ok ? 100 : 1; });
        QCOMPARE(offline, 1);

        // Nothing unsent: false on the reader-database queue, no loader.
        f.reachability.setOnline(true);
        storeItems({annotation("t1", "101", "ann")}, "true");
        std::atomic<bool> onReaderQueue{false};
        std::atomic<int> calls{0};
        store()->syncReaderDataWithServerWithCompletion([&](bool) {
            // Written before the counter is raised, so it is set by the time the test sees the
            // count.
            onReaderQueue = store()->readerDatabaseQueue().isCurrent();
            ++calls;
        });
        QTRY_COMPARE(calls.load(), 1);
        drain();
        QVERIFY(onReaderQueue);
        QVERIFY(!Fixture::loaderShown());
        QCOMPARE(f.server.requestCount(), 0);
    }

    // The player refresh goes out once per online sync before launch while
    // the tenant has the player, even when the upload fails; its answer,
    // however it looks, never marks items or starts a download.
    void playerRefresh_data()
    {
        QTest::addColumn<bool>("visible");
        QTest::newRow("ZenthoVisibility on") << true;
        QTest::newRow("ZenthoVisibility off") << false;
    }
    void playerRefresh()
    {
        QFETCH(bool, visible);
        Fixture::setZenthoVisibility(visible);
        shelf()->setLaunchBookID("101");
        storeItems({annotation("a1", "101", "ann")});
        f.annotations->setFault(Annotations::Service::Sync, Fault::emptyBody());
        // Looks like an acknowledgement of a1; were the refresh answer read as a sync answer, a1
        // would be marked.
        f.player->setRefreshAnswer(fake::Response::json(
            QVariantMap{{"object", QVariantList{QVariantMap{{"code", 200}, {"transactionId", "a1"}}}}}));

        // The fake's list of forms may hold those of earlier cases, so the new ones are taken from
        // this position on.
        const qsizetype formsBefore = f.player->refreshForms().size();
        LogCapture log;
        store()->syncAndGetReaderDataWithServer();
        waitForOneLaunch();
        // A launch does not prove that the refresh has arrived, so its request is waited for
        // separately.
        if (visible)
            QTRY_COMPARE(f.playerServer.requestCount(fake::PlayerService::refreshPath()), 1);
        drain();

        const auto forms = f.player->refreshForms().mid(formsBefore);
        QCOMPARE(forms.size(), visible ? 1 : 0);
        if (visible) {
            // The whole form is compared, so an additional field fails as a missing one does.
            // Password and token must arrive with their special characters intact.
            const QMap<QString, QString> expected{
                {"productId", "101"},
                {"username", "ann"},
                {"breadcrumb", QString::fromLatin1(Fixture::Password)},
                {"realm", "realm-1"},
                {"domain", f.server.baseUrl().remove("http://")},
                {"tenant", "School A"},
                {"token", QString::fromLatin1(Fixture::Token)},
                {"deviceType", store()->strDeviceType()},
            };
            QCOMPARE(forms.first(), expected);
        }
        QCOMPARE(rowStates(), QStringList{"a1:false"});
        QCOMPARE(f.annotations->calls(Annotations::Service::Get).size(), 0);
        QCOMPARE(log.countContaining(QString::fromLatin1(Fixture::Password)), 0);
        QCOMPARE(log.countContaining(QString::fromLatin1(Fixture::Token)), 0);
    }

    // The launch takes the book it names at the moment of the launch; the
    // download's rows belong to the book that was launched when it started.
    void downloadKeepsTheBookItStartedWith()
    {
        storeItems({annotation("old1", "101", "ann"), annotation("old2", "202", "ann")}, "true");
        f.annotations->setItems("ann", "101", {annotation("s1", "101", "ann")});
        f.annotations->setItems("ann", "202", {annotation("s2", "202", "ann")});
        // Leaves time to change the launch book while the download is still open.
        f.annotations->setFault(Annotations::Service::Get, Fault::silent(300));
        store()->syncAndGetReaderDataWithServer();
        QTRY_COMPARE(f.server.requestCount(Annotations::path(Annotations::Service::Get)), 1);
        shelf()->setLaunchBookID("202");
        waitForOneLaunch();
        QCOMPARE(f.launches().first().productID, QStringLiteral("202"));
        // old1 gave way to the s1 of book 101; old2 stayed and s2 was not fetched, though book 202
        // is the one that was opened.
        QCOMPARE(rowStates(), (QStringList{"old2:true", "s1:true"}));
    }
};

TAVRIX_TEST(ReaderSyncTest)

#include "ReaderSyncTest.moc"
