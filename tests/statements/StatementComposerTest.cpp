// The learning-statement composer with the real statement page in the web
// engine: what each request loads or calls, what the page composes from it,
// and that every statement reaches the reader database for the right user.
#include "ComposerFixture.h"
#include "FakeDeviceFacts.h"
#include "TestMain.h"

#include "server/TokenServices.h"
#include "server/WebServices.h"
#include "wiring/ApplicationHooks.h"

#include <QUrlQuery>
#include <QUuid>

using namespace composertest;

class StatementComposerTest : public QObject
{
    Q_OBJECT

    FakeDeviceFacts m_device;
    Fixture f;

    static QString tenant() { return WebServices::singletonInstance()->strTenantID(); }

private slots:
    void initTestCase() { start(f); }

    void init()
    {
        reset(f);
        store()->setStrAppName("Tavrix");
        store()->setStrDeviceType("Desktop");
    }

    void noComposerWithoutAStoredUserName()
    {
        storeUser(QString());
        QCOMPARE(TincanOperations::sharedInstance(), nullptr);
        storeUser("");
        QVERIFY(TincanOperations::sharedInstance());
    }

    // Every value goes through the page's query on its own: the page gets
    // exactly what was stored, and echoes it into the statement.
    void hostileValuesReachThePageWhole_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("ampersand") << "Salt & Pepper&productID=x";
        QTest::newRow("hash") << "Chapter #3";
        QTest::newRow("single quote") << "Ann's book');alert(1);('";
        QTest::newRow("double quote") << "The \"Best\" Title";
        QTest::newRow("accent") << "Été à Montréal";
        QTest::newRow("plus and escape") << "a+b%20c%zz";
        QTest::newRow("null") << "null";
        QTest::newRow("empty") << "";
    }
    void hostileValuesReachThePageWhole()
    {
        QFETCH(QString, value);
        storeUser("ann" + value, "LEARNER" + value);
        store()->setStrAppName("App" + value);
        store()->setStrDeviceType(value);
        setLaunched("ebook", value);

        composer()->setTinCanForUserLoginAndLogout("login");
        composer()->setTinCanForAttemptingProduct("p" + value);
        const QList<Row> rows = storedRows();
        QCOMPARE(rows.size(), 2);

        for (const Row &row : rows) {
            const QJsonObject actor = row.statement().value("actor").toObject();
            QCOMPARE(actor.value("name").toString(), "ann" + value);
            QCOMPARE(row.echoed("userType"), ("LEARNER" + value).toLower());
            QCOMPARE(row.echoed("appName"), "App" + value);
            QCOMPARE(row.echoed("deviceType"), value);
            QCOMPARE(row.echoed("tenant"), tenant());
            QCOMPARE(row.echoed("ipAddress"), QStringLiteral("10.0.0.2"));
            QCOMPARE(row.type, QStringLiteral(""));
            QCOMPARE(row.id, row.statement().value("id").toString());
            QCOMPARE(row.loginID, ("ann" + value).toLower());
        }
        QCOMPARE(rows[0].verb(), QStringLiteral("logged-in"));
        QCOMPARE(rows[0].echoed("actionType"), QStringLiteral("login"));
        QCOMPARE(rows[1].verb(), QStringLiteral("attempted"));
        QCOMPARE(rows[1].echoed("productID"), "p" + value);
        QCOMPARE(rows[1].echoed("productTitle"), value);
        QCOMPARE(rows[1].statement().value("object").toObject().value("definition").toObject().value("name").toObject()
                     .value("en-US").toString(),
                 value);
        // Each statement has an id of its own, a random UUID.
        QVERIFY(QUuid::fromString(rows[0].id).version() == QUuid::Random);
        QVERIFY(rows[0].id != rows[1].id);
    }

    void attemptSendsTheMappedProductType_data()
    {
        QTest::addColumn<QString>("launched");
        QTest::addColumn<QString>("sent");
        QTest::newRow("ebook") << "ebook" << "ePub";
        QTest::newRow("course") << "course" << "simulation";
        QTest::newRow("simulation") << "simulation" << "simulation";
        QTest::newRow("SCORM") << "SCORM" << "scorm";
        QTest::newRow("External Resources") << "External Resources" << "external resource";
        QTest::newRow("pdf") << "pdf" << "pdf";
        QTest::newRow("PDF") << "PDF" << "PDF";
        QTest::newRow("docx") << "docx" << "docx";
        QTest::newRow("link") << "link" << "link";
        QTest::newRow("empty") << "" << "";
    }
    void attemptSendsTheMappedProductType()
    {
        QFETCH(QString, launched);
        QFETCH(QString, sent);
        QCOMPARE(TincanOperations::attemptProductType(launched), sent);
    }

    // A stored but unusable user name: the page is loaded without a query,
    // or with the empty attempt query, and composes nothing.
    void storedNullUserNameComposesNothing()
    {
        storeUser("null");
        composer()->setTinCanForUserLoginAndLogout("login");
        drain();
        QCOMPARE(composer()->tincanWebView()->url(), QUrl::fromLocalFile(TincanOperations::pagePath()));

        composer()->setTinCanForAttemptingProduct("42");
        drain();
        QCOMPARE(composer()->tincanWebView()->url().query(),
                 QStringLiteral("isNative=true&userName=&url=&productID=&productType=&productTitle=&tenant="));

        composer()->setTinCanForUserLogout();
        QCOMPARE(storedRows().size(), 0);
    }

    // The query carries the upload address and the values in their order.
    void loginQueryInItsOrder()
    {
        composer()->setTinCanForUserLoginAndLogout("login");
        drain();
        const QUrlQuery query(composer()->tincanWebView()->url());
        QStringList names;
        for (const auto &item : query.queryItems())
            names << item.first;
        QCOMPARE(names, (QStringList{"isNative", "userName", "url", "userType", "actionType", "ipAddress", "appName",
                                     "deviceType", "deviceID", "tenant"}));
        QVERIFY(query.queryItemValue("url", QUrl::FullyDecoded).endsWith("/services/tincanreceiver/insertstatement.json"));
    }

    // A launch right after the sign-in does not replace the login page
    // before its statement is stored.
    void launchRightAfterSignIn()
    {
        composer()->setTinCanForUserLoginAndLogout("login");
        composer()->setTinCanForAttemptingProduct("101");
        composer()->setTinCanForAttemptingProduct("102");
        QCOMPARE(storedVerbs(), (QStringList{"logged-in", "attempted", "attempted"}));
        const QList<Row> rows = storedRows();
        QCOMPARE(rows[1].echoed("productID"), QStringLiteral("101"));
        QCOMPARE(rows[2].echoed("productID"), QStringLiteral("102"));
    }

    // Sign-out while the sign-in page is still loading: the page is asked
    // for the sign-out once it has loaded, and both statements belong to
    // the user who made them, although the user is cleared at once.
    void logoutDuringALoad()
    {
        storeUser("Ann", "TEACHER");
        composer()->setTinCanForUserLoginAndLogout("login");
        composer()->setTinCanForUserLogout();
        storeUser("ben");
        composer()->setTinCanForAttemptingProduct("7");
        const QList<Row> rows = storedRows();
        QCOMPARE(storedVerbs(), (QStringList{"logged-in", "logged-out", "attempted"}));
        QCOMPARE(rows[1].echoed("userType"), QStringLiteral("teacher"));
        QCOMPARE(rows[1].echoed("actionType"), QStringLiteral("logout"));
        QCOMPARE(rows[0].loginID, QStringLiteral("ann"));
        QCOMPARE(rows[1].loginID, QStringLiteral("ann"));
        QCOMPARE(rows[2].loginID, QStringLiteral("ben"));
        QCOMPARE(rows[1].tenantID, tenant().toLower());
        QCOMPARE(rows[1].statement().value("actor").toObject().value("name").toString(), QStringLiteral("Ann"));
    }

    // With no load on its way the page is loaded again for the sign-out,
    // with the values of that moment.
    void logoutWhileIdleLoadsThePage()
    {
        composer()->setTinCanForUserLoginAndLogout("login");
        drain();
        store()->setStrAppName("Tavrix 2");
        composer()->setTinCanForUserLogout();
        drain();
        QCOMPARE(QUrlQuery(composer()->tincanWebView()->url()).queryItemValue("actionType"), QStringLiteral("logout"));
        const QList<Row> rows = storedRows();
        QCOMPARE(storedVerbs(), (QStringList{"logged-in", "logged-out"}));
        QCOMPARE(rows[1].echoed("appName"), QStringLiteral("Tavrix 2"));
    }

    // A quote in a resource name does not end the script's text.
    void resourceAttemptWithQuotes()
    {
        composer()->setTinCanForAttemptingProduct("9");
        composer()->setTinCanForAttemptingResource("It's \"new\"\\n", "audio'", "9");
        const QList<Row> rows = storedRows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].echoed("resourceName"), QStringLiteral("It's \"new\"\\n"));
        QCOMPARE(rows[1].echoed("resourceType"), QStringLiteral("audio'"));
        // The statement is stored as it came, backslashes and all.
        QVERIFY(rows[1].json.contains(QStringLiteral("It's \\\"new\\\"\\\\n")));
    }

    // The sign-in's recorder and the sign-out step reach the composer.
    void signInAndSignOutHooks()
    {
        ApplicationHooks::install();
        storeUser("cy");
        store()->updateAppSettings([](QVariantMap &settings) {
            settings.insert(userKey("ID_USER_SCREEN_TYPE"), userKey("ID_LEARNER_SCREEN"));
        });
        TokenServices::operationsPostTokenGenerationForLoginType(1, 200, [](bool, bool, qint64) {});
        drain();
        store()->logOutUser();
        const QList<Row> rows = storedRows();
        QCOMPARE(storedVerbs(), (QStringList{"logged-in", "logged-out"}));
        QCOMPARE(rows[1].loginID, QStringLiteral("cy"));
        QCOMPARE(TincanOperations::sharedInstance(), nullptr);
    }
};

TAVRIX_TEST(StatementComposerTest)
#include "StatementComposerTest.moc"
