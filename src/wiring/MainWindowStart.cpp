/*
 * Starts the program in a fixed order: hooks, a hold on the background queues, the delegate's
 * will-finish step, the window, then the did-finish step. The delegate is the state these
 * functions share: the start stores the window on it, and the other two forward the application's
 * events to it or fetch the window from it. The application object must exist first, since the
 * code connects to qApp and creates widgets.
 */
#include "wiring/MainWindowStart.h"

#include "app/AppDelegate.h"
#include "app/TavrixManager.h"
#include "wiring/MainStoryboard.h"
#include "ui/ScreenWindow.h"
#include "ui/Storyboard.h"
#include "ui/ViewController.h"
#include "util/RecordHelpers.h"
#include "wiring/ApplicationHooks.h"
#include "wiring/FirstPaintHold.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

ScreenWindow *startMainWindow(const QSize &size)
{
    ApplicationHooks::install();

    // What the start queues in the background (the schema upgrade and the
    // routine's steps after it, settings writes, the leftover sweep) waits
    // for the first paint; it goes once, released.
    TavrixManager *store = TavrixManager::singletonInstance();
    // Made before the start-up routine runs, so that what the routine queues is already held.
    auto *hold = new FirstPaintHold({&store->databaseQueue(), &store->operationsQueue(), &store->autoUnzipQueue()});
    // Covers a quit that comes before the window was ever painted.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, hold, &FirstPaintHold::release);

    AppDelegate *delegate = AppDelegate::sharedDelegate();
    // The start-up routine (set on the delegate) loads the storyboard, the
    // path configuration and the stored session.
    delegate->applicationWillFinishLaunching();
    // A storyboard the routine has already set is kept.
    if (!delegate->mainStoryboard())
        delegate->setMainStoryboard(MainStoryboard::load());

    const QString appName = TavrixManager::singletonInstance()->strAppName();
    auto *window = new ScreenWindow;
    window->setWindowTitle(isStringValid(appName) ? appName : QStringLiteral("Tavrix"));
    window->resize(size);
    ViewController *initial = delegate->mainStoryboard()->instantiateInitialController();
    // Without an initial controller the window gets an empty one, so it is never without content.
    window->setContentViewController(initial ? initial : new ViewController);
    delegate->setMainWindow(window);
    window->show();
    hold->releaseAfterFirstPaint(window);
    // The hold is also the timer's context, so nothing happens if it is gone by then.
    QTimer::singleShot(FirstPaintHold::LongestMs, hold, &QObject::deleteLater);

    delegate->applicationDidFinishLaunching();
    return window;
}

void connectApplicationEvents()
{
    AppDelegate *delegate = AppDelegate::sharedDelegate();
    // Left on, Qt would quit by itself without the delegate being asked.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, qApp, [delegate] {
        if (delegate->applicationShouldTerminateAfterLastWindowClosed())
            QCoreApplication::quit();
    });
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp, [delegate](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            delegate->applicationDidBecomeActive();
    });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [delegate] { delegate->applicationWillTerminate(); });
}

void bringMainWindowForward()
{
    QWidget *window = AppDelegate::sharedDelegate()->mainWindow();
    // The activation handler is set before the window exists, so a second start can arrive this
    // early.
    if (!window)
        return;
    // showNormal() would also shrink a maximised window, so it is kept for the minimised one.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}
