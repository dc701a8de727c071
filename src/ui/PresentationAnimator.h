#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

class ViewController;

// How one controller is shown inside another and taken away again. The
// presenting controller keeps the animator with the presentation and hands
// the same object the dismissal. Main thread only.
class PresentationAnimator
{
public:
    virtual ~PresentationAnimator() = default;
    // Both start their animation and return at once.
    virtual void animatePresentationOfViewController(ViewController *presented, ViewController *presenting) = 0;
    virtual void animateDismissalOfViewController(ViewController *presented, ViewController *presenting) = 0;
};

// Fades the presented view in over the whole presenting view (0.3 s) and out
// again (0.5 s), then removes it.
class MyCustomAnimator : public PresentationAnimator
{
public:
    static constexpr int PresentationMs = 300;
    static constexpr int DismissalMs = 500;

    void animatePresentationOfViewController(ViewController *presented, ViewController *presenting) override;
    void animateDismissalOfViewController(ViewController *presented, ViewController *presenting) override;
};

// Slides the presented view in from the right edge (0.3 s, easing out) and
// back out to the right (0.3 s, easing in), then removes it.
class JXPushAnimator : public PresentationAnimator
{
public:
    static constexpr int DurationMs = 300;

    void animatePresentationOfViewController(ViewController *presented, ViewController *presenting) override;
    void animateDismissalOfViewController(ViewController *presented, ViewController *presenting) override;
};

// Shows the presented controller as an application-modal window of its own
// over the presenting one's window, and closes it on dismissal.
class ModalWindowAnimator : public PresentationAnimator
{
public:
    void animatePresentationOfViewController(ViewController *presented, ViewController *presenting) override;
    void animateDismissalOfViewController(ViewController *presented, ViewController *presenting) override;
};

// Shows the presented controller in a window of its own, at the size of its
// view, beside a rectangle of an anchor view; closes it on dismissal. A
// transient popover is a Qt::Popup, which a click outside closes: the
// presentation then ends as if dismissed. Otherwise it is a tool window.
class PopoverAnimator : public PresentationAnimator
{
public:
    PopoverAnimator(QWidget *anchor, const QRect &rect, Qt::Edge preferredEdge, bool transient);

    // The frame of a popover of `size` beside `anchorRect` (both global)
    // inside `available`: on the preferred edge, on the opposite edge when
    // only that one has room, centred along the edge and kept on screen.
    static QRect popoverFrame(const QRect &anchorRect, const QSize &size, Qt::Edge preferredEdge, const QRect &available);

    void animatePresentationOfViewController(ViewController *presented, ViewController *presenting) override;
    void animateDismissalOfViewController(ViewController *presented, ViewController *presenting) override;

private:
    QPointer<QWidget> m_anchor;
    QRect m_rect;
    Qt::Edge m_edge;
    bool m_transient;
};
