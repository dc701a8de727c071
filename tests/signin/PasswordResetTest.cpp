// The reset-password screen against the fake tenant: its look and limits,
// the user name it sends, the verdict of every kind of answer, a failed
// tenant request, and Cancel while a request runs.
#include "LoginFixture.h"
#include "LogCapture.h"
#include "TestMain.h"

#include "server/ServiceRequest.h"
#include "signin/ForgetPasswordServices.h"
#include "signin/ForgotPasswordViewController.h"
#include "ui/FocusRing.h"
#include "ui/ScreenStack.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>

#include <future>

using namespace logintest;

using Fault = fake::Tenant::Fault;
using Verdict = fake::Tenant::PasswordReset;

// Drives the real reset screen through clicks and keys, and judges it by the alerts raised, the
// requests the fake tenant received and the state of the controls. init() builds a fresh tenant
// and client for each case and calls openReset(), which goes through the login window's link and
// then takes the baseline for alerts and requests. A submit first asks for the tenant
// configuration and then sends the reset request, so faults can be set on either step. Most
// waiting is done by settling the queues; the delayed failure is instead tested by advancing the
// shared scheduler by hand. cleanup() removes the observer, the time-out, the windows and the
// controller stack, which would otherwise reach into the next case.
class PasswordResetTest : public QObject
{
    Q_OBJECT

    LoginFixture f;
    // Turns null by itself when the screen is deleted, which cancel() uses to see that the screen
    // is gone.
    QPointer<ForgotPasswordViewController> reset;
    int m_alertsBefore = 0;

    // Counts from the baseline that openReset() took last, so alerts from opening the screens are
    // left out.
    QStringList newAlerts() const { return f.alertMessagesSince(m_alertsBefore); }

    // The user names the reset service received.
    QStringList resetRequests() const
    {
        // Names are kept in order of arrival with repeats included, so a caller can see a request
        // that was sent twice.
        QStringList names;
        for (const auto &request : f.tenant->passwordResetRequests())
            names << request.first;
        return names;
    }

    // The login window, then its reset link.
    void openReset(const QString &poweredBy = QStringLiteral("YES"))
    {
        // The switches are applied before the login window is shown, so the reset screen opens
        // with this poweredBy value in force.
        Switches s;
        s.embeddedAppID = f.tenant->appId();
        s.poweredBy = poweredBy;
        LoginFixture::apply(s);
        f.showLogin();
        QTest::mouseClick(f.screen->btnForgotPassword, Qt::LeftButton);
        QCOMPARE(SignInFixture::topName(), QStringLiteral("ForgotPasswordViewController"));
        // The cast yields null for any other controller. A failed check here leaves openReset()
        // only; a test function that called it runs on.
        reset = qobject_cast<ForgotPasswordViewController *>(AppDelegate::sharedDelegate()->mainNavigationController().last());
        QVERIFY(reset);
        f.settle();
        QVERIFY(reset->isVisible());
        // Cleared only after settling, so that a case can expect a total of zero requests when
        // nothing was sent.
        f.clearObservations();
        m_alertsBefore = f.alerts.count();
    }

    // Whether the screen shows its answered state: no loader, the field
    // empty and the submit button dimmed.
    void verifyAnswered()
    {
        QCOMPARE(Utility::allDZLoadersForView(reset).size(), 0);
        QCOMPARE(reset->textfieldUsername->text(), QString());
        // The dimmed look and the disabled state are checked separately, since opacity alone would
        // not stop a click.
        QCOMPARE(SignInLook::opacity(reset->btnSubmitForgotPassword), SignInLook::DimmedOpacity);
        QVERIFY(!reset->btnSubmitForgotPassword->isEnabled());
    }

private slots:
    void initTestCase()
    {
        f.startLogin();
    }

    void init()
    {
        // openReset() reads the app id from the tenant, so the fresh tenant has to exist before it
        // runs.
        f.freshTenant();
        f.resetClient();
        ServiceRequest::setRequestTimeoutMs(0);
        f.workspace.clear();
        openReset();
    }

    void cleanup()
    {
        f.settle();
        // The observer goes before the time-out is put back: it is what lowers the time-out to 300
        // ms, and a later configuration answer would do so again.
        f.server.setAnswerObserver({});
        ServiceRequest::setRequestTimeoutMs(0);
        uitest::deleteAllWindows();
        ControllerStack::replace({});
    }

    // ---- look ----

    void appearance()
    {
        QCOMPARE(reset->labelForgotPassword->text(), text("ID_BTN_LABEL_RESET_PASSWORD"));
        QCOMPARE(reset->textfieldUsername->placeholderText(), text("ID_PLACEHOLDER_USERNAME"));
        QCOMPARE(reset->btnSubmitForgotPassword->text(), text("ID_BUTTON_SUBMIT"));
        QCOMPARE(reset->btnCancelForgotPassword->text(), text("ID_BUTTON_CANCEL"));
        QCOMPARE(reset->btnTavrixPoweredBy->text(), text("ID_TAVRIX"));
        QCOMPARE(reset->btnPoweredByPlaceholder->text(), text("ID_BTN_LABEL_POWERED_BY"));
        QVERIFY(reset->btnSubmitForgotPassword->styleSheet().contains("rgba(78, 204, 112, 255)"));
        QVERIFY(reset->btnCancelForgotPassword->styleSheet().contains("rgba(231, 76, 60, 255)"));
        QCOMPARE(reset->textfieldUsername->palette().color(QPalette::Text), QColor(46, 63, 73));
        QCOMPARE(reset->labelForgotPassword->font().pixelSize(), 17);
        QVERIFY(!reset->imageViewForgotPasswordLogo->pixmap().isNull());
        // Focus arrives through the event loop, so this is retried rather than checked once.
        QTRY_VERIFY(reset->textfieldUsername->hasFocus());
        // Loaded dimmed; every control lies inside the centred card.
        QCOMPARE(SignInLook::opacity(reset->btnSubmitForgotPassword), SignInLook::DimmedOpacity);
        const QWidget *card = reset->viewForgotPassword;
        // The division drops a remainder: a card 401 wide on a screen 1000 wide has to sit at 299.
        QCOMPARE(card->x(), (reset->width() - card->width()) / 2);
        // Direct children only, because their geometry is in the card's own coordinates. That of
        // deeper widgets is relative to their own parents and could not be compared with the
        // card's rectangle.
        for (QWidget *child : card->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (child->isVisible())
                QVERIFY2(card->rect().contains(child->geometry()), qPrintable(child->objectName()));
        }
    }

    // The screen on top is refreshed when the reader engine is installed in
    // the background: the focus stays on the control Tab reached, ringed, and
    // text typed meanwhile stays.
    void aRefreshLeavesTheFocusWhereTheUserPutIt()
    {
        // A widget gets keyboard focus only in an active window, and tests may run without one.
        QApplication::setActiveWindow(reset->window());
        QTRY_VERIFY(reset->textfieldUsername->hasFocus());
        QTest::keyClicks(reset->textfieldUsername, "ann");
        QTest::keyClick(reset->textfieldUsername, Qt::Key_Tab);
        QWidget *reached = QApplication::focusWidget();
        // Tab has to land on another control of this same screen, or the comparison after the
        // refresh would prove nothing.
        QVERIFY(reached && reached != reset->textfieldUsername && reset->isAncestorOf(reached));
        QCOMPARE(FocusRing::ringedWidget(), reached);
        ScreenStack::refreshTopmost();
        f.settle();
        QCOMPARE(QApplication::focusWidget(), reached);
        QCOMPARE(FocusRing::ringedWidget(), reached);
        QCOMPARE(reset->textfieldUsername->text(), QStringLiteral("ann"));
    }

    void poweredBy_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("shown");
        for (const char *on : {"TRUE", "true", "YES", "1"})
            QTest::newRow(on) << on << true;
        // The empty string is a value to test too, but its row is listed as "empty" so that it can
        // be told apart.
        for (const char *off : {"FALSE", "NO", "0", ""})
            QTest::newRow(*off ? off : "empty") << off << false;
    }

    void poweredBy()
    {
        QFETCH(QString, value);
        QFETCH(bool, shown);
        // init() has already opened the screen with YES. This opens another with the row's value
        // and points reset at it.
        openReset(value);
        for (QWidget *part : {static_cast<QWidget *>(reset->btnPoweredByPlaceholder),
                              static_cast<QWidget *>(reset->btnTavrixPoweredBy), static_cast<QWidget *>(reset->separatorPoweredBy)})
            QCOMPARE(part->isVisible(), shown);
        // With the parts hidden there is nothing to click, so the link is followed only in the
        // shown rows.
        if (!shown)
            return;
        QTest::mouseClick(reset->btnTavrixPoweredBy, Qt::LeftButton);
        const QString host = store()->dicParseXMLElements().value("PoweredByLinkHost").toString();
        // The whole list is compared, so one click has to open exactly one address: protocol, host
        // and a closing slash.
        QCOMPARE(f.workspace.openedURLs(), QList<QUrl>{QUrl(store()->domainProtocolType() + host + "/")});
    }

    // ---- typing ----

    void typing_data()
    {
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("active");

        const QString a = QStringLiteral("a");
        // The 61st key is dropped and the first 60 letters stay. The next row fills the field
        // exactly to its limit.
        QTest::newRow("61 typed") << false << a.repeated(61) << a.repeated(60) << true;
        QTest::newRow("60 typed") << false << a.repeated(60) << a.repeated(60) << true;
        // A paste that is too long is cut to 60 letters, not refused as a whole.
        QTest::newRow("100 pasted") << true << a.repeated(100) << a.repeated(60) << true;
        // The button follows the untrimmed text.
        QTest::newRow("blanks only") << false << "   " << "   " << true;
        QTest::newRow("nothing") << false << "" << "" << false;
    }

    void typing()
    {
        QFETCH(bool, pasted);
        QFETCH(QString, input);
        QFETCH(QString, kept);
        QFETCH(bool, active);

        if (pasted) {
            // Goes through the clipboard because a paste hands over the text in one piece, where
            // typed keys arrive one by one.
            QGuiApplication::clipboard()->setText(input);
            reset->textfieldUsername->paste();
        } else {
            QTest::keyClicks(reset->textfieldUsername, input);
        }
        QCOMPARE(reset->textfieldUsername->text(), kept);
        QCOMPARE(SignInLook::isSubmitButtonActive(reset->btnSubmitForgotPassword), active);
    }

    // Blanks and tabs go first, then line breaks, so a blank between line
    // breaks is kept and sent.
    void trimming_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("userName");

        // The first pass finds a line break at both ends and removes nothing; the second removes
        // the breaks and leaves the single blank, which counts as a name.
        QTest::newRow("line break, blank, line break") << "\n \n" << " ";
        QTest::newRow("blanks and tabs around") << " \tann\t " << "ann";
        // The outer blanks go first, giving "\n ann \n", then the line breaks, giving " ann ". The
        // blanks uncovered by the second pass stay.
        QTest::newRow("line breaks inside blanks") << " \n ann \n " << " ann ";
        QTest::newRow("line breaks outside") << "\r\nann\n" << "ann";
        QTest::newRow("inner blank") << "ann lee" << "ann lee";
        // The no-break space is treated as a blank, so it goes in the first pass.
        QTest::newRow("no-break space") << QString(QChar(0xa0)) + "ann" << "ann";
        QTest::newRow("blanks only") << " \t " << "";
        QTest::newRow("line breaks only") << "\n\n" << "";
    }

    void trimming()
    {
        QFETCH(QString, text);
        QFETCH(QString, userName);
        // Called without a screen, so these rows test the trimming alone; verdicts() covers it
        // again through a submit.
        QCOMPARE(ForgotPasswordViewController::userNameFromText(text), userName);
    }

    // ---- submit ----

    void refusedBeforeSending_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("alert");
        QTest::newRow("offline") << "ann" << false << "ID_DEVICE_ACCESS_LIVE_INTERNET_MSG";
        // Blanks and a tab make the button active but trim to nothing, so the refusal has to come
        // from the submit itself.
        QTest::newRow("blanks") << "  \t " << true << "ID_ENTER_USERNAME_EMAIL_MSG";
    }

    void refusedBeforeSending()
    {
        QFETCH(QString, typed);
        QFETCH(bool, online);
        QFETCH(QString, alert);

        f.reachability.setOnline(online);
        reset->textfieldUsername->setText(typed);
        QTest::mouseClick(reset->btnSubmitForgotPassword, Qt::LeftButton);
        f.settle();
        QCOMPARE(newAlerts(), QStringList{text(alert.toLatin1().constData())});
        // A refusal keeps what was typed, unlike an answered request, which empties the field.
        QCOMPARE(reset->textfieldUsername->text(), typed);
        QCOMPARE(Utility::allDZLoadersForView(reset).size(), 0);
        // Counts requests to every path: even the tenant configuration must not be asked for.
        QCOMPARE(f.server.requestCount(), 0);
    }

    void verdicts_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("fault"); // of the reset service
        QTest::addColumn<QString>("sent");  // the user name the service receives
        QTest::addColumn<QString>("alert"); // key of the verdict; empty: none

        QTest::newRow("e-mail sent") << "ann" << "" << "ann" << "ID_EMAIL_SENT_FOR_PASSWORD";
        QTest::newRow("ask the teacher") << "kid" << "" << "kid" << "ID_ASK_TEACHER_FOR_PASSWORD";
        QTest::newRow("705") << "nobody" << "" << "nobody" << "ID_INCORRECT_USER";
        QTest::newRow("2020 as text") << "ghost" << "" << "ghost" << "ID_INCORRECT_USER";
        QTest::newRow("another code") << "ann" << "code 999" << "ann" << "ID_NO_INFO_RECEIVE_FROM_SERVER_MSG";
        // The blank and the line break at the ends are trimmed, while +, & and =, which have a
        // meaning of their own in form data, have to reach the service unchanged.
        QTest::newRow("trimmed, +, & and =") << " a+b&c=d@school.org\n" << "" << "a+b&c=d@school.org"
                                             << "ID_EMAIL_SENT_FOR_PASSWORD";
        // The HTTP status decides: the body alone would read as a success, yet the user gets the
        // alert for a missing answer.
        QTest::newRow("HTTP 500, code 200 inside") << "ann" << "500" << "ann" << "ID_NO_INFO_RECEIVE_FROM_SERVER_MSG";
        QTest::newRow("empty body") << "ann" << "empty" << "ann" << "ID_NO_INFO_RECEIVE_FROM_SERVER_MSG";
        QTest::newRow("silent") << "ann" << "silent" << "ann" << "ID_NO_INFO_RECEIVE_FROM_SERVER_MSG";
        QTest::newRow("dropped") << "ann" << "dropped" << "ann" << "ID_NO_INFO_RECEIVE_FROM_SERVER_MSG";
        // An answer that arrives but holds no usable code raises no alert, in contrast to an empty
        // body. The screen still goes to its answered state, as in the next row.
        QTest::newRow("not JSON") << "ann" << "not json" << "ann" << "";
        QTest::newRow("empty object") << "ann" << "{}" << "ann" << "";
    }

    void verdicts()
    {
        QFETCH(QString, typed);
        QFETCH(QString, fault);
        QFETCH(QString, sent);
        QFETCH(QString, alert);

        // Set for the names whose answer a row depends on; "ann" and "nobody" get what a fresh
        // tenant answers.
        f.tenant->setPasswordReset("kid", Verdict::AskTeacher);
        f.tenant->setPasswordReset("ghost", Verdict::UnknownUserAsText);
        f.tenant->setPasswordReset("a+b&c=d@school.org", Verdict::EmailSent);
        const auto service = fake::Tenant::Service::PasswordReset;
        if (fault == "code 999")
            f.tenant->setFault(service, Fault::serverCode(999));
        if (fault == "500")
            f.tenant->setFault(service, Fault::custom(fake::Response::json(
                                            QVariantMap{{"userAccSrvRes", QVariantMap{{"code", 200}}}}, 500)));
        if (fault == "empty")
            f.tenant->setFault(service, Fault::emptyBody());
        if (fault == "silent") {
            // The answer is held for 1500 ms, well past the 300 ms time-out set below, so the
            // time-out is what ends the request.
            f.tenant->setFault(service, Fault::silent(1500));
            // Only the reset request waits briefly: the time-out shortens
            // once the tenant configuration is answered, before the reset
            // request is made, so a busy machine cannot time that one out.
            f.server.setAnswerObserver([](const fake::Request &request) {
                if (request.path.endsWith(QLatin1String("/getDeviceConfigInfo.json")))
                    ServiceRequest::setRequestTimeoutMs(300);
            });
        }
        if (fault == "dropped")
            f.tenant->setFault(service, Fault::dropped());
        if (fault == "not json")
            f.tenant->setFault(service, Fault::notJson());
        if (fault == "{}")
            f.tenant->setFault(service, Fault::custom(fake::Response::json(QVariantMap())));

        // Capturing starts before the click, so the log of the whole request is searched for the
        // session.
        LogCapture log;
        reset->textfieldUsername->setText(typed);
        QTest::mouseClick(reset->btnSubmitForgotPassword, Qt::LeftButton);
        QCOMPARE(Utility::allDZLoadersForView(reset).size(), 0); // queued
        f.settle();

        // The tenant configuration first, then one reset request for this
        // tenant.
        QCOMPARE(f.server.requestCount("/services/configuration/getDeviceConfigInfo.json"), 1);
        QStringList requests = resetRequests();
        // The check is told about a dropped connection, the one case where the same request may be
        // seen more than once. Repeats are then folded, so the names can be compared with a single
        // one.
        QVERIFY2(fake::sentOnce(int(requests.size()), fault == "dropped"), qPrintable(requests.join(u',')));
        requests.removeDuplicates();
        QCOMPARE(requests, QStringList{sent});
        // The tenant name is sent in lower case, whatever its spelling in the fixture.
        QCOMPARE(f.tenant->passwordResetRequests().first().second, f.tenant->tenantName().toLower());
        // The row holds a text key, looked up here; an empty key means that no alert may appear at
        // all.
        QCOMPARE(newAlerts(), alert.isEmpty() ? QStringList() : QStringList{text(alert.toLatin1().constData())});
        verifyAnswered();
        // The reply's session never reaches the log.
        QCOMPARE(log.countContaining(fake::Tenant::passwordResetSession()), 0);
        // Looked for only in the rows without a fault, where the service's own answer with a code
        // came through.
        if (fault.isEmpty())
            QCOMPARE(log.countContaining(QStringLiteral("forgotPasswordDataDictionary=code ")), 1);

        // A second request needs the name typed again.
        QTest::keyClicks(reset->textfieldUsername, "ann");
        // The answer emptied the field and dimmed the button; typing has to bring it back without
        // reopening the screen.
        QVERIFY(SignInLook::isSubmitButtonActive(reset->btnSubmitForgotPassword));
    }

    // A failed tenant request: one second later the screen resets and the
    // code's alert shows; no reset request is sent.
    void tenantRequestFails()
    {
        // The fault is on the configuration request, the first step of a submit, so the chain ends
        // before the reset service is reached.
        f.tenant->setFault(fake::Tenant::Service::Configuration, Fault::serverCode(3503));
        QTest::keyClicks(reset->textfieldUsername, "ann");
        QTest::mouseClick(reset->btnSubmitForgotPassword, Qt::LeftButton);
        drain();
        // The failure is in by now, but its delay is still running, so the loader stays up.
        QCOMPARE(Utility::allDZLoadersForView(reset).size(), 1);
        // Stops one millisecond short of the delay: with one second that is 999 ms, at which
        // nothing may have changed yet. The single millisecond below then has to bring the alert
        // and the reset together.
        Scheduler::shared().advance(ForgotPasswordViewController::FailureDelayMs - 1);
        drain();
        QCOMPARE(newAlerts(), QStringList());
        QCOMPARE(reset->textfieldUsername->text(), QStringLiteral("ann"));
        QCOMPARE(Utility::allDZLoadersForView(reset).size(), 1);

        Scheduler::shared().advance(1);
        drain();
        QCOMPARE(newAlerts(), QStringList{text("ID_ERROR_CODE_3503")});
        verifyAnswered();
        QCOMPARE(resetRequests(), QStringList());
    }

    // Cancel closes the screen at once, also while a request waits; the
    // screen is gone before the answer, whose verdict still shows.
    void cancelDuringRequest_data()
    {
        QTest::addColumn<bool>("tenantFails");
        QTest::addColumn<QString>("alert");
        // Unlike in verdicts(), this column holds the finished text, not its key.
        QTest::newRow("reset answer") << false << text("ID_EMAIL_SENT_FOR_PASSWORD");
        QTest::newRow("failed tenant request") << true << text("ID_ERROR_CODE_3503");
    }

    void cancelDuringRequest()
    {
        QFETCH(bool, tenantFails);
        QFETCH(QString, alert);

        if (tenantFails)
            f.tenant->setFault(fake::Tenant::Service::Configuration, Fault::serverCode(3503));
        // The requests wait behind this until the screen is gone.
        std::promise<void> release;
        // Has to be queued before the submit, so that the submit's work lines up behind it. Should
        // a check fail before set_value(), destroying the promise also ends the wait, so the queue
        // does not stay blocked.
        store()->operationsQueue().async([gate = release.get_future().share()] { gate.wait(); });
        QTest::keyClicks(reset->textfieldUsername, "ann");
        QTest::mouseClick(reset->btnSubmitForgotPassword, Qt::LeftButton);
        QTest::mouseClick(reset->btnCancelForgotPassword, Qt::LeftButton);
        // Checked without draining first: the login window has to be on top as soon as Cancel is
        // clicked.
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LoginViewController"));
        // Deleted before its step, as at the end of its slide-out.
        delete reset.data();
        // From here the requests run with their screen already deleted, so their completion must
        // not touch it.
        release.set_value();

        f.settle();
        QCOMPARE(newAlerts(), QStringList{alert});
        // Cancel does not withdraw the request: the reset for "ann" is still sent once the queue
        // moves, unless the tenant request failed before it.
        QCOMPARE(resetRequests(), tenantFails ? QStringList() : QStringList{"ann"});
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LoginViewController"));
        // The login window has to be usable again, not left locked by the request that ended
        // behind it.
        QVERIFY(f.screen->textfieldUsername->isEnabled());
    }

    // Cancel at rest, or Escape typed in the field: the login window comes
    // back and nothing is sent.
    void cancel_data()
    {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("cancel button") << false;
        QTest::newRow("escape") << true;
    }

    void cancel()
    {
        QFETCH(bool, byEscape);
        if (byEscape) {
            QApplication::setActiveWindow(reset->window());
            reset->textfieldUsername->setFocus();
            // Text is typed first, so Escape has to close the screen even when the field is not
            // empty.
            QTest::keyClicks(reset->textfieldUsername, "ann");
            QTest::keyClick(reset->textfieldUsername, Qt::Key_Escape);
        } else {
            QTest::mouseClick(reset->btnCancelForgotPassword, Qt::LeftButton);
        }
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LoginViewController"));
        f.settle();
        // The screen leaves the stack at once but is deleted later through the event loop, so the
        // pointer is polled until it is null.
        QTRY_VERIFY(!reset);
        QCOMPARE(f.server.requestCount(), 0);
    }
};

TAVRIX_TEST(PasswordResetTest)
#include "PasswordResetTest.moc"
