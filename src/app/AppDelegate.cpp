/*
 * Passes application events on to routines installed by other code, and holds the main window and
 * screen stack. Steps given to afterStartupRoutine wait while m_startupRoutinePending is set, and
 * startupRoutineDidEnd runs them in order. startupRoutineWillEndLater must therefore come before
 * such steps, or they run at once.
 */
#include "app/AppDelegate.h"

#include "app/TavrixManager.h"
#include "util/Hook.h"

#include <QApplication>
#include <QDebug>

namespace {

Hook<void()> gStartupRoutine("AppDelegate start-up routine");
Hook<void()> gTokenValidation("AppDelegate token validation");

} // namespace

AppDelegate *AppDelegate::sharedDelegate()
{
    // Never destroyed: screens may still unregister while the program exits.
    static AppDelegate *instance = new AppDelegate;
    return instance;
}

void AppDelegate::applicationWillFinishLaunching()
{
    gStartupRoutine();
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed()
{
    qInfo() << "applicationShouldTerminateAfterLastWindowClosed>>>>>";
    return true;
}

void AppDelegate::applicationDidBecomeActive()
{
    qInfo() << "<<<<applicationDidBecomeActive>>>>>>";
    TavrixManager *store = TavrixManager::singletonInstance();
    const bool loggedIn = store->isUserLoggedIn();
    const bool syncing = store->isSynchingInProgress();
    if (!loggedIn || syncing)
        return;
    // Queued so that activation does not wait for the validation.
    store->operationsQueue().async([] { gTokenValidation(); });
}

void AppDelegate::setStartupRoutine(std::function<void()> routine)
{
    gStartupRoutine.set(std::move(routine));
}

void AppDelegate::startupRoutineWillEndLater()
{
    m_startupRoutinePending = true;
}

void AppDelegate::startupRoutineDidEnd()
{
    // Cleared first because the loop tests it. A step that sets it again stops the loop, and the
    // remaining steps wait for the next end.
    m_startupRoutinePending = false;
    // A step may queue another; each runs once.
    while (!m_afterStartupRoutine.isEmpty() && !m_startupRoutinePending)
        m_afterStartupRoutine.takeFirst()();
}

void AppDelegate::afterStartupRoutine(std::function<void()> step)
{
    if (m_startupRoutinePending)
        m_afterStartupRoutine.append(std::move(step));
    else
        step();
}

void AppDelegate::setTokenValidation(std::function<void()> validation)
{
    gTokenValidation.set(std::move(validation));
}

QWidget *AppDelegate::mainWindow()
{
    // The window found is remembered, so activating another one later does not change the answer.
    // If none is visible the result is null and the next call searches again.
    if (!m_mainWindow) {
        QWidget *window = QApplication::activeWindow();
        if (!window) {
            for (QWidget *candidate : QApplication::topLevelWidgets()) {
                if (candidate->isVisible()) {
                    window = candidate;
                    break;
                }
            }
        }
        m_mainWindow = window;
    }
    return m_mainWindow;
}

void AppDelegate::setMainWindow(QWidget *window)
{
    m_mainWindow = window;
}

QWidget *AppDelegate::mainContentView()
{
    QWidget *window = mainWindow();
    // A null window fails the cast too, so callers can receive null.
    if (auto *content = dynamic_cast<MainWindowContent *>(window)) {
        if (QWidget *view = content->mainWindowContentView())
            return view;
    }
    return window;
}

QList<ViewController *> &AppDelegate::mainNavigationController()
{
    return m_stack;
}
