// The login window's form: the submit buttons that follow the fields, the
// length limits, the sign-in press against the fake tenant, the failure state
// the sign-in chain sets, the clearing before a segue and the two links.
#include "LoginFixture.h"
#include "TestMain.h"
#include "WebCookies.h"

#include "library/LibraryViewController.h"
#include "signin/ForgotPasswordViewController.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <future>
#include <thread>

using namespace logintest;

namespace {

// The shared settings entry of the single-sign-on data, and a cookie a
// provider's sign-in left in the HTTP client.
const QUrl kProviderSite(QStringLiteral("http://sso.example/"));

// Plants both traces a sign-in press has to deal with: the saved settings entry, cached under
// login type 1, and one HTTP client cookie. press() then checks that a refused press leaves both
// and that an accepted one removes both.
void leaveSingleSignOnBehind()
{
    SSOLoginData::sharedInstance()->cacheSSOData({{"code", "clever-code"}}, 1);
    SSOLoginData::sharedInstance()->saveCachedSSODataToSandBox();
    webcookies::addHttpClientCookie("session", kProviderSite.host());
}

// Looks only at the saved settings entry. The login type and the cookies are separate state, so
// press() checks them on their own.
bool singleSignOnLeft()
{
    return store()->dicAppSettings().contains(SSOLoginData::savedEntryKey());
}

} // namespace

// Every test works on the one fixture f. init() gives each row a new tenant, a reset client and a
// login window on the plain form, and cleanup() takes the windows and the controller stack down
// again, so rows don't depend on each other's order. The checks follow one pattern: act on w(),
// run the queued work with drain() or wait for the chain with f.settle(), then compare the form,
// the alerts and the tenant's records.
class LoginFormTest : public QObject
{
    Q_OBJECT

    LoginFixture f;
    // Alert count at the end of init(). newAlerts() returns only what came after it, so alerts
    // raised while the row was being set up don't count.
    int m_alertsBefore = 0;

    LoginViewController *w() const { return f.screen; }

    QStringList newAlerts() const { return f.alertMessagesSince(m_alertsBefore); }

    // Picks the panel through the switches and then opens the login window. "form" matches neither
    // condition and keeps both app IDs; "company" empties both; "harwick" keeps them and adds its
    // own switch. A misspelled panel name would quietly behave like "form".
    void showOnPanel(const QString &panel)
    {
        Switches s;
        s.embeddedAppID = f.tenant->appId();
        s.configuredAppID = WebServices::singletonInstance()->strAppID();
        if (panel == "company")
            s.embeddedAppID = s.configuredAppID = QString();
        if (panel == "harwick")
            s.harwick = QStringLiteral("true");
        LoginFixture::apply(s);
        f.showLogin();
    }

    // With a name and a password that are both more than blanks, the sign-in button is active as
    // soon as this returns. failureState() and dimmedButtonPixels() check that before they go on.
    void fill(const QString &name, const QString &password)
    {
        LoginFixture::type(w()->textfieldUsername, name);
        LoginFixture::type(w()->textfieldPassword, password);
    }

    // The pixel at a point of the window as drawn.
    QColor pixel(const QPoint &at)
    {
        // grab() renders the widget and its children itself, so other windows lying over it on the
        // desktop don't change the colour read.
        return w()->grab().toImage().pixelColor(at);
    }

private slots:
    void initTestCase()
    {
        f.startLogin();
        f.tenant->addCatalogueProduct(QStringLiteral("101"));
        f.tenant->setAssignedProducts(QStringLiteral("ann"), QVariantList{"101"});
    }

    void init()
    {
        // Qt Test calls init() before every data row, so the catalogue and ann's products are set
        // again for each new tenant; what initTestCase() set belongs to the tenant before it.
        f.freshTenant();
        f.tenant->addCatalogueProduct(QStringLiteral("101"));
        f.tenant->setAssignedProducts(QStringLiteral("ann"), QVariantList{"101"});
        f.resetClient();
        f.settle();
        SSOLoginData::sharedInstance()->clearSSOCachedData();
        f.workspace.clear();
        showOnPanel("form");
        // Comes after the window is shown, so that the tests start counting from an open, idle
        // form. press() depends on this when it expects no request at all after a refused press.
        f.clearObservations();
        m_alertsBefore = f.alerts.count();
    }

    void cleanup()
    {
        // Work still running is finished while its window exists; only then are the windows
        // deleted. The stack is emptied last, so that the next row doesn't start with controllers
        // of this one.
        f.settle();
        uitest::deleteAllWindows();
        ControllerStack::replace({});
    }

    // ---- the submit buttons follow the fields ----

    void fieldState_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("name");     // set first
        QTest::addColumn<QString>("password"); // set first
        QTest::addColumn<QString>("field");    // then edited:
        QTest::addColumn<QString>("inserted"); // text inserted at the end
        QTest::addColumn<int>("deleted");      // then characters deleted
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("active");

        // The field and button columns hold object names, which fieldState() looks up with
        // findChild(), so one test body can serve the fields of all three panels.
        const QString name = QStringLiteral("textfieldUsername");
        const QString password = QStringLiteral("textfieldPassword");
        QTest::newRow("name typed, password empty") << "form" << "" << "" << name << "ann" << 0 << "btnLogin" << false;
        QTest::newRow("first password character") << "form" << "ann" << "" << password << "x" << 0 << "btnLogin" << true;
        QTest::newRow("name typed, password given") << "form" << "" << "pw" << name << "a" << 0 << "btnLogin" << true;
        // Nothing is inserted here. The first backspace turns "x " into "x", which still counts as
        // a password; the second leaves it empty, and only that end state is compared.
        QTest::newRow("last non-blank password character deleted")
            << "form" << "ann" << "x " << password << "" << 2 << "btnLogin" << false;
        // One backspace turns " x" into a single blank. The field isn't empty, but a password of
        // blanks alone must dim the button like an empty one.
        QTest::newRow("password down to blanks") << "form" << "ann" << " x" << password << "" << 1 << "btnLogin" << false;
        QTest::newRow("last non-blank name character deleted")
            << "form" << "ann" << "pw" << name << "" << 3 << "btnLogin" << false;
        QTest::newRow("blank name") << "form" << " \n\t" << "" << password << "pw" << 0 << "btnLogin" << false;
        // U+3000 is a blank outside ASCII. A check for the ordinary space, tab and newline only
        // would take it for a name and activate the button.
        QTest::newRow("ideographic space") << "form" << "" << "pw" << name << QString(QChar(0x3000)) << 0 << "btnLogin" << false;
        QTest::newRow("name with blanks") << "form" << "" << "pw" << name << " ann " << 0 << "btnLogin" << true;
        QTest::newRow("company typed") << "company" << "" << "" << "textfieldCompanyName" << "Demo" << 0
                                       << "btnSubmitCompanyName" << true;
        QTest::newRow("company blank") << "company" << "" << "" << "textfieldCompanyName" << "  " << 0
                                       << "btnSubmitCompanyName" << false;
        QTest::newRow("company deleted") << "company" << "" << "" << "textfieldCompanyName" << "D" << 1
                                         << "btnSubmitCompanyName" << false;
        // The panel on screen picks the button, whichever field changed.
        QTest::newRow("company step, password field") << "company" << "" << "" << password << "x" << 0
                                                      << "btnSubmitCompanyName" << true;
        QTest::newRow("harwick typed") << "harwick" << "" << "" << "textfieldHarwickSSO" << "h" << 0
                                       << "btnSubmitHarwickSSO" << true;
        // The form's rule treats a lone newline as blank, so the button stays dimmed although the
        // field holds one character.
        QTest::newRow("harwick newline") << "harwick" << "" << "" << "textfieldHarwickSSO" << "\n" << 0
                                         << "btnSubmitHarwickSSO" << false;
    }

    void fieldState()
    {
        QFETCH(QString, panel);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, field);
        QFETCH(QString, inserted);
        QFETCH(int, deleted);
        QFETCH(QString, button);
        QFETCH(bool, active);

        showOnPanel(panel);
        // QLineEdit::setText() does not emit textEdited, so these two lines set a starting state
        // without counting as a user's edit. The edit under test is the one made further down.
        w()->textfieldUsername->setText(name);
        w()->textfieldPassword->setText(password);
        auto *edited = w()->findChild<QLineEdit *>(field);
        QVERIFY(edited);
        // The cursor has to be at the end with nothing selected: insert() replaces a selection,
        // and backspace() removes what stands before the cursor. From another position "x " would
        // lose other characters than the row means.
        edited->end(false);
        edited->insert(inserted);
        for (int i = 0; i < deleted; ++i)
            edited->backspace();

        auto *submit = w()->findChild<QPushButton *>(button);
        QVERIFY(submit);
        // Look and behaviour are checked separately, since a button could be drawn dimmed and
        // still take clicks, or the other way round.
        QCOMPARE(SignInLook::opacity(submit), active ? SignInLook::ActiveOpacity : SignInLook::DimmedOpacity);
        QCOMPARE(submit->isEnabled(), active);
    }

    // ---- limits ----

    void limits_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("kept");

        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
        const QString a = QStringLiteral("a");
        // The limits are 60 for the name and 30 for the password, counted in UTF-16 units. Each
        // has a typed and a pasted row, because typing reaches the limit one character at a time
        // while a paste passes it in one step.
        QTest::newRow("name typed, 65") << "textfieldUsername" << false << a.repeated(65) << a.repeated(60);
        QTest::newRow("name typed, 60") << "textfieldUsername" << false << a.repeated(60) << a.repeated(60);
        QTest::newRow("name pasted, 100") << "textfieldUsername" << true << a.repeated(100) << a.repeated(60);
        QTest::newRow("password typed, 31") << "textfieldPassword" << false << a.repeated(31) << a.repeated(30);
        QTest::newRow("password pasted, 45") << "textfieldPassword" << true << a.repeated(45) << a.repeated(30);
        // 59 letters and the two units of the emoji make 61, one over the limit. Cutting at
        // exactly 60 would keep half a surrogate pair, so the whole emoji goes. The "b" behind it
        // isn't moved up into the free place either: 59 letters remain.
        QTest::newRow("emoji across the name's cut") << "textfieldUsername" << true << a.repeated(59) + emoji + "b"
                                                     << a.repeated(59);
        QTest::newRow("emoji across the password's cut") << "textfieldPassword" << true << a.repeated(29) + emoji
                                                         << a.repeated(29);
        // The counterpart that just fits: 58 letters and two units make exactly 60, so the emoji
        // stays whole and only "bb" is dropped.
        QTest::newRow("emoji ending at the cut") << "textfieldUsername" << true << a.repeated(58) + emoji + "bb"
                                                 << a.repeated(58) + emoji;
        QTest::newRow("company name, any length") << "textfieldCompanyName" << true << a.repeated(200) << a.repeated(200);
        QTest::newRow("harwick name, any length") << "textfieldHarwickSSO" << false << a.repeated(80) << a.repeated(80);
    }

    void limits()
    {
        QFETCH(QString, field);
        QFETCH(bool, pasted);
        QFETCH(QString, input);
        QFETCH(QString, kept);

        auto *edited = w()->findChild<QLineEdit *>(field);
        QVERIFY(edited);
        if (pasted) {
            // QLineEdit::paste() reads the application's clipboard, so the text has to be put
            // there first. This overwrites whatever the clipboard held.
            QGuiApplication::clipboard()->setText(input);
            edited->paste();
        } else {
            QTest::keyClicks(edited, input);
        }
        QCOMPARE(edited->text(), kept);
        QCOMPARE(edited->text().size(), kept.size());
    }

    // ---- the sign-in press ----

    void press_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("alert"); // key of the message; empty when it signs in

        // Name and password are both missing, yet only the name's message is expected: the name is
        // checked first and one press gives one alert.
        QTest::newRow("nothing typed") << "" << "" << true << "ID_ENTER_USERNAME_MSG";
        QTest::newRow("blank name") << "   " << "pw" << true << "ID_ENTER_USERNAME_MSG";
        QTest::newRow("newlines for a name") << "\n\n" << "pw" << true << "ID_ENTER_USERNAME_MSG";
        QTest::newRow("blank password") << "ann" << " \t " << true << "ID_ENTER_PASSWORD_MSG";
        QTest::newRow("offline") << "ann" << kAnnPassword << false << "ID_DEVICE_ACCESS_LIVE_INTERNET_MSG";
        // Blanks decide only whether a field counts as empty; they are never trimmed from what is
        // sent. The tenant must receive " ann " with both blanks and the password with its
        // trailing one.
        QTest::newRow("blanks kept") << " ann " << "p@ss word " << true << "";
    }

    void press()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(bool, online);
        QFETCH(QString, alert);

        // The traces are planted and checked before the press, so that finding them gone later can
        // only be the work of the press.
        leaveSingleSignOnBehind();
        QVERIFY(singleSignOnLeft());
        QCOMPARE(webcookies::httpClientCookieCount(kProviderSite), 1);
        // Blanks and newlines go in as they are.
        w()->textfieldUsername->setText(name);
        w()->textfieldPassword->setText(password);
        f.reachability.setOnline(online);
        // The chain waits for the tenant configuration, so the running
        // sign-in can be seen.
        f.tenant->setFault(fake::Tenant::Service::Configuration, fake::Tenant::Fault::silent(1500).forNext(1));

        // Return in the password field presses the sign-in button, also while
        // the button is dimmed.
        QTest::keyClick(w()->textfieldPassword, Qt::Key_Return);
        if (!alert.isEmpty()) {
            drain();
            QCOMPARE(newAlerts(), QStringList{text(alert.toLatin1().constData())});
            QCOMPARE(f.screenLoaders(), 0);
            QVERIFY(w()->textfieldUsername->isEnabled());
            QVERIFY(w()->textfieldPassword->isEnabled());
            // A refused press must not cost the user an earlier single sign-on: the entry, login
            // type 1 and the cookie are all as they were. The clearing therefore belongs after the
            // checks of fields and network.
            QVERIFY(singleSignOnLeft());
            QCOMPARE(SSOLoginData::sharedInstance()->loginType(), 1);
            QCOMPARE(webcookies::httpClientCookieCount(kProviderSite), 1);
            QCOMPARE(f.server.requests().size(), 0);
            // The refused press sent no request, so the fault meant for the next configuration
            // request is still waiting and is taken back here.
            f.tenant->clearFaults();
            return;
        }

        // Signing in: loader, single-sign-on data and cookies gone, fields
        // disabled; a second press does nothing.
        QTRY_COMPARE(f.screenLoaders(), 1);
        QVERIFY(!singleSignOnLeft());
        QCOMPARE(SSOLoginData::sharedInstance()->loginType(), 0);
        QCOMPARE(webcookies::httpClientCookieCount(kProviderSite), 0);
        QVERIFY(!w()->textfieldUsername->isEnabled());
        QVERIFY(!w()->textfieldPassword->isEnabled());
        // Calls the slot directly, as the disabled password field would no longer pass on a
        // Return. That the second press started nothing shows further down, where the tenant has
        // seen exactly one token request.
        w()->btnLoginPressed();
        QCOMPARE(newAlerts(), QStringList());

        f.settle();
        const QList<fake::Tenant::TokenRequest> tokens = f.tenant->tokenRequests();
        QCOMPARE(tokens.size(), 1);
        QVERIFY(tokens.first().decrypted);
        QCOMPARE(tokens.first().userName, name);
        QCOMPARE(tokens.first().password, password);
    }

    // ---- the failure state the chain sets ----

    void failureState_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("nameAfter");
        QTest::addColumn<QString>("passwordAfter");
        QTest::addColumn<bool>("buttonActive");

        // Failure 111 keeps both fields, so the user can simply press again once the network is
        // back, and the button stays active. The other three codes empty at least the password,
        // which dims it.
        QTest::newRow("111 offline") << "ann" << kAnnPassword << 111 << "ann" << kAnnPassword << true;
        // The password is the right one, so the lock set in the test body is the only cause of the
        // failure.
        QTest::newRow("3003 locked") << "ann" << kAnnPassword << 3003 << "" << "" << false;
        QTest::newRow("3001 wrong password") << "ann" << "wrong" << 3001 << "ann" << "" << false;
        QTest::newRow("117 neither learner nor teacher") << "ada" << "admin" << 117 << "ada" << "" << false;
    }

    void failureState()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, code);
        QFETCH(QString, nameAfter);
        QFETCH(QString, passwordAfter);
        QFETCH(bool, buttonActive);

        if (code == 3003)
            f.tenant->setUserLock("ann", 3003);
        if (code == 117) {
            // The tenant gets this user for the 117 row only. Her password is accepted and it is
            // her type that ends the sign-in, which also opens one URL in the workspace, checked
            // at the end.
            fake::Tenant::User ada;
            ada.userName = user;
            ada.password = password;
            ada.type = QStringLiteral("SCHOOL_ADMIN");
            ada.screenType = QStringLiteral("AdminScreen");
            f.tenant->addUser(ada);
        }
        fill(user, password);
        QVERIFY(SignInLook::isSubmitButtonActive(w()->btnLogin));

        // For 111 the network goes between the press and the chain's start.
        std::promise<void> release;
        // Holds up the operations queue until the promise is set. It has to be queued before the
        // click, so that the chain lines up behind it: the press still finds the network up and
        // passes its own check, and the chain then starts without one.
        if (code == 111)
            store()->operationsQueue().async([gate = release.get_future().share()] { gate.wait(); });
        QTest::mouseClick(w()->btnLogin, Qt::LeftButton);
        if (code == 111) {
            // The network must be gone before the gate opens. In the other order the chain could
            // start while still online and the row would not reach 111.
            f.reachability.setOnline(false);
            release.set_value();
        }
        QVERIFY(!w()->textfieldUsername->isEnabled());
        QVERIFY(!w()->textfieldPassword->isEnabled());

        f.settle();
        QCOMPARE(w()->textfieldUsername->text(), nameAfter);
        QCOMPARE(w()->textfieldPassword->text(), passwordAfter);
        QCOMPARE(SignInLook::isSubmitButtonActive(w()->btnLogin), buttonActive);
        QCOMPARE(SignInLook::opacity(w()->btnLogin), buttonActive ? 1.0 : 0.5);
        QVERIFY(w()->textfieldUsername->isEnabled());
        QVERIFY(w()->textfieldPassword->isEnabled());
        QCOMPARE(f.screenLoaders(), 0);
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LoginViewController"));
        if (code == 117)
            QCOMPARE(f.workspace.openedURLs().size(), 1);
    }

    // However a refused sign-in was started, the password typed next lands
    // in the emptied password field, and Return then signs in again rather
    // than open the reset screen.
    void refusedPasswordKeepsTheKeys_data()
    {
        QTest::addColumn<QString>("start");
        QTest::newRow("click on Sign In") << "click";
        QTest::newRow("Space on Sign In") << "space";
        QTest::newRow("Return in the password field") << "return";
    }
    void refusedPasswordKeepsTheKeys()
    {
        QFETCH(QString, start);
        fill("ann", "wrong");
        if (start == "click") {
            QTest::mouseClick(w()->btnLogin, Qt::LeftButton);
        } else if (start == "space") {
            w()->btnLogin->setFocus();
            // Focus may arrive only after the event loop has run, so the check is repeated rather
            // than made once. Space presses a button only while the button has the focus.
            QTRY_VERIFY(w()->btnLogin->hasFocus());
            QTest::keyClick(w()->btnLogin, Qt::Key_Space);
        } else {
            w()->textfieldPassword->setFocus();
            QTRY_VERIFY(w()->textfieldPassword->hasFocus());
            QTest::keyClick(w()->textfieldPassword, Qt::Key_Return);
        }
        QVERIFY(!w()->textfieldUsername->isEnabled());
        f.settle();
        QTRY_VERIFY(w()->textfieldUsername->isEnabled());
        QCOMPARE(w()->textfieldPassword->text(), QString());
        QTRY_VERIFY(w()->textfieldPassword->hasFocus());

        // The keys go to whatever widget has the focus, not to the password field by name. If the
        // focus had landed elsewhere, the text comparisons below would show it.
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        QTest::keyClicks(focused, kAnnPassword);
        QCOMPARE(w()->textfieldPassword->text(), kAnnPassword);
        QCOMPARE(w()->textfieldUsername->text(), QStringLiteral("ann"));
        // The refused attempt has already left its token request, so the count is taken here and
        // exactly one more is expected after Return.
        const int tokenRequests = f.tenant->tokenRequests().size();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        f.settle();
        QTRY_COMPARE(f.tenant->tokenRequests().size(), tokenRequests + 1);
        QVERIFY(SignInFixture::topName() != QStringLiteral("ForgotPasswordViewController"));
    }

    // The chain tells only a login window on top; one covered keeps its form.
    void failureWhileCovered()
    {
        f.tenant->setUserLock("ann", 3003);
        fill("ann", kAnnPassword);
        QTest::mouseClick(w()->btnLogin, Qt::LeftButton);
        // The cover opens after the press and before anything waits for the chain, so the sign-in
        // starts with the login window on top and fails with it covered.
        auto *cover = new LoginTestCoverScreen;
        w()->presentViewControllerAsModalWindow(cover);
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LoginTestCoverScreen"));

        f.settle();
        QCOMPARE(newAlerts(), QStringList{text("ID_ERROR_CODE_3003")});
        QCOMPARE(w()->textfieldUsername->text(), QStringLiteral("ann"));
        QCOMPARE(w()->textfieldPassword->text(), kAnnPassword);
        // The user still gets the alert, but the form isn't told: the fields stay disabled, and
        // the texts that 3003 would otherwise empty stay too.
        QVERIFY(!w()->textfieldUsername->isEnabled());
        QVERIFY(!w()->textfieldPassword->isEnabled());
        Utility::dismissViewController(cover);
    }

    // The failure state is queued on the main queue from any thread, also
    // from the main thread itself; the automatic sign-in's fill disables.
    void failureFromAnyThread()
    {
        LoginScreen *screen = SignInScreens::loginInStack();
        // The cast turns the window into the same interface type, since QCOMPARE needs equal types
        // and a base class pointer may differ in address from the object's own.
        QCOMPARE(screen, static_cast<LoginScreen *>(w()));
        w()->textfieldPassword->setFocus();
        screen->fillAndDisableCredentials("ann", "stored");
        QCOMPARE(w()->textfieldUsername->text(), QStringLiteral("ann"));
        QCOMPARE(w()->textfieldPassword->text(), QStringLiteral("stored"));
        QVERIFY(!w()->textfieldUsername->isEnabled());
        // A press while the fields are disabled does nothing.
        w()->btnLoginPressed();
        drain();
        QCOMPARE(newAlerts(), QStringList());
        QCOMPARE(f.tenant->tokenRequests().size(), 0);

        // Called on the main thread, yet nothing changes until drain(): the fields are still
        // disabled and the password still there. The update is queued, not run in place.
        screen->updateUIOnLoginFailureWithCode(3001);
        QVERIFY(!w()->textfieldUsername->isEnabled());
        QCOMPARE(w()->textfieldPassword->text(), QStringLiteral("stored"));
        drain();
        QVERIFY(w()->textfieldUsername->isEnabled());
        QCOMPARE(w()->textfieldPassword->text(), QString());
        // Disabling took the focus; a refused sign-in puts it in the
        // emptied password field, wherever it was; a locked account, both
        // fields emptied, starts again at the name.
        QTRY_VERIFY(w()->textfieldPassword->hasFocus());
        screen->fillAndDisableCredentials("ann", "stored");
        screen->updateUIOnLoginFailureWithCode(3003);
        drain();
        QTRY_VERIFY(w()->textfieldUsername->hasFocus());
        screen->fillAndDisableCredentials("ann", "stored");
        screen->updateUIOnLoginFailureWithCode(3001);
        drain();
        QTRY_VERIFY(w()->textfieldPassword->hasFocus());

        screen->fillAndDisableCredentials("ann", "stored");
        // join() guarantees that the other thread has finished its call, so the update is already
        // queued when drain() runs. With 111 the stored password is kept.
        std::thread([screen] { screen->updateUIOnLoginFailureWithCode(111); }).join();
        drain();
        QVERIFY(w()->textfieldUsername->isEnabled());
        QCOMPARE(w()->textfieldPassword->text(), QStringLiteral("stored"));

        // A window gone before its queued failure state: nothing happens.
        screen->updateUIOnLoginFailureWithCode(3003);
        // From here on screen and w() point to a deleted window and must not be used. drain() then
        // runs the queued update, which has to notice that its target is gone.
        uitest::deleteAllWindows();
        drain();
    }

    // The automatic sign-in's fill is no edit: the sign-in button keeps its
    // state while the fields are disabled and after failure 111; the user's
    // next edit applies the rule again.
    void automaticFillLeavesTheButton_data()
    {
        QTest::addColumn<bool>("activeBefore");
        QTest::newRow("dimmed before") << false;
        QTest::newRow("active before") << true;
    }

    void automaticFillLeavesTheButton()
    {
        QFETCH(bool, activeBefore);
        // Typing "x" and "y" makes the button active first. Without this the button stays dimmed
        // from the empty form, and the automatic fill has to leave either state alone.
        if (activeBefore)
            fill("x", "y");
        QCOMPARE(SignInLook::isSubmitButtonActive(w()->btnLogin), activeBefore);

        LoginScreen *screen = SignInScreens::loginInStack();
        QVERIFY(screen);
        screen->fillAndDisableCredentials("ann", "stored");
        QCOMPARE(w()->textfieldUsername->text(), QStringLiteral("ann"));
        QCOMPARE(w()->textfieldPassword->text(), QStringLiteral("stored"));
        QCOMPARE(SignInLook::isSubmitButtonActive(w()->btnLogin), activeBefore);

        screen->updateUIOnLoginFailureWithCode(111);
        drain();
        QVERIFY(w()->textfieldUsername->isEnabled());
        QVERIFY(w()->textfieldPassword->isEnabled());
        QCOMPARE(w()->textfieldUsername->text(), QStringLiteral("ann"));
        QCOMPARE(w()->textfieldPassword->text(), QStringLiteral("stored"));
        QCOMPARE(SignInLook::isSubmitButtonActive(w()->btnLogin), activeBefore);
        QCOMPARE(SignInLook::opacity(w()->btnLogin), activeBefore ? SignInLook::ActiveOpacity : SignInLook::DimmedOpacity);

        // One edit is enough for the rule to apply again: name and password both have text, so the
        // button turns active in both rows, also where the fill had left it dimmed.
        LoginFixture::type(w()->textfieldPassword, QStringLiteral("!"));
        QVERIFY(SignInLook::isSubmitButtonActive(w()->btnLogin));
    }

    // ---- segues and links ----

    // ann signs in: the library comes on top and the form is emptied; back
    // at the login window (by either way a sign-out takes) the fields are
    // editable again and the name field has the focus.
    void signInToLibrary_data()
    {
        QTest::addColumn<bool>("signOutUnwind");
        QTest::newRow("library dismissed") << false;
        QTest::newRow("sign-out unwind") << true;
    }

    void signInToLibrary()
    {
        QFETCH(bool, signOutUnwind);
        fill("ann", kAnnPassword);
        QTest::mouseClick(w()->btnLogin, Qt::LeftButton);
        f.settle();
        // Once the library is on top, the form beneath it must already be empty, with its button
        // dimmed, so that no password waits there for whoever comes back after a sign-out.
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LibraryViewController"));
        QCOMPARE(w()->textfieldUsername->text(), QString());
        QCOMPARE(w()->textfieldPassword->text(), QString());
        QCOMPARE(f.screenLoaders(), 0);
        QVERIFY(!SignInLook::isSubmitButtonActive(w()->btnLogin));
        QCOMPARE(f.tenant->tokenRequests().size(), 1);

        auto *library = qobject_cast<LibraryViewController *>(AppDelegate::sharedDelegate()->mainNavigationController().last());
        if (signOutUnwind)
            QVERIFY(SignInScreens::dismissToLogin());
        else
            Utility::dismissViewController(library);
        f.settle();
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LoginViewController"));
        QVERIFY(w()->textfieldUsername->isEnabled());
        QVERIFY(w()->textfieldPassword->isEnabled());
        QCOMPARE(w()->textfieldUsername->text(), QString());
        QTRY_VERIFY(w()->textfieldUsername->hasFocus());
        // Typing goes where a user's keys go.
        QTest::keyClicks(nullptr, QStringLiteral("bo"));
        QCOMPARE(w()->textfieldUsername->text(), QStringLiteral("bo"));
        QCOMPARE(w()->textfieldPassword->text(), QString());
    }

    // The reset link empties the name, the password and the Harwick field:
    // cancelled, the reset screen gives the form back empty and editable,
    // and a press asks for the name.
    void resetRoundTrip()
    {
        fill("ann", "half-typed");
        // The Harwick field isn't part of the panel on screen, so it is filled directly. The reset
        // link has to empty it all the same.
        w()->textfieldHarwickSSO->setText("hw");
        QTest::mouseClick(w()->btnForgotPassword, Qt::LeftButton);
        QCOMPARE(SignInFixture::topName(), QStringLiteral("ForgotPasswordViewController"));
        QCOMPARE(w()->textfieldUsername->text(), QString());
        QCOMPARE(w()->textfieldPassword->text(), QString());
        QCOMPARE(w()->textfieldHarwickSSO->text(), QString());
        f.settle();

        auto *reset = qobject_cast<ForgotPasswordViewController *>(AppDelegate::sharedDelegate()->mainNavigationController().last());
        QVERIFY(reset);
        // Gives the reset screen a name of its own, so that the empty name field after cancelling
        // also shows that nothing typed there is carried back.
        QTest::keyClicks(reset->textfieldUsername, QStringLiteral("someone.else"));
        QTest::mouseClick(reset->btnCancelForgotPassword, Qt::LeftButton);
        f.settle();
        QCOMPARE(SignInFixture::topName(), QStringLiteral("LoginViewController"));
        QCOMPARE(w()->textfieldUsername->text(), QString());
        QVERIFY(w()->textfieldUsername->isEnabled());
        QVERIFY(w()->textfieldPassword->isEnabled());
        QTest::mouseClick(w()->btnLogin, Qt::LeftButton);
        drain();
        QCOMPARE(newAlerts(), QStringList{text("ID_ENTER_USERNAME_MSG")});
    }

    void poweredByLink()
    {
        QTest::mouseClick(w()->btnTavrixPoweredBy, Qt::LeftButton);
        // The expected address is built from the same parsed settings and protocol the application
        // uses, so the test holds for whatever host is configured. An empty host would make the
        // comparison meaningless and fails first.
        const QString host = store()->dicParseXMLElements().value("PoweredByLinkHost").toString();
        QVERIFY(!host.isEmpty());
        QCOMPARE(f.workspace.openedURLs(), QList<QUrl>{QUrl(store()->domainProtocolType() + host + "/")});

        // Forgets the page opened online, so that the empty list below speaks for the offline
        // press alone.
        f.workspace.clear();
        f.reachability.setOnline(false);
        w()->btnTavrixPoweredByLinkPressed();
        drain();
        QCOMPARE(f.workspace.openedURLs(), QList<QUrl>());
        QCOMPARE(newAlerts(), QStringList{text("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG")});
    }

    // The dimmed sign-in button is drawn at half the opacity of the active one.
    void dimmedButtonPixels()
    {
        // geometry() is relative to the button's parent, while pixel() takes window coordinates,
        // so the rectangle is moved by the login box's position in the window.
        const QRect button = w()->btnLogin->geometry().translated(w()->viewLoginBox->mapTo(w(), QPoint(0, 0)));
        const QPoint inside(button.left() + 12, button.center().y());
        // Lies 6 pixels left of the button and gives the background that shows through when the
        // button is dimmed.
        const QPoint beside(button.left() - 6, button.center().y());
        fill("ann", "pw");
        QVERIFY(SignInLook::isSubmitButtonActive(w()->btnLogin));
        const QColor active = pixel(inside);
        const QColor background = pixel(beside);
        QCOMPARE(active.rgb(), SignInLook::submitGreen().rgb());

        // The user empties the password field.
        w()->textfieldPassword->selectAll();
        QTest::keyClick(w()->textfieldPassword, Qt::Key_Backspace);
        QVERIFY(w()->textfieldPassword->text().isEmpty());
        QVERIFY(!SignInLook::isSubmitButtonActive(w()->btnLogin));
        const QColor dimmed = pixel(inside);
        // At half opacity each channel is the mean of button and background. With 100 and 255 that
        // is 177.5, and the tolerance of 3 for rounding accepts 175 to 180.
        auto half = [](int a, int b) { return (a + b) / 2.0; };
        QVERIFY2(qAbs(dimmed.red() - half(active.red(), background.red())) <= 3, qPrintable(dimmed.name()));
        QVERIFY2(qAbs(dimmed.green() - half(active.green(), background.green())) <= 3, qPrintable(dimmed.name()));
        QVERIFY2(qAbs(dimmed.blue() - half(active.blue(), background.blue())) <= 3, qPrintable(dimmed.name()));
    }
};

// The moc output is included after the class because a Q_OBJECT class defined in a .cpp file needs
// its generated code in the same translation unit, where the full definition is visible.
TAVRIX_TEST(LoginFormTest)
#include "LoginFormTest.moc"
