#pragma once

#include <QGraphicsEffect>
#include <QString>
#include <QtGlobal>

#include <functional>

class QWidget;

// Animations of views, driven by the program's Scheduler (so tests on the
// manual clock step through them) and kept per view under a key: starting an
// animation under a key that runs replaces it. Main thread only.
namespace ViewAnimation {

enum class Timing { Linear, EaseIn, EaseOut };

// The fraction of the way at `t` (0..1) along the timing curve.
double eased(Timing timing, double t);

// Calls `tick` with the milliseconds since the start: once at once with 0,
// then about every frame. A finite animation ends with a last tick at
// `durationMs` and then `completion(true)`; one that repeats runs until it is
// removed. Removing an animation calls `completion(false)`; a view that is
// destroyed takes its animations with it, calling nothing.
void run(QWidget *view, const QString &key, qint64 durationMs, bool repeatForever,
         std::function<void(qint64 elapsedMs)> tick, std::function<void(bool finished)> completion = {});

bool isRunning(QWidget *view, const QString &key);
void remove(QWidget *view, const QString &key);
void removeAll(QWidget *view);

// Opacity of a view, through an opacity effect that is dropped again at 1 so
// the view renders plainly (web views among them) once shown.
void setAlpha(QWidget *view, double alpha);
double alpha(const QWidget *view);

} // namespace ViewAnimation

// Draws its view turned about the view's centre.
class SpinEffect : public QGraphicsEffect
{
    Q_OBJECT

public:
    explicit SpinEffect(QObject *parent = nullptr);

    // Degrees, counterclockwise-positive (the model's convention).
    qreal angle() const { return m_angle; }
    void setAngle(qreal degrees);

    // Room for the corners of the turned view.
    QRectF boundingRectFor(const QRectF &sourceRect) const override;

protected:
    void draw(QPainter *painter) override;

private:
    qreal m_angle = 0;
};
