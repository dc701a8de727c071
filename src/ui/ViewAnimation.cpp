/*
 * Runs timed callbacks on widgets and supplies two visual effects, opacity and rotation. run()
 * stores a shared record in a process-wide table, under the widget and a key, and starts scheduler
 * timers that lead to onTick(). Each timer holds that same record, and onTick() acts only while
 * the table still has it, so a late timer of a replaced run does nothing. Finishing and removing
 * both go through take(), which empties the slot and cancels the timers before a completion is
 * called.
 */
#include "ui/ViewAnimation.h"

#include "ui/Geometry.h"
#include "util/Scheduler.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <cmath>
#include <memory>

namespace {

constexpr qint64 kFrameMs = 16;

// Shared by the table and the timer closures; the pointer itself tells one run from a later one
// under the same key.
struct Running
{
    Scheduler::TimerId timer = 0;
    Scheduler::TimerId endTimer = 0; // ends a finite animation on time
    qint64 start = 0;
    qint64 duration = 0;
    bool repeat = false;
    std::function<void(qint64)> tick;
    std::function<void(bool)> completion;
};

using Animations = QHash<QString, std::shared_ptr<Running>>;

QHash<QWidget *, Animations> &registry()
{
    static QHash<QWidget *, Animations> table;
    return table;
}

void watchDestruction(QWidget *view)
{
    // An entry for the view means it is connected already. take() erases keys but leaves the
    // view's entry, even empty, so the connection is not made twice.
    if (registry().contains(view))
        return;
    QObject::connect(view, &QObject::destroyed, [view] {
        // The widget part of the view is gone by now, so the pointer serves only as a table key.
        const Animations animations = registry().take(view);
        for (const auto &running : animations) {
            Scheduler::shared().cancel(running->timer);
            Scheduler::shared().cancel(running->endTimer);
        }
    });
}

// Takes the animation out of the table; the caller finishes it.
std::shared_ptr<Running> take(QWidget *view, const QString &key, const std::shared_ptr<Running> &expected = {})
{
    auto it = registry().find(view);
    if (it == registry().end())
        return {};
    auto found = it->find(key);
    // With `expected` given, a newer run under the same key is left alone.
    if (found == it->end() || (expected && *found != expected))
        return {};
    // This copy keeps the record alive once the table drops its own.
    std::shared_ptr<Running> running = *found;
    it->erase(found);
    Scheduler::shared().cancel(running->timer);
    Scheduler::shared().cancel(running->endTimer);
    return running;
}

void onTick(QPointer<QWidget> view, const QString &key, const std::shared_ptr<Running> &running)
{
    if (!view)
        return;
    auto it = registry().find(view.data());
    if (it == registry().end() || it->value(key) != running)
        return; // replaced or removed meanwhile
    const qint64 elapsed = Scheduler::shared().now() - running->start;
    // With a duration of 200, a frame at 192 ticks with 192; the end timer at 200 fails this test
    // and finishes the run.
    if (running->repeat || elapsed < running->duration) {
        running->tick(elapsed);
        return;
    }
    // Out of the table before the callbacks, so that a completion can start a new run under this
    // key without this one being removed a second time. The last tick gets the duration itself,
    // however late the timer fired.
    take(view.data(), key, running);
    running->tick(running->duration);
    if (running->completion)
        running->completion(true);
}

} // namespace

namespace ViewAnimation {

double eased(Timing timing, double t)
{
    t = qBound(0.0, t, 1.0);
    if (timing == Timing::Linear)
        return t;
    // The standard ease-in (0.42, 0, 1, 1) and ease-out (0, 0, 0.58, 1) curves.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    if (timing == Timing::EaseIn)
        curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    else
        curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve.valueForProgress(t);
}

void run(QWidget *view, const QString &key, qint64 durationMs, bool repeatForever,
         std::function<void(qint64)> tick, std::function<void(bool)> completion)
{
    if (!view || !tick)
        return;
    // The old run's completion(false) is called here, before the new run enters the table.
    remove(view, key);
    watchDestruction(view);

    auto running = std::make_shared<Running>();
    running->start = Scheduler::shared().now();
    running->duration = qMax<qint64>(0, durationMs);
    running->repeat = repeatForever;
    running->tick = std::move(tick);
    running->completion = std::move(completion);
    // Stored before the first tick, so isRunning() is already true inside it.
    registry()[view].insert(key, running);

    running->tick(0);
    QPointer<QWidget> guard(view);
    running->timer = Scheduler::shared().every(kFrameMs, [guard, key, running] { onTick(guard, key, running); });
    if (!repeatForever)
        running->endTimer = Scheduler::shared().after(running->duration, [guard, key, running] { onTick(guard, key, running); });
}

bool isRunning(QWidget *view, const QString &key)
{
    return registry().value(view).contains(key);
}

void remove(QWidget *view, const QString &key)
{
    if (auto running = take(view, key); running && running->completion)
        running->completion(false);
}

void removeAll(QWidget *view)
{
    // A copy of the keys, since each remove() changes the table and may call a completion that
    // changes it further.
    const QStringList keys = registry().value(view).keys();
    for (const QString &key : keys)
        remove(view, key);
}

void setAlpha(QWidget *view, double value)
{
    if (!view)
        return;
    // Null as well when the view carries another kind of effect: that one stays at full opacity
    // but is replaced below 1, as a widget holds a single effect.
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(view->graphicsEffect());
    if (value >= 1.0) {
        if (effect)
            view->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
    }
    effect->setOpacity(qMax(0.0, value));
}

double alpha(const QWidget *view)
{
    if (!view)
        return 0;
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(view->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

} // namespace ViewAnimation

SpinEffect::SpinEffect(QObject *parent)
    : QGraphicsEffect(parent)
{
}

void SpinEffect::setAngle(qreal degrees)
{
    m_angle = degrees;
    update();
}

QRectF SpinEffect::boundingRectFor(const QRectF &sourceRect) const
{
    // The turned corners sweep a circle as wide as the diagonal. A 30 by 40 view has a diagonal of
    // 50, so it gains 10 left and right and 5 above and below: a 50 by 50 square on the same
    // centre, enough for any angle.
    const qreal diagonal = std::hypot(sourceRect.width(), sourceRect.height());
    return sourceRect.adjusted(-(diagonal - sourceRect.width()) / 2, -(diagonal - sourceRect.height()) / 2,
                               (diagonal - sourceRect.width()) / 2, (diagonal - sourceRect.height()) / 2);
}

void SpinEffect::draw(QPainter *painter)
{
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    const QPointF centre = sourceBoundingRect(Qt::LogicalCoordinates).center();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Applied to the pixmap in reverse: its centre moves to the origin, it turns there, and it
    // moves back.
    painter->translate(centre);
    painter->rotate(Geometry::toQtRotation(m_angle));
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}
