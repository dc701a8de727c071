// The help window and the About dialog over a stand-in library: the support
// page filled in for the signed-in user (as text, never markup), its links,
// the About texts, the powered-by switch, the site link and dismissal.
#include "TestMain.h"
#include "FakeMediaDevices.h"
#include "WebScreensFixture.h"

#include "app/Language.h"
#include "ui/PresentationAnimator.h"
#include "webscreens/AboutUsViewController.h"
#include "webscreens/InlineWebViewController.h"

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QPushButton>

using namespace webtest;

namespace {

// The text is looked up in the language current at the call, so an expected value must be fetched
// while the language under test is still set.
QString helpText(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

// The settings' keys are themselves localized texts, resolved in the language of the moment. Cases
// call this before they present a screen, and before they change the language.
void setUser(const QString &userName, const QString &first, const QString &last)
{
    TavrixManager::singletonInstance()->updateAppSettings([&](QVariantMap &settings) {
        settings.insert(helpText("ID_USERDETAIL_USER_NAME"), userName);
        settings.insert(helpText("ID_USERDETAIL_FIRST_NAME"), first);
        settings.insert(helpText("ID_USERDETAIL_LAST_NAME"), last);
    });
}

} // namespace

// All cases share the one fixture, started once and reset before each row. A case usually sets its
// settings first, then presents a screen through present(), and last checks its widgets or the
// page inside it.
class HelpAndAboutTest : public QObject
{
    Q_OBJECT

    Fixture f;
    // Each call of present() replaces it. As a QPointer it turns null if the host is deleted, so
    // it can't dangle between cases.
    QPointer<DialogHostScreen> host;

    // The main menu's way: from the storyboard, presented with the fade.
    template<class Screen>
    Screen *present(const char *identifier, quint64 windowType = 0)
    {
        // The host must be shown first, since it is what presents the screen. The window type is
        // set between making the screen and presenting it, so it is known by the time the screen
        // appears.
        host = f.showHost();
        // Screen must be the class the storyboard makes for this identifier; for another class the
        // cast gives null.
        auto *screen = qobject_cast<Screen *>(f.board.instantiateControllerWithIdentifier(QString::fromLatin1(identifier)));
        // The menu sets the type through the screen's interface.
        if (auto *help = dynamic_cast<InlineWebScreen *>(screen))
            help->setLaunchWindowType(windowType);
        host->presentViewController(screen, std::make_shared<MyCustomAnimator>());
        // Waiting out the fade lets the callers click and compare geometry on a screen that no
        // longer moves.
        f.settle(MyCustomAnimator::PresentationMs);
        return screen;
    }

    bool waitForPage(InlineWebViewController *help)
    {
        // A page that hasn't begun to load isn't loading either, so the first test alone could
        // pass too early. The request link exists only once the help page's own document is there.
        return QTest::qWaitFor([help] {
            return !help->webView->page()->isLoading() &&
                   evaluate(help->webView->page(), "document.getElementById('request') !== null").toBool();
        }, kEngineWaitMs);
    }

private slots:
    void initTestCase()
    {
        f.start();
    }

    // A settings write queued by a case (a language change) ends within it:
    // Qt Test's log is not safe against a queue's warning while it moves on
    // to the next case.
    void cleanup() { f.settle(); }

    // Qt Test calls this before every data row, not just once for each slot, so no row sees the
    // settings or opened addresses of the row before.
    void init()
    {
        f.reset();
        // The powered-by switch and the reader version are put back by hand, because the About
        // cases write both and a later row would otherwise inherit them.
        TavrixManager::singletonInstance()->setStrPoweredByLinkVisibility(QString());
        TavrixManager::singletonInstance()->setAppSetting(QStringLiteral("ReaderVersion"), QVariant());
    }

    // ---- help ----

    void helpPage_data()
    {
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("fullName");
        // Tells whether the request link keeps "&disable[requester]=true". It does for the user
        // name that is an e-mail address and for none of the others.
        QTest::addColumn<bool>("keepsMarker");
        QTest::newRow("e-mail") << "ann@school.org" << "Ann" << "Smith" << "Ann Smith" << true;
        QTest::newRow("plain name") << "ann" << "Ann" << "Smith" << "Ann Smith" << false;
        // Read as markup, this user name would leave only "&" as its text and a b element in the
        // page; read as text it comes back sign for sign.
        QTest::newRow("markup") << "<b id='x'>&" << "<i>" << "Lee" << "<i> Lee" << false;
        // The word "null" as a user name counts as no name and shows as nothing. Two empty names
        // give an empty full name, not a lone blank.
        QTest::newRow("null") << "null" << "" << "" << "" << false;
    }

    void helpPage()
    {
        QFETCH(QString, userName);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, fullName);
        QFETCH(bool, keepsMarker);
        setUser(userName, first, last);
        auto *help = present<InlineWebViewController>("InlineWebViewController", InlineWebScreen::WindowTypeHelp);
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController().last(), help);
        QCOMPARE(help->labelHeader->text(), helpText("ID_OPTION_HELP"));
        QVERIFY(waitForPage(help));
        QWebEnginePage *page = help->webView->page();
        const QString shownUser = userName == QLatin1String("null") ? QString() : userName;
        QCOMPARE(evaluate(page, "document.getElementById('username').textContent").toString(), shownUser);
        QCOMPARE(evaluate(page, "document.getElementById('fullname').textContent").toString(), fullName);
        QCOMPARE(evaluate(page, "document.getElementById('customer').textContent").toString(), QStringLiteral("Tavrix Schools"));
        // Counts the elements inside the two user fields. Zero proves that the names went in as
        // text, even where they look like tags.
        QCOMPARE(evaluate(page, "document.querySelectorAll('#username *, #fullname *').length").toInt(), 0);
        const QString href = evaluate(page, "document.getElementById('request').getAttribute('href')").toString();
        QCOMPARE(href.contains(QStringLiteral("&disable[requester]=true")), keepsMarker);
        // The indicator may go a moment after the page's content can be read, so its end is waited
        // for.
        QTRY_VERIFY_WITH_TIMEOUT(!help->activityIndicator->isVisible(), kEngineWaitMs);
    }

    // The page is in the program's language (its own copy in the language's
    // folder of the resources), its user fields filled in as in English.
    void helpPageInTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("heading");
        QTest::newRow("en") << "en" << "How can we help?";
        QTest::newRow("de") << "de" << QString::fromUtf8("Wie k\u00f6nnen wir helfen?");
        QTest::newRow("fr") << "fr" << QString::fromUtf8("Comment pouvons-nous vous aider ?");
        QTest::newRow("es") << "es" << QString::fromUtf8("\u00bfC\u00f3mo podemos ayudarle?");
    }

    void helpPageInTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, heading);
        setUser(QStringLiteral("ann"), QStringLiteral("Ann"), QStringLiteral("Smith"));
        Language::setLanguage(language);
        auto *help = present<InlineWebViewController>("InlineWebViewController", InlineWebScreen::WindowTypeHelp);
        // English comes back straight after the page is presented, before the first check. A
        // failed check returns from the slot at once and would otherwise leave the language
        // changed for the cases that follow.
        Language::setLanguage(QStringLiteral("en"));
        QVERIFY(waitForPage(help));
        QWebEnginePage *page = help->webView->page();
        QCOMPARE(evaluate(page, "document.querySelector('h1').textContent").toString(), heading);
        // The document's own lang attribute must match too, as a screen reader chooses its voice
        // by it.
        QCOMPARE(evaluate(page, "document.documentElement.lang").toString(), language);
        QCOMPARE(evaluate(page, "document.getElementById('fullname').textContent").toString(), QStringLiteral("Ann Smith"));
        QCOMPARE(evaluate(page, "document.getElementById('customer').textContent").toString(), QStringLiteral("Tavrix Schools"));
        // The keys, not only the mouse: the grid, Return, Esc, the book's keys.
        QCOMPARE(evaluate(page, "document.querySelectorAll('#keys li').length").toInt(), 8);
        // German keyboards label the Ctrl key Strg, so either spelling of the shortcut will do.
        QVERIFY(evaluate(page, "/Ctrl\\+W|Strg\\+W/.test(document.getElementById('keys').textContent)").toBool());
        // Each label's text ends before its value begins, however long it is
        // in the language.
        QVERIFY(evaluate(page, "Array.prototype.every.call(document.querySelectorAll('.panel .row'), function (row) {"
                               "  var label = row.querySelector('.label'); var text = document.createRange();"
                               "  text.selectNodeContents(label);"
                               "  return text.getBoundingClientRect().right + 4 <= label.nextElementSibling.getBoundingClientRect().left; })")
                    .toBool());
        // The values line up, however long the labels are in the language.
        QCOMPARE(evaluate(page, "new Set(Array.prototype.map.call(document.querySelectorAll('.panel .row .label'), function (label) {"
                                "  return Math.round(label.nextElementSibling.getBoundingClientRect().left); })).size")
                     .toInt(),
                 1);
    }

    // A link leaves for the browser, web addresses only; the page stays.
    void helpLinks()
    {
        setUser(QStringLiteral("ann"), QStringLiteral("Ann"), QStringLiteral("Smith"));
        auto *help = present<InlineWebViewController>("InlineWebViewController", InlineWebScreen::WindowTypeHelp);
        QVERIFY(waitForPage(help));
        QWebEnginePage *page = help->webView->page();
        // click() returns nothing, so the trailing 1 gives the script a plain value to hand back.
        evaluate(page, "document.getElementById('request').click(); 1");
        QTRY_COMPARE_WITH_TIMEOUT(f.workspace.openedURLs().size(), 1, kEngineWaitMs);
        QCOMPARE(f.workspace.openedURLs().first().host(), QStringLiteral("support.tavrix.example"));
        // A mail link is added to the live page and clicked, to show that the rule goes by the
        // address's scheme and not by which links the page came with.
        evaluate(page, "var m = document.createElement('a'); m.id = 'm'; m.href = 'mailto:help@example.org';"
                       "document.body.appendChild(m); m.click(); 1");
        // Nothing is expected to happen, so there is no condition to poll for; a fixed wait gives
        // a wrong opening time to show up.
        QTest::qWait(300);
        QCOMPARE(f.workspace.openedURLs().size(), 1);
        QVERIFY(evaluate(page, "document.getElementById('request') !== null").toBool());
    }

    // The page's file field asks the open panel; a cancelled panel hands
    // the page nothing.
    void helpFileField_data()
    {
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("chosen") << false;
        QTest::newRow("cancelled") << true;
    }

    void helpFileField()
    {
        QFETCH(bool, cancelled);
        fake::FilePanel panel;
        const QString file = testsupport::isolatedHome() + QStringLiteral("/shot.png");
        // Opening for writing creates an empty file, and the temporary QFile closes it at the end
        // of the statement. The page needs a file that exists.
        QFile(file).open(QIODevice::WriteOnly);
        // The answer is queued before the click that opens the panel. An empty path stands for a
        // cancelled panel.
        panel.answerNextWith(cancelled ? QString() : file);
        auto *help = present<InlineWebViewController>("InlineWebViewController", InlineWebScreen::WindowTypeHelp);
        QVERIFY(waitForPage(help));
        QWebEnginePage *page = help->webView->page();
        // The field is scrolled into view first, since its rectangle is measured from the visible
        // part of the page. The script returns the centre: a left edge of 100 and a width of 40
        // give 120.
        const QVariantList box = evaluate(page, "var a = document.getElementById('attachment'); a.scrollIntoView();"
                                                "var r = a.getBoundingClientRect();"
                                                "[r.left + r.width / 2, r.top + r.height / 2]").toList();
        QCOMPARE(box.size(), 2);
        // Qt WebEngine takes its input in a child widget, which the view names as its focus proxy.
        // A click sent to the view itself would not reach the page.
        QWidget *target = help->webView->focusProxy() ? help->webView->focusProxy() : help->webView;
        // A real mouse click is used, not the script's click(), because the engine opens a file
        // chooser only after an action by the user.
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(box.at(0).toInt(), box.at(1).toInt()));
        QTRY_COMPARE_WITH_TIMEOUT(panel.sheets().size(), 1, kEngineWaitMs);
        // The field takes pictures: the panel lists them (and so starts among them).
        QVERIFY(panel.sheets().first().extensions.contains(QStringLiteral("png")));
        QVERIFY(!panel.sheets().first().extensions.contains(QStringLiteral("pdf")));
        QCOMPARE(panel.openCount(), 0);
        // The chosen file reaches the page's process some time after the panel has answered, so
        // the count is polled.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(page, "document.getElementById('attachment').files.length").toInt(), cancelled ? 0 : 1, kEngineWaitMs);
    }

    void helpOtherTypeLoadsNothing()
    {
        // Window type 2 is not the help type: the screen still opens, but with no header text, no
        // local page and no busy indicator.
        auto *help = present<InlineWebViewController>("InlineWebViewController", 2);
        QTest::qWait(300);
        QVERIFY(!help->webView->url().isLocalFile());
        QCOMPARE(help->labelHeader->text(), QString());
        QVERIFY(!help->activityIndicator->isVisible());
    }

    // The help window closes by a click beside it, by its own close button,
    // titled in the language, and by Escape.
    void helpDismiss_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("backdrop") << "backdrop";
        QTest::newRow("close button") << "close button";
        QTest::newRow("escape") << "escape";
    }

    void helpDismiss()
    {
        QFETCH(QString, way);
        auto *help = present<InlineWebViewController>("InlineWebViewController", InlineWebScreen::WindowTypeHelp);
        // The screen is deleted after it closes, which leaves the plain pointer dangling. The
        // QPointer turns null then, and that is how the end of the screen is seen below.
        QPointer<InlineWebViewController> guarded(help);
        QVERIFY(help->btnClose->isVisible());
        QCOMPARE(help->btnClose->toolTip(), helpText("ID_BTN_CLOSE"));
        // A widget's geometry is relative to its parent, so the button's must be moved by the
        // box's position before the two compare: a button at (300, 10) in a box at (100, 50) lies
        // at (400, 60).
        QVERIFY(help->boxContent->geometry().contains(help->btnClose->geometry().translated(help->boxContent->pos())));
        QVERIFY(help->labelHeader->geometry().contains(help->btnClose->geometry()));
        // The dismiss button lies behind the box, so the click goes to its top left corner, where
        // the box doesn't cover it.
        if (way == QLatin1String("backdrop"))
            QTest::mouseClick(help->btnDismiss, Qt::LeftButton, {}, QPoint(5, 5));
        else if (way == QLatin1String("close button"))
            QTest::mouseClick(help->btnClose, Qt::LeftButton);
        else
            QTest::keyClick(help->window(), Qt::Key_Escape);
        f.settle(MyCustomAnimator::DismissalMs);
        // Deletion may come a little after the animation's end, so it is polled for rather than
        // expected at once.
        QTRY_VERIFY_WITH_TIMEOUT(!guarded, kEngineWaitMs);
        // Just the host is left in the navigation stack, so the screen was taken off it as well as
        // deleted.
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController().size(), 1);
    }

    // ---- About ----

    void aboutTexts_data()
    {
        QTest::addColumn<QVariant>("readerVersion");
        QTest::addColumn<QString>("poweredBy");
        QTest::addColumn<QString>("versionLine");
        QTest::addColumn<bool>("poweredShown");
        // A stored version is cut to two decimals, 1.234 to 1.23, and the switch is read in
        // capitals too.
        QTest::newRow("stored version, switch on") << QVariant("1.234") << "TRUE" << "Reader 1.23" << true;
        // The fallback is the text 1.0 with one decimal, unlike a stored 2, which is shown as
        // 2.00.
        QTest::newRow("no version, switch 1") << QVariant() << "1" << "Reader 1.0" << true;
        // A stored word "null" counts as no version and gives the same fallback.
        QTest::newRow("null version, switch off") << QVariant("null") << "false" << "Reader 1.0" << false;
        QTest::newRow("whole version, no switch") << QVariant("2") << "" << "Reader 2.00" << false;
    }

    void aboutTexts()
    {
        QFETCH(QVariant, readerVersion);
        QFETCH(QString, poweredBy);
        QFETCH(QString, versionLine);
        QFETCH(bool, poweredShown);
        // Both values are in place before the dialog is presented, so its texts and the powered-by
        // row are built from them.
        TavrixManager::singletonInstance()->setAppSetting(QStringLiteral("ReaderVersion"), readerVersion);
        TavrixManager::singletonInstance()->setStrPoweredByLinkVisibility(poweredBy);
        auto *about = present<AboutUsViewController>("AboutUsViewController");
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController().last(), about);
        QCOMPARE(about->labelAboutUsHeader->text(), helpText("ID_OPTION_ABOUT") + QStringLiteral(" Tavrix"));
        QCOMPARE(about->labelAppName->text(), QStringLiteral("Tavrix 2.0"));
        QCOMPARE(about->labelOrillaVersion->text(), versionLine);
        QCOMPARE(about->viewPoweredBy->isVisible(), poweredShown);
        QCOMPARE(about->btnTavrixLink->isVisible(), poweredShown);
        // The two button texts are checked in every row, so they must be set even while the switch
        // hides the buttons.
        QCOMPARE(about->btnPoweredBy->text(), helpText("ID_BTN_LABEL_POWERED_BY"));
        QCOMPARE(about->btnTavrixLink->text(), helpText("ID_TAVRIX"));
        QVERIFY(!about->imageViewAppIcon->pixmap().isNull());
        QVERIFY(about->imageViewAppIcon->pixmap().width() <= about->imageViewAppIcon->width());
    }

    // ↓ and ↑ read the dialog round, its texts then its controls: each
    // text takes the keyboard (a screen reader speaks it) though Tab does
    // not stop there.
    void aboutIsReadByTheArrows()
    {
        // With the powered-by row hidden, the arrows have just three texts and the close button to
        // go round.
        TavrixManager::singletonInstance()->setStrPoweredByLinkVisibility(QStringLiteral("false"));
        auto *about = present<AboutUsViewController>("AboutUsViewController");
        // Keyboard focus counts only in the active window; without this the application could
        // report no focused widget. Activation can take a moment, which is why the first focus
        // check is polled.
        about->window()->activateWindow();
        about->btnClose->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), about->btnClose);
        // The walk starts on the close button, the last stop, so the first press of Down also
        // proves that the order wraps round to the header.
        const QList<QWidget *> order = {about->labelAboutUsHeader, about->labelAppName, about->labelOrillaVersion, about->btnClose};
        for (QWidget *next : order) {
            // Each key goes to the widget that has the focus now, as a real key press would, so
            // every step depends on the one before.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            QCOMPARE(QApplication::focusWidget(), next);
            QAccessibleInterface *node = QAccessible::queryAccessibleInterface(next);
            QVERIFY(node->state().focusable && node->state().focused);
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(about->labelAppName)->text(QAccessible::Name), QStringLiteral("Tavrix 2.0"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), about->labelOrillaVersion);
        // The labels may take the focus from code or an arrow key, but without the TabFocus bit
        // the Tab key passes them by.
        QVERIFY(!(about->labelAppName->focusPolicy() & Qt::TabFocus));
    }

    // The header is the menu's word for About, a blank and the name, in
    // every language.
    void aboutHeader_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("header");
        QTest::newRow("en") << "en" << "About Tavrix";
        QTest::newRow("fr") << "fr" << QString::fromUtf8("\u00c0 propos Tavrix");
        QTest::newRow("de") << "de" << QString::fromUtf8("\u00dcber Tavrix");
    }

    void aboutHeader()
    {
        QFETCH(QString, language);
        QFETCH(QString, header);
        Language::setLanguage(language);
        auto *about = present<AboutUsViewController>("AboutUsViewController");
        // The language is put back before the comparison, since a failed comparison leaves the
        // slot early. That is also why the expected headers are written out and not looked up: by
        // then a lookup would give the English text.
        Language::setLanguage(QStringLiteral("en"));
        QCOMPARE(about->labelAboutUsHeader->text(), header);
    }

    // The link opens the product's site and leaves the dialog open; offline,
    // the network alert and no browser. The dismiss button closes it.
    void aboutLinkAndDismiss()
    {
        // The link is shown only with the switch on, and YES counts as on just as TRUE and 1 do.
        TavrixManager::singletonInstance()->setStrPoweredByLinkVisibility(QStringLiteral("YES"));
        auto *about = present<AboutUsViewController>("AboutUsViewController");
        QPointer<AboutUsViewController> guarded(about);
        QTest::mouseClick(about->btnTavrixLink, Qt::LeftButton);
        f.settle();
        QCOMPARE(f.workspace.openedURLs(),
                 QList<QUrl>{QUrl(TavrixManager::singletonInstance()->domainProtocolType() + "www.tavrix.example/")});
        // Going offline after the first click tests the same open dialog in both states, so the
        // link has to look at the network at each click.
        f.reachability.setOnline(false);
        QTest::mouseClick(about->btnTavrixLink, Qt::LeftButton);
        f.settle();
        // The one address is still that of the first click; the offline click must add none.
        QCOMPARE(f.workspace.openedURLs().size(), 1);
        QCOMPARE(f.alertMessages(), QStringList{helpText("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG")});
        QVERIFY(guarded && guarded->isVisible());

        host->setEnabled(true);
        QTest::mouseClick(about->btnDismiss, Qt::LeftButton, {}, QPoint(5, 5));
        f.settle(MyCustomAnimator::DismissalMs);
        QTRY_VERIFY_WITH_TIMEOUT(!guarded, kEngineWaitMs);
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController().size(), 1);
    }

    // The dialog closes the desktop's ways too: its close button, titled in
    // the language, and Escape typed anywhere in its window.
    void aboutClosesByItsButtonAndByEscape_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("close button") << false;
        QTest::newRow("escape") << true;
    }

    void aboutClosesByItsButtonAndByEscape()
    {
        QFETCH(bool, escape);
        auto *about = present<AboutUsViewController>("AboutUsViewController");
        QPointer<AboutUsViewController> guarded(about);
        QVERIFY(about->btnClose->isVisible());
        QCOMPARE(about->btnClose->toolTip(), helpText("ID_BTN_CLOSE"));
        // The button's position is moved into the coordinates of the box's parent before the two
        // compare, so this proves that the button lies wholly within the box.
        QVERIFY(about->boxContent->geometry().contains(about->btnClose->geometry().translated(about->boxContent->pos())));
        // Escape is sent to the window and not to a control, so it must work without the focus
        // being on the close button.
        if (escape)
            QTest::keyClick(about->window(), Qt::Key_Escape);
        else
            QTest::mouseClick(about->btnClose, Qt::LeftButton);
        f.settle(MyCustomAnimator::DismissalMs);
        QTRY_VERIFY_WITH_TIMEOUT(!guarded, kEngineWaitMs);
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController().size(), 1);
    }
};

TAVRIX_TEST(HelpAndAboutTest)
#include "HelpAndAboutTest.moc"
