#pragma once

#include <QObject>

class ViewController;
class QWidget;

// The keys every desktop program answers: Return or Enter clicks the focused
// button (the focus ring shows which, see FocusRing), Escape closes the dialog on top
// of the window it is typed in (or leaves a screen that says it can be
// left), and the quit shortcut (Ctrl+Q) closes every window, which quits
// the way closing the last window does. Popups and message boxes keep
// their own Escape. One filter on the application, main thread.
class DesktopKeys : public QObject
{
    Q_OBJECT

public:
    // Installs the filter once; later calls do nothing.
    static void install();

    // The screen that gets Escape typed in `window`: the topmost screen of
    // the controller stack shown in that window, else the window's own.
    static ViewController *escapeTarget(QWidget *window);

    // Whether the user's last press was a key rather than a mouse button: a
    // screen that opens then shows the ring on the control it focuses.
    static bool keyboardInUse();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};
