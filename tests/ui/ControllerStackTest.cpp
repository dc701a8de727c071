/*
 * Tests the shared stack of view controllers and the Utility calls that dismiss, unwind, register
 * and look up screens in it. build() sets up a window whose content is the first screen and lets
 * each screen present the next; the screens enter the stack in that order, the root first and the
 * top last. Each recording screen writes its appearance calls to one static log, which the tests
 * compare along with the stack's contents and the screens left disabled. Since stack and log are
 * shared, init() clears the log and cleanup() empties the stack.
 */
#include "ScreenFixtures.h"
#include "TestMain.h"

#include "app/AppDelegate.h"
#include "ui/ControllerStack.h"
#include "ui/ScreenWindow.h"
#include "util/DispatchQueue.h"

#include <QPointer>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

// Takes the short names used in the setup lists; any name other than the three tested gives a
// DetailScreen. The new screen has no owner until it becomes a window's content or is presented.
RecordingScreen *makeScreen(const QString &name)
{
    if (name == QLatin1String("Splash"))
        return new SplashScreen;
    if (name == QLatin1String("Login"))
        return new TestLoginScreen;
    if (name == QLatin1String("Library"))
        return new TestLibraryScreen;
    return new DetailScreen;
}

// A reference to the live list and not a copy, so each call sees the stack as it stands at that
// moment.
QList<ViewController *> &stack()
{
    return AppDelegate::sharedDelegate()->mainNavigationController();
}

QStringList stackNames()
{
    QStringList names;
    // The meta-object gives the actual class, so a subclass is listed under its own name and not
    // its base's.
    for (ViewController *controller : stack())
        names << QString::fromLatin1(controller->metaObject()->className());
    return names;
}

QStringList disabledNames()
{
    QStringList names;
    for (ViewController *controller : stack()) {
        // The cast is unchecked: every controller these tests put on the stack must be a
        // RecordingScreen. The button tells for the whole screen, as a Qt widget also counts as
        // disabled when an ancestor is.
        if (!static_cast<RecordingScreen *>(controller)->button->isEnabled())
            names << QString::fromLatin1(controller->metaObject()->className());
    }
    return names;
}

} // namespace

class ControllerStackTest : public QObject
{
    Q_OBJECT

    QPointer<ScreenWindow> m_window;

    // The first screen is a window's content; each next one is presented by
    // the screen on top.
    QList<RecordingScreen *> build(const QStringList &names)
    {
        QList<RecordingScreen *> screens;
        for (const QString &name : names) {
            RecordingScreen *screen = makeScreen(name);
            if (screens.isEmpty()) {
                // Made only for the first name, so an empty list gives no window and no screens.
                // The member is a QPointer, which lets cleanup() delete it even if the window has
                // already gone.
                m_window = new ScreenWindow;
                m_window->resize(400, 300);
                m_window->setContentViewController(screen);
                m_window->show();
            } else {
                // The last screen in the list is the one on top, so the presenting chain follows
                // the order of the names.
                screens.last()->presentViewController(screen, std::make_shared<InstantAnimator>());
            }
            screens << screen;
        }
        return screens;
    }

private slots:
    void init()
    {
        RecordingScreen::log().clear();
    }

    void cleanup()
    {
        // The stack is emptied before the window and its screens are destroyed, so it holds no
        // pointers to them while they go.
        ControllerStack::replace({});
        delete m_window;
        // Objects given to deleteLater() would otherwise wait for an event loop and could live on
        // into the next row.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void operations_data()
    {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("result"); // -1: the operation has none
        QTest::addColumn<QStringList>("stackAfter");
        QTest::addColumn<QStringList>("takenDown");
        QTest::addColumn<QStringList>("reappeared");
        QTest::addColumn<QStringList>("disabledAfter");

        // The setup uses short names and the results use class names, hence the two lists for the
        // same four screens.
        const QStringList four{"Splash", "Login", "Library", "Detail"};
        const QStringList fourNames{"SplashScreen", "TestLoginScreen", "TestLibraryScreen", "DetailScreen"};

        QTest::newRow("topmost of none") << QStringList{} << "topmost" << 0 << QStringList{} << QStringList{}
                                         << QStringList{} << QStringList{};
        QTest::newRow("topmost never takes the root") << QStringList{"Splash"} << "topmost" << 0
                                                      << QStringList{"SplashScreen"} << QStringList{} << QStringList{}
                                                      << QStringList{};
        // The login screen goes and the root, now uncovered, is told that it will appear.
        QTest::newRow("topmost of two") << QStringList{"Splash", "Login"} << "topmost" << 1
                                        << QStringList{"SplashScreen"} << QStringList{"TestLoginScreen"}
                                        << QStringList{"SplashScreen"} << QStringList{};
        // The top already is of the class asked for: the result is 1 and nothing moves. The two
        // screens between root and top stay disabled; the root never is.
        QTest::newRow("unwind to the top's class") << four << "to:DetailScreen" << 1 << fourNames << QStringList{}
                                                   << QStringList{} << QStringList{"TestLoginScreen", "TestLibraryScreen"};
        // An unknown class gives 0 and must leave all four in place, so the search has to fail
        // before anything is taken down.
        QTest::newRow("unwind to an unknown class") << four << "to:NoSuchScreen" << 0 << fourNames << QStringList{}
                                                    << QStringList{} << QStringList{"TestLoginScreen", "TestLibraryScreen"};
        // Screens leave one at a time from the top. The library screen is uncovered when the
        // detail screen goes, so it is told to appear and then taken down itself, and it stands in
        // both lists.
        QTest::newRow("unwind to the middle") << four << "to:TestLoginScreen" << 1
                                              << QStringList{"SplashScreen", "TestLoginScreen"}
                                              << QStringList{"DetailScreen", "TestLibraryScreen"}
                                              << QStringList{"TestLibraryScreen", "TestLoginScreen"} << QStringList{};
        // DetailScreen counts as a TestLibraryScreen, so the search ends at the top and never
        // reaches the library screen beneath it.
        QTest::newRow("a subclass on top stops the unwinding")
            << four << "to:TestLibraryScreen" << 1 << fourNames << QStringList{} << QStringList{}
            << QStringList{"TestLoginScreen", "TestLibraryScreen"};
        // Three screens go, and each one uncovered on the way gets its appearance call, the root
        // last. The call returns nothing, hence the -1.
        QTest::newRow("unwind to the root") << four << "root" << -1 << QStringList{"SplashScreen"}
                                            << QStringList{"DetailScreen", "TestLibraryScreen", "TestLoginScreen"}
                                            << QStringList{"TestLibraryScreen", "TestLoginScreen", "SplashScreen"}
                                            << QStringList{};
        QTest::newRow("unwind an empty stack to the root") << QStringList{} << "root" << -1 << QStringList{}
                                                           << QStringList{} << QStringList{} << QStringList{};
        // The number is an index into the built screens, so 2 is the library screen. Unlike
        // "topmost of two", the screen beneath gets no viewWillAppear, though it is enabled again.
        QTest::newRow("dismiss the top") << QStringList{"Splash", "Login", "Library"} << "dismiss:2" << -1
                                         << QStringList{"SplashScreen", "TestLoginScreen"}
                                         << QStringList{"TestLibraryScreen"} << QStringList{} << QStringList{};
        // Only that controller leaves; the top stays and is enabled, and is
        // sent no appearance call.
        QTest::newRow("dismiss from the middle") << four << "dismiss:2" << -1
                                                 << QStringList{"SplashScreen", "TestLoginScreen", "DetailScreen"}
                                                 << QStringList{"TestLibraryScreen", "DetailScreen"} << QStringList{}
                                                 << QStringList{"TestLoginScreen"};
        QTest::newRow("dismiss one that never registered")
            << QStringList{"Splash", "Login"} << "dismiss:stranger" << -1
            << QStringList{"SplashScreen", "TestLoginScreen"} << QStringList{} << QStringList{} << QStringList{};
        // A second registration would otherwise disable the screen itself.
        QTest::newRow("register twice") << QStringList{"Splash", "Login"} << "register:1" << -1
                                        << QStringList{"SplashScreen", "TestLoginScreen"} << QStringList{}
                                        << QStringList{} << QStringList{};
    }

    void operations()
    {
        QFETCH(QStringList, setup);
        QFETCH(QString, operation);
        QFETCH(int, result);
        QFETCH(QStringList, stackAfter);
        QFETCH(QStringList, takenDown);
        QFETCH(QStringList, reappeared);
        QFETCH(QStringList, disabledAfter);

        const QList<RecordingScreen *> screens = build(setup);
        RecordingScreen *stranger = nullptr;
        if (operation == QLatin1String("dismiss:stranger")) {
            // Registration is turned off before presenting, so this screen is on show without
            // being in the stack. The size check below would fail otherwise.
            stranger = new TestLibraryScreen;
            stranger->registers = false;
            screens.last()->presentViewController(stranger, std::make_shared<InstantAnimator>());
        }
        QCOMPARE(stack().size(), setup.size());
        // Building has already logged appearance calls; they are dropped so that only those of the
        // operation are compared.
        RecordingScreen::log().clear();

        int got = -1;
        // The test for "dismiss:stranger" must stay ahead of the one for the "dismiss:" prefix:
        // "stranger" turned into a number is 0, which would dismiss the root. Operations without a
        // result leave got at -1.
        if (operation == QLatin1String("topmost"))
            got = Utility::dismissTopmostViewController();
        else if (operation.startsWith(QLatin1String("to:")))
            got = Utility::dismissToViewControllerOfClassType(operation.mid(3));
        else if (operation == QLatin1String("root"))
            Utility::dismissToRootViewController();
        else if (operation == QLatin1String("dismiss:stranger"))
            Utility::dismissViewController(stranger);
        else if (operation.startsWith(QLatin1String("dismiss:")))
            Utility::dismissViewController(screens.at(operation.mid(8).toInt()));
        else if (operation.startsWith(QLatin1String("register:")))
            Utility::presentViewController(screens.at(operation.mid(9).toInt()));

        QCOMPARE(got, result);
        QCOMPARE(stackNames(), stackAfter);
        // The log keeps the order of the calls, so this checks the sequence in which screens went
        // as well as which ones.
        QCOMPARE(RecordingScreen::screensWith(QStringLiteral("viewDidDisappear")), takenDown);
        QCOMPARE(RecordingScreen::screensWith(QStringLiteral("viewWillAppear")), reappeared);
        QCOMPARE(disabledNames(), disabledAfter);
        if (stranger)
            QVERIFY(stranger->isVisible());
    }

    void coveringDisablesTheScreenBeneath()
    {
        const QList<RecordingScreen *> screens = build({"Splash", "Login"});
        // Over the root alone nothing is disabled.
        QVERIFY(screens[0]->button->isEnabled());

        // Login now lies between root and top, and only such screens are disabled.
        screens[1]->presentViewController(new TestLibraryScreen, std::make_shared<InstantAnimator>());
        QCOMPARE(disabledNames(), QStringList{"TestLoginScreen"});
        QVERIFY(screens[0]->button->isEnabled());

        // A window's own content covers nothing: nothing more is disabled.
        auto *other = new ScreenWindow;
        // Becoming another window's content registers the screen too, so one stack spans both
        // windows.
        other->setContentViewController(new DetailScreen);
        QCOMPARE(stackNames(), (QStringList{"SplashScreen", "TestLoginScreen", "TestLibraryScreen", "DetailScreen"}));
        QCOMPARE(disabledNames(), QStringList{"TestLoginScreen"});

        // Such a screen leaves by closing its window.
        QPointer<ScreenWindow> otherGuard(other);
        other->show();
        Utility::dismissViewController(stack().last());
        // The window's deletion is only posted when it closes; it has to be carried out here
        // before the guard can turn null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!otherGuard);
        QCOMPARE(stack().size(), 3);

        // With the library screen gone, login is on top again and its button must work once more.
        Utility::dismissViewController(stack().last());
        QCOMPARE(disabledNames(), QStringList{});
    }

    void aControllerDestroyedLeavesTheStack()
    {
        const QList<RecordingScreen *> screens = build({"Splash", "Login", "Library"});
        // Deleted directly, with no dismiss call: the stack has to drop the pointer by itself.
        delete screens[2];
        QCOMPARE(stackNames(), (QStringList{"SplashScreen", "TestLoginScreen"}));
    }

    void lookUpByClass()
    {
        // The lookup goes from the bottom up, the opposite of unwinding, which meets the detail
        // screen first. A class with no screen gives null, and the stack is left as it was.
        const QList<RecordingScreen *> screens = build({"Splash", "Library", "Detail"});
        // Two controllers are library screens: the lower one is found.
        QCOMPARE(Utility::getViewControllerInNavigationControllerWithClassType(TestLibraryScreen::staticMetaObject),
                 screens[1]);
        QCOMPARE(Utility::getViewControllerInNavigationControllerWithClassType(DetailScreen::staticMetaObject),
                 screens[2]);
        QCOMPARE(Utility::getViewControllerInNavigationControllerWithClassType(TestLoginScreen::staticMetaObject),
                 nullptr);
        QCOMPARE(stack().size(), 3);
    }

    // The bookshelf asks from the product-database queue; it sees the stack
    // as it stood after its last change.
    void lookUpFromABackgroundQueue()
    {
        const QList<RecordingScreen *> screens = build({"Splash", "Login", "Library"});
        DispatchQueue queue(QStringLiteral("com.Kestovine.DatabaseQueue"));
        // Both start at the value that would fail the check, null here and true for foundLogin, so
        // a block that never ran cannot pass.
        std::atomic<ViewController *> found{nullptr};
        std::atomic<bool> foundLogin{true};
        queue.async([&] {
            found = Utility::getViewControllerInNavigationControllerWithClassType(TestLibraryScreen::staticMetaObject);
        });
        queue.waitUntilIdle();
        QCOMPARE(found.load(), screens[2]);

        // The stack is changed on the main thread; the next lookup from the queue must no longer
        // find the login screen that has just been taken down.
        Utility::dismissToViewControllerOfClassType(QStringLiteral("SplashScreen"));
        queue.async([&] {
            foundLogin =
                Utility::getViewControllerInNavigationControllerWithClassType(TestLoginScreen::staticMetaObject) != nullptr;
        });
        queue.waitUntilIdle();
        QVERIFY(!foundLogin);
    }
};

TAVRIX_TEST(ControllerStackTest)
#include "ControllerStackTest.moc"
