#include "app/AppDelegate.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseConnect.h"
#include "ui/MainStoryboard.h"
#include "ui/ScreenWindow.h"
#include "ui/Storyboard.h"
#include "ui/ViewController.h"
#include "util/Log.h"
#include "util/RecordHelpers.h"
#include "wiring/ApplicationHooks.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    Log::install();
    // Web views share their OpenGL contexts; this must be set before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrix"));

    ApplicationHooks::install();

    AppDelegate *delegate = AppDelegate::sharedDelegate();
    // The start-up routine (set on the delegate) loads the storyboard, the
    // path configuration and the stored session.
    delegate->applicationWillFinishLaunching();
    if (!delegate->mainStoryboard())
        delegate->setMainStoryboard(MainStoryboard::load());

    // Closing the last window asks the delegate whether to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [delegate] {
        if (delegate->applicationShouldTerminateAfterLastWindowClosed())
            QCoreApplication::quit();
    });
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app, [delegate](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            delegate->applicationDidBecomeActive();
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [delegate] { delegate->applicationWillTerminate(); });

    const QString appName = TavrixManager::singletonInstance()->strAppName();
    auto *window = new ScreenWindow;
    window->setWindowTitle(isStringValid(appName) ? appName : QStringLiteral("Tavrix"));
    window->resize(1024, 720);
    ViewController *initial = delegate->mainStoryboard()->instantiateInitialController();
    window->setContentViewController(initial ? initial : new ViewController);
    delegate->setMainWindow(window);
    window->show();

    delegate->applicationDidFinishLaunching();
    const int status = app.exec();
    // The product database is left whole in its file, without a write-ahead
    // log (a connection still busy on a queue closes when its work ends).
    DatabaseConnect::releaseKeptConnections();
    return status;
}
