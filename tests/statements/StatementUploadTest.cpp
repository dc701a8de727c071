// The upload of stored learning statements against the fake tenant: what
// each answer does to the rows, who is sent, and one pass at a time.
#include "StatementsFixture.h"
#include "TestMain.h"

#include "wiring/ApplicationHooks.h"

#include <QScopeGuard>

#include <future>

using namespace statementtest;
using Fault = fake::Tenant::Fault;

class StatementUploadTest : public QObject
{
    Q_OBJECT

    Fixture f;

private slots:
    void initTestCase()
    {
        f.start();
        ApplicationHooks::install();
    }
    void init() { f.reset(); }

    void followsTheServerConfiguration()
    {
        QCOMPARE(uploads()->strTinCanSyncService(), f.server.baseUrl() + "/services/tincanreceiver/insertstatement.json");
    }

    // Three statements of which the second gets the answer of the row; a
    // row of another tenant (x9) is never sent, even when an answer names it.
    void answers_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("logLine");
        const QStringList none;
        const QStringList second{"s2", "x9"};
        QTest::newRow("200") << Fault() << QStringList{"x9"} << QString();
        QTest::newRow("1305, a known statement")
            << Fault::custom(fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", 1305}, {"id", "s2"}}}})) << QStringList{"x9"}
            << QString();
        QTest::newRow("200 as a text")
            << Fault::custom(fake::Response::json(QVariantMap{{"object", QVariantMap{{"code", "200"}, {"id", "s2"}}}})) << QStringList{"x9"}
            << QString();
        QTest::newRow("an answer naming another statement") << Fault::custom(fake::StatementReceiver::naming("x9")) << QStringList{"x9"}
                                                             << QString();
        QTest::newRow("an answer naming none") << Fault::custom(fake::StatementReceiver::naming(QVariant())) << QStringList{"x9"}
                                                << QString();
        QTest::newRow("a silent answer") << Fault::silent(400) << QStringList{"x9"} << QString();
        QTest::newRow("another code") << Fault::serverCode(1301) << second << "1301 : TinCan SyncService gets an error.";
        QTest::newRow("HTTP 500") << Fault::httpStatus(500) << second << "500 : TinCan SyncService gets an error.";
        QTest::newRow("no object") << Fault::custom(fake::StatementReceiver::noObject()) << second << QString();
        QTest::newRow("not JSON") << Fault::notJson() << second << "NSJSONSerialization error : ";
        QTest::newRow("empty") << Fault::emptyBody() << second << "TinCan SyncService gets an error : 104";
        QTest::newRow("dropped") << Fault::dropped() << second << "TinCan SyncService gets an error : 104";
    }
    void answers()
    {
        QFETCH(Fault, fault);
        QFETCH(QStringList, left);
        QFETCH(QString, logLine);
        f.storeStatements({"s1", "s2"});
        f.storeStatements({"x9"}, {"ann", "schoolb"});
        f.storeStatements({"s3"});
        f.receiver->addFault(fault.onlyFor("s2"));

        LogCapture log;
        Fixture::runPass();

        QCOMPARE(Fixture::storedIds(), left);
        QCOMPARE(f.receiver->arrivalOrder(), (QStringList{"s1", "s2", "s3"}));
        if (!logLine.isEmpty())
            QCOMPARE(log.countContaining(logLine), 1);
        QCOMPARE(log.countContaining(": TinCan SyncService gets an error"), logLine.contains(": TinCan SyncService gets an error") ? 1 : 0);
        // Only the status and the body of an answer reach the log.
        QCOMPARE(log.countContaining("requestFinished:::::status "), 3);
        QCOMPARE(log.countContaining("Content-Type"), 0);

        // A refused statement goes out again with the next pass, once.
        Fixture::runPass();
        QCOMPARE(f.receiver->arrivals("s2"), left.contains("s2") ? 2 : 1);
        QCOMPARE(f.receiver->arrivals("x9"), 0);
    }

    // A receiver that turns a statement away with a redirect before it reads
    // the body, and closes the connection: the statement stays and goes with
    // the next pass, once.
    void aStatementTurnedAwayBeforeItsBodyGoesWithTheNextPass_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("307") << 307;
        QTest::newRow("308") << 308;
    }
    void aStatementTurnedAwayBeforeItsBodyGoesWithTheNextPass()
    {
        QFETCH(int, status);
        f.storeStatements({"s1"});
        f.server.setDelivery(fake::StatementReceiver::Path, fake::Delivery::redirectBeforeBody(status, QString()));
        const auto normal = qScopeGuard([this] { f.server.clearDeliveries(); });
        Fixture::runPass();
        QVERIFY(f.server.requestCount(fake::StatementReceiver::Path) >= 1);
        QCOMPARE(f.receiver->arrivals("s1"), 0);
        QCOMPARE(Fixture::storedIds(), QStringList{"s1"});

        f.server.clearDeliveries();
        Fixture::runPass();
        QCOMPARE(f.receiver->arrivals("s1"), 1);
        QCOMPARE(Fixture::storedIds(), QStringList());
    }

    void requestCarriesTheStoredText()
    {
        const QString text = QStringLiteral("{\"id\":\"u1\",\"object\":{\"definition\":{\"name\":{\"fr\":\"Été — ½\"}}}}");
        onReaderQueue([&] {
            DatabaseReaderConnect::insertDataToProductTinCanInformationTable(QVariantList{"u1", text, QString("")}, Fixture::owner());
        });
        Fixture::runPass();
        const auto requests = f.server.requests(fake::StatementReceiver::Path);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QStringLiteral("POST"));
        QCOMPARE(requests.first().header("content-type"), QStringLiteral("application/json"));
        QCOMPARE(requests.first().body, text.toUtf8());
        QCOMPARE(Fixture::storedIds(), QStringList());
    }

    void emptyTableSendsNothing()
    {
        Fixture::runPass();
        QCOMPARE(f.server.requestCount(fake::StatementReceiver::Path), 0);
    }

    // Hundreds of statements go out in one pass, page after page; a refused
    // one stays behind without holding up the rest.
    void manyStatementsInOnePass()
    {
        QStringList ids;
        for (int i = 0; i < 2 * TinCanWebServices::PageSize + 50; ++i)
            ids << QStringLiteral("m%1").arg(i);
        Fixture::storeManyStatements(ids);
        f.receiver->addFault(Fault::serverCode(1301).onlyFor("m7"));
        Fixture::runPass();
        QCOMPARE(f.receiver->arrivalOrder(), ids);
        QCOMPARE(Fixture::storedIds(), QStringList{"m7"});
    }

    // Every statement of the tenant goes, whoever made it and whoever is
    // signed in (nobody included); rows whose tenant is unknown (older
    // files) go too. Another tenant's wait for their tenant.
    void everyStatementOfTheTenantGoes_data()
    {
        QTest::addColumn<QString>("signedIn");
        QTest::newRow("ann signed in") << "ann";
        QTest::newRow("ben signed in") << "ben";
        QTest::newRow("nobody signed in") << "";
    }
    void everyStatementOfTheTenantGoes()
    {
        QFETCH(QString, signedIn);
        f.storeStatements({"ann1"});
        f.storeStatements({"ben1"}, Fixture::owner("ben"));
        f.storeStatements({"annB"}, {"ann", "schoolb"});
        f.storeStatements({"old1"}, {});
        f.storeStatements({"ann2"}, {"ANN", "SchoolA"});
        if (signedIn.isEmpty())
            store()->setIsUserLoggedIn(false);
        else
            Fixture::signIn(signedIn);
        store()->syncTinCanDataWithServer();
        drain();
        QCOMPARE(f.receiver->arrivalOrder(), (QStringList{"ann1", "ben1", "old1", "ann2"}));
        QCOMPARE(Fixture::storedIds(), QStringList{"annB"});

        // The other tenant's statements go to their tenant's server.
        f.configureTenant(QStringLiteral("SchoolB"));
        Fixture::runPass();
        f.configureTenant(QString::fromLatin1(Fixture::TenantName));
        QCOMPARE(f.receiver->arrivalOrder(), (QStringList{"ann1", "ben1", "old1", "ann2", "annB"}));
        QCOMPARE(Fixture::storedIds(), QStringList());
    }

    void offlinePassReadsAndSendsNothing()
    {
        f.storeStatements({"s1"});
        f.reachability.setOnline(false);
        store()->syncTinCanDataWithServer();
        drain();
        QCOMPARE(f.server.requestCount(fake::StatementReceiver::Path), 0);
        QVERIFY(!uploads()->isUploading());
    }

    void noUploadAddressSendsNothing()
    {
        f.storeStatements({"s1", "s2"});
        uploads()->setStrTinCanSyncService(QString(""));
        LogCapture log;
        Fixture::runPass();
        uploads()->getServerConfig();
        QCOMPARE(f.server.requestCount(), 0);
        QCOMPARE(Fixture::storedIds(), (QStringList{"s1", "s2"}));
        QCOMPARE(log.count("TinCan SyncService: no upload address; the statements wait"), 1);
    }

    // While the answer to s2 is on its way, the network drops or the tenant
    // changes: s2 is still settled, the rest of the list waits unsent for a
    // later pass. A sign-out or another user's sign-in stops nothing.
    void passStopsWhenNetworkOrTenantGoes_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("stops");
        QTest::newRow("network drops") << 0 << true;
        QTest::newRow("user signs out") << 1 << false;
        QTest::newRow("another user signs in") << 2 << false;
        QTest::newRow("the tenant changes") << 3 << true;
    }
    void passStopsWhenNetworkOrTenantGoes()
    {
        QFETCH(int, change);
        QFETCH(bool, stops);
        f.storeStatements({"s1", "s2", "s3", "s4"});
        f.receiver->addFault(Fault::silent(400).onlyFor("s2"));
        QVERIFY(uploads()->syncStoredStatements());
        QVERIFY(f.server.waitForRequests(fake::StatementReceiver::Path, 2, 10000));
        if (change == 0)
            f.reachability.setOnline(false);
        else if (change == 1)
            store()->setIsUserLoggedIn(false);
        else if (change == 2)
            Fixture::signIn("ben");
        else
            f.configureTenant(QStringLiteral("SchoolB"));
        drain();
        if (stops) {
            QCOMPARE(f.receiver->arrivalOrder(), (QStringList{"s1", "s2"}));
            QCOMPARE(Fixture::storedIds(), (QStringList{"s3", "s4"}));
        } else {
            QCOMPARE(f.receiver->arrivalOrder(), (QStringList{"s1", "s2", "s3", "s4"}));
            QCOMPARE(Fixture::storedIds(), QStringList());
        }

        f.reachability.setOnline(true);
        if (change == 3)
            f.configureTenant(QString::fromLatin1(Fixture::TenantName));
        Fixture::signIn("ann");
        Fixture::runPass();
        QCOMPARE(f.receiver->arrivalOrder(), (QStringList{"s1", "s2", "s3", "s4"}));
        QCOMPARE(Fixture::storedIds(), QStringList());
    }

    // A pass runs on a queue of its own: the operations queue, where the
    // settings are written, is not held while a statement waits for its answer.
    void passLeavesTheOperationsQueueFree()
    {
        f.storeStatements({"s1"});
        f.receiver->addFault(Fault::silent(1500).onlyFor("s1"));
        QVERIFY(uploads()->syncStoredStatements());
        QVERIFY(f.server.waitForRequests(fake::StatementReceiver::Path, 1, 10000));
        auto during = std::make_shared<std::promise<bool>>();
        std::future<bool> ranDuringPass = during->get_future();
        store()->operationsQueue().async([during] { during->set_value(uploads()->isUploading()); });
        QVERIFY(ranDuringPass.get());
        drain();
        QCOMPARE(Fixture::storedIds(), QStringList());
    }

    // The timer fires while an answer is silent: the running pass is left
    // to finish, and every statement reaches the server once.
    void timerDuringASilentAnswer()
    {
        f.storeStatements({"s1", "s2", "s3"});
        f.receiver->addFault(Fault::silent(600).onlyFor("s1"));
        LogCapture log;
        store()->syncTinCanDataWithServer();
        QVERIFY(f.server.waitForRequests(fake::StatementReceiver::Path, 1, 10000));
        store()->syncTinCanDataWithServer();
        store()->syncTinCanDataWithServer();
        drain();
        QCOMPARE(log.count("TinCan SyncService: an upload is still running"), 2);
        QCOMPARE(f.receiver->arrivalOrder(), (QStringList{"s1", "s2", "s3"}));
        QCOMPARE(Fixture::storedIds(), QStringList());

        // Once it is over, the next firing runs a pass again.
        f.storeStatements({"s4"});
        store()->syncTinCanDataWithServer();
        drain();
        QCOMPARE(f.receiver->arrivals("s4"), 1);
    }
};

TAVRIX_TEST(StatementUploadTest)
#include "StatementUploadTest.moc"
