/*
 * Checks loaders, alerts and stack lookups through the calls that code below the screens makes,
 * with real windows and fixture screens behind them. Loader and alert requests take effect when
 * the main queue runs, so a test makes its calls, drains the queues and then looks at the widgets.
 * The tests share the application delegate, its controller stack and the installed presenters. For
 * that reason init installs the presenters afresh, and cleanup empties the stack and deletes the
 * windows.
 */
#include "FakeAlertPresenter.h"
#include "LogCapture.h"
#include "ScreenFixtures.h"
#include "TestMain.h"
#include "UiTestHelpers.h"

#include "app/AppDelegate.h"
#include "app/LoaderOverlay.h"
#include "app/TXAlert.h"
#include "ui/DZProgressView.h"
#include "ui/ScreenSeams.h"
#include "ui/ScreenStack.h"
#include "ui/ScreenWindow.h"
#include "ui/Storyboard.h"
#include "util/DispatchQueue.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

namespace {

// What the services below the screens look for; the fixture screens below
// implement some of them.
class SeamProbe
{
public:
    virtual ~SeamProbe() = default;
    virtual QString probeName() const = 0;
};

// No fixture screen implements this interface, so a lookup for it has to answer null even when the
// stack is full.
class OtherProbe
{
public:
    virtual ~OtherProbe() = default;
};

// SeamProbe is a second base with no tie to QObject, so getting from a controller pointer to the
// probe takes a cross-cast at run time. A static downcast could not do it.
class SeamsLibraryScreen : public RecordingScreen, public SeamProbe
{
    Q_OBJECT
public:
    QString probeName() const override { return QStringLiteral("library"); }
};

class SeamsDetailScreen : public RecordingScreen, public SeamProbe
{
    Q_OBJECT
public:
    QString probeName() const override { return QStringLiteral("detail"); }
    // Written by the prepare callback in presentOnTopmost and read from the presented screen
    // afterwards, which proves that both are the same instance.
    QString opened;
};

// Returns the delegate's own list by reference, so a test can replace or clear the stack by
// assignment. The list holds raw pointers: clearing it deletes no screen.
QList<ViewController *> &seamStack()
{
    return AppDelegate::sharedDelegate()->mainNavigationController();
}

// Loader and alert calls show no result until the queued work has run, so this belongs between
// such a call and the checks on its effect.
void drain()
{
    DispatchQueue::waitUntilAllIdle();
}

} // namespace

// The seams the services use instead of widgets: loaders through
// LoaderOverlay, alerts through TXAlert, and the screens of the controller
// stack found by their interfaces.
class ScreenSeamsTest : public QObject
{
    Q_OBJECT

    QPointer<ScreenWindow> m_window;
    // Counts runs of the finish check installed in initTestCase. The expected numbers below follow
    // from how many stops a test makes.
    int m_syncChecks = 0;

    // A main window whose content is the library screen, as the program has.
    SeamsLibraryScreen *showMainWindow()
    {
        // The library registers itself on the controller stack when its view loads, so the stack
        // already has an entry once this method returns.
        auto *library = new SeamsLibraryScreen;
        m_window = new ScreenWindow;
        m_window->resize(400, 300);
        m_window->setContentViewController(library);
        m_window->show();
        AppDelegate::sharedDelegate()->setMainWindow(m_window);
        return library;
    }

private slots:
    void initTestCase()
    {
        Utility::setSyncFinishCheck([this] { ++m_syncChecks; });
    }

    void init()
    {
        m_syncChecks = 0;
        // Repeated for each test because nothingInstalledIsLogged removes both presenters; the
        // tests after it would otherwise run without them.
        ScreenSeams::install();
    }

    void cleanup()
    {
        // The order matters: queued work runs while its window and screens still exist, then the
        // stack and the delegate let go of their pointers, and the windows are deleted last.
        drain();
        seamStack().clear();
        AppDelegate::sharedDelegate()->setMainWindow(nullptr);
        uitest::deleteAllWindows();
    }

    // ---- loaders ----

    void loaderOverTheMainContent()
    {
        SeamsLibraryScreen *library = showMainWindow();
        LoaderOverlay::start(QStringLiteral("Syncing"), QStringLiteral("10"));
        QVERIFY(Utility::allDZLoadersForView(m_window).isEmpty()); // nothing before the main queue runs
        drain();
        const QList<DZProgressView *> loaders = Utility::allDZLoadersForView(m_window);
        QCOMPARE(loaders.size(), 1);
        // The default host is the content of the main window, so the loader is a child of the
        // library's view and not of the window.
        QCOMPARE(loaders.first()->parentWidget(), library->view());
        QCOMPARE(loaders.first()->labelProgressMessage()->text(), QStringLiteral("Syncing"));

        // Starting again while a loader is up has to reuse it: the count stays 1, and the pointer
        // fetched earlier shows the newest text, because the update and the start run in call
        // order within one drain.
        LoaderOverlay::update(QStringLiteral("Unzipping"), QString());
        LoaderOverlay::start(QStringLiteral("Again"));
        drain();
        QCOMPARE(Utility::allDZLoadersForView(m_window).size(), 1);
        QCOMPARE(loaders.first()->labelProgressMessage()->text(), QStringLiteral("Again"));

        LoaderOverlay::stop();
        drain();
        QVERIFY(Utility::allDZLoadersForView(m_window).isEmpty());
        // One stop gives one check; the two starts and the update add none.
        QCOMPARE(m_syncChecks, 1);
    }

    // The window host covers the whole window; its stop also takes down a
    // loader of the content.
    void loaderOverTheWindow()
    {
        SeamsLibraryScreen *library = showMainWindow();
        LoaderOverlay::start(QString(), QString(), LoaderOverlay::Host::Window);
        drain();
        QList<DZProgressView *> loaders = Utility::allDZLoadersForView(m_window);
        QCOMPARE(loaders.size(), 1);
        QCOMPARE(loaders.first()->parentWidget(), m_window.data());

        // The loader started directly on the library's view stands for one that a screen put up by
        // itself. The two window stops around it each run the finish check, hence the 2 below.
        LoaderOverlay::stop(LoaderOverlay::Host::Window);
        Utility::startDZLoaderInView(library->view());
        LoaderOverlay::stop(LoaderOverlay::Host::Window);
        drain();
        QVERIFY(Utility::allDZLoadersForView(m_window).isEmpty());
        QCOMPARE(m_syncChecks, 2);
    }

    // Calls from a background queue keep their order with the screens' own
    // loader calls; a stop with no window still runs the finish check.
    void callOrderAndNoWindow()
    {
        SeamsLibraryScreen *library = showMainWindow();
        // The block runs on another thread, so it captures a guarded pointer by value instead of a
        // reference to a local.
        QPointer<QWidget> content(library->view());
        DispatchQueue queue(QStringLiteral("com.Kestovine.OperationQueue"));
        queue.async([content] {
            LoaderOverlay::start(QStringLiteral("first"));
            // Had this stop run after the second start, no loader would be left. One loader with
            // the text "second" shows that the three calls kept their order.
            Utility::stopDZLoaderInView(content);
            LoaderOverlay::start(QStringLiteral("second"));
        });
        // The background queue has to finish first, so that its three calls are already queued
        // when the main queue is drained.
        queue.waitUntilIdle();
        drain();
        const QList<DZProgressView *> loaders = Utility::allDZLoadersForView(m_window);
        QCOMPARE(loaders.size(), 1);
        QCOMPARE(loaders.first()->labelProgressMessage()->text(), QStringLiteral("second"));

        uitest::deleteAllWindows();
        LoaderOverlay::stop();
        drain();
        // One check comes from the stop inside the block and one from the stop made after the
        // window was deleted.
        QCOMPARE(m_syncChecks, 2);
    }

    // With nothing installed, a loader or an alert is an error in the log,
    // not silence.
    void nothingInstalledIsLogged()
    {
        showMainWindow();
        // Removed after the window is up, so the missing presenters are the sole reason why
        // nothing appears.
        LoaderPresenter::setCurrent(nullptr);
        AlertPresenter::setCurrent(nullptr);
        LogCapture log;
        LoaderOverlay::start(QStringLiteral("Syncing"));
        LoaderOverlay::stop();
        TXAlert::displayAlert(QStringLiteral("Title"), QStringLiteral("Message"), QStringLiteral("OK"), QString(), nullptr);
        drain();
        QVERIFY(Utility::allDZLoadersForView(m_window).isEmpty());
        // Unlike a stop without a window, a stop without a presenter does not get as far as the
        // finish check.
        QCOMPARE(m_syncChecks, 0);
        QVERIFY(m_window->findChildren<QMessageBox *>().isEmpty());
        // The start and the stop each log the error once, which makes 2.
        QCOMPARE(log.countContaining(QStringLiteral("no loader presenter is installed")), 2);
        QCOMPARE(log.countContaining(QStringLiteral("Alert \"Title\" not shown: no alert presenter is installed")), 1);
    }

    // The installed alert presenter shows a sheet on the main window; a fake
    // stands in while it lives (a later install keeps it) and gives the
    // sheet back after.
    void alertsReachTheMainWindow()
    {
        showMainWindow();
        {
            // The inner block limits the life of the fake: its destructor has to run before the
            // second alert, or that alert would be counted here instead of shown.
            fake::AlertPresenter alerts;
            ScreenSeams::install(); // keeps the stand-in
            TXAlert::displayAlert(QStringLiteral("Faked"), QString(), QStringLiteral("OK"), QString(), nullptr);
            drain();
            QCOMPARE(alerts.count(), 1);
        }
        TXAlert::displayAlert(QStringLiteral("Shown"), QStringLiteral("Message"), QStringLiteral("OK"), QString(), nullptr);
        drain();
        // The sheet may appear a little after the drain, so this keeps processing events until it
        // exists or the wait times out.
        QTRY_COMPARE(m_window->findChildren<QMessageBox *>().size(), 1);
        QCOMPARE(m_window->findChildren<QMessageBox *>().first()->text(), QStringLiteral("Shown"));
    }

    // ---- the screens of the stack ----

    void emptyStack()
    {
        // No window is shown here and cleanup emptied the stack after the test before, so these
        // calls meet a stack without entries.
        QCOMPARE(ScreenStack::topmost(), nullptr);
        QCOMPARE(ScreenStack::topmostScreen<SeamProbe>(), nullptr);
        QCOMPARE(ScreenStack::firstScreen<SeamProbe>(), nullptr);
        QVERIFY(!ScreenStack::performSegueOnTopmost(QStringLiteral("AnySegue")));
        // Has no result to compare; it is enough that the call returns with nothing to refresh.
        ScreenStack::refreshTopmost();
        QVERIFY(!ScreenStack::presentOnTopmost<SeamProbe>(QStringLiteral("Detail"), nullptr));
    }

    void screensAreFoundByInterface()
    {
        auto *library = showMainWindow();
        auto *plain = new RecordingScreen;
        auto *detail = new SeamsDetailScreen;
        // Replaces the whole list because the library has already registered itself; appending
        // would leave it there twice.
        seamStack() = {library, plain, detail};

        QCOMPARE(ScreenStack::screens(), (QList<QObject *>{library, plain, detail}));
        QCOMPARE(ScreenStack::topmost(), detail);
        QCOMPARE(ScreenStack::topmostScreen<SeamProbe>()->probeName(), QStringLiteral("detail"));
        QCOMPARE(ScreenStack::topmostScreen<OtherProbe>(), nullptr);
        QCOMPARE(ScreenStack::firstScreen<SeamProbe>()->probeName(), QStringLiteral("library"));

        // With the plain screen on top, topmostScreen answers null: it looks at the last entry and
        // does not search further down. firstScreen searches from the bottom and finds the detail
        // screen at index 0.
        seamStack() = {detail, plain};
        QCOMPARE(ScreenStack::topmostScreen<SeamProbe>(), nullptr);
        QCOMPARE(ScreenStack::firstScreen<SeamProbe>()->probeName(), QStringLiteral("detail"));

        RecordingScreen::log().clear();
        // A refresh is a repeated viewWillAppear on the top screen. The log was cleared just
        // before, so the single entry also shows that the detail screen below was left alone.
        ScreenStack::refreshTopmost();
        QCOMPARE(RecordingScreen::log(), QStringList{QStringLiteral("RecordingScreen:viewWillAppear")});
        // These two were given neither a parent nor a window, so the test frees them itself; the
        // library goes with its window.
        delete plain;
        delete detail;
    }

    void presentOnTopmost_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<bool>("withStoryboard");
        QTest::addColumn<bool>("presented");

        // The rows stop at different points: the first goes through, the second makes a screen
        // that lacks the interface, the third finds no scene and the fourth has no storyboard to
        // ask.
        QTest::newRow("the screen, prepared") << "Detail" << true << true;
        QTest::newRow("a scene without the interface") << "Plain" << true << false;
        QTest::newRow("an unknown scene") << "Missing" << true << false;
        QTest::newRow("no storyboard") << "Detail" << false << false;
    }

    void presentOnTopmost()
    {
        QFETCH(QString, identifier);
        QFETCH(bool, withStoryboard);
        QFETCH(bool, presented);

        Storyboard board(QStringLiteral("Main"));
        board.registerController<SeamsDetailScreen>(QStringLiteral("Detail"));
        board.registerController<RecordingScreen>(QStringLiteral("Plain"));
        AppDelegate *delegate = AppDelegate::sharedDelegate();
        Storyboard *previous = delegate->mainStoryboard();
        delegate->setMainStoryboard(withStoryboard ? &board : nullptr);
        SeamsLibraryScreen *library = showMainWindow();
        seamStack() = {library};

        // Counts living screens of the fixture classes, subclasses included, since qobject_cast
        // accepts them. Comparing with the count taken before the call leaves the library out of
        // the result.
        const auto screensAlive = [] {
            int count = 0;
            for (QWidget *widget : QApplication::allWidgets())
                count += qobject_cast<RecordingScreen *>(widget) ? 1 : 0;
            return count;
        };
        const int before = screensAlive();
        int prepared = 0;
        const bool answer = ScreenStack::presentOnTopmost<SeamProbe>(identifier, [&prepared](SeamProbe &screen) {
            ++prepared;
            // The cast holds because "Detail" is the one scene on this board that implements
            // SeamProbe, so the callback cannot receive another class.
            static_cast<SeamsDetailScreen &>(screen).opened = QStringLiteral("prepared");
        });
        // Put back before the comparisons: a failing QCOMPARE returns from the function at once,
        // and the delegate would be left pointing at the local board.
        delegate->setMainStoryboard(previous);

        QCOMPARE(answer, presented);
        QCOMPARE(prepared, presented ? 1 : 0);
        const QList<ViewController *> shown = library->presentedViewControllers();
        QCOMPARE(shown.size(), presented ? 1 : 0);
        // A screen made and refused is not left behind.
        QCOMPARE(screensAlive(), before + (presented ? 1 : 0));
        if (presented)
            QCOMPARE(static_cast<SeamsDetailScreen *>(shown.first())->opened, QStringLiteral("prepared"));
    }
};

TAVRIX_TEST(ScreenSeamsTest)

#include "ScreenSeamsTest.moc"
