/*
 * Checks which alert text the user gets for a service result code, and when that alert appears.
 * The cases call the alert methods of WebServices, which queue their work. An alert is therefore
 * counted only after drain() has run the main queue, when the fake presenter has recorded it. The
 * cases share one main window, one switchable network state and the application name and tenant
 * domain set at the start, so a case that changes shared state puts it back.
 */
#include "FakeAlertPresenter.h"
#include "FakeReachability.h"
#include "ServerFixture.h"
#include "TestMain.h"

#include "app/AppDelegate.h"
#include "server/KRTServices.h"
#include "ui/DZProgressView.h"
#include "app/Utility.h"

#include <QScopeGuard>
#include <QWidget>

using namespace servertest;

namespace {

// The text that follows "COD n: " for a code with no wording of its own.
QString noInformation()
{
    return CustomLocalizedString("ID_NO_INFO_RECEIVE_FROM_SERVER_MSG");
}

// The ways a caller can report a failed request. requestWithoutAnswer() runs each of them on the
// same failure and expects the same message.
enum class AlertMethod { ForCode, NoInformation, CallersMessage, ProductDownload, ServiceError };

} // namespace

// Lets QTest carry the enum in a data column. The macro specialises a Qt template and has to stand
// at global scope, which is why the unnamed namespace is closed before it and opened again after
// it.
Q_DECLARE_METATYPE(AlertMethod)

namespace {

// A request that gets no answer at all: the fake tenant on 127.0.0.1 has
// closed its port.
ServiceResponseInfo requestWithoutAnswer()
{
    fake::TenantServer server;
    if (!server.start())
        return {};
    // The address is taken while the server still listens. Stopping it afterwards leaves a
    // well-formed URL with nobody behind it, so the request fails at the connection and not on a
    // bad address.
    const QUrl url = server.url(QStringLiteral("/services/epl/getUserInfo.json"));
    server.stop();
    return ServiceRequest::send(ServiceRequest::makeRequest(url));
}

} // namespace

class ServiceAlertsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    // Shared by all cases and online by default. A case that goes offline must set it back, or the
    // later ones would get the network-error text.
    FakeReachability m_reachability{true};

    WebServices *ws() { return WebServices::singletonInstance(); }

private slots:
    void initTestCase()
    {
        startCore();
        drain();
        // The title expected on the alerts, and also the first name filled into the 403 text.
        store()->setStrAppName("Tavrix");
        WebServices::singletonInstance()->webServicesConfigurationWithData(
            QVariantMap{{"object", QVariantMap{{"tenantPrimaryDomain", "school.example"}, {"tenatName", "North"}}}});
        m_window = std::make_unique<QWidget>();
        m_window->resize(400, 300);
        m_window->show();
        AppDelegate::sharedDelegate()->setMainWindow(m_window.get());
    }

    // Destroys the window at the end of the run and not with the test object, since a QWidget must
    // not outlive the QApplication.
    void cleanupTestCase() { m_window.reset(); }

    void messageForCode_data()
    {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("117") << qint64(117) << CustomLocalizedString("ID_PUBLISHER_TYP_USER_MSG");
        // For these codes the key is built from the number: 3001 gives ID_ERROR_CODE_3001. A
        // lookup that hands back the key itself counts as a missing text.
        for (const int code : {304, 405, 3001, 3003, 3004, 3005, 3503, 3505, 3507, 10000}) {
            const QString key = QStringLiteral("ID_ERROR_CODE_%1").arg(code);
            QVERIFY(CustomLocalizedString(key) != key); // each has a text of its own
            QTest::newRow(qPrintable(QString::number(code))) << qint64(code) << CustomLocalizedString(key);
        }
        // Written out in full, not looked up, so that the filling of both placeholders is tested
        // too: the application name, then the server address.
        QTest::newRow("403") << qint64(403)
                             << QStringLiteral("Tavrix could not get access to http://school.example. Your session may have expired: please sign in again.");
        // Codes without a text of their own, success, zero and negative ones included: 500 reads
        // "COD 500: " and then the general text. The LL suffixes make the values match the qint64
        // column, whose type QTest checks.
        for (const qint64 code : {200LL, 500LL, -1LL, 0LL, 103LL, 104LL, 107LL, 111LL, 115LL, 401LL, 404LL})
            QTest::newRow(qPrintable(QString::number(code))) << code << QStringLiteral("COD %1: ").arg(code) + noInformation();
        // No answer at all with the network up: the school's server is
        // silent, which its code would not tell.
        QTest::newRow("105") << qint64(105) << CustomLocalizedString("ID_SCHOOL_SERVER_NOT_ANSWERING_MSG");
    }
    // Shown later from the main queue, titled with the application name, one
    // OK button; the main window's loader goes afterwards.
    void messageForCode()
    {
        QFETCH(qint64, code);
        QFETCH(QString, message);
        fake::AlertPresenter alerts;
        // A loader is put up first, so that its absence at the end shows that the alert took it
        // away.
        Utility::startDZLoaderInView(AppDelegate::sharedDelegate()->mainContentView(), "Signing in");
        drain();
        QCOMPARE(Utility::allDZLoadersForView(m_window.get()).size(), 1);

        // This overload returns false even though an alert follows; the one for product downloads
        // returns true.
        QCOMPARE(ws()->displayMessageForErrorCode(code), false);
        QCOMPARE(alerts.count(), 0); // queued, not shown yet
        drain();
        QCOMPARE(alerts.count(), 1);
        QVERIFY(alerts.shown().first().onMainThread);
        QCOMPARE(alerts.last().title, QStringLiteral("Tavrix"));
        QCOMPARE(alerts.last().message, message);
        QCOMPARE(alerts.last().defaultButton, CustomLocalizedString("ID_ALERT_BUTTON_TITLE_OK"));
        QVERIFY(alerts.last().alternateButton.isEmpty());
        QVERIFY(Utility::allDZLoadersForView(m_window.get()).isEmpty());
    }

    // Offline, the network-error alert stands in for the code's, and the
    // loader goes all the same; the other alerts do not look at the network.
    void offline()
    {
        fake::AlertPresenter alerts;
        // Down from before the calls until after drain(), so the network is found down whether it
        // is looked at during the call or when the queued alert runs.
        m_reachability.setOnline(false);
        Utility::startDZLoaderInView(AppDelegate::sharedDelegate()->mainContentView(), "Signing in");
        drain();
        ws()->displayMessageForErrorCode(3507);
        ws()->displayServicesErrorMessage();
        drain();
        m_reachability.setOnline(true);
        QStringList messages;
        for (const auto &shown : alerts.shown())
            messages << shown.alert.message;
        // Both lists are sorted because only the set of messages matters here, not which alert
        // comes first.
        messages.sort();
        QStringList expected{CustomLocalizedString("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG"), CustomLocalizedString("ID_SERVICE_ERROR")};
        expected.sort();
        QCOMPARE(messages, expected);
        QVERIFY(Utility::allDZLoadersForView(m_window.get()).isEmpty());
    }

    // From a background queue: the caller never waits for the alert.
    void calledFromABackgroundQueue()
    {
        fake::AlertPresenter alerts;
        DispatchQueue queue(QStringLiteral("com.Kestovine.OperationQueue"));
        queue.async([this] { ws()->displayMessageForErrorCode(3001); });
        // The main thread is blocked here. If the call waited for its alert, which is shown from
        // the main queue, this line would never return.
        queue.waitUntilIdle();
        QCOMPARE(alerts.count(), 0);
        drain();
        QCOMPARE(alerts.count(), 1);
        QCOMPARE(alerts.last().message, CustomLocalizedString("ID_ERROR_CODE_3001"));
    }

    // A changed tenant configuration has already started a new sign-in.
    void tenantChangeIsQuiet()
    {
        fake::AlertPresenter alerts;
        ws()->displayMessageForErrorCode(ServiceCode::TenantConfigurationChanged);
        // Without draining, a count of zero would prove nothing, as a queued alert would not have
        // been shown yet.
        drain();
        QCOMPARE(alerts.count(), 0);
    }

    // The alerts are expected in the order of the calls. The first two put "COD n: " before the
    // general text or the caller's own text, and the last carries no code.
    void otherAlerts()
    {
        fake::AlertPresenter alerts;
        ws()->displayServicesMessageWithErrorCode(-7);
        ws()->displayMessage(QStringLiteral("The book could not be saved."), 7);
        ws()->displayServicesErrorMessage();
        drain();
        QCOMPARE(alerts.count(), 3);
        QCOMPARE(alerts.shown()[0].alert.message, QStringLiteral("COD -7: ") + noInformation());
        QCOMPARE(alerts.shown()[1].alert.message, QStringLiteral("COD 7: The book could not be saved."));
        QCOMPARE(alerts.shown()[2].alert.message, CustomLocalizedString("ID_SERVICE_ERROR"));
        for (const auto &shown : alerts.shown())
            QCOMPARE(shown.alert.title, QStringLiteral("Tavrix"));
    }

    // Whichever alert a caller picks, a request that got no answer says "no
    // internet connection" only where the connectivity test says the
    // network is down; with it up, that the school's server is not
    // answering, never a code.
    void requestWithoutAnswer_data()
    {
        QTest::addColumn<AlertMethod>("method");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("message");
        const QString offline = CustomLocalizedString("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG");
        const QString silent = CustomLocalizedString("ID_SCHOOL_SERVER_NOT_ANSWERING_MSG");
        const QList<std::pair<const char *, AlertMethod>> methods{
            {"for code", AlertMethod::ForCode},
            {"no information", AlertMethod::NoInformation},
            {"caller's message", AlertMethod::CallersMessage},
            {"product download", AlertMethod::ProductDownload},
            {"service error", AlertMethod::ServiceError},
        };
        // Five methods with the network up and down give ten rows. The expected text depends on
        // the network alone, not on the method.
        for (const auto &[name, method] : methods) {
            QTest::addRow("%s, network up", name) << method << true << silent;
            QTest::addRow("%s, network down", name) << method << false << offline;
        }
    }
    void requestWithoutAnswer()
    {
        QFETCH(AlertMethod, method);
        QFETCH(bool, online);
        QFETCH(QString, message);
        // The leading :: picks the free function; the member of the same name would hide it.
        const ServiceResponseInfo info = ::requestWithoutAnswer();
        QVERIFY(!info.response);
        const ServiceResponseCode code = ws()->checkServiceResponseValidityWithInformation(info);
        QCOMPARE(code, ServiceCode::NoResponse);

        fake::AlertPresenter alerts;
        // Switched only after the request has failed and its code is known, so both rows of a
        // method start from the same failure and differ just in the network state the alert finds.
        m_reachability.setOnline(online);
        // A failing QCOMPARE returns from the function at once; the guard restores the network for
        // the next row even then.
        const auto backOnline = qScopeGuard([this] { m_reachability.setOnline(true); });
        switch (method) {
        case AlertMethod::ForCode:
            ws()->displayMessageForErrorCode(code);
            break;
        case AlertMethod::NoInformation:
            ws()->displayServicesMessageWithErrorCode(code);
            break;
        case AlertMethod::CallersMessage:
            ws()->displayMessage(QStringLiteral("The book could not be saved."), code);
            break;
        case AlertMethod::ProductDownload:
            // A title is on offer, yet the expected message does not name the product: a missing
            // answer takes precedence over the download wording.
            WebServices::setProductTitleLookup([](const QString &) { return QStringLiteral("Ocean Life"); });
            ws()->displayMessageForErrorCode(code, QStringLiteral("p1"), nullptr);
            WebServices::setProductTitleLookup(nullptr);
            break;
        // This way takes the whole response information, not the code. The check itself puts up
        // the alert, so no display call follows.
        case AlertMethod::ServiceError:
            // As the external-tool services report a failed request.
            QCOMPARE(KRTServices::isResponseValid(info, true), ServiceCode::NoResponse);
            break;
        }
        drain();
        QCOMPARE(alerts.count(), 1);
        QCOMPARE(alerts.last().title, QStringLiteral("Tavrix"));
        QCOMPARE(alerts.last().message, message);
    }

    // Three wordings: 204 names only the title, another code such as 205 is given with the title,
    // and a product whose lookup comes back empty is named by its id.
    void productDownloadError()
    {
        fake::AlertPresenter alerts;
        WebServices::setProductTitleLookup([](const QString &id) { return id == "p1" ? QStringLiteral("Ocean Life") : QString(); });
        QVERIFY(ws()->displayMessageForErrorCode(204, QStringLiteral("p1"), nullptr));
        QVERIFY(ws()->displayMessageForErrorCode(205, QStringLiteral("p1"), nullptr));
        QVERIFY(ws()->displayMessageForErrorCode(103, QStringLiteral("unknown-id"), nullptr));
        drain();
        QCOMPARE(alerts.count(), 3);
        QCOMPARE(alerts.shown()[0].alert.message, QStringLiteral("“Ocean Life” cannot be downloaded at the moment. Please try again later."));
        QCOMPARE(alerts.shown()[1].alert.message, QStringLiteral("Error 205: “Ocean Life” could not be downloaded. Please try again later."));
        QCOMPARE(alerts.shown()[2].alert.message, QStringLiteral("Error 103: “unknown-id” could not be downloaded. Please try again later."));
        // The lookup is set on the class, not on an instance, so it would outlast this case.
        WebServices::setProductTitleLookup(nullptr);
    }

    // Every language's texts carry the placeholders the alerts fill.
    void placeholdersInEveryLanguage()
    {
        for (const QString &code : Language::supportedLanguageCodes()) {
            const auto table = Language::loadTable(code);
            QCOMPARE(table.value("ID_ERROR_CODE_403").count("%@"), 2);
            QCOMPARE(table.value("ID_PRODUCT_DOWNLOAD_ERROR_204").count("%@"), 1);
            // The code must come before the title, as in "Error 205: “Ocean Life”". The test for
            // >= 0 is needed because a missing %ld gives -1, which would pass as coming before %@;
            // a missing %@ gives -1 and fails the comparison.
            const QString unknown = table.value("ID_PRODUCT_DOWNLOAD_ERROR_UNKNOWN");
            QVERIFY2(unknown.indexOf("%ld") >= 0 && unknown.indexOf("%ld") < unknown.indexOf("%@"), qPrintable(code));
        }
    }
};

TAVRIX_TEST(ServiceAlertsTest)
#include "ServiceAlertsTest.moc"
