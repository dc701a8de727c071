#pragma once

#include "app/AppDelegate.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class PresentationAnimator;
class Storyboard;
class StoryboardSegue;

// Base of every screen. The controller is its own root view.
//
// Life cycle, all on the main thread:
// - viewDidLoad() runs once, the first time the view is needed: when the
//   controller is presented, put into a window, or shown;
// - viewWillAppear() and viewDidAppear() run each time the view comes on
//   screen (shown by the program, not when a minimised window comes back);
// - viewWillDisappear() and viewDidDisappear() each time it goes off screen
//   (hidden, taken out of its parent, or its window closed).
//
// Every screen class declares Q_OBJECT: the controller stack finds screens
// by class name.
class ViewController : public QWidget, public MainWindowContent
{
    Q_OBJECT

public:
    explicit ViewController(QWidget *parent = nullptr);
    ~ViewController() override;

    // The root view, loaded first when needed.
    QWidget *view();
    // A controller that is itself the main window shows its own view.
    QWidget *mainWindowContentView() override { return view(); }
    void loadViewIfNeeded();
    bool isViewLoaded() const { return m_viewLoaded; }

    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}

    // ---- storyboard ----
    // The storyboard that made this controller and its scene identifier;
    // none for a controller made otherwise.
    Storyboard *storyboard() const { return m_storyboard; }
    QString storyboardIdentifier() const { return m_storyboardIdentifier; }

    // Performs a segue of this controller's scene: the destination is made,
    // prepareForSegue() runs on this controller, then the segue presents it.
    // An identifier the scene lacks is logged and does nothing.
    void performSegueWithIdentifier(const QString &identifier, QObject *sender = nullptr);
    // Called before every segue from this controller; the destination is
    // made but its view is not loaded yet.
    virtual void prepareForSegue(StoryboardSegue *segue, QObject *sender);

    // ---- presentation ----
    // The controller that presented this one, or none (a window's own
    // content, or not presented).
    ViewController *presentingViewController() const { return m_presenting; }
    QList<ViewController *> presentedViewControllers() const;

    // Presents `controller` inside this view through the animator, which is
    // kept with the presentation and dismisses it again.
    void presentViewController(ViewController *controller, std::shared_ptr<PresentationAnimator> animator);
    // Presents `controller` in an application-modal window of its own.
    void presentViewControllerAsModalWindow(ViewController *controller);
    // Presents `controller` in a window of its own, as large as its view,
    // beside `rect` (in `anchor`'s coordinates): on the preferred edge, or on
    // the opposite one when only that has room on the screen. A transient
    // popover is a Qt::Popup: a click outside it closes and dismisses it.
    void presentViewControllerAsPopover(ViewController *controller, QWidget *anchor, const QRect &rect,
                                        Qt::Edge preferredEdge, bool transient);
    // Takes down a controller this one presented, through its animator.
    void dismissViewController(ViewController *controller);
    // Takes this controller down: by its presenter, or else by closing its window.
    void dismissController();

    // Escape typed while this is the topmost screen of its window: a dialog
    // closes, a screen that can be left goes back. True when it did.
    virtual bool escapeKeyPressed() { return false; }

    // The controls Tab visits while this is the topmost screen of its
    // window, in order: by default those of the window's focus chain that
    // lie in this screen and are shown, enabled and reached by Tab. Screens
    // beneath it and screens left behind are never visited.
    virtual QList<QWidget *> tabStops() const;
    // Moves the focus to the next (or previous) tab stop; false when the
    // screen has none.
    bool focusNextTabStop(bool next);
    // The control that takes the focus when the screen is presented and
    // none of its own holds it: by default its first tab stop.
    virtual QWidget *initialFocusWidget() const;
    // The control that held the focus when this screen was presented: it
    // gets it back when the screen is dismissed.
    QWidget *focusOpener() const { return m_focusOpener; }

    // Takes the view out of its parent (or its window down); a controller
    // that leaves the view tree this way is deleted at the next turn of the
    // event loop. Animators call it when their dismissal ends.
    void removeFromSuperview();

protected:
    // Whether Tab stops at `widget`, a control of this screen on show.
    bool takesTab(const QWidget *widget) const;

    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    friend class Storyboard;

    void appear();
    void disappear();
    // Focus follows the screens: into a screen as it is presented, back to
    // what opened it as it is dismissed.
    void takeInitialFocus();
    void returnFocusAfterDismissal(QPointer<QWidget> opener, QPointer<ViewController> dismissed);

    bool m_viewLoaded = false;
    bool m_onScreen = false;
    Storyboard *m_storyboard = nullptr;
    QString m_storyboardIdentifier;
    QPointer<ViewController> m_presenting;
    QPointer<QWidget> m_focusOpener;
    QList<QPointer<ViewController>> m_presented;
    std::shared_ptr<PresentationAnimator> m_animator;
};
