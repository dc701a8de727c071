#include "app/AppDelegate.h"

#include <QApplication>

AppDelegate *AppDelegate::sharedDelegate()
{
    static AppDelegate instance;
    return &instance;
}

QWidget *AppDelegate::mainWindow()
{
    if (!m_mainWindow) {
        QWidget *window = QApplication::activeWindow();
        if (!window && !QApplication::topLevelWidgets().isEmpty())
            window = QApplication::topLevelWidgets().first();
        m_mainWindow = window;
    }
    return m_mainWindow;
}

void AppDelegate::setMainWindow(QWidget *window)
{
    m_mainWindow = window;
}

QList<ViewController *> &AppDelegate::mainNavigationController()
{
    return m_stack;
}
