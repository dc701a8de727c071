/*
 * Implements four ways to show one controller over another: a fade, a slide from the right, a
 * modal window and a popover. The fade and the slide make the presented view a child of the
 * presenting one and run through ViewAnimation, removing the view when the dismissal's animation
 * ends. The window and the popover make it a window of its own and remove it at once. Animation
 * callbacks hold guarded pointers, because either view may be destroyed before they run.
 */
#include "ui/PresentationAnimator.h"

#include "ui/Geometry.h"
#include "ui/ViewAnimation.h"
#include "ui/ViewCustom.h"
#include "ui/ViewController.h"

#include <QEvent>
#include <QPointer>
#include <QScreen>

namespace {

const QString kPresentationKey = QStringLiteral("presentation");

// A frame given with the bottom-left origin of `parent`, applied in Qt's terms.
void setModelFrame(QWidget *view, const QRectF &frame, const QWidget *parent)
{
    // The parent's height is needed to flip the y axis, so the frame holds only for the parent's
    // size at this moment.
    view->setGeometry(Geometry::toQt(frame, parent->height()).toRect());
}

// The reverse of setModelFrame(): reads where the view is now, with a bottom-left origin.
QRectF modelFrame(const QWidget *view, const QWidget *parent)
{
    return Geometry::fromQt(QRectF(view->geometry()), parent->height());
}

// Moves the view between two frames given with a bottom-left origin, then calls the completion, if
// there is one, after the final frame is set.
void slide(ViewController *presented, QRectF from, QRectF to, ViewAnimation::Timing timing,
           const QWidget *parent, std::function<void(bool)> completion)
{
    QPointer<const QWidget> parentGuard(parent);
    QPointer<ViewController> guard(presented);
    ViewAnimation::run(
        presented, kPresentationKey, JXPushAnimator::DurationMs, false,
        [guard, parentGuard, from, to, timing](qint64 elapsed) {
            if (!guard || !parentGuard)
                return;
            const double f = ViewAnimation::eased(timing, double(elapsed) / JXPushAnimator::DurationMs);
            // Each part of the frame is interpolated alone: from x 800 to 0, an eased fraction of
            // 0.25 gives 600.
            const QRectF frame(from.x() + (to.x() - from.x()) * f, from.y() + (to.y() - from.y()) * f,
                               from.width() + (to.width() - from.width()) * f,
                               from.height() + (to.height() - from.height()) * f);
            setModelFrame(guard, frame, parentGuard);
        },
        [guard, parentGuard, to, completion = std::move(completion)](bool finished) {
            // Also when stopped early: the view takes its final frame.
            if (guard && parentGuard)
                setModelFrame(guard, to, parentGuard);
            if (completion)
                completion(finished);
        });
}

// Ends the presentation of a popover that closed by itself (a click
// outside it, Escape); a dismissal has already ended it when it hides.
class PopoverCloseWatcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide) {
            QPointer<ViewController> presented(qobject_cast<ViewController *>(watched));
            // Queued because the view is still in the middle of hiding here. The watcher is the
            // call's context, so the call is dropped if the watcher is destroyed first. By the
            // time it runs, a popover that was dismissed normally has no presenting controller
            // left and nothing more happens.
            QMetaObject::invokeMethod(
                this,
                [presented] {
                    if (presented && presented->presentingViewController())
                        presented->presentingViewController()->dismissViewController(presented);
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

void MyCustomAnimator::animatePresentationOfViewController(ViewController *presented, ViewController *presenting)
{
    // Made transparent before show(), so the view does not flash at full strength before the
    // fade's first step.
    ViewAnimation::setAlpha(presented, 0);
    presented->setParent(presenting);
    presented->setGeometry(presenting->rect());
    Custom::followParentSize(presented, true, true);
    // Needed even for a view that was visible before, since setParent() hides a widget.
    presented->show();
    presented->raise();
    QPointer<ViewController> guard(presented);
    ViewAnimation::run(
        presented, kPresentationKey, PresentationMs, false,
        [guard](qint64 elapsed) {
            if (guard)
                ViewAnimation::setAlpha(guard, double(elapsed) / PresentationMs);
        },
        [guard](bool) {
            // Also when stopped early: the view ends fully shown.
            if (guard)
                ViewAnimation::setAlpha(guard, 1);
        });
}

void MyCustomAnimator::animateDismissalOfViewController(ViewController *presented, ViewController *)
{
    // Leaving: clicks during the fade go to the screen coming back.
    presented->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The fade starts from the present alpha, so a view dismissed while only 0.4 visible does not
    // jump to full first; halfway, at 250 ms, it is at 0.2.
    const double start = ViewAnimation::alpha(presented);
    QPointer<ViewController> guard(presented);
    ViewAnimation::run(
        presented, kPresentationKey, DismissalMs, false,
        [guard, start](qint64 elapsed) {
            if (guard)
                ViewAnimation::setAlpha(guard, start * (1.0 - double(elapsed) / DismissalMs));
        },
        [guard](bool) {
            if (guard)
                guard->removeFromSuperview();
        });
}

void JXPushAnimator::animatePresentationOfViewController(ViewController *presented, ViewController *presenting)
{
    const QSizeF size = presenting->size();
    // Same size as the presenting view and just past its right edge: in an 800 wide view it starts
    // at x 800 and slides to 0.
    const QRectF start(size.width(), 0, size.width(), size.height());
    presented->setParent(presenting);
    // Placed after setParent(), which moves a widget to the new parent's top-left corner.
    setModelFrame(presented, start, presenting);
    Custom::followParentSize(presented, true, true);
    presented->show();
    presented->raise();
    // The slide ends covering the presenting view's bounds.
    slide(presented, start, QRectF(QPointF(0, 0), size), ViewAnimation::Timing::EaseOut, presenting, {});
}

void JXPushAnimator::animateDismissalOfViewController(ViewController *presented, ViewController *presenting)
{
    presented->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QSizeF size = presenting->size();
    const QRectF end(size.width(), 0, size.width(), size.height());
    QPointer<ViewController> guard(presented);
    // Starts from the frame the view has now, so one dismissed while still sliding in turns back
    // from where it is.
    slide(presented, modelFrame(presented, presenting), end, ViewAnimation::Timing::EaseIn, presenting, [guard](bool) {
        if (guard)
            guard->removeFromSuperview();
    });
}

void ModalWindowAnimator::animatePresentationOfViewController(ViewController *presented, ViewController *presenting)
{
    presented->setParent(presenting->window(), Qt::Dialog);
    // Set before show(), as Qt does not apply a change of modality to a window already visible.
    presented->setWindowModality(Qt::ApplicationModal);
    if (presented->windowTitle().isEmpty())
        presented->setWindowTitle(presenting->window()->windowTitle());
    presented->show();
    presented->activateWindow();
}

void ModalWindowAnimator::animateDismissalOfViewController(ViewController *presented, ViewController *)
{
    presented->removeFromSuperview();
}

// The rectangle is in the anchor's own coordinates and becomes global only when the popover is
// shown. The anchor is held weakly: if it is null or gone by then, the presenting controller takes
// its place.
PopoverAnimator::PopoverAnimator(QWidget *anchor, const QRect &rect, Qt::Edge preferredEdge, bool transient)
    : m_anchor(anchor)
    , m_rect(rect)
    , m_edge(preferredEdge)
    , m_transient(transient)
{
}

// Works on plain rectangles only. With the anchor at (100, 700) sized 40x20, a 200x150 popover,
// the bottom edge preferred and 1000x800 available, the first try is (20, 720), which would end at
// 870; the top edge gives (20, 550), which fits and is returned.
QRect PopoverAnimator::popoverFrame(const QRect &anchorRect, const QSize &size, Qt::Edge preferredEdge, const QRect &available)
{
    const bool vertical = preferredEdge == Qt::TopEdge || preferredEdge == Qt::BottomEdge;
    const auto placed = [&](Qt::Edge edge) {
        QRect frame(QPoint(0, 0), size);
        if (vertical)
            frame.moveLeft(anchorRect.x() + anchorRect.width() / 2 - size.width() / 2);
        else
            frame.moveTop(anchorRect.y() + anchorRect.height() / 2 - size.height() / 2);
        switch (edge) {
        case Qt::BottomEdge:
            frame.moveTop(anchorRect.y() + anchorRect.height());
            break;
        case Qt::TopEdge:
            frame.moveTop(anchorRect.y() - size.height());
            break;
        case Qt::RightEdge:
            frame.moveLeft(anchorRect.x() + anchorRect.width());
            break;
        case Qt::LeftEdge:
            frame.moveLeft(anchorRect.x() - size.width());
            break;
        }
        return frame;
    };
    const auto fits = [&](const QRect &frame) {
        if (!available.isValid())
            return true;
        // Only the axis pointing away from the anchor decides whether to change sides; overshoot
        // along the edge is left to the clamping below.
        return vertical ? frame.y() >= available.y() && frame.y() + frame.height() <= available.y() + available.height()
                        : frame.x() >= available.x() && frame.x() + frame.width() <= available.x() + available.width();
    };
    const Qt::Edge opposite = preferredEdge == Qt::BottomEdge ? Qt::TopEdge
                              : preferredEdge == Qt::TopEdge  ? Qt::BottomEdge
                              : preferredEdge == Qt::LeftEdge ? Qt::RightEdge
                                                              : Qt::LeftEdge;
    QRect frame = placed(preferredEdge);
    // When neither side has room the preferred one stays, and the clamping may then push the
    // popover over its anchor.
    if (!fits(frame) && fits(placed(opposite)))
        frame = placed(opposite);
    if (available.isValid()) {
        // The lower bound is applied last, so a popover larger than the available area keeps its
        // left and top edges visible and runs over at the right or bottom.
        frame.moveLeft(qMax(available.x(), qMin(frame.x(), available.x() + available.width() - size.width())));
        frame.moveTop(qMax(available.y(), qMin(frame.y(), available.y() + available.height() - size.height())));
    }
    return frame;
}

void PopoverAnimator::animatePresentationOfViewController(ViewController *presented, ViewController *presenting)
{
    QWidget *anchor = m_anchor ? m_anchor.data() : presenting;
    // A view given an explicit size keeps it; otherwise its size hint decides.
    const QSize size = presented->testAttribute(Qt::WA_Resized) ? presented->size() : presented->sizeHint();
    presented->setParent(presenting->window(), m_transient ? Qt::Popup : Qt::Tool);
    const QRect anchorRect(anchor->mapToGlobal(m_rect.topLeft()), m_rect.size());
    const QScreen *screen = anchor->screen();
    presented->setGeometry(popoverFrame(anchorRect, size, m_edge, screen ? screen->availableGeometry() : QRect()));
    // The watcher is a child of the presented controller and is destroyed with it.
    presented->installEventFilter(new PopoverCloseWatcher(presented));
    presented->show();
}

void PopoverAnimator::animateDismissalOfViewController(ViewController *presented, ViewController *)
{
    presented->removeFromSuperview();
}
