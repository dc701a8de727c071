#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class Storyboard;
class ViewController;

// What a main window tells the delegate about its content, so that the
// delegate needs no screen class: the view of its content screen, or none.
class MainWindowContent
{
public:
    virtual QWidget *mainWindowContentView() = 0;

protected:
    ~MainWindowContent() = default;
};

// The application delegate: the main window, the main storyboard and the
// controller stack, and the application's life-cycle hooks. One per process;
// main thread only, except where noted.
class AppDelegate
{
public:
    static AppDelegate *sharedDelegate();

    // ---- life cycle (called by main) ----
    // Runs the start-up routine (see setStartupRoutine).
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching() {}
    void applicationWillTerminate() {}
    // Logs and answers true: closing the last window quits the application.
    bool applicationShouldTerminateAfterLastWindowClosed();
    // Logs; with a signed-in user and no sync running, queues the token
    // validation (see setTokenValidation) on the operations queue.
    void applicationDidBecomeActive();

    // The start-up routine that the will-finish-launching hook runs, and the
    // token validation of becoming active. Both log an error and do nothing
    // until set.
    void setStartupRoutine(std::function<void()> routine);
    void setTokenValidation(std::function<void()> validation);

    // The routine may end after the first window shows (its later steps wait
    // for the schema upgrade on the database queue). It says so with
    // startupRoutineWillEndLater() and startupRoutineDidEnd(); a step that
    // needs the routine's results goes through afterStartupRoutine(), which
    // runs it at once when no routine is under way.
    void startupRoutineWillEndLater();
    void startupRoutineDidEnd();
    void afterStartupRoutine(std::function<void()> step);

    // ---- main window ----
    // The main window; when unset, the application's active (or first
    // top-level) window is taken and kept.
    QWidget *mainWindow();
    void setMainWindow(QWidget *window);
    // The view of the main window's content controller (the main window
    // itself when it has none): where loaders and sheets go.
    QWidget *mainContentView();

    // ---- main storyboard ("Main"; lives for the process) ----
    Storyboard *mainStoryboard() const { return m_mainStoryboard; }
    void setMainStoryboard(Storyboard *storyboard) { m_mainStoryboard = storyboard; }

    // ---- controller stack: bottom first, top last ----
    // Changed only through Utility's controller-stack operations (and
    // ControllerStack::replace), on the main thread.
    QList<ViewController *> &mainNavigationController();

private:
    QPointer<QWidget> m_mainWindow;
    Storyboard *m_mainStoryboard = nullptr;
    QList<ViewController *> m_stack;
    bool m_startupRoutinePending = false;
    QList<std::function<void()>> m_afterStartupRoutine;
};
