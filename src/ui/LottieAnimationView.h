#pragma once

#include "util/Scheduler.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>

namespace rlottie {
class Animation;
}

// Plays a vector animation of the application's resources ("<name>.json",
// drawn by rlottie) scaled uniformly to cover the view (aspect fill).
// Frames advance on the program's Scheduler. Main thread only.
class LottieAnimationView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int FrameIntervalMs = 33;

    explicit LottieAnimationView(const QString &animationName, QWidget *parent = nullptr);
    ~LottieAnimationView() override;

    // False when the resource is missing or unreadable (the view then stays empty).
    bool isLoaded() const { return m_animation != nullptr; }
    int totalFrames() const { return m_totalFrames; }

    void setLoopAnimation(bool loop) { m_loop = loop; }
    bool loopAnimation() const { return m_loop; }
    void setAnimationSpeed(double speed) { m_speed = speed; }
    double animationSpeed() const { return m_speed; }

    // Plays from the current position; pause() keeps the position.
    void play();
    void pause();
    bool isAnimationPlaying() const { return m_timer != 0; }

    // The position in frames (fractional between frames).
    double position() const { return m_position; }
    void setPosition(double frames);

    // The current frame, rendered to cover `size`.
    QImage renderFrame(const QSize &size);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void tick();

    std::unique_ptr<rlottie::Animation> m_animation;
    QSize m_naturalSize;
    int m_totalFrames = 0;
    double m_frameRate = 0;
    bool m_loop = false;
    double m_speed = 1.0;
    double m_position = 0;
    qint64 m_lastTick = 0;
    Scheduler::TimerId m_timer = 0;

    QImage m_cache;
    int m_cacheFrame = -1;
};
