// Every screen and dialog of the walkthrough, in each of the four
// languages, at 1024x700: no label, button, title or tile text is cut.
// One class per language, each in a process of its own (the language is
// chosen at start-up). The steps go on after a cut text; all the cuts of a
// language are listed at the end.
#include "WalkthroughScreens.h"
#include "../webscreens/WebScreensFixture.h"
#include "DemoSchool.h"
#include "FakeKeychain.h"
#include "TextFit.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/LoaderOverlay.h"
#include "app/TavrixManager.h"
#include "detail/ProductDetailViewController.h"
#include "header/CustomHeaderButton.h"
#include "header/CustomHeaderProfileBox.h"
#include "header/HeaderOptions.h"
#include "header/HeaderView.h"
#include "header/MenuOptionsViewController.h"
#include "library/BrowseFilesViewController.h"
#include "library/LibraryGridModel.h"
#include "library/LibraryGridView.h"
#include "library/LibraryTileDelegate.h"
#include "library/LibraryViewController.h"
#include "library/TileGeometry.h"
#include "library/filters/DynamicFilterCell.h"
#include "library/filters/FilterViewController.h"
#include "notifications/NotificationViewController.h"
#include "signin/ForgotPasswordViewController.h"
#include "signin/LoginViewController.h"
#include "signin/SplashViewController.h"
#include "ui/DZProgressView.h"
#include "ui/ScreenWindow.h"
#include "util/IdleRegistry.h"
#include "util/PropertyList.h"
#include "webscreens/AboutUsViewController.h"
#include "webscreens/OnlineFeaturesViewController.h"
#include "wiring/MainWindowStart.h"

#include <QDeadlineTimer>
#include <QLineEdit>

using namespace webtest;

namespace textfittest {

// The longest a single wait may last, in milliseconds; a wait ends as soon as its condition holds,
// so the limit costs time only when a step goes wrong.
constexpr int kFitStepMs = 60000;

// The loader's texts of the start (the reader's check, download and
// unpacking), the sign-in (the players' checks and downloads) and the
// library's refresh and archiving.
const char *const kLoaderTexts[] = {
    "ID_READER_UPDATE_CHECK_AVAILABILITY", "ID_READER_DOWNLOAD_MESSAGE",      "ID_READER_UNZIP_MESSAGE",
    "ID_ZENTHO_CHECK_UPDATE_MESSAGE",      "ID_ZENTHO_DOWNLOAD_MESSAGE",      "ID_ASSESSMENT_CHECK_UPDATE_MESSAGE",
    "ID_ASSESSMENT_DOWNLOAD_MESSAGE",      "ID_ASSESSMENT_PLAYER_UNZIP_MESSAGE", "ID_LIBRARY_POPULATED_MSG",
    "ID_APPLICATION_ARCHIVING_MSG"};

DZProgressView *shownLoader()
{
    return shownScreen<DZProgressView>();
}

// The program's loader presenter, measuring the loader each time the
// program shows a text in it: the start's steps pass too quickly to be
// caught from outside.
class MeasuringLoaders : public LoaderPresenter
{
public:
    // Not owned. It must be set before this presenter is made the current one, as the calls below
    // are passed on without a null check.
    LoaderPresenter *real = nullptr;
    QStringList shown;   // every text the program put in the loader, in order
    QStringList cuts;
    // Lets splashAndLoaderSteps tell that a loader has been ended at least once, and not merely
    // that none is showing yet.
    int stops = 0;

    // The real presenter goes first: the loader has to exist and hold the new text before it can
    // be measured.
    void start(LoaderOverlay::Host host, const QString &message, const QString &progress) override
    {
        real->start(host, message, progress);
        measure(message, progress);
    }
    void update(const QString &message, const QString &progress) override
    {
        real->update(message, progress);
        measure(message, progress);
    }
    void stop(LoaderOverlay::Host host) override
    {
        ++stops;
        real->stop(host);
    }

private:
    // Runs inside the program's own call, without a turn of the event loop, so even a text
    // replaced at once is caught. The text is noted in `shown` before the loader is looked for;
    // with no loader on screen it is noted but not measured.
    void measure(const QString &message, const QString &progress)
    {
        shown << message;
        DZProgressView *loader = shownScreen<DZProgressView>();
        if (!loader)
            return;
        for (const textfit::Cut &cut : textfit::cutTexts(loader))
            cuts << QStringLiteral("loader \"%1\"%2: %3").arg(message, progress.isEmpty() ? QString() : QStringLiteral(" at ") + progress, cut.describe());
    }
};

// Null whenever another screen is on top, so a step that uses the result directly must start with
// the library in front.
LibraryViewController *libraryOnScreen()
{
    return qobject_cast<LibraryViewController *>(topScreen());
}

} // namespace textfittest

using namespace textfittest;

// The private slots are one long walk through a single running program: Qt Test runs them in the
// order they are declared, and each starts from the screen the one before left. Moving, adding or
// removing a slot therefore means checking which screen its neighbours expect. Cut texts are only
// collected on the way; noTextIsCut, the last slot, turns them into a failure.
class TextFitTest : public QObject
{
    Q_OBJECT

public:
    explicit TextFitTest(const QString &language)
        : m_language(language)
    {
    }

private:
    // Written to the settings before the window starts, and compared with the program's own choice
    // in signInScreens.
    const QString m_language;
    demo::School m_school;
    fake::Keychain m_keychain;
    FakeReachability m_reachability{true};
    FakeWorkspace m_workspace;
    fake::AlertPresenter m_alerts;
    // Becomes null by itself if the window is destroyed earlier, so the delete in cleanupTestCase
    // cannot hit it twice.
    QPointer<ScreenWindow> m_window;
    // Cuts found by check() and checkTiles(); those seen by the loader presenter are kept apart in
    // m_loaders.cuts and joined at the end.
    QStringList m_cuts;
    // Set for good by the first failing slot; the later ones are skipped, as the screen they start
    // from may not be there.
    bool m_failed = false;
    // Installed as the current presenter while the tests run, so it has to be taken out again
    // before this object goes away.
    MeasuringLoaders m_loaders;

    // Keeps the event loop running in turns of 20 ms until the condition holds; one that already
    // holds returns at once. Running out of time is not reported here, so callers follow with a
    // QVERIFY wherever the next line depends on the outcome.
    void settle(const std::function<bool()> &reached)
    {
        QDeadlineTimer deadline(kFitStepMs);
        while (!reached() && !deadline.hasExpired())
            QTest::qWait(20);
    }

    // Notes every cut text on screen now, under the step's name.
    void check(const QString &step)
    {
        // Layouts settle at the next turn of the loop.
        QTest::qWait(50);
        // A cut does not fail the step; it becomes a line such as "about: QLabel#title ...", so
        // one run lists the cuts of all the screens it reached.
        for (const textfit::Cut &cut : textfit::cutTextsOnScreen())
            m_cuts << step + QStringLiteral(": ") + cut.describe();
        // Tiles are painted by a delegate and are no widgets, so cutTextsOnScreen cannot see their
        // texts. They are checked only while the library is the top screen.
        if (LibraryViewController *library = libraryOnScreen(); library && library->isVisible())
            checkTiles(step, library->libraryCollectionView);
    }

    // Tiles paint their texts: each must be drawn whole where it is painted.
    void checkTiles(const QString &step, LibraryGridView *grid)
    {
        LibraryGridModel *model = grid->gridModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row);
            // A tile without a place in the grid has nothing painted to compare.
            const QRect rect = grid->visualRect(index);
            if (rect.isEmpty())
                continue;
            for (const LibraryTileDelegate::PaintedText &text : grid->tileDelegate()->paintedTexts(rect, model->lookAt(row), index)) {
                // Wrapping is allowed, shortening is not. "Red\nbook" becomes "Red book" and
                // matches the full text, while "Red bo…" differs and is noted. Both sides are
                // simplified, so extra spaces do not count.
                if (QString(text.drawn).replace(u'\n', u' ').simplified() != text.text.simplified())
                    m_cuts << QStringLiteral("%1: tile text \"%2\" drawn as \"%3\"").arg(step, text.text, text.drawn);
            }
        }
    }

    // A click as a user makes it: through the window, onto whatever is on
    // top at the button's place.
    static void clickOn(QWidget *target, QPoint at = QPoint())
    {
        QWidget *window = target->window();
        // A null point stands for the centre. QPoint(0, 0) is null as well, so the target's exact
        // top left corner cannot be asked for.
        const QPoint point = target->mapTo(window, at.isNull() ? target->rect().center() : at);
        // The click goes to the native window and not to the target: a loader or panel lying over
        // the button receives it, as it would from a user.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, point);
    }

    // The program's own text in the language under test, so that items are found by what is really
    // displayed.
    QString text(const char *key) const { return CustomLocalizedString(QString::fromLatin1(key)); }

    // Needs the library as the top screen. It opens the menu from the user name in the header,
    // measures it, then clicks the one entry whose text matches the key exactly; no match, or two,
    // fails the step. A failing QVERIFY returns from this helper only, and the calling slot goes
    // on.
    void chooseFromMenu(const char *key)
    {
        HeaderView *header = libraryOnScreen()->findChild<HeaderView *>();
        QVERIFY(header);
        clickOn(header->headerProfileBox()->btnUsername);
        settle([] { return shownScreen<MenuOptionsViewController>() != nullptr; });
        MenuOptionsViewController *menu = shownScreen<MenuOptionsViewController>();
        QVERIFY(menu);
        check(QStringLiteral("menu"));
        const QList<QListWidgetItem *> items = menu->tableViewOptions->findItems(text(key), Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        // Item rectangles are given in the viewport's coordinates, so the click is sent to the
        // viewport and not to the list itself.
        QTest::mouseClick(menu->tableViewOptions->viewport(), Qt::LeftButton, {},
                          menu->tableViewOptions->visualItemRect(items.first()).center());
    }

    // Starts at the sign-in screen and ends with the library in front, idle and without a loader.
    // The demo school's users have their name as password, which is why `user` is typed twice.
    void signIn(const QString &user)
    {
        auto *login = qobject_cast<LoginViewController *>(topScreen());
        QVERIFY(login);
        settle([login] { return !login->viewUserForm->isHidden() && !login->viewLoginBox->isHidden(); });
        check(QStringLiteral("sign-in form"));
        // This helper runs twice in one program, for the learner and then for the teacher; without
        // clearing, a name left in the field would be joined to the new one.
        login->textfieldUsername->clear();
        login->textfieldPassword->clear();
        login->textfieldUsername->setFocus();
        QTest::keyClicks(login->textfieldUsername, user);
        login->textfieldPassword->setFocus();
        QTest::keyClicks(login->textfieldPassword, user);
        QTest::keyClick(login->textfieldPassword, Qt::Key_Return);
        // Waits for more than one product: the screen can be up before its products are.
        settle([] { return libraryOnScreen() && libraryOnScreen()->isVisible() && libraryOnScreen()->arrProductList().size() > 1; });
        QVERIFY(libraryOnScreen());
        // The pictures and the sync's end: the grid as a user reads it, with
        // no loader over it to take the next click.
        settle([] { return !TavrixManager::singletonInstance()->isSynchingInProgress() && !shownLoader(); });
        QVERIFY(!shownLoader());
    }

private slots:
    // All of this has to come before the window starts: the school must be running and its address
    // in the environment, the language stored, and the measuring presenter in place to see the
    // very first loader.
    void initTestCase()
    {
        QVERIFY(m_school.start());
        qputenv("TAVRIX_CONFIG_ENDPOINT", m_school.configurationEndpoint().toUtf8());
        // The language is a stored setting, read at start-up.
        TavrixManager *store = TavrixManager::singletonInstance();
        // Sets up the data folder first; the settings file is written below its path.
        store->setDirectoryPathForDownloadedData();
        QVERIFY(!store->dataDownloadPath().isEmpty());
        QVERIFY(PropertyList::writeAtomically(store->dataDownloadPath() + QStringLiteral("/.Settings.plist"),
                                              QVariantMap{{QStringLiteral("AppleLanguage"), m_language}}));
        // The walk must survive a moment with no window open; otherwise closing the last one would
        // end the event loop.
        QApplication::setQuitOnLastWindowClosed(false);
        // The program's own presenter is kept to do the actual showing, and is put back in
        // cleanupTestCase.
        m_loaders.real = LoaderPresenter::current();
        QVERIFY(m_loaders.real);
        LoaderPresenter::setCurrent(&m_loaders);
        m_window = startMainWindow(QSize(1024, 700));
    }

    // Qt Test calls this before every slot, and a skip here skips the slot itself. That includes
    // noTextIsCut, so after a failed step the cuts found so far are not listed.
    void init()
    {
        if (m_failed)
            QSKIP("an earlier step failed");
    }

    // Called after every slot, while its result can still be asked for.
    void cleanup()
    {
        if (QTest::currentTestFailed())
            m_failed = true;
    }

    // The real presenter goes back first, so that nothing the closing window does reaches
    // m_loaders. Work still running is then waited for before the fixtures it may use are
    // destroyed.
    void cleanupTestCase()
    {
        LoaderPresenter::setCurrent(m_loaders.real);
        delete m_window;
        QVERIFY(IdleRegistry::waitForAll(kFitStepMs));
    }

    // The splash as it opens, and every text its steps put in the loader
    // over the sign-in, with and without a percentage: each is shown as
    // the program shows it and measured there.
    void splashAndLoaderSteps()
    {
        // The splash may already have given way to the sign-in; either one ends the wait.
        settle([] { return shownScreen<SplashViewController>() || qobject_cast<LoginViewController *>(topScreen()); });
        check(QStringLiteral("splash"));
        settle([] { return qobject_cast<LoginViewController *>(topScreen()) != nullptr; });
        QVERIFY(qobject_cast<LoginViewController *>(topScreen()));
        // The start's own install of the reader, measured as it was shown,
        // ends first; before a school is named no update check shows.
        const QString readerInstall = text("ID_READER_UNZIP_MESSAGE");
        // Three conditions together: the install text was shown, a loader was stopped, and none is
        // left. The last alone would also hold before the loader first appears.
        settle([&] { return m_loaders.shown.contains(readerInstall) && m_loaders.stops > 0 && !shownLoader(); });
        QVERIFY2(m_loaders.shown.contains(readerInstall), qPrintable(m_loaders.shown.join(u'|')));
        QVERIFY(IdleRegistry::waitForAll(kFitStepMs));
        QVERIFY(!shownLoader());
        QVERIFY2(!m_loaders.shown.contains(text("ID_READER_UPDATE_CHECK_AVAILABILITY")), qPrintable(m_loaders.shown.join(u'|')));
        // Then every text of the steps, each as the program shows it.
        for (const char *key : kLoaderTexts) {
            // A key that comes back unchanged has no text in this language, and measuring the key
            // would prove nothing.
            QVERIFY2(text(key) != QString::fromLatin1(key), key);
            // "100" is the longest percentage, with three digits. Ten texts with and without it
            // make twenty measurements.
            for (const QString &percentage : {QString(), QStringLiteral("100")}) {
                LoaderOverlay::start(text(key), percentage);
                settle([&] { return shownLoader() && shownLoader()->labelProgressMessage()->text() == text(key); });
                QVERIFY2(shownLoader() && shownLoader()->labelProgressMessage()->text() == text(key),
                         qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(key),
                                                                 shownLoader() ? shownLoader()->labelProgressMessage()->text() : QStringLiteral("no loader"))));
                check(QStringLiteral("loader %1%2").arg(QString::fromLatin1(key), percentage.isEmpty() ? QString() : QStringLiteral(" with percentage")));
            }
            // One stop ends both starts of this text; the loader must be gone before the next key,
            // or its old text could still be showing.
            LoaderOverlay::stop();
            settle([] { return !shownLoader(); });
            QVERIFY(!shownLoader());
        }
    }

    void signInScreens()
    {
        settle([] { return qobject_cast<LoginViewController *>(topScreen()) != nullptr; });
        auto *login = qobject_cast<LoginViewController *>(topScreen());
        QVERIFY(login);
        // Without this, a setting that was not picked up would let the whole walk pass in the
        // wrong language.
        QCOMPARE(Language::selectedLanguage(), m_language);
        settle([login] { return !login->viewCompanyTenant->isHidden(); });
        check(QStringLiteral("company step"));
        login->textfieldCompanyName->setFocus();
        QTest::keyClicks(login->textfieldCompanyName, demo::School::schoolName());
        QTest::keyClick(login->textfieldCompanyName, Qt::Key_Return);
        // Return submits the school's name; the company step must make way for the sign-in box
        // before the form can be used.
        settle([login] { return login->viewCompanyTenant->isHidden() && !login->viewLoginBox->isHidden(); });
        QVERIFY(login->viewCompanyTenant->isHidden());
        // The reset-password screen, opened from the form and cancelled.
        settle([login] { return !login->viewUserForm->isHidden() && !login->viewLoginBox->isHidden(); });
        clickOn(login->btnForgotPassword);
        settle([] { return shownScreen<ForgotPasswordViewController>() != nullptr; });
        ForgotPasswordViewController *reset = shownScreen<ForgotPasswordViewController>();
        QVERIFY(reset);
        // Waits out the opening animation: a screen still moving could be measured, and its button
        // clicked, at a place it is about to leave.
        QTest::qWait(ViewAnimationSettleMs);
        check(QStringLiteral("reset password"));
        clickOn(reset->btnCancelForgotPassword);
        // Both halves matter: the reset screen must be gone and the sign-in on top again, as
        // signIn() takes the top screen.
        settle([] { return !shownScreen<ForgotPasswordViewController>() && qobject_cast<LoginViewController *>(topScreen()); });
        QVERIFY(!shownScreen<ForgotPasswordViewController>());
        signIn(demo::School::learner());
        check(QStringLiteral("library"));
    }

    // The same button opens and closes the panel, and filterViewController is non-null only while
    // it is open; the waits rely on that.
    void filterPanel()
    {
        LibraryViewController *library = libraryOnScreen();
        QVERIFY(library);
        clickOn(library->btnFilterProducts);
        settle([library] { return library->filterViewController && !library->filterViewController->findChildren<DynamicFilterCell *>().isEmpty(); });
        QVERIFY(library->filterViewController);
        check(QStringLiteral("filter panel"));
        // The first category unfolds as the panel opens: its select and
        // deselect buttons are measured once they are seen.
        DynamicFilterCell *subjects = nullptr;
        // The category is found by its id, which is the same in all languages, unlike its title.
        for (DynamicFilterCell *cell : library->filterViewController->findChildren<DynamicFilterCell *>()) {
            if (cell->infoDict().value("id").toString() == demo::School::subjectCategory())
                subjects = cell;
        }
        QVERIFY(subjects);
        // The same conditions by which cutTexts skips a widget: buttons not yet in view would be
        // passed over without a word, and their texts never measured.
        const auto seen = [](QWidget *widget) { return widget && widget->isVisible() && !widget->visibleRegion().isEmpty(); };
        settle([&] { return seen(subjects->selectAll) && seen(subjects->deSelectAll); });
        QVERIFY(seen(subjects->selectAll) && seen(subjects->deSelectAll));
        check(QStringLiteral("filter panel, subjects unfolded"));
        clickOn(library->btnFilterProducts);
        settle([library] { return !library->filterViewController; });
        QVERIFY(!library->filterViewController);
    }

    // Goes to the shared tab, opens the folder there, and returns to the class tab, where
    // detailScreen looks for the learner's book.
    void sharedTabAndFolder()
    {
        LibraryViewController *library = libraryOnScreen();
        clickOn(library->btnSharedResources);
        // The list must hold the folder and nothing else, which shows that the tab has really
        // changed and not just gained an item.
        settle([library] { return library->arrProductList() == QStringList{demo::School::folder()}; });
        QCOMPARE(library->arrProductList(), QStringList{demo::School::folder()});
        check(QStringLiteral("shared tab"));
        QVERIFY(clickTilePart(library->libraryCollectionView, demo::School::folder(), TilePart::OpenFolderButton, kFitStepMs));
        settle([] { return shownScreen<BrowseFilesViewController>() != nullptr; });
        QVERIFY(shownScreen<BrowseFilesViewController>());
        settle([] { return shownScreen<BrowseFilesViewController>()->findChild<LibraryGridView *>() != nullptr; });
        check(QStringLiteral("folder"));
        // check() looks at the library's own grid only; the tiles of the folder's grid have to be
        // checked separately.
        if (auto *grid = shownScreen<BrowseFilesViewController>()->findChild<LibraryGridView *>())
            checkTiles(QStringLiteral("folder"), grid);
        QTest::keyClick(m_window, Qt::Key_Escape);
        settle([] { return !shownScreen<BrowseFilesViewController>(); });
        QVERIFY(!shownScreen<BrowseFilesViewController>());
        clickOn(libraryOnScreen()->btnClassResources);
        // The book is back in the list once the class tab has loaded again; the next slot clicks
        // its tile.
        settle([] { return libraryOnScreen()->arrProductList().contains(demo::School::learnerProducts().book); });
    }

    // Opened through the info button of the tile, and left by the back logo so that the library is
    // on top for the menu steps.
    void detailScreen()
    {
        QVERIFY(clickTilePart(libraryOnScreen()->libraryCollectionView, demo::School::learnerProducts().book, TilePart::InfoButton, kFitStepMs));
        settle([] { return shownScreen<ProductDetailViewController>() != nullptr; });
        ProductDetailViewController *detail = shownScreen<ProductDetailViewController>();
        QVERIFY(detail);
        QTest::qWait(ViewAnimationSettleMs);
        check(QStringLiteral("detail"));
        clickOn(detail->btnBackLogoTavrix);
        settle([] { return libraryOnScreen() != nullptr; });
        QVERIFY(libraryOnScreen());
    }

    // Two menu entries, one after the other. Each screen must be closed before the menu is opened
    // again, because chooseFromMenu needs the library on top.
    void menuAboutAndPrivacy()
    {
        chooseFromMenu("ID_OPTION_ABOUT");
        settle([] { return shownScreen<AboutUsViewController>() != nullptr; });
        QVERIFY(shownScreen<AboutUsViewController>());
        QTest::qWait(ViewAnimationSettleMs);
        check(QStringLiteral("about"));
        QTest::keyClick(m_window, Qt::Key_Escape);
        settle([] { return !shownScreen<AboutUsViewController>(); });
        QVERIFY(!shownScreen<AboutUsViewController>());

        chooseFromMenu("ID_OPTION_PRIVACY_POLICY");
        settle([] { return shownScreen<OnlineFeaturesViewController>() != nullptr; });
        OnlineFeaturesViewController *privacy = shownScreen<OnlineFeaturesViewController>();
        QVERIFY(privacy);
        QTest::qWait(ViewAnimationSettleMs);
        check(QStringLiteral("privacy policy"));
        clickOn(privacy->btnBackLogo);
        settle([] { return !shownScreen<OnlineFeaturesViewController>(); });
        QVERIFY(!shownScreen<OnlineFeaturesViewController>());
    }

    // The header button is looked up by its option tag, so neither its text nor its place in the
    // header matters.
    void notifications()
    {
        HeaderView *header = libraryOnScreen()->findChild<HeaderView *>();
        QVERIFY(header);
        CustomHeaderButton *button = header->headerButton(HeaderOption::TagNotification);
        QVERIFY(button);
        clickOn(button->btnHeaderButtonAction);
        settle([] { return shownScreen<NotificationViewController>() != nullptr; });
        QVERIFY(shownScreen<NotificationViewController>());
        check(QStringLiteral("notifications"));
        // The key goes to the notification view itself; the other screens closed with Escape get
        // it through the main window.
        QTest::keyClick(shownScreen<NotificationViewController>(), Qt::Key_Escape);
        settle([] { return !shownScreen<NotificationViewController>(); });
    }

    // Signing out leads straight back to the user form: the school stays chosen, so the company
    // step is not repeated. The teacher's library is measured as a second set of tiles and header
    // texts.
    void teacherAfterSignOut()
    {
        chooseFromMenu("ID_OPTION_LOGOUT");
        settle([] { return qobject_cast<LoginViewController *>(topScreen()) != nullptr; });
        signIn(demo::School::teacher());
        check(QStringLiteral("teacher's library"));
    }

    // Must stay the last slot, since it judges what the others collected. The loader's cuts come
    // first in the list, then those of the screens in the order of the walk.
    void noTextIsCut()
    {
        const QStringList cuts = m_loaders.cuts + m_cuts;
        QVERIFY2(cuts.isEmpty(), qPrintable(QStringLiteral("\n") + cuts.join(u'\n')));
    }

private:
    static constexpr int ViewAnimationSettleMs = 600; // the longest presentation animation, and a little
};

// The subclasses add only the language. Having no Q_OBJECT of their own, they report TextFitTest's
// meta-object, through which Qt Test finds the slots above.
class TextFitEnglishTest : public TextFitTest
{
public:
    TextFitEnglishTest() : TextFitTest(QStringLiteral("en")) {}
};
class TextFitFrenchTest : public TextFitTest
{
public:
    TextFitFrenchTest() : TextFitTest(QStringLiteral("fr")) {}
};
class TextFitGermanTest : public TextFitTest
{
public:
    TextFitGermanTest() : TextFitTest(QStringLiteral("de")) {}
};
class TextFitSpanishTest : public TextFitTest
{
public:
    TextFitSpanishTest() : TextFitTest(QStringLiteral("es")) {}
};

// A further language needs a subclass with its code and a line here.
TAVRIX_TEST(TextFitEnglishTest)
TAVRIX_TEST(TextFitFrenchTest)
TAVRIX_TEST(TextFitGermanTest)
TAVRIX_TEST(TextFitSpanishTest)
#include "TextFitTest.moc"
