/*
 * Exercises the application delegate's hooks: the start-up routine, the steps that wait for it,
 * token validation on activation, and the choice of main window. The delegate and the manager are
 * single shared objects, so whatever a test sets on them outlives it; tests that install a hook
 * therefore put an empty one back. Expected log lines are announced with QTest::ignoreMessage
 * before the call that writes them, and a line that never comes fails the test.
 */
#include "TestMain.h"
#include "UiTestHelpers.h"

#include "app/AppDelegate.h"
#include "app/TavrixManager.h"
#include "wiring/MainStoryboard.h"
#include "ui/Storyboard.h"

#include <QTest>

#include <atomic>

class AppDelegateTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        uitest::deleteAllWindows();
    }

    void willFinishLaunchingRunsTheStartupRoutine()
    {
        AppDelegate *delegate = AppDelegate::sharedDelegate();
        // Nothing set: an error names the missing routine.
        QTest::ignoreMessage(QtCriticalMsg, "Hook AppDelegate start-up routine is called but was never set; nothing is done");
        // Relies on no routine being set at this point, which is why the test ends by setting an
        // empty one again.
        delegate->applicationWillFinishLaunching();
        int runs = 0;
        delegate->setStartupRoutine([&] { ++runs; });
        delegate->applicationWillFinishLaunching();
        QCOMPARE(runs, 1);
        delegate->setStartupRoutine({});
    }

    // Steps that need the routine's results wait for a routine that ends
    // after the first window, in the order they came, and run at once when
    // none is under way.
    void stepsAfterTheStartupRoutine()
    {
        AppDelegate *delegate = AppDelegate::sharedDelegate();
        QStringList ran;
        delegate->afterStartupRoutine([&] { ran << "none under way"; });
        QCOMPARE(ran, QStringList{"none under way"});

        // From here until startupRoutineDidEnd() steps are held back. The size check below shows
        // that none of them ran on being added.
        delegate->startupRoutineWillEndLater();
        delegate->afterStartupRoutine([&] {
            ran << "first";
            // Added while the held steps are being run, this one does not go to the back: it runs
            // before "second", as the expected order shows.
            delegate->afterStartupRoutine([&] { ran << "queued by the first"; });
        });
        delegate->afterStartupRoutine([&] { ran << "second"; });
        QCOMPARE(ran.size(), 1);
        delegate->startupRoutineDidEnd();
        QCOMPARE(ran, (QStringList{"none under way", "first", "queued by the first", "second"}));
        delegate->startupRoutineDidEnd(); // nothing left: nothing runs twice
        QCOMPARE(ran.size(), 4);
    }

    void lastWindowClosedQuits()
    {
        QTest::ignoreMessage(QtInfoMsg, "applicationShouldTerminateAfterLastWindowClosed>>>>>");
        QVERIFY(AppDelegate::sharedDelegate()->applicationShouldTerminateAfterLastWindowClosed());
    }

    void becomingActiveValidatesTheToken_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<int>("validations");
        // Validation needs both conditions, signed in and no sync under way; the other two rows
        // each break one of them.
        QTest::newRow("signed in, no sync") << true << false << 1;
        QTest::newRow("signed in, syncing") << true << true << 0;
        QTest::newRow("signed out") << false << false << 0;
    }

    void becomingActiveValidatesTheToken()
    {
        QFETCH(bool, loggedIn);
        QFETCH(bool, syncing);
        QFETCH(int, validations);
        TavrixManager *store = TavrixManager::singletonInstance();
        store->setIsUserLoggedIn(loggedIn);
        store->setIsSynchingInProgress(syncing);

        // Written by the validation on the operations queue and read here on the main thread,
        // hence atomic.
        std::atomic<int> runs{0};
        std::atomic<bool> onOperationsQueue{false};
        AppDelegate::sharedDelegate()->setTokenValidation([&] {
            ++runs;
            onOperationsQueue = store->operationsQueue().isCurrent();
        });
        QTest::ignoreMessage(QtInfoMsg, "<<<<applicationDidBecomeActive>>>>>>");
        AppDelegate::sharedDelegate()->applicationDidBecomeActive();
        // The rows expecting 0 depend on this wait as well, since a validation still queued would
        // otherwise go uncounted. It also ensures that no block uses these locals after the test
        // returns.
        store->operationsQueue().waitUntilIdle();
        QCOMPARE(runs.load(), validations);
        if (validations)
            QVERIFY(onOperationsQueue);
        AppDelegate::sharedDelegate()->setTokenValidation({});
        store->setIsUserLoggedIn(false);
        store->setIsSynchingInProgress(false);
    }

    void mainWindowFallsBackToAShownWindow()
    {
        AppDelegate *delegate = AppDelegate::sharedDelegate();
        // Drops any window kept from earlier, so that mainWindow() has to look for one itself.
        delegate->setMainWindow(nullptr);
        auto *hidden = new QWidget;
        Q_UNUSED(hidden);
        auto *shown = new QWidget;
        shown->show();
        QCOMPARE(delegate->mainWindow(), shown);
        // Kept once taken, until it goes away.
        auto *other = new QWidget;
        other->show();
        QCOMPARE(delegate->mainWindow(), shown);
        // The delegate is not told of the deletion; it has to notice that its window is gone and
        // take the other shown one, still passing over the hidden widget.
        delete shown;
        QCOMPARE(delegate->mainWindow(), other);
    }

    void mainStoryboardIsLoadedOnce()
    {
        Storyboard *board = MainStoryboard::load();
        QVERIFY(board);
        QCOMPARE(board->name(), QStringLiteral("Main"));
        // The same pointer must come back, so the second call reuses the first board and does not
        // build another.
        QCOMPARE(MainStoryboard::load(), board);
    }
};

TAVRIX_TEST(AppDelegateTest)
#include "AppDelegateTest.moc"
