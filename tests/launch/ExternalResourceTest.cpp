// External resources against the fake tenant: the launch with the
// credentials check (from the routing), the tile's set-up workflow and the
// launch without a check, each ending in the browser, the credentials
// dialog, an alert or a log line, with the loader stopped on every road.
#include "FakeExternalTools.h"
#include "LaunchFixture.h"
#include "LogCapture.h"
#include "TestMain.h"

#include "productdb/DatabaseConnect.h"
#include "server/ServiceRequest.h"
#include "shelf/ProductLaunch.h"
#include "util/DateAndTimeSettings.h"

using namespace launchtest;

namespace {

// The end of scenarios() compares the launch title with the literal "Title 501", which carries
// this id, so the two change together.
const QString kResourceId = QStringLiteral("501");
// The id contains a plus, which form-style query decoding turns into a space. A request that
// carried it unescaped would name a different tool.
const QString kTool = QStringLiteral("tool+7");
const QString kPassword = QStringLiteral("tool-pa55");

// Launch goes through the routing and the hook set in init(), Setup starts at the tool workflow,
// and Direct calls the resource launch with its check switched off. This is why the set-up rows
// that reach the tenant expect one credentials call and the direct rows none.
enum class Entry { Launch, Setup, Direct };
// Valid needs no preparation. scenarios() turns SignedOut and Refused into state before the click,
// but LostNetwork into a cut connection after it.
enum class Token { Valid, LostNetwork, SignedOut, Refused };

QString resourceMessage(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

// What the alert names of the table stand for.
QString alertText(const QString &name)
{
    if (name == QLatin1String("network"))
        return resourceMessage("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG");
    if (name == QLatin1String("service"))
        return resourceMessage("ID_SERVICE_ERROR");
    // Any other name becomes the prefix of the general message, so "COD 500" gives "COD 500 : "
    // plus the localized text. The same form serves the log line searched for as "COD 115".
    return name + QStringLiteral(" : ") + DateAndTimeSettings::mainLocalizedString(QStringLiteral("ID_NO_INFO_RECEIVE_FROM_SERVER_MSG"));
}

QWidget *loaderView()
{
    return AppDelegate::sharedDelegate()->mainContentView();
}

} // namespace

// The credentials dialog's place in the test storyboard.
class FakeCredentialsScene : public ViewController
{
    Q_OBJECT
};

// Each case sets the tenant's answers, starts one entry point with click(), lets settle() run the
// work to its end and then reads the alerts, segues, opened URLs and log. The fixture and the fake
// tools live for the whole class, so init() must put back every piece of state a case can change.
class ExternalResourceTest : public QObject
{
    Q_OBJECT

    LaunchFixture f;
    // Built from the fixture's tenant and server, so it is declared after the fixture: members are
    // destroyed in reverse order, and this one goes first.
    std::unique_ptr<fake::TenantExternalTools> tools;
    // Read once after the sign-in and written back before each case. It is also the value the
    // launch page must receive unchanged.
    QString m_token;

    // Runs the one-second pauses and the queued work to their end.
    void settle()
    {
        // Work released by one pause may queue another, so draining and advancing alternate. Three
        // rounds cover 3000 ms of scheduler time, and the drain after the loop runs what the last
        // advance released.
        for (int i = 0; i < 3; ++i) {
            drain();
            Scheduler::shared().advance(1000);
        }
        drain();
    }

    void click(Entry entry)
    {
        switch (entry) {
        case Entry::Launch:
            BookshelfLaunch().launchProduct(kResourceId);
            break;
        case Entry::Setup:
            ProductLaunch::current().setupKRTDialogWorkflowForProduct(kResourceId);
            break;
        case Entry::Direct:
            BookshelfLaunch().launchKRTExternalResource(kResourceId, false);
            break;
        }
    }

private slots:
    void initTestCase()
    {
        // Has to come first: the next lines read the token from the store and use the fixture's
        // tenant, server and storyboard.
        f.startSignedIn();
        m_token = store()->appSetting(settingKey("ID_TOKEN")).toString();
        tools = std::make_unique<fake::TenantExternalTools>(*f.tenant, f.server);
        f.board->registerController<FakeCredentialsScene>(QStringLiteral("KRTViewController"));
        // The segue is registered once per source screen, because the dialog can be opened from
        // the library, the folder browser or the product detail. dialogOnOtherScreens() relies on
        // the last two.
        for (const char *source : {"LibraryViewController", "BrowseFilesViewController", "ProductDetailViewController"})
            f.board->registerSegue(QString::fromLatin1(source), QStringLiteral("LibraryToKRTViewIdentifier"),
                                   QStringLiteral("KRTViewController"), Storyboard::SegueKind::Fade);
    }

    void init()
    {
        f.reset();
        // The routing hands external resources to the real launch.
        BookshelfLaunch::setHooks({{}, {}, {}, [](const QString &id, bool validate) {
                                       BookshelfLaunch().launchKRTExternalResource(id, validate);
                                   }});
        tools->reset();
        // Cases without a dialog assert that this map is empty, so data left by an earlier dialog
        // would fail them.
        shelf()->setDicKRTData({});
        // The signed-out row clears this flag; without the reset, later rows would start signed
        // out.
        store()->setIsUserLoggedIn(true);
        store()->setAppSetting(settingKey("ID_TOKEN"), m_token);
        const QVariantMap record = LaunchFixture::readyRecord(kResourceId, "EXT_RESOURCE", {{"launchToolId", kTool}});
        f.putRecord(kResourceId, record);
        // The record goes into the product table as well as to the fixture, since the ModifiedDate
        // check in scenarios() reads the table.
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(record, kResourceId, {}));
    }

    // Nothing a failed case left waiting reaches the next one.
    void cleanup() { settle(); }

    void scenarios_data()
    {
        // The enums travel as int and are cast back or compared as int in scenarios(). The values
        // in each row must follow the order of these columns.
        QTest::addColumn<int>("entry");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("hasToolId");
        QTest::addColumn<QVariant>("toolType"); // invalid: the tenant does not know the tool
        QTest::addColumn<QString>("userName");  // null: nothing stored
        QTest::addColumn<int>("validationCode"); // 0: as the stored credentials say
        QTest::addColumn<bool>("infoAvailable");
        QTest::addColumn<int>("token");
        QTest::addColumn<bool>("browser");
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<QStringList>("alerts");
        QTest::addColumn<bool>("log115");
        QTest::addColumn<int>("credentialCalls");

        // A null string, not merely an empty one: scenarios() tests isNull() to decide whether
        // credentials are stored.
        const QString none;
        const QString user = QStringLiteral("ann.k");
        const QVariant unknown;
        const int launch = int(Entry::Launch), setup = int(Entry::Setup), direct = int(Entry::Direct);
        const int valid = int(Token::Valid);
        const QStringList quiet;
        const QStringList service{"service"};
        const QStringList serviceTwice{"service", "service"};
        // clang-format off
        QTest::newRow("offline launch")          << launch << false << true  << QVariant("KRT")  << user << 200 << true  << valid << false << false << QStringList{"network"} << false << 0;
        QTest::newRow("offline set-up")          << setup  << false << true  << QVariant("KRT")  << user << 0   << false << valid << false << false << QStringList{"network"} << false << 0;
        // Without a tool id the launch ends before any credentials call, with a single service
        // alert.
        QTest::newRow("no tool id")              << launch << true  << false << QVariant("KRT")  << user << 200 << true  << valid << false << false << service      << false << 0;
        // A 200 answer with the info available needs no second call: the browser opens after the
        // check alone.
        QTest::newRow("info available")          << launch << true  << true  << QVariant("KRT")  << user << 200 << true  << valid << true  << false << quiet        << false << 1;
        QTest::newRow("KRT with user name")      << launch << true  << true  << QVariant("KRT")  << user << 200 << false << valid << false << true  << quiet        << false << 2;
        // For KRT the stored user name decides between dialog and browser: with "ann.k" the row
        // above expects the dialog, without a name this one goes to the browser.
        QTest::newRow("KRT without user name")   << launch << true  << true  << QVariant("KRT")  << none << 200 << false << valid << true  << false << quiet        << false << 2;
        // The lower-case type shows that the match ignores case. Unlike KRT, this type gets the
        // dialog even without a user name.
        QTest::newRow("KRTX without user name")  << launch << true  << true  << QVariant("krtx") << none << 0   << false << valid << false << true  << quiet        << false << 2;
        // A 702 shows one service alert and still goes on to the second call and the dialog,
        // whereas the 500 in the next row stops after the first call.
        QTest::newRow("702, KRTX")               << launch << true  << true  << QVariant("KRTX") << user << 702 << false << valid << false << true  << service      << false << 2;
        QTest::newRow("validation 500")          << launch << true  << true  << QVariant("KRT")  << none << 500 << false << valid << false << false << serviceTwice << false << 1;
        // The launch rejects a type it does not know with an alert, while the set-up workflow
        // opens the dialog for the same "LTI" further down.
        QTest::newRow("unknown tool type")       << launch << true  << true  << QVariant("LTI")  << user << 200 << false << valid << false << false << service      << false << 2;
        QTest::newRow("no credentials")          << launch << true  << true  << unknown          << none << 200 << false << valid << false << false << serviceTwice << false << 2;
        QTest::newRow("set-up, KRT without user") << setup << true  << true  << QVariant("KRT")  << none << 0   << false << valid << true  << false << quiet        << false << 1;
        QTest::newRow("set-up, krt with user")   << setup  << true  << true  << QVariant("krt")  << user << 0   << false << valid << false << true  << quiet        << false << 1;
        QTest::newRow("set-up, KRTX")            << setup  << true  << true  << QVariant("KRTX") << user << 0   << false << valid << false << true  << quiet        << false << 1;
        QTest::newRow("set-up, unknown type")    << setup  << true  << true  << QVariant("LTI")  << none << 0   << false << valid << false << true  << quiet        << false << 1;
        QTest::newRow("set-up, no credentials")  << setup  << true  << true  << unknown          << none << 0   << false << valid << false << false << serviceTwice << false << 1;
        QTest::newRow("direct launch")           << direct << true  << true  << QVariant("KRT")  << none << 0   << false << valid << true  << false << quiet        << false << 0;
        QTest::newRow("token: network lost")     << direct << true  << true  << QVariant("KRT")  << none << 0   << false << int(Token::LostNetwork) << false << false << QStringList{"network"} << false << 0;
        // The credentials check passes with its one call, and the launch then ends at the token
        // with a log line and no alert.
        QTest::newRow("token: signed out (115)") << launch << true  << true  << QVariant("KRT")  << user << 200 << true  << int(Token::SignedOut) << false << false << quiet << true << 1;
        QTest::newRow("token: refused (500)")    << launch << true  << true  << QVariant("KRT")  << user << 200 << true  << int(Token::Refused) << false << false << QStringList{"COD 500"} << false << 1;
        // clang-format on
    }
    void scenarios()
    {
        QFETCH(int, entry);
        QFETCH(bool, online);
        QFETCH(bool, hasToolId);
        QFETCH(QVariant, toolType);
        QFETCH(QString, userName);
        QFETCH(int, validationCode);
        QFETCH(bool, infoAvailable);
        QFETCH(int, token);
        QFETCH(bool, browser);
        QFETCH(bool, dialog);
        QFETCH(QStringList, alerts);
        QFETCH(bool, log115);
        QFETCH(int, credentialCalls);

        // Replaces the record from init() with one that has no launchToolId.
        if (!hasToolId)
            f.putRecord(kResourceId, LaunchFixture::readyRecord(kResourceId, "EXT_RESOURCE"));
        if (toolType.isValid())
            tools->setTool(kTool, toolType, QStringLiteral("Maths Lab"));
        if (!userName.isNull())
            tools->setCredentials("ann", kTool, {userName, kPassword});
        // Zero leaves the fake without a fixed answer, so it replies from the stored credentials.
        if (validationCode)
            tools->setValidation(kTool, validationCode, infoAvailable);
        if (token == int(Token::SignedOut))
            store()->setIsUserLoggedIn(false);
        // The fault sits on the tenant's own validation service, not on the tools' check, so the
        // one credentials call still succeeds and the refusal comes at the token.
        if (token == int(Token::Refused))
            f.tenant->setFault(fake::Tenant::Service::Validation, fake::Tenant::Fault::serverCode(500));
        f.reachability.setOnline(online);

        // Must exist before the click, or lines logged at the start of the launch would be missed.
        LogCapture log;
        click(Entry(entry));
        // The loader shows while the work runs (never offline).
        QCoreApplication::processEvents();
        QCOMPARE(Utility::allDZLoadersForView(loaderView()).size(), online ? 1 : 0);
        // The cut belongs between the click and settle(): earlier, the case would be a plain
        // offline launch, and later the browser would already be open.
        if (token == int(Token::LostNetwork))
            f.reachability.setOnline(false);
        settle();

        QVERIFY(Utility::allDZLoadersForView(loaderView()).isEmpty());
        QStringList expectedAlerts;
        for (const QString &name : alerts)
            expectedAlerts << alertText(name);
        // Compares the whole list, so a missing, extra or reordered alert fails, including a
        // "service" alert shown once where two are expected.
        QCOMPARE(f.alertMessages(), expectedAlerts);
        QCOMPARE(tools->callCount(), credentialCalls);
        QCOMPARE(log.count(alertText("COD 115")), log115 ? 1 : 0);

        // The dialog gets the stored record and the product.
        QCOMPARE(seen().segues, dialog ? QStringList{"LibraryToKRTViewIdentifier"} : QStringList{});
        if (dialog) {
            const QVariantMap data = shelf()->dicKRTData();
            QCOMPARE(data.value("toolType").toString(), toolType.toString());
            // A missing user name arrives as the literal text "(null)", not as an empty string, as
            // in the row "KRTX without user name".
            QCOMPARE(data.value("username").toString(), userName.isNull() ? QStringLiteral("(null)") : userName);
            QCOMPARE(data.value("toolName").toString(), QStringLiteral("Maths Lab"));
            QCOMPARE(shelf()->LaunchBookID(), kResourceId);
        } else {
            QVERIFY(shelf()->dicKRTData().isEmpty());
        }

        const QList<QUrl> opened = f.workspace->openedURLs();
        QCOMPARE(opened.size(), browser ? 1 : 0);
        if (!browser)
            return;
        // The launch page, with the token intact at the tenant ("+", "/", "=").
        QCOMPARE(opened[0].path(), fake::TenantExternalTools::path(fake::TenantExternalTools::Service::LaunchPage));
        // The opened URL carries the token, so this checks that the launch did not log it. It runs
        // before the test sends its own request to that URL.
        QVERIFY(!log.all().contains(m_token));
        // Requesting the opened URL makes the fake tenant record the query as it decodes it.
        // Comparing that with m_token proves the escaping survived the whole trip.
        ServiceRequest::send(ServiceRequest::makeRequest(opened[0]));
        // value(0) yields a default-constructed call when none was recorded, so the comparisons
        // below fail instead of reading past the end.
        const auto page = tools->calls(fake::TenantExternalTools::Service::LaunchPage).value(0);
        QCOMPARE(page.query.value("token"), m_token);
        QCOMPARE(page.query.value("productid"), kResourceId);
        QCOMPARE(page.user, std::optional<QString>("ann"));
        // The launch state names the product, which is stamped as opened.
        QCOMPARE(shelf()->launchedProductType(), QStringLiteral("EXT_RESOURCE"));
        QCOMPARE(shelf()->LaunchBookTitle(), QStringLiteral("Title 501"));
        QVERIFY(!DatabaseConnect::getProductsDataFromProductTableForProduct(kResourceId).value("ModifiedDate").toString().isEmpty());
    }

    // The detail screen and the folder browser open the dialog under the
    // library's segue name.
    void dialogOnOtherScreens_data()
    {
        QTest::addColumn<int>("top");
        QTest::newRow("product detail") << int(Top::Detail);
        QTest::newRow("folder browser") << int(Top::Browser);
    }
    void dialogOnOtherScreens()
    {
        QFETCH(int, top);
        f.setTop(Top(top));
        // No credentials and no fixed check result are needed, because KRTX leads to the dialog
        // even without a user name.
        tools->setTool(kTool, "KRTX", "Maths Lab");
        click(Entry::Launch);
        settle();
        QCOMPARE(seen().segues, QStringList{"LibraryToKRTViewIdentifier"});
        QCOMPARE(shelf()->dicKRTData().value("toolType").toString(), QStringLiteral("KRTX"));
        QVERIFY(f.alertMessages().isEmpty());
    }

    // The network goes between the check and the dialog: no dialog.
    void dialogNeedsTheNetwork()
    {
        // The dialog step is called directly here, so the loader an earlier step would have
        // started is put up by hand. Otherwise the last check would pass with nothing to stop.
        Utility::startDZLoaderInView(loaderView());
        f.reachability.setOnline(false);
        BookshelfLaunch().showKRTDialogForProduct(kResourceId, {{"toolType", "KRTX"}});
        drain();
        QVERIFY(seen().segues.isEmpty());
        QVERIFY(shelf()->dicKRTData().isEmpty());
        QCOMPARE(f.alertMessages(), QStringList{alertText("network")});
        QVERIFY(Utility::allDZLoadersForView(loaderView()).isEmpty());
    }

    // The tool password of the stored record never reaches the log.
    void passwordStaysOutOfTheLog()
    {
        LogCapture log;
        tools->setTool(kTool, "KRTX", "Maths Lab");
        tools->setCredentials("ann", kTool, {QStringLiteral("ann.k"), kPassword});
        // The 702 leads on to the stored record and the dialog, which brings the password into the
        // app.
        tools->setFault(fake::TenantExternalTools::Service::Validate, fake::Tenant::Fault::serverCode(702));
        click(Entry::Launch);
        settle();
        // Shows that the password really arrived; without this, a launch that never fetched it
        // would also pass the log check below.
        QCOMPARE(shelf()->dicKRTData().value("password").toString(), kPassword);
        QCOMPARE(log.countContaining(kPassword), 0);
    }
};

TAVRIX_TEST(ExternalResourceTest)
#include "ExternalResourceTest.moc"
