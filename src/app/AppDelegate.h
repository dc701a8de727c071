#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class ViewController;

// The application delegate: main window, storyboard and controller stack.
// Placeholder; the screens-foundation issue completes it.
class AppDelegate
{
public:
    static AppDelegate *sharedDelegate();

    // The main window; when unset, the application's active (or first
    // top-level) window is taken and kept.
    QWidget *mainWindow();
    void setMainWindow(QWidget *window);

    // The controller stack: bottom first, top last. Main thread only.
    QList<ViewController *> &mainNavigationController();

private:
    QPointer<QWidget> m_mainWindow;
    QList<ViewController *> m_stack;
};
