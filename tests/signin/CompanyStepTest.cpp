// The login window's company-name step against the fake tenant: the checks
// before a request, the company name the configuration endpoint receives,
// the failure state, the reader-engine check and the panel that follows.
#include "LoginFixture.h"
#include "TestMain.h"

#include <QApplication>

#include "server/ServiceRequest.h"

#include <QFrame>

#include <thread>

using namespace logintest;

namespace {

// Drives the company-name panel of the login window from the typed name to the panel that follows.
// A press is checked locally, waits half a second, sends the configuration request and, if that
// succeeds, runs the reader-engine check before the window moves on. The tests steer each stage
// through the reachability switch, faults of the tenant and a replaceable reader check, then
// compare requests, alerts, loaders and the visible panel. The reader check and the request
// timeout are global settings, so init() and cleanup() both put them back.
const QString kConfigurationPath = QStringLiteral("/services/configuration/getDeviceConfigInfo.json");

} // namespace

class CompanyStepTest : public QObject
{
    Q_OBJECT

    LoginFixture f;
    // The reader check that startLogin() installs, which records its calls. It is kept because
    // submit() and secondPress() put others in its place.
    UserLoginServices::ReaderUpdateCheck m_recordingCheck;
    int m_alertsBefore = 0;

    // The window belongs to the fixture and goes away with deleteAllWindows(), after which
    // f.screen becomes null. Do not use the result past that point.
    LoginViewController *w() const { return f.screen; }
    QStringList newAlerts() const { return f.alertMessagesSince(m_alertsBefore); }

    // The company names the configuration endpoint received.
    QStringList companyRequests() const
    {
        QStringList names;
        for (const fake::Request &r : f.server.requests(kConfigurationPath))
            names << fake::formValue(r, QStringLiteral("companyName"));
        return names;
    }

    // Takes the recorder's mutex because the checks append to the list under the same lock. The
    // count is copied out before the lock is released.
    int readerChecks() const
    {
        std::lock_guard lock(f.rec->mutex);
        return int(f.rec->readerChecks.size());
    }

    // The embedded app id is emptied so that the window opens on the company panel. Requests and
    // alerts from opening it are discarded at the end, so a test sees just its own.
    void showCompanyStep(const QString &harwick = QString())
    {
        Switches s;
        s.embeddedAppID.clear();
        s.harwick = harwick;
        LoginFixture::apply(s);
        f.showLogin();
        QCOMPARE(f.panelShown(), QStringLiteral("company"));
        f.clearObservations();
        m_alertsBefore = f.alerts.count();
    }

private slots:
    void initTestCase()
    {
        f.startLogin();
        m_recordingCheck = UserLoginServices::readerUpdateCheck();
        // An empty function here would make every later restore the same as the "absent" case, so
        // the class stops before any test runs.
        QVERIFY(m_recordingCheck);
    }

    // The tenant, the client and the global settings are reset before the window opens, because
    // opening it already works with them.
    void init()
    {
        f.freshTenant();
        f.resetClient();
        ServiceRequest::setRequestTimeoutMs(0);
        UserLoginServices::setReaderUpdateCheck(m_recordingCheck);
        showCompanyStep();
    }

    void cleanup()
    {
        // Requests still running are finished while the window exists and the test's own timeout
        // and reader check are in force. Only then are those put back and the window deleted.
        f.settle();
        ServiceRequest::setRequestTimeoutMs(0);
        UserLoginServices::setReaderUpdateCheck(m_recordingCheck);
        uitest::deleteAllWindows();
        ControllerStack::replace({});
    }

    void submit_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("fault");   // of the configuration endpoint
        QTest::addColumn<QString>("harwick"); // the path configuration's switch
        QTest::addColumn<QString>("check");   // the reader-engine check: answers, fails, absent
        QTest::addColumn<QString>("alert");   // the message shown, if any
        QTest::addColumn<QString>("received"); // the company name sent; "-" for no request
        QTest::addColumn<QString>("panel");
        QTest::addColumn<int>("checks");

        const QString network = text("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG");
        // The network is tested before the name, so an empty field gives the network message when
        // the device is offline.
        QTest::newRow("offline, empty field") << "" << false << "" << "" << "answers" << network << "-" << "company" << 0;
        QTest::newRow("offline, a name") << "Demo School" << false << "" << "" << "answers" << network << "-" << "company" << 0;
        QTest::newRow("blanks and newlines") << " \t\n \n" << true << "" << "" << "answers" << text("ID_INVALID_COMPANYNAME")
                                             << "-" << "company" << 0;
        // Blanks around the name are removed before it is sent, while the next row shows that its
        // case is left as typed.
        QTest::newRow("blanks around the name") << " Demo School " << true << "" << "" << "answers" << "" << "Demo School"
                                                << "form" << 1;
        QTest::newRow("any case") << "demo school" << true << "" << "" << "answers" << "" << "demo school" << "form" << 1;
        QTest::newRow("harwick switched on") << "Demo School" << true << "" << "true" << "answers" << "" << "Demo School"
                                             << "harwick" << 1;
        // A failed reader check does not hold the user back: the form opens as it does after a
        // good one. With no check installed the window goes straight on.
        QTest::newRow("reader check fails") << "Demo School" << true << "" << "" << "fails" << "" << "Demo School" << "form" << 1;
        QTest::newRow("no reader check") << "Demo School" << true << "" << "" << "absent" << "" << "Demo School" << "form" << 0;
        // A refused name ends the step before the reader engine is looked at, hence no checks in
        // this row or in the two that follow.
        QTest::newRow("unknown company") << "Nowhere High" << true << "" << "" << "answers" << text("ID_ERROR_CODE_3503")
                                         << "Nowhere High" << "company" << 0;
        QTest::newRow("200, empty body") << "Demo School" << true << "empty" << "" << "answers" << noInformation(104)
                                         << "Demo School" << "company" << 0;
        QTest::newRow("silent") << "Demo School" << true << "silent" << "" << "answers" << noAnswer() << "Demo School"
                                << "company" << 0;
    }

    void submit()
    {
        QFETCH(QString, typed);
        QFETCH(bool, online);
        QFETCH(QString, fault);
        QFETCH(QString, harwick);
        QFETCH(QString, check);
        QFETCH(QString, alert);
        QFETCH(QString, received);
        QFETCH(QString, panel);
        QFETCH(int, checks);

        // init() has already opened the step without the switch, so it is opened again with the
        // switch set beforehand.
        if (!harwick.isEmpty())
            showCompanyStep(harwick);
        if (fault == "empty")
            f.tenant->setFault(fake::Tenant::Service::Configuration, fake::Tenant::Fault::emptyBody());
        if (fault == "silent") {
            // The tenant stays silent for 1500 ms and the client waits only 300, so the timeout
            // ends the request well before the tenant would answer.
            f.tenant->setFault(fake::Tenant::Service::Configuration, fake::Tenant::Fault::silent(1500));
            ServiceRequest::setRequestTimeoutMs(300);
        }
        if (check == "absent")
            UserLoginServices::setReaderUpdateCheck({});
        if (check == "fails") {
            // A check that fails on a thread of its own.
            const auto r = f.rec;
            // The inner block releases the mutex before the thread starts. The failure is then
            // reported from that thread, so the window has to cope with a completion that does not
            // arrive on the main thread.
            UserLoginServices::setReaderUpdateCheck([r](const QString &type, bool, UserLoginServices::Completion done) {
                {
                    std::lock_guard lock(r->mutex);
                    r->readerChecks << type;
                }
                std::thread([done] { done(false); }).detach();
            });
        }
        f.reachability.setOnline(online);
        w()->textfieldCompanyName->setText(typed);
        // Read back from the field, since a single-line field may alter the line breaks it is
        // given. The later comparison then tests only that the press left the text alone.
        const QString kept = w()->textfieldCompanyName->text();

        // Return in the field presses the next button.
        QTest::keyClick(w()->textfieldCompanyName, Qt::Key_Return);
        drain();
        // Refused before any request: the alert is there at once, no loader is up and the name
        // stays in the field for correction. Settling before the requests are counted rules out
        // one sent later.
        if (received == "-") {
            QCOMPARE(newAlerts(), QStringList{alert});
            QCOMPARE(f.screenLoaders(), 0);
            QCOMPARE(w()->textfieldCompanyName->text(), kept);
            QVERIFY(w()->textfieldCompanyName->isEnabled());
            f.settle();
            QCOMPARE(companyRequests(), QStringList());
            QCOMPARE(f.panelShown(), panel);
            return;
        }

        // Waiting: loader, field disabled, nothing sent before half a second.
        QCOMPARE(f.screenLoaders(), 1);
        QVERIFY(!w()->textfieldCompanyName->isEnabled());
        // One millisecond short of the half second, so a request sent too early would be seen
        // here.
        Scheduler::shared().advance(499);
        QCOMPARE(companyRequests(), QStringList());
        f.settle();
        // Polled rather than compared once, because in the "fails" row the completion comes from
        // another thread and may arrive after settle().
        QTRY_COMPARE(f.panelShown(), panel);
        drain();

        QCOMPARE(companyRequests(), QStringList{received});
        QCOMPARE(newAlerts(), alert.isEmpty() ? QStringList() : QStringList{alert});
        QCOMPARE(f.screenLoaders(), 0);
        QCOMPARE(readerChecks(), checks);
        // The recorded type is compared only where the fixture's own check answered. The lock is
        // needed because the list is read directly here.
        if (checks > 0 && check == "answers") {
            std::lock_guard lock(f.rec->mutex);
            QCOMPARE(f.rec->readerChecks, QStringList{"orilla new"});
        }
        QVERIFY(w()->textfieldCompanyName->isEnabled());
        if (panel == "company") {
            // Failed: the field emptied and focused, next dimmed and
            // disabled until a name is typed again.
            QCOMPARE(w()->textfieldCompanyName->text(), QString());
            QTRY_VERIFY(w()->textfieldCompanyName->hasFocus());
            QVERIFY(!w()->btnSubmitCompanyName->isEnabled());
            QCOMPARE(SignInLook::opacity(w()->btnSubmitCompanyName), SignInLook::DimmedOpacity);
            // A failed step must not leave an app id behind. After a good one the id is the
            // tenant's.
            QCOMPARE(WebServices::singletonInstance()->strAppID(), QString());
            // The key goes to whichever widget has the focus and not to the field by name, so the
            // text compared next also proves where the focus is.
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("D"));
            QCOMPARE(w()->textfieldCompanyName->text(), QStringLiteral("D"));
            QVERIFY(w()->btnSubmitCompanyName->isEnabled());
            QCOMPARE(SignInLook::opacity(w()->btnSubmitCompanyName), SignInLook::ActiveOpacity);
            return;
        }
        QCOMPARE(WebServices::singletonInstance()->strAppID(), f.tenant->appId());
        // The next panel decides which field takes the focus: the user name on the normal form,
        // the single-sign-on field on the Harwick one.
        const QString focused = panel == "form" ? QStringLiteral("textfieldUsername") : QStringLiteral("textfieldHarwickSSO");
        QTRY_VERIFY(w()->findChild<QWidget *>(focused)->hasFocus());
    }

    // Presses while the request or the reader-engine check runs send nothing
    // more; the window switches once.
    void secondPress()
    {
        // Holds the check's completion, so the test decides when the check ends and can press the
        // button in between.
        UserLoginServices::Completion held;
        const auto r = f.rec;
        UserLoginServices::setReaderUpdateCheck([r, &held](const QString &type, bool, UserLoginServices::Completion done) {
            {
                std::lock_guard lock(r->mutex);
                r->readerChecks << type;
            }
            held = std::move(done);
        });
        LoginFixture::type(w()->textfieldCompanyName, QStringLiteral("Demo School"));
        QVERIFY(SignInLook::isSubmitButtonActive(w()->btnSubmitCompanyName));
        QTest::mouseClick(w()->btnSubmitCompanyName, Qt::LeftButton);
        // The next button stays active while the request runs.
        QVERIFY(w()->btnSubmitCompanyName->isEnabled());
        // Calls the handler directly, so the second press arrives whatever state the button is in.
        // The window itself has to ignore it while a request is under way.
        w()->btnSubmitCompanyNamePressed();
        f.settle();
        QCOMPARE(companyRequests(), QStringList{"Demo School"});
        // Being set shows that the request succeeded and the reader check has begun, but has not
        // yet reported back.
        QVERIFY(held);

        // Checking the reader engine: the field is enabled again, the loader
        // stays and a press still sends nothing.
        QVERIFY(w()->textfieldCompanyName->isEnabled());
        QCOMPARE(f.screenLoaders(), 1);
        QCOMPARE(f.panelShown(), QStringLiteral("company"));
        w()->btnSubmitCompanyNamePressed();
        f.settle();
        QCOMPARE(companyRequests().size(), 1);

        // Ends the check. Only now may the form appear and the loader go, and the presses made
        // meanwhile must not have started a second check.
        held(true);
        f.settle();
        QCOMPARE(f.panelShown(), QStringLiteral("form"));
        QCOMPARE(f.screenLoaders(), 0);
        QCOMPARE(readerChecks(), 1);
        QCOMPARE(newAlerts(), QStringList());
    }

    // A window closed while its request runs is left alone; a failure is
    // still reported.
    void windowGone_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("alerts");
        QTest::newRow("accepted") << "Demo School" << QStringList();
        QTest::newRow("unknown company") << "Nowhere High" << QStringList{text("ID_ERROR_CODE_3503")};
    }

    void windowGone()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, alerts);

        LoginFixture::type(w()->textfieldCompanyName, typed);
        QTest::mouseClick(w()->btnSubmitCompanyName, Qt::LeftButton);
        // Lets the press take effect, so the loader is up and the step is under way before the
        // window is closed.
        drain();
        QCOMPARE(f.screenLoaders(), 1);
        uitest::deleteAllWindows();
        ControllerStack::replace({});
        // The deletion may not take effect at once, so the test waits until the fixture's pointer
        // is null before it lets the request go on.
        QTRY_VERIFY(!f.screen);
        f.settle();
        // The half second had not passed when the window closed, yet the request still goes out,
        // once and with the typed name.
        QCOMPARE(companyRequests(), QStringList{typed});
        QCOMPARE(newAlerts(), alerts);
        // Without a window no reader check is started, even when the tenant accepts the company.
        QCOMPARE(readerChecks(), 0);
    }
};

TAVRIX_TEST(CompanyStepTest)
#include "CompanyStepTest.moc"
