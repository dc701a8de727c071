/*
 * Runs a small storyboard of three scenes and four segues in a real window and checks the order of
 * life-cycle events, the course of the animations and when screens are released. Each test begins
 * with the splash screen already shown and registered on the controller stack. The log of events
 * is shared by the screens, so a test that compares a later sequence clears it first. Time stands
 * still until a test advances the clock, which lets it look at an animation halfway through.
 */
#include "ScreenFixtures.h"
#include "TestMain.h"
#include "UiTestHelpers.h"

#include "app/AppDelegate.h"
#include "ui/ControllerStack.h"
#include "ui/Geometry.h"
#include "ui/ScreenWindow.h"
#include "ui/Storyboard.h"
#include "ui/ViewAnimation.h"
#include "util/Scheduler.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

// Scenes, segues, presentation and the life cycle of screens. The clock is
// manual: animations advance only with Scheduler::advance().
class StoryboardTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Storyboard> m_board;
    // Guarded, because the window is deleted by the helper in cleanup and not through this member.
    QPointer<ScreenWindow> m_window;
    // Set anew by init for each test and usable until cleanup takes the window down.
    SplashScreen *m_splash = nullptr;

    static Scheduler &clock() { return Scheduler::shared(); }

private slots:
    void initTestCase()
    {
        // Needed before the first segue: with a running clock, the checks halfway through an
        // animation would depend on the speed of the machine.
        clock().useManualClock();
    }

    void init()
    {
        // Cleared before the splash screen is made, so the log begins with that screen's own
        // loading and appearance.
        RecordingScreen::log().clear();
        m_board = std::make_unique<Storyboard>(QStringLiteral("Main"));
        m_board->registerController<SplashScreen>(QStringLiteral("Splash"));
        m_board->registerController<TestLoginScreen>(QStringLiteral("Login"));
        m_board->registerController<TestLibraryScreen>(QStringLiteral("Library"));
        m_board->setInitialControllerIdentifier(QStringLiteral("Splash"));
        // Two segues lead to Login and two to Library, each with a different kind, so the same
        // scene is seen arriving in different ways.
        m_board->registerSegue(QStringLiteral("Splash"), QStringLiteral("splashToLoginIdentifier"),
                               QStringLiteral("Login"), Storyboard::SegueKind::Fade);
        m_board->registerSegue(QStringLiteral("Splash"), QStringLiteral("splashToLibraryIdentifier"),
                               QStringLiteral("Library"), Storyboard::SegueKind::Push);
        m_board->registerSegue(QStringLiteral("Splash"), QStringLiteral("modal"), QStringLiteral("Login"),
                               Storyboard::SegueKind::ModalWindow);
        m_board->registerSegue(QStringLiteral("Splash"), QStringLiteral("show"), QStringLiteral("Library"),
                               Storyboard::SegueKind::Show);

        m_window = new ScreenWindow;
        m_window->setWindowTitle(QStringLiteral("Tavrix"));
        m_window->resize(400, 300);
        // The cast relies on the initial identifier set above, which is registered with
        // SplashScreen.
        m_splash = static_cast<SplashScreen *>(m_board->instantiateInitialController());
        m_window->setContentViewController(m_splash);
        m_window->show();
        AppDelegate::sharedDelegate()->setMainWindow(m_window);
    }

    void cleanup()
    {
        // The stack gives up its raw pointers before the screens are deleted. Deferred deletions
        // are then carried out by hand, and the board goes last because the screens refer to it
        // through storyboard().
        ControllerStack::replace({});
        uitest::deleteAllWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_board.reset();
    }

    void scenesByIdentifier()
    {
        QCOMPARE(m_splash->storyboard(), m_board.get());
        QCOMPARE(m_splash->storyboardIdentifier(), QStringLiteral("Splash"));

        // A screen that has been made but not placed in a window or view belongs to the caller,
        // hence the unique_ptr.
        std::unique_ptr<ViewController> login(m_board->instantiateControllerWithIdentifier(QStringLiteral("Login")));
        QVERIFY(qobject_cast<TestLoginScreen *>(login.get()));
        // Making a controller does not load its view; that waits until the screen is shown or
        // placed.
        QVERIFY(!login->isViewLoaded());

        // The question mark makes the quote optional, so the pattern matches whether or not the
        // warning puts the name in quotes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("has no scene \"?Nowhere"));
        QCOMPARE(m_board->instantiateControllerWithIdentifier(QStringLiteral("Nowhere")), nullptr);
    }

    void windowContentLoadsAndAppearsOnce()
    {
        QCOMPARE(RecordingScreen::log(),
                 (QStringList{"SplashScreen:viewDidLoad", "SplashScreen:viewWillAppear", "SplashScreen:viewDidAppear"}));
        // A minimised window coming back is no new appearance.
        QShowEvent spontaneous;
        // Marks the event as coming from the window system, which is how a restored window reports
        // itself. The log has to stay at its three entries.
        QSpontaneKeyEvent::setSpontaneous(&spontaneous);
        QCoreApplication::sendEvent(m_splash, &spontaneous);
        QCOMPARE(RecordingScreen::log().size(), 3);

        // Hiding and showing from the program does count: the screen disappears and appears again,
        // but its view is not loaded a second time.
        m_window->hide();
        m_window->show();
        QCOMPARE(RecordingScreen::screensWith(QStringLiteral("viewDidLoad")), QStringList{"SplashScreen"});
        QCOMPARE(RecordingScreen::screensWith(QStringLiteral("viewWillDisappear")), QStringList{"SplashScreen"});
        QCOMPARE(RecordingScreen::screensWith(QStringLiteral("viewWillAppear")),
                 (QStringList{"SplashScreen", "SplashScreen"}));
    }

    // The destination is made, prepared (view not yet loaded), then loaded,
    // registered and shown.
    void segueOrder()
    {
        RecordingScreen::log().clear();
        QObject sender;
        m_splash->performSegueWithIdentifier(QStringLiteral("splashToLoginIdentifier"), &sender);

        QCOMPARE(m_splash->preparedSegue, QStringLiteral("splashToLoginIdentifier"));
        QCOMPARE(m_splash->preparedSender, &sender);
        // Preparing comes before loading so that whatever the presenting screen hands over is in
        // place when viewDidLoad runs.
        QVERIFY(!m_splash->destinationLoadedWhenPrepared);
        QCOMPARE(RecordingScreen::log(),
                 (QStringList{"SplashScreen:prepareForSegue", "TestLoginScreen:viewDidLoad", "TestLoginScreen:viewWillAppear",
                              "TestLoginScreen:viewDidAppear"}));
        auto *login = qobject_cast<TestLoginScreen *>(m_splash->preparedDestination);
        QVERIFY(login);
        QCOMPARE(login->presentingViewController(), m_splash);
        QCOMPARE(m_splash->presentedViewControllers(), QList<ViewController *>{login});
        // The login screen got onto the stack through its own viewDidLoad, so it stands after the
        // splash screen.
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController(),
                 (QList<ViewController *>{m_splash, login}));
    }

    void unknownSegueDoesNothing()
    {
        RecordingScreen::log().clear();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No segue \"?nowhere"));
        m_splash->performSegueWithIdentifier(QStringLiteral("nowhere"));
        // The empty log shows that an unknown identifier is turned down before prepareForSegue is
        // called.
        QVERIFY(RecordingScreen::log().isEmpty());
        QVERIFY(m_splash->presentedViewControllers().isEmpty());

        // A controller made without the storyboard has no scene to look in.
        TestLoginScreen loose;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No segue"));
        loose.performSegueWithIdentifier(QStringLiteral("splashToLoginIdentifier"));
    }

    void fadePresentationAndDismissal()
    {
        m_splash->performSegueWithIdentifier(QStringLiteral("splashToLoginIdentifier"));
        // Guarded, so that the test can watch the screen being deleted at the end.
        QPointer<ViewController> login = m_splash->presentedViewControllers().value(0);
        QVERIFY(login);
        // From the first frame it covers the presenting view, transparent.
        QCOMPARE(login->parentWidget(), m_splash);
        QCOMPARE(login->geometry(), m_splash->rect());
        QCOMPARE(ViewAnimation::alpha(login), 0.0);
        // Half of the 300 the fade in takes. The wide limits of 0.3 and 0.7 leave room for the
        // easing curve.
        clock().advance(150);
        QVERIFY(ViewAnimation::alpha(login) > 0.3 && ViewAnimation::alpha(login) < 0.7);
        clock().advance(150);
        QCOMPARE(ViewAnimation::alpha(login), 1.0);
        QCOMPARE(login->graphicsEffect(), nullptr); // drawn plainly once shown

        // It follows the presenting view's size.
        m_window->resize(500, 350);
        QCOMPARE(login->geometry(), m_splash->rect());

        RecordingScreen::log().clear();
        Utility::dismissViewController(login);
        // The link to the presenting screen is cut at once, while the view itself stays visible
        // until the fade out is over.
        QCOMPARE(login->presentingViewController(), nullptr);
        clock().advance(250);
        QVERIFY(login && login->isVisible());
        QVERIFY(ViewAnimation::alpha(login) > 0.3 && ViewAnimation::alpha(login) < 0.7);
        // The fade out takes 500: at 250 + 249 = 499 the screen is still visible, and the one step
        // after that ends it.
        clock().advance(249);
        QVERIFY(login && login->isVisible());
        clock().advance(1);
        QCOMPARE(RecordingScreen::log(), (QStringList{"TestLoginScreen:viewWillDisappear", "TestLoginScreen:viewDidDisappear"}));
        // The screen is released with a deferred delete, which does not run until these events are
        // sent, so the guarded pointer turns null here and not earlier.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!login);
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController(), QList<ViewController *>{m_splash});
    }

    void pushPresentationAndDismissal()
    {
        const QRect bounds = m_splash->rect();
        m_splash->performSegueWithIdentifier(QStringLiteral("splashToLibraryIdentifier"));
        QPointer<ViewController> library = m_splash->presentedViewControllers().value(0);
        QVERIFY(library);
        // Starts just beyond the right edge, with the presenting view's size.
        QCOMPARE(library->geometry(), QRect(bounds.width(), 0, bounds.width(), bounds.height()));
        clock().advance(150);
        // Easing out: more than half way after half the time.
        QVERIFY(library->x() > 0 && library->x() < bounds.width() / 2);
        QCOMPARE(library->y(), 0);
        clock().advance(150);
        QCOMPARE(library->geometry(), bounds);

        m_splash->dismissViewController(library);
        clock().advance(150);
        // Easing in: less than half way back after half the time.
        QVERIFY(library && library->x() > 0 && library->x() < bounds.width() / 2);
        clock().advance(150);
        // At the end of the slide the screen may be hidden or already deleted; both are accepted,
        // and the flush below settles it.
        QVERIFY(!library || !library->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!library);
    }

    // The slide ends on the presenting view's bounds even when that view
    // does not sit at its parent's origin.
    void pushEndsOnTheBoundsOfAnOffsetView()
    {
        TestLoginScreen host;
        host.resize(300, 200);
        auto *inner = new TestLoginScreen(&host);
        // Has to be set before the view loads, because viewDidLoad reads it; it keeps this screen
        // off the shared controller stack.
        inner->registers = false;
        inner->setGeometry(10, 20, 200, 100);
        host.show();
        auto *presented = new TestLibraryScreen;
        presented->registers = false;
        inner->presentViewController(presented, std::make_shared<JXPushAnimator>());
        clock().advance(400);
        // The geometry is relative to the presenting view, so the slide must end at (0, 0) and not
        // at that view's own offset of (10, 20).
        QCOMPARE(presented->geometry(), QRect(0, 0, 200, 100));
        inner->dismissViewController(presented);
        clock().advance(100);
        // The way out keeps the bottom-left origin's y of 0: the top edge stays.
        QCOMPARE(presented->y(), 0);
        QCOMPARE(presented->height(), 100);
        // Lets the way out finish, so that no animation is still running on these views when the
        // local host is destroyed.
        clock().advance(300);
    }

    void modalWindowSegue()
    {
        m_splash->performSegueWithIdentifier(QStringLiteral("modal"));
        auto *login = qobject_cast<TestLoginScreen *>(m_splash->preparedDestination);
        QVERIFY(login);
        QVERIFY(login->isWindow());
        QVERIFY(login->isVisible());
        QCOMPARE(login->windowModality(), Qt::ApplicationModal);
        QCOMPARE(login->presentingViewController(), m_splash);
        // The new window takes over the title that init gave to the main window.
        QCOMPARE(login->windowTitle(), QStringLiteral("Tavrix"));

        QPointer<TestLoginScreen> guard(login);
        Utility::dismissViewController(login);
        // The pointer is still good here because the dismissal hides the window at once and leaves
        // the deletion to the deferred event sent next.
        QVERIFY(!login->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!guard);
    }

    void showSegueOpensANewWindow()
    {
        m_splash->performSegueWithIdentifier(QStringLiteral("show"));
        auto *library = qobject_cast<TestLibraryScreen *>(m_splash->preparedDestination);
        QVERIFY(library);
        // Unlike the other kinds, a show segue sets no presenting screen: the library is the
        // content of an independent window.
        QCOMPARE(library->presentingViewController(), nullptr);
        QVERIFY(library->window() != m_window);
        QVERIFY(library->window()->isVisible());
        QCOMPARE(ScreenWindow::contentViewControllerOf(library->window()), library);
        QCOMPARE(library->window()->size(), m_window->size());

        // A window's own content leaves by closing its window.
        QPointer<QWidget> window = library->window();
        Utility::dismissViewController(library);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!window);
        // Closing the window also took the library off the stack, and the main window's screen
        // stays registered.
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController(), QList<ViewController *>{m_splash});
    }

    void mainContentViewIsTheContentController()
    {
        QCOMPARE(AppDelegate::sharedDelegate()->mainContentView(), m_splash);
        // A plain widget has no content controller, so the main content view falls back to the
        // window itself.
        QWidget plain;
        AppDelegate::sharedDelegate()->setMainWindow(&plain);
        QCOMPARE(AppDelegate::sharedDelegate()->mainContentView(), &plain);
    }

    void bottomLeftGeometry()
    {
        // One conversion, its own inverse.
        const QRectF model(10, 20, 30, 40);
        // Qt's y marks the top edge, so the height counts too: 100 - 20 - 40 = 40. A point has no
        // height, and y 0 simply becomes 100.
        QCOMPARE(Geometry::toQt(model, 100), QRectF(10, 40, 30, 40));
        QCOMPARE(Geometry::fromQt(Geometry::toQt(model, 100), 100), model);
        QCOMPARE(Geometry::toQt(QPointF(5, 0), 100), QPointF(5, 100));
        QCOMPARE(Geometry::bottomLeftTransform(100).map(QPointF(5, 0)), QPointF(5, 100));
    }
};

TAVRIX_TEST(StoryboardTest)
#include "StoryboardTest.moc"
