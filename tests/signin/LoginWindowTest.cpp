// The login window's set-up: the choice of panel with its focused field, the
// card's height and buttons from the path-configuration switches, and the
// look it takes once.
#include "AccessibleWalk.h"
#include "LoginFixture.h"
#include "TestMain.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>

using namespace logintest;

// Drives a real login window through one shared fixture and checks it from outside, by visible
// widgets, geometry, focus and text. Two table-driven tests write switches and stored sign-in
// data, show the window and compare it with the row; the other two look at the fixed styling and
// at what happens on a second showing. Switches and stored data have to be in place before
// showLogin(), because the window reads them when it first appears. The fixture, the settings
// store and the cached sign-in data outlive a single test, so init() and cleanup() reset them
// around every row.
class LoginWindowTest : public QObject
{
    Q_OBJECT

    LoginFixture f;

    QString panelShown() const { return f.panelShown(); }

private slots:
    // Runs once, before the first test; the per-row reset is left to init().
    void initTestCase()
    {
        f.startLogin();
    }

    // Qt Test calls this before every data row, not just every test function. Without it the name
    // "ann" or a type 5 token stored by one panels() row would still be there for the next and
    // could change its panel.
    void init()
    {
        SSOLoginData::sharedInstance()->clearSSOCachedData();
        // Writing an invalid QVariant stands for "no name stored", the state that the rows marked
        // "none" rely on.
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QVariant());
        LoginFixture::apply(Switches());
    }

    // Each test shows its own window again, so f.screen must not be used across rows.
    void cleanup()
    {
        uitest::deleteAllWindows();
        ControllerStack::replace({});
    }

    // Qt Test pairs this table with panels() by the _data suffix, and QFETCH finds columns by name
    // and type, so a renamed column must be renamed in both places.
    void panels_data()
    {
        QTest::addColumn<QString>("embedded");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("harwick");
        QTest::addColumn<bool>("invalidUser"); // set, then the panel chosen again
        QTest::addColumn<bool>("upgrading");
        QTest::addColumn<QString>("stored"); // none, name, token (type 5), type5 (no token, a name)
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("focused");

        QTest::newRow("no ids") << "" << "" << "" << false << false << "none" << "company" << "textfieldCompanyName";
        // "(NULL)" and "null" count as no ID at all, and having no ID outranks the Harwick switch:
        // although it is "true" here, the company panel is expected.
        QTest::newRow("(null) and null") << "(NULL)" << "null" << "true" << false << false << "none" << "company"
                                         << "textfieldCompanyName";
        // A null embedded ID does not end the search; the configured "tenant-app" is used in its
        // place and leads to the form.
        QTest::newRow("embedded null, configured") << "null" << "tenant-app" << "" << false << false << "none" << "form"
                                                   << "textfieldUsername";
        QTest::newRow("embedded") << "app" << "" << "" << false << false << "none" << "form" << "textfieldUsername";
        // A stored name alone does not move the user off the Harwick panel; it counts only
        // together with the upgrade switch, as the upgrade rows below show.
        QTest::newRow("harwick true") << "app" << "" << "true" << false << false << "name" << "harwick"
                                      << "textfieldHarwickSSO";
        QTest::newRow("harwick TRUE") << "app" << "" << "TRUE" << false << false << "none" << "harwick"
                                      << "textfieldHarwickSSO";
        // The Harwick switch accepts only the word "true", in either case shown. "1" and "YES"
        // leave it off, unlike the powered-by switch in card_data(), which takes both as on.
        QTest::newRow("harwick 1") << "app" << "" << "1" << false << false << "none" << "form" << "textfieldUsername";
        QTest::newRow("harwick YES") << "app" << "" << "YES" << false << false << "none" << "form" << "textfieldUsername";
        QTest::newRow("harwick, invalid user") << "app" << "" << "true" << true << false << "none" << "form"
                                               << "textfieldUsername";
        QTest::newRow("harwick, upgrade, stored name") << "app" << "" << "true" << false << true << "name" << "form"
                                                       << "textfieldUsername";
        QTest::newRow("harwick, upgrade, nobody stored") << "app" << "" << "true" << false << true << "none" << "harwick"
                                                         << "textfieldHarwickSSO";
        QTest::newRow("harwick, upgrade, type 5 token") << "app" << "" << "true" << false << true << "token" << "form"
                                                        << "textfieldUsername";
        // Differs from the stored-name row only by the cached type 5 data. With that type the
        // missing token decides, so the name "ann" no longer brings up the form.
        QTest::newRow("harwick, upgrade, type 5 without token") << "app" << "" << "true" << false << true << "type5"
                                                                << "harwick" << "textfieldHarwickSSO";
    }

    void panels()
    {
        QFETCH(QString, embedded);
        QFETCH(QString, configured);
        QFETCH(QString, harwick);
        QFETCH(bool, invalidUser);
        QFETCH(bool, upgrading);
        QFETCH(QString, stored);
        QFETCH(QString, panel);
        QFETCH(QString, focused);

        Switches s;
        s.embeddedAppID = embedded;
        s.configuredAppID = configured;
        s.harwick = harwick;
        s.upgrading = upgrading;
        LoginFixture::apply(s);
        // "type5" takes part here as well as below: it needs both the name and the token-less
        // cached data, while "token" stores no name.
        if (stored == "name" || stored == "type5")
            store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
        if (stored == "token")
            SSOLoginData::sharedInstance()->cacheSSOData({{"accessToken", "hw-token"}}, 5);
        if (stored == "type5")
            SSOLoginData::sharedInstance()->cacheSSOData({{"userId", "hw-user"}}, 5);

        f.showLogin();
        QVERIFY(f.screen->isViewDidLoadInvoked());
        QVERIFY(!f.screen->harwickSSOInvalidUser());
        // The flag starts out false on a new window, so it can only be set after showing. The
        // panel was already chosen by then, hence the direct call that chooses it again.
        if (invalidUser) {
            f.screen->setHarwickSSOInvalidUser(true);
            f.screen->setupScreenBeforeViewAppearance();
        }
        QCOMPARE(panelShown(), panel);
        QWidget *field = f.screen->findChild<QWidget *>(focused);
        QVERIFY(field);
        // Focus arrives through the event loop once the window is active, so this waits for it
        // instead of checking once.
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(QApplication::focusWidget(), field);
        if (panel == "company")
            QVERIFY(!SignInLook::isSubmitButtonActive(f.screen->btnSubmitCompanyName));
    }

    // The expected height is 305, plus 25 when the powered-by row is on, plus 55 when at least one
    // extra sign-in button shows. So "1, Clever" gives 305 + 25 + 55 = 385, and "0, both" gives
    // 305 + 55 = 360, since two buttons take no more height than one.
    void card_data()
    {
        QTest::addColumn<QString>("poweredBy");
        QTest::addColumn<QString>("clever");
        QTest::addColumn<QString>("society");
        QTest::addColumn<bool>("companyStep");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("rowShown");
        QTest::addColumn<bool>("cleverShown");
        QTest::addColumn<bool>("societyShown");

        QTest::newRow("YES") << "YES" << "" << "" << false << 330 << true << false << false;
        QTest::newRow("1, Clever") << "1" << "TRUE" << "" << false << 385 << true << true << false;
        QTest::newRow("TRUE, society") << "TRUE" << "" << "true" << false << 385 << true << false << true;
        QTest::newRow("NO, Clever") << "NO" << "TRUE" << "" << false << 360 << false << true << false;
        QTest::newRow("0, both") << "0" << "True" << "TRUE" << false << 360 << false << true << true;
        QTest::newRow("empty") << "" << "" << "" << false << 305 << false << false << false;
        // Clever and society need the word "true" in some case; "YES" and "1" leave them off, so
        // only the powered-by row adds to the height.
        QTest::newRow("Clever YES is off") << "YES" << "YES" << "1" << false << 330 << true << false << false;
        // On the company step the extra buttons stay hidden even with both switches on, and the
        // card gets no room for them: 330, not 385.
        QTest::newRow("company step, on") << "1" << "TRUE" << "TRUE" << true << 330 << true << false << false;
        QTest::newRow("company step, off") << "" << "TRUE" << "" << true << 305 << false << false << false;
    }

    void card()
    {
        QFETCH(QString, poweredBy);
        QFETCH(QString, clever);
        QFETCH(QString, society);
        QFETCH(bool, companyStep);
        QFETCH(int, height);
        QFETCH(bool, rowShown);
        QFETCH(bool, cleverShown);
        QFETCH(bool, societyShown);

        Switches s;
        s.poweredBy = poweredBy;
        s.clever = clever;
        s.society = society;
        // With the embedded ID cleared the window falls back to the company panel; the panel check
        // below confirms it before any height is compared.
        if (companyStep)
            s.embeddedAppID.clear();
        LoginFixture::apply(s);
        f.showLogin();
        LoginViewController *w = f.screen;
        QCOMPARE(panelShown(), companyStep ? QStringLiteral("company") : QStringLiteral("form"));

        // Centred in the window at its height.
        QCOMPARE(w->viewUserForm->height(), height);
        // Integer division, as the position is in whole pixels: a height of 385 in a window 700
        // high gives y = 157.
        QCOMPARE(w->viewUserForm->y(), (w->height() - height) / 2);
        QCOMPARE(w->viewUserForm->x(), (w->width() - w->viewUserForm->width()) / 2);
        // The three parts show or hide as one row. The casts give the braced list a single element
        // type, which the range-for needs to deduce it.
        for (QWidget *part : {static_cast<QWidget *>(w->btnPoweredByPlaceholder), static_cast<QWidget *>(w->btnTavrixPoweredBy),
                              static_cast<QWidget *>(w->separatorPoweredBy)})
            QCOMPARE(part->isVisible(), rowShown);
        QCOMPARE(w->btnLoginviaClever->isVisible(), cleverShown);
        QCOMPARE(w->btnLoginviaOstrel->isVisible(), societyShown);
        // Whatever the card shows, a screen reader hears every control named.
        const QString spoken = describe(accessibleProblems(f.window));
        QVERIFY2(spoken.isEmpty(), qPrintable(spoken));

        // Everything shown lies inside the card, nothing overlaps the form.
        const QRect card = w->viewUserForm->rect();
        // Direct children only, because geometry() is relative to the parent; a deeper widget's
        // rectangle could not be compared with the card's own rect().
        for (QWidget *child : w->viewUserForm->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            // Hidden parts are skipped, so they may keep a position outside a shortened card.
            if (child->isVisible())
                QVERIFY2(card.contains(child->geometry()), qPrintable(child->objectName()));
        }
        for (QWidget *button : {static_cast<QWidget *>(w->btnLoginviaClever), static_cast<QWidget *>(w->btnLoginviaOstrel),
                                static_cast<QWidget *>(w->btnPoweredByPlaceholder)}) {
            if (button->isVisible())
                QVERIFY(button->y() >= w->viewLoginBox->geometry().bottom());
        }

        // The card stays centred when the window changes size.
        f.window->resize(900, 800);
        QTRY_COMPARE(w->viewUserForm->y(), (w->height() - height) / 2);
        // Resizing may move the card but not stretch it; its height still follows the switches
        // alone.
        QCOMPARE(w->viewUserForm->height(), height);
    }

    // The look of the fields and buttons, taken once.
    void appearance()
    {
        // Runs with the default switches from init(). Fields and buttons of several panels are
        // checked together, so their texts and styling must be set whichever panel is showing.
        f.showLogin();
        LoginViewController *w = f.screen;
        QCOMPARE(w->textfieldUsername->placeholderText(), text("ID_PLACEHOLDER_USERNAME"));
        QCOMPARE(w->textfieldPassword->placeholderText(), text("ID_PLACEHOLDER_PASSWORD"));
        QCOMPARE(w->textfieldCompanyName->placeholderText(), text("ID_COMPANYNAME_PLACEHOLDER"));
        QCOMPARE(w->textfieldHarwickSSO->placeholderText(), text("ID_HARWICKSSO_PLACEHOLDER"));
        QCOMPARE(w->textfieldPassword->echoMode(), QLineEdit::Password);
        for (QLineEdit *field : {w->textfieldUsername, w->textfieldPassword, w->textfieldCompanyName, w->textfieldHarwickSSO}) {
            QVERIFY(!field->hasFrame());
            QCOMPARE(field->palette().color(QPalette::Text), QColor(46, 63, 73));
            QCOMPARE(field->font().pixelSize(), 15);
        }

        QCOMPARE(w->btnLogin->text(), text("ID_BTN_LABEL_LOGIN"));
        QCOMPARE(w->btnForgotPassword->text(), text("ID_BTN_LABEL_FORGOT_PASSWORD"));
        QCOMPARE(w->btnSubmitCompanyName->text(), text("ID_BUTTON_NEXT"));
        QCOMPARE(w->btnSubmitHarwickSSO->text(), text("ID_BUTTON_NEXT"));
        QCOMPARE(w->btnTavrixPoweredBy->text(), text("ID_TAVRIX"));
        QCOMPARE(w->btnPoweredByPlaceholder->text(), text("ID_BTN_LABEL_POWERED_BY"));
        QCOMPARE(w->labelCompanyName->text(), text("ID_COMPANYNAME_LABEL"));
        QCOMPARE(w->btnLogin->palette().color(QPalette::ButtonText), QColor(Qt::white));
        QCOMPARE(w->btnLogin->font().pixelSize(), 14);
        QCOMPARE(w->btnForgotPassword->font().pixelSize(), 11);
        // The fourth number is alpha: 204 of 255 is 80 percent opaque.
        QCOMPARE(w->btnPoweredByPlaceholder->palette().color(QPalette::ButtonText), QColor(197, 252, 219, 204));
        QCOMPARE(w->labelCompanyName->font().pixelSize(), 17);
        // Matched as plain text, so even a change of spacing in the style sheet makes this fail.
        QVERIFY(w->btnLogin->styleSheet().contains("rgba(78, 204, 112, 255)"));

        // Our own Clever image, at its size.
        QVERIFY(!w->btnLoginviaClever->icon().isNull());
        QCOMPARE(w->btnLoginviaClever->iconSize(), QSize(165, 40));
        QVERIFY(!w->imageViewCompanyLogo->pixmap().isNull());

        // Loaded dimmed, with nothing typed.
        QCOMPARE(SignInLook::opacity(w->btnLogin), SignInLook::DimmedOpacity);
        QVERIFY(!w->btnLogin->isEnabled());
    }

    // Only the first appearance sets the window up; the Harwick button starts
    // from the untrimmed Harwick text.
    void laterAppearances()
    {
        Switches s;
        s.harwick = QStringLiteral("true");
        LoginFixture::apply(s);
        f.showLogin();
        LoginViewController *w = f.screen;
        QVERIFY(!SignInLook::isSubmitButtonActive(w->btnSubmitHarwickSSO));
        // Real key events, so the button has to react to typing in the field.
        QTest::keyClicks(w->textfieldHarwickSSO, "hw.user");
        QVERIFY(SignInLook::isSubmitButtonActive(w->btnSubmitHarwickSSO));
        // Set as a probe: if showing again re-ran the set-up, this flag would switch the panel to
        // the form, as the "harwick, invalid user" row of panels() proves.
        w->setHarwickSSOInvalidUser(true);

        w->hide();
        w->show();
        QCOMPARE(w->textfieldHarwickSSO->text(), QStringLiteral("hw.user"));
        QVERIFY(w->harwickSSOInvalidUser());
        QCOMPARE(panelShown(), QStringLiteral("harwick"));

        // A new window with blanks already in the Harwick field.
        auto *fresh = qobject_cast<LoginViewController *>(f.board->instantiateControllerWithIdentifier("LoginViewController"));
        // Set before the window first appears, so the set-up itself has to judge the text. Two
        // blanks count as text there and make the button active; trimming them first would leave
        // it inactive.
        fresh->textfieldHarwickSSO->setText("  ");
        f.window->setContentViewController(fresh);
        QVERIFY(SignInLook::isSubmitButtonActive(fresh->btnSubmitHarwickSSO));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included here; without
// it the class's meta-object code would be missing at link time.
TAVRIX_TEST(LoginWindowTest)
#include "LoginWindowTest.moc"
