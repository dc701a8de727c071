// A newcomer against the demo school, through the real windows: every row
// of the main menu and the help page; the two products of the school's
// shared folder downloaded and opened; a book never opened offered to
// start, then read to its third page, closed, and resumed there from its
// detail sheet. The document viewer is the workspace fake; everything else
// is the program's.
#include "WalkthroughScreens.h"
#include "../webscreens/WebScreensFixture.h"
#include "DemoSchool.h"
#include "FakeKeychain.h"
#include "FakeMicrophone.h"
#include "TestMain.h"
#include "app/Language.h"

#include "app/AppDelegate.h"
#include "detail/ProductDetailViewController.h"
#include "header/CustomHeaderButton.h"
#include "header/CustomHeaderProfileBox.h"
#include "header/HeaderOptions.h"
#include "header/HeaderView.h"
#include "header/MenuOptionsViewController.h"
#include "library/BrowseFilesViewController.h"
#include "library/LibraryGridModel.h"
#include "library/LibraryGridView.h"
#include "library/LibraryViewController.h"
#include "library/TileGeometry.h"
#include "library/TileState.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderViewController.h"
#include "signin/LoginViewController.h"
#include "ui/ScreenWindow.h"
#include "util/IdleRegistry.h"
#include "webscreens/InlineWebViewController.h"
#include "webscreens/MediaPlayerPane.h"
#include "webscreens/MiscProductLaunchViewController.h"
#include "wiring/MainWindowStart.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPushButton>

using namespace webtest;

namespace {

constexpr int kResumeStepMs = 60000; // generous: the suite runs in parallel on a cold machine

// The grid a user sees: the library's or the open folder's.
LibraryGridView *grid()
{
    // Which list is read depends on the screen on top at the moment of the call, so a result from
    // before a screen change must not be kept for use after it.
    if (auto *library = qobject_cast<LibraryViewController *>(topScreen()))
        return library->libraryCollectionView;
    if (auto *browser = qobject_cast<BrowseFilesViewController *>(topScreen()))
        return browser->libraryCollectionView;
    // With another screen on top, such as the login, there is no grid; tileLook() turns this null
    // into a default look.
    return nullptr;
}

// The ids stand in the order of the grid's rows, which lets tileLook() use an index as a row
// number. With neither screen on top the list is empty, so a wait on contains() simply goes on
// polling through a screen change.
QStringList shownIds()
{
    if (auto *library = qobject_cast<LibraryViewController *>(topScreen()))
        return library->arrProductList();
    if (auto *browser = qobject_cast<BrowseFilesViewController *>(topScreen()))
        return browser->arrProductList();
    return {};
}

TileLook tileLook(const QString &id)
{
    // The row is looked up afresh on each call, so a wait that polls this follows a tile even if
    // the list is reordered meanwhile. An id not shown gives -1 and so a default TileLook.
    const int row = int(shownIds().indexOf(id));
    return row < 0 || !grid() ? TileLook() : grid()->gridModel()->lookAt(row);
}

// Clicks a part of a product's tile, as a user does.
void clickShownTile(const QString &id, TilePart part = TilePart::Tile)
{
    // QVERIFY returns from the function it stands in: a failed click is recorded against the
    // running test, but the calling step still goes on to its next line.
    QVERIFY(clickTilePart(grid(), id, part, kResumeStepMs));
}

// Sends real key events, so the field reacts as it does to a user's typing. The field is not
// cleared first: the keys add to any text already there.
void typeInto(QLineEdit *field, const QString &keys)
{
    field->setFocus();
    QTest::keyClicks(field, keys);
}

// Expected texts come from the program's own lookup by key, so the comparisons don't depend on the
// language in use.
QString resumeText(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and here they form one session:
// the same window, school and downloads carry over, and each step starts on the screen and tab
// where the one before it ended. Moving, removing or running a step alone breaks those after it.
class SharedFilesAndResumeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<demo::School> m_school;
    // The fakes are members, not locals of a slot, so that they live through the whole session.
    fake::Keychain m_keychain;
    fake::Microphone m_microphone;
    FakeReachability m_reachability{true};
    FakeWorkspace m_workspace;
    fake::AlertPresenter m_alerts;
    // A QPointer turns null if the window is destroyed elsewhere, which keeps the delete in
    // cleanupTestCase() harmless.
    QPointer<ScreenWindow> m_window;
    bool m_failed = false;
    const demo::School::Ids m_learner = demo::School::learnerProducts();

    // Comparing this list with an empty one, rather than checking a count, makes a failure print
    // the text of the unexpected alert. The list is not cleared between steps, so it covers the
    // session so far.
    QStringList alertMessages() const
    {
        QStringList messages;
        for (const auto &shown : m_alerts.shown())
            messages << shown.alert.message;
        return messages;
    }

    // Null unless the library is the top screen, so call backToTheLibrary() after closing another
    // screen and before using this or header().
    static LibraryViewController *library() { return qobject_cast<LibraryViewController *>(topScreen()); }
    static HeaderView *header() { return library() ? library()->findChild<HeaderView *>() : nullptr; }

    void backToTheLibrary()
    {
        QTRY_VERIFY_WITH_TIMEOUT(library() && library()->isVisible(), kResumeStepMs);
    }

    // Downloaded and ready, as the tile says.
    void download(const QString &id)
    {
        // Starting from NotDownloaded proves that the Downloaded state awaited below comes from
        // this click. It also means a product can be downloaded just once in a session.
        QCOMPARE(tileLook(id).state, TileStateKind::NotDownloaded);
        clickShownTile(id, TilePart::DownloadButton);
        // An alert ends the wait as well, so a refused download is reported at once and not after
        // the full minute. The state alone is not enough: the tile's message must be gone too.
        QTRY_VERIFY2_WITH_TIMEOUT((tileLook(id).state == TileStateKind::Downloaded && tileLook(id).messageHidden) || m_alerts.count() > 0,
                                  qPrintable(alertMessages().join(u'|')), kResumeStepMs);
        // If it was an alert that ended the wait, this is the line that fails, showing its text.
        QCOMPARE(alertMessages(), QStringList());
    }

    // The main menu, opened from the user's name.
    QListWidget *openMenu()
    {
        QTest::mouseClick(header()->headerProfileBox()->btnUsername, Qt::LeftButton);
        // QVERIFY can't be used here, because its bare return doesn't compile in a function that
        // returns a value. The failure is passed on as null, and callers check it.
        if (!QTest::qWaitFor([] { return shownScreen<MenuOptionsViewController>() != nullptr; }, kResumeStepMs))
            return nullptr;
        return shownScreen<MenuOptionsViewController>()->tableViewOptions;
    }

    static QStringList rows(QListWidget *menu)
    {
        QStringList texts;
        for (int i = 0; i < menu->count(); ++i)
            texts << menu->item(i)->text();
        return texts;
    }

    // Read anew on each poll. A key missing from the map gives an empty string or 0, which matches
    // neither "ready" nor a page number, so the waits go on.
    static QVariantMap readerState() { return settledReaderState(shownScreen<ReaderViewController>()); }

private slots:
    void initTestCase()
    {
        m_school = std::make_unique<demo::School>(demo::School::Setup{demo::School::defaultStateFolder(), 0});
        QVERIFY(m_school->start());
        // Set once the school has started and before the main window does, so that start-up code
        // reading this variable finds the demo school.
        qputenv("TAVRIX_CONFIG_ENDPOINT", m_school->configurationEndpoint().toUtf8());
        // By default Qt quits the application when its last window closes; the steps close several
        // windows and must go on afterwards.
        QApplication::setQuitOnLastWindowClosed(false);
        m_window = startMainWindow();
    }

    void init()
    {
        // The steps build on one another, so after a failure the rest are skipped instead of each
        // waiting out its own timeouts.
        if (m_failed)
            QSKIP("an earlier step failed");
    }

    // Runs after each step. The |= keeps an earlier failure from being wiped out by a later step
    // that didn't fail.
    void cleanup() { m_failed |= QTest::currentTestFailed(); }

    void cleanupTestCase()
    {
        // The window goes first and pending work is waited for next, while the school and the
        // fakes, members of this object, still exist.
        delete m_window;
        QVERIFY(IdleRegistry::waitForAll(kResumeStepMs));
    }

    void theLearnerSignsIn()
    {
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginViewController *>(topScreen()), kResumeStepMs);
        auto *login = qobject_cast<LoginViewController *>(topScreen());
        QTRY_VERIFY_WITH_TIMEOUT(!login->viewCompanyTenant->isHidden(), kResumeStepMs);
        typeInto(login->textfieldCompanyName, demo::School::schoolName());
        QTest::keyClick(login->textfieldCompanyName, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!login->viewUserForm->isHidden() && !login->viewLoginBox->isHidden(), kResumeStepMs);
        typeInto(login->textfieldUsername, demo::School::learner());
        typeInto(login->textfieldPassword, demo::School::learner());
        // A click on a disabled button does nothing, so the button must be enabled first.
        QTRY_VERIFY_WITH_TIMEOUT(login->btnLogin->isEnabled(), kResumeStepMs);
        QTest::mouseClick(login->btnLogin, Qt::LeftButton);
        backToTheLibrary();
        // The library screen can be up before its products are listed, so the book is awaited
        // separately.
        QTRY_VERIFY_WITH_TIMEOUT(shownIds().contains(m_learner.book), kResumeStepMs);
        QCOMPARE(alertMessages(), QStringList());
    }

    // The school turns every row of the menu on; a learner has no account row.
    void theMenuOffersEveryRowAndHelp()
    {
        QListWidget *menu = openMenu();
        QVERIFY(menu);
        // Besides the texts this fixes their order, on which the clicks below rely: item 3 is help
        // and item 2 the language row.
        QCOMPARE(rows(menu), (QStringList{resumeText("ID_OPTION_ABOUT"), resumeText("ID_OPTION_PRIVACY_POLICY"), resumeText("ID_OPTION_CHANGE_LANGUAGE"),
                                          resumeText("ID_OPTION_HELP"), resumeText("ID_OPTION_LOGOUT")}));
        // visualItemRect() gives viewport coordinates, so the click goes to the viewport and not
        // to the list widget itself.
        QTest::mouseClick(menu->viewport(), Qt::LeftButton, {}, menu->visualItemRect(menu->item(3)).center());
        QTRY_VERIFY_WITH_TIMEOUT(shownScreen<InlineWebViewController>(), kResumeStepMs);
        QPointer<InlineWebViewController> help = shownScreen<InlineWebViewController>();
        QCOMPARE(help->labelHeader->text(), resumeText("ID_OPTION_HELP"));
        // The page names the signed-in learner.
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(help->webView->page(), QStringLiteral("document.getElementById('fullname').textContent")).toString(),
                                  QStringLiteral("Lena Marsh"), kResumeStepMs);
        QTest::mouseClick(help->btnDismiss, Qt::LeftButton);
        // Closing may destroy the window or merely hide it; the QPointer lets the wait accept
        // both.
        QTRY_VERIFY_WITH_TIMEOUT(!help || !help->isVisible(), kResumeStepMs);

        // The language row lists the languages by their own names; the one
        // in use, chosen again, closes the menu and changes nothing.
        menu = openMenu();
        QVERIFY(menu);
        QTest::mouseClick(menu->viewport(), Qt::LeftButton, {}, menu->visualItemRect(menu->item(2)).center());
        // The same list widget is refilled with the languages, so the pointer to the menu stays
        // good.
        QTRY_COMPARE_WITH_TIMEOUT(rows(menu), (QStringList{"English", "Fran\u00e7ais", "Deutsch", "Espa\u00f1ol"}), kResumeStepMs);
        // The position of a language's code is used as its row, which holds as long as the names
        // are listed in the order of the codes.
        const int inUse = int(Language::supportedLanguageCodes().indexOf(Language::selectedLanguage()));
        QVERIFY(inUse >= 0);
        QTest::mouseClick(menu->viewport(), Qt::LeftButton, {}, menu->visualItemRect(menu->item(inUse)).center());
        QTRY_VERIFY_WITH_TIMEOUT(!shownScreen<MenuOptionsViewController>(), kResumeStepMs);
        backToTheLibrary();
        QCOMPARE(alertMessages(), QStringList());
    }

    // Both products of the shared folder download as files and open.
    void theSharedFilesOpen()
    {
        QTest::mouseClick(library()->btnSharedResources, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(shownIds(), QStringList{demo::School::folder()}, kResumeStepMs);
        clickShownTile(demo::School::folder());
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<BrowseFilesViewController *>(topScreen()), kResumeStepMs);
        const QStringList shared = demo::School::folderProducts();
        // Takes its list by value and sorts the copy, so the check ignores display order while
        // shared keeps the order that at(0) and at(1) rely on.
        const auto sorted = [](QStringList ids) {
            ids.sort();
            return ids;
        };
        QTRY_COMPARE_WITH_TIMEOUT(sorted(shownIds()), sorted(shared), kResumeStepMs);
        const QString document = shared.at(0);
        const QString song = shared.at(1);

        download(document);
        // Emptied just before the click, so that the single call expected next can only come from
        // opening this document.
        m_workspace.clear();
        clickShownTile(document);
        QTRY_COMPARE_WITH_TIMEOUT(int(m_workspace.calls().size()), 1, kResumeStepMs);
        const FakeWorkspace::Call call = m_workspace.calls().first();
        QCOMPARE(call.kind, FakeWorkspace::Call::File);
        QVERIFY2(call.path.endsWith(document + QStringLiteral(".pdf")), qPrintable(call.path));
        QFile file(call.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A PDF file begins with these five bytes, so the check shows that real content was stored
        // and not, say, an error page under a .pdf name.
        QCOMPARE(file.read(5), QByteArray("%PDF-"));
        QCOMPARE(alertMessages(), QStringList());

        download(song);
        clickShownTile(song);
        QTRY_VERIFY_WITH_TIMEOUT(shownScreen<MiscProductLaunchViewController>() || m_alerts.count() > 0, kResumeStepMs);
        // Must come before the window is used: if an alert ended the wait, the window may be null,
        // and this comparison leaves the step first.
        QCOMPARE(alertMessages(), QStringList());
        QPointer<MiscProductLaunchViewController> window = shownScreen<MiscProductLaunchViewController>();
        QMediaPlayer *player = window->mediaPlayerView->player();
        QVERIFY(player);
        // A position above 0 shows that the song really advances, beyond the player merely
        // reporting that it plays.
        QTRY_VERIFY_WITH_TIMEOUT(player->playbackState() == QMediaPlayer::PlayingState && player->position() > 0, kResumeStepMs);
        QCOMPARE(player->error(), QMediaPlayer::NoError);
        QTest::mouseClick(window->btnBackLogoTavrix, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window || !window->isVisible(), kResumeStepMs);

        // Back to the library's class tab.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<BrowseFilesViewController *>(topScreen()), kResumeStepMs);
        QTest::mouseClick(qobject_cast<BrowseFilesViewController *>(topScreen())->btnBackTavrixLogo, Qt::LeftButton);
        backToTheLibrary();
        // The next steps look for the book among the shown ids, so this one must end on the tab
        // that lists it.
        QTest::mouseClick(library()->btnClassResources, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(shownIds().contains(m_learner.book), kResumeStepMs);
    }

    // A book never opened is offered to start, with no progress shown.
    void aBookNeverOpenedOffersToStart()
    {
        download(m_learner.book);
        clickShownTile(m_learner.book, TilePart::InfoButton);
        QTRY_VERIFY_WITH_TIMEOUT(shownScreen<ProductDetailViewController>(), kResumeStepMs);
        QPointer<ProductDetailViewController> detail = shownScreen<ProductDetailViewController>();
        QTRY_COMPARE_WITH_TIMEOUT(detail->buttonProductLaunch->text(), resumeText("ID_START_READING"), kResumeStepMs);
        // The school's answer has come and said nothing was read.
        QTRY_VERIFY_WITH_TIMEOUT(m_school->server().requestCount(QStringLiteral("/services/analytic/v1.0/book-completion/user/learner.json")) > 0,
                                 kResumeStepMs);
        // The server counts the request when it arrives, while the program may still be handling
        // the answer. Once all work is done the label is checked again, since the first check
        // could have passed before the answer came.
        QVERIFY(IdleRegistry::waitForAll(kResumeStepMs));
        QCOMPARE(detail->buttonProductLaunch->text(), resumeText("ID_START_READING"));
        QVERIFY(!detail->labelProductProgress->isVisible());
        QTest::mouseClick(detail->btnBackLogoTavrix, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!detail || !detail->isVisible(), kResumeStepMs);
        backToTheLibrary();
    }

    // Read to the third page and closed, the book resumes there from its
    // detail sheet's button.
    void theBookResumesWhereItWasLeft()
    {
        // Relies on the previous step having downloaded the book.
        clickShownTile(m_learner.book);
        QTRY_COMPARE_WITH_TIMEOUT(readerState().value("state").toString(), QStringLiteral("ready"), kResumeStepMs);
        // Page 1 here gives the later check its meaning: the 3 found on reopening can only come
        // from the saved place.
        QCOMPARE(readerState().value("page").toInt(), 1);
        QPointer<ReaderViewController> reader = shownScreen<ReaderViewController>();
        QCOMPARE(evaluate(reader->webViewReader->page(), QStringLiteral("orillaTest.goToPage(3)")).toInt(), 3);
        evaluate(reader->webViewReader->page(), QStringLiteral("orillaTest.command('close')"));
        QTRY_VERIFY_WITH_TIMEOUT(!reader || !reader->isVisible(), kResumeStepMs);
        backToTheLibrary();
        QVERIFY(IdleRegistry::waitForAll(kResumeStepMs));
        // The school hears of the book opened with the learning statements,
        // which go out every two minutes or with a sync: the user syncs.
        const auto schoolHeardOfTheBook = [this] {
            for (const QString &id : m_school->statements().storedIds()) {
                const QByteArray statement = m_school->statements().storedStatement(id);
                // The closing quote makes the id match in full: without it, a product 12 would
                // also be found in a statement about product 123.
                if (statement.contains("/attempted") && statement.contains("urn:tavrix:product:" + m_learner.book.toUtf8() + '"'))
                    return true;
            }
            return false;
        };
        CustomHeaderButton *sync = header()->headerButton(HeaderOption::TagSync);
        QVERIFY(sync);
        QTest::mouseClick(sync->btnHeaderButtonAction, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(schoolHeardOfTheBook(), kResumeStepMs);
        // The statement's arrival doesn't mean the sync is over, so the rest of its work is
        // awaited before the detail sheet is opened.
        QVERIFY(IdleRegistry::waitForAll(kResumeStepMs));
        backToTheLibrary();

        clickShownTile(m_learner.book, TilePart::InfoButton);
        QTRY_VERIFY_WITH_TIMEOUT(shownScreen<ProductDetailViewController>(), kResumeStepMs);
        QPointer<ProductDetailViewController> detail = shownScreen<ProductDetailViewController>();
        QTRY_COMPARE_WITH_TIMEOUT(detail->buttonProductLaunch->text(), resumeText("ID_RESUME_READING"), kResumeStepMs);
        QVERIFY(detail->labelProductProgress->isVisible());
        QTest::mouseClick(detail->buttonProductLaunch, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(readerState().value("state").toString(), QStringLiteral("ready"), kResumeStepMs);
        QCOMPARE(readerState().value("page").toInt(), 3);
        // The earlier pointer belongs to the reader that was closed, so it is pointed at the one
        // now shown before closing that too.
        reader = shownScreen<ReaderViewController>();
        evaluate(reader->webViewReader->page(), QStringLiteral("orillaTest.command('close')"));
        QTRY_VERIFY_WITH_TIMEOUT(!reader || !reader->isVisible(), kResumeStepMs);
        QCOMPARE(alertMessages(), QStringList());
    }
};

TAVRIX_TEST(SharedFilesAndResumeTest)

#include "SharedFilesAndResumeTest.moc"
