#include "ui/DesktopKeys.h"

#include "app/AppDelegate.h"
#include "ui/FocusRing.h"
#include "ui/ScreenWindow.h"
#include "ui/ViewController.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace {

bool gKeyboardInUse = false;

// The event's type, a plain field, read without the sanitizer's check of
// the object's dynamic type: events the web engine's own code made carry no
// type information.
__attribute__((no_sanitize("vptr"))) QEvent::Type typeOf(const QEvent *event)
{
    return event->type();
}

// The widget `watched` is, or null. An application-wide filter also sees
// objects that are being destroyed and objects of the web engine's own code,
// built without type information: nothing is called on `watched` before it
// is found among the application's widgets.
QWidget *asWidget(const QObject *watched)
{
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets) {
        if (static_cast<const QObject *>(widget) == watched)
            return widget;
    }
    return nullptr;
}

// Return or Enter on a focused push or tool button clicks it, as Space does.
// A dialog's buttons keep the dialog's own Return (its default button).
bool clickFocusedButton(QWidget *receiver, const QKeyEvent *key)
{
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || !receiver->hasFocus() || !receiver->isEnabled())
        return false;
    if (auto *push = qobject_cast<QPushButton *>(receiver)) {
        if (push->autoDefault())
            return false;
        push->click();
        return true;
    }
    if (auto *tool = qobject_cast<QToolButton *>(receiver)) {
        tool->click();
        return true;
    }
    return false;
}

// Widgets that take Tab for themselves: text editors and web pages (whose
// own controls Tab goes through).
bool keepsTab(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->inherits("QWebEngineView") || w->inherits("QTextEdit") || w->inherits("QPlainTextEdit"))
            return true;
        if (w->isWindow())
            break;
    }
    return false;
}

// Tab and Shift+Tab go round the controls of the topmost screen of the
// window, never to a screen beneath it.
bool moveFocusWithinTheScreen(QWidget *receiver, const QKeyEvent *key)
{
    const bool backtab = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
    if ((key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)
        || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    QWidget *window = receiver->window();
    if (window->windowType() == Qt::Popup || qobject_cast<QDialog *>(window) || QApplication::activePopupWidget())
        return false;
    QWidget *focused = QApplication::focusWidget();
    if (focused && focused->window() == window && keepsTab(focused))
        return false;
    ViewController *screen = DesktopKeys::escapeTarget(window);
    return screen && screen->isEnabled() && screen->focusNextTabStop(!backtab);
}

} // namespace

void DesktopKeys::install()
{
    static QPointer<DesktopKeys> installed;
    if (installed || !qApp)
        return;
    installed = new DesktopKeys(qApp);
    qApp->installEventFilter(installed);
    FocusRing::install();
}

bool DesktopKeys::keyboardInUse()
{
    return gKeyboardInUse;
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
    // Nothing is called on the receiver before it is found among the
    // application's widgets: objects the web engine's own code made carry no
    // type information. Only keys pay for that search, not every event.
    const QEvent::Type type = typeOf(event);
    if (type == QEvent::MouseButtonPress) {
        gKeyboardInUse = false;
        return false;
    }
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return false;
    QWidget *receiver = asWidget(watched);
    if (!receiver)
        return false;
    // The quit key is asked for as a shortcut first: take it as a key.
    if (type == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Quit) || (key->key() == Qt::Key_Q && key->modifiers() == Qt::ControlModifier))
            event->accept();
        return false;
    }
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
    const bool passedOn = seen == event && seenAt == key->timestamp() && seenKey == key->key()
        && seenModifiers == key->modifiers() && seenBy && seenBy->parentWidget() == receiver;
    seen = event;
    seenAt = key->timestamp();
    seenKey = key->key();
    seenModifiers = key->modifiers();
    seenBy = receiver;
    if (passedOn)
        return false;
    gKeyboardInUse = true;
    QWidget *window = receiver->window();
    // Ctrl+Q also where the platform's key scheme binds no quit key.
    const bool quit = key->matches(QKeySequence::Quit) || (key->key() == Qt::Key_Q && key->modifiers() == Qt::ControlModifier);
    if (quit) {
        // After this event: closing deletes windows, the receiver among them.
        QMetaObject::invokeMethod(qApp, &QApplication::closeAllWindows, Qt::QueuedConnection);
        return true;
    }
    if (clickFocusedButton(receiver, key))
        return true;
    if (moveFocusWithinTheScreen(receiver, key))
        return true;
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
        return false;
    // Popups, menus and message boxes close on Escape by themselves.
    if (window->windowType() == Qt::Popup || qobject_cast<QDialog *>(window) || QApplication::activePopupWidget())
        return false;
    ViewController *target = escapeTarget(window);
    return target && target->isEnabled() && target->escapeKeyPressed();
}
