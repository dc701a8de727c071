#include "ui/DesktopKeys.h"

#include "app/AppDelegate.h"
#include "ui/ScreenWindow.h"
#include "ui/ViewController.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>

void DesktopKeys::install()
{
    static QPointer<DesktopKeys> installed;
    if (installed || !qApp)
        return;
    installed = new DesktopKeys(qApp);
    qApp->installEventFilter(installed);
}

ViewController *DesktopKeys::escapeTarget(QWidget *window)
{
    if (!window)
        return nullptr;
    const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    for (auto it = stack.crbegin(); it != stack.crend(); ++it) {
        ViewController *controller = *it;
        if (controller && controller->isVisible() && controller->window() == window)
            return controller;
    }
    return ScreenWindow::contentViewControllerOf(window);
}

bool DesktopKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (!watched->isWidgetType())
        return false;
    // The quit key is asked for as a shortcut first: take it as a key.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Quit) || (key->key() == Qt::Key_Q && key->modifiers() == Qt::ControlModifier))
            event->accept();
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // An unhandled key goes on to the receiver's parent, through this filter
    // again each time: look at it once. A new key event can sit at the old
    // one's address with its timestamp (synthetic keys carry equal ones), so
    // only the same key passed to the last receiver's parent is the same event.
    static const QEvent *seen = nullptr;
    static quint64 seenAt = 0;
    static int seenKey = 0;
    static Qt::KeyboardModifiers seenModifiers;
    static QPointer<QWidget> seenBy;
    auto *receiver = static_cast<QWidget *>(watched);
    const bool passedOn = seen == event && seenAt == key->timestamp() && seenKey == key->key()
        && seenModifiers == key->modifiers() && seenBy && seenBy->parentWidget() == receiver;
    seen = event;
    seenAt = key->timestamp();
    seenKey = key->key();
    seenModifiers = key->modifiers();
    seenBy = receiver;
    if (passedOn)
        return false;
    QWidget *window = receiver->window();
    // Ctrl+Q also where the platform's key scheme binds no quit key.
    const bool quit = key->matches(QKeySequence::Quit) || (key->key() == Qt::Key_Q && key->modifiers() == Qt::ControlModifier);
    if (quit) {
        // After this event: closing deletes windows, the receiver among them.
        QMetaObject::invokeMethod(qApp, &QApplication::closeAllWindows, Qt::QueuedConnection);
        return true;
    }
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
        return false;
    // Popups, menus and message boxes close on Escape by themselves.
    if (window->windowType() == Qt::Popup || qobject_cast<QDialog *>(window) || QApplication::activePopupWidget())
        return false;
    ViewController *target = escapeTarget(window);
    return target && target->isEnabled() && target->escapeKeyPressed();
}
