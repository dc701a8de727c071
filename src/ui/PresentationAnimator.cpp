#include "ui/PresentationAnimator.h"

#include "ui/Geometry.h"
#include "ui/ViewAnimation.h"
#include "ui/ViewCustom.h"
#include "ui/ViewController.h"

#include <QPointer>

namespace {

const QString kPresentationKey = QStringLiteral("presentation");

// A frame given with the bottom-left origin of `parent`, applied in Qt's terms.
void setModelFrame(QWidget *view, const QRectF &frame, const QWidget *parent)
{
    view->setGeometry(Geometry::toQt(frame, parent->height()).toRect());
}

QRectF modelFrame(const QWidget *view, const QWidget *parent)
{
    return Geometry::fromQt(QRectF(view->geometry()), parent->height());
}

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

} // namespace

void MyCustomAnimator::animatePresentationOfViewController(ViewController *presented, ViewController *presenting)
{
    ViewAnimation::setAlpha(presented, 0);
    presented->setParent(presenting);
    presented->setGeometry(presenting->rect());
    Custom::followParentSize(presented, true, true);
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
    const QRectF start(size.width(), 0, size.width(), size.height());
    presented->setParent(presenting);
    setModelFrame(presented, start, presenting);
    Custom::followParentSize(presented, true, true);
    presented->show();
    presented->raise();
    // The slide ends covering the presenting view's bounds.
    slide(presented, start, QRectF(QPointF(0, 0), size), ViewAnimation::Timing::EaseOut, presenting, {});
}

void JXPushAnimator::animateDismissalOfViewController(ViewController *presented, ViewController *presenting)
{
    const QSizeF size = presenting->size();
    const QRectF end(size.width(), 0, size.width(), size.height());
    QPointer<ViewController> guard(presented);
    slide(presented, modelFrame(presented, presenting), end, ViewAnimation::Timing::EaseIn, presenting, [guard](bool) {
        if (guard)
            guard->removeFromSuperview();
    });
}

void ModalWindowAnimator::animatePresentationOfViewController(ViewController *presented, ViewController *presenting)
{
    presented->setParent(presenting->window(), Qt::Dialog);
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
