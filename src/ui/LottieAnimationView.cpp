/*
 * Turns a Lottie file into a widget that paints one frame at a time. The constructor loads the
 * animation and its natural size, frame count and rate; play() starts a Scheduler timer whose
 * tick() turns elapsed time into a new position, and setPosition() asks for a repaint. Painting
 * goes through renderFrame(), which keeps the last frame it drew. Without an animation, play() and
 * renderFrame() do nothing.
 */
#include "ui/LottieAnimationView.h"

#include "util/Resources.h"

#include <QDebug>
#include <QFileInfo>
#include <QPainter>
#include <QPointer>

#include <rlottie.h>

#include <cmath>

LottieAnimationView::LottieAnimationView(const QString &animationName, QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    const QString file = Resources::path(animationName + QStringLiteral(".json"));
    if (QFileInfo(file).isFile())
        m_animation = rlottie::Animation::loadFromFile(file.toStdString());
    if (!m_animation) {
        qWarning().noquote() << "Couldn't load animation" << animationName;
        return;
    }
    size_t width = 0, height = 0;
    m_animation->size(width, height);
    m_naturalSize = QSize(int(width), int(height));
    m_totalFrames = int(m_animation->totalFrame());
    m_frameRate = m_animation->frameRate();
}

LottieAnimationView::~LottieAnimationView()
{
    pause();
}

void LottieAnimationView::play()
{
    if (m_timer || !m_animation)
        return;
    // Counting restarts here, so time spent paused does not make the animation jump ahead.
    m_lastTick = Scheduler::shared().now();
    QPointer<LottieAnimationView> guard(this);
    m_timer = Scheduler::shared().every(FrameIntervalMs, [guard] {
        if (guard && guard->m_timer)
            guard->tick();
    });
}

void LottieAnimationView::pause()
{
    if (!m_timer)
        return;
    Scheduler::shared().cancel(m_timer);
    m_timer = 0;
}

void LottieAnimationView::setPosition(double frames)
{
    m_position = frames;
    update();
}

void LottieAnimationView::tick()
{
    const qint64 now = Scheduler::shared().now();
    // The step follows real time, not the timer's interval: 33 ms at 30 frames a second and speed
    // 1 adds 0.99 frames.
    double position = m_position + double(now - m_lastTick) / 1000.0 * m_frameRate * m_speed;
    m_lastTick = now;
    if (m_totalFrames > 0) {
        if (m_loop) {
            // The fraction past the end is kept: with 60 frames, 60.5 becomes 0.5.
            position = std::fmod(position, double(m_totalFrames));
        } else if (position >= m_totalFrames - 1) {
            position = m_totalFrames - 1;
            pause();
        }
    }
    setPosition(position);
}

QImage LottieAnimationView::renderFrame(const QSize &size)
{
    if (!m_animation || size.isEmpty() || m_naturalSize.isEmpty())
        return {};
    const int frame = qBound(0, int(m_position), qMax(0, m_totalFrames - 1));
    // Only whole frames are drawn, so positions 12.2 and 12.9 share one cached image while the
    // size stays the same.
    if (m_cacheFrame == frame && m_cache.size() == size)
        return m_cache;

    // Aspect fill: scale uniformly until the animation covers `size`, then
    // keep its middle.
    const double scale = qMax(double(size.width()) / m_naturalSize.width(), double(size.height()) / m_naturalSize.height());
    // For a 100x50 animation in a 200x200 view the scale is 4, giving 400x200 with 100 pixels cut
    // from each side. Rounding up keeps the image from falling short of the view.
    const QSize scaled(int(std::ceil(m_naturalSize.width() * scale)), int(std::ceil(m_naturalSize.height() * scale)));
    QImage full(scaled, QImage::Format_ARGB32_Premultiplied);
    full.fill(Qt::transparent);
    m_animation->renderSync(size_t(frame),
                            rlottie::Surface(reinterpret_cast<uint32_t *>(full.bits()), size_t(full.width()),
                                             size_t(full.height()), size_t(full.bytesPerLine())));
    const QPoint offset((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2);
    m_cache = full.copy(QRect(offset, size));
    m_cacheFrame = frame;
    return m_cache;
}

void LottieAnimationView::paintEvent(QPaintEvent *)
{
    const qreal ratio = devicePixelRatioF();
    // Rendered in device pixels for sharpness; the ratio set below brings the image back to the
    // widget's logical size.
    QImage image = renderFrame((QSizeF(size()) * ratio).toSize());
    if (image.isNull())
        return;
    image.setDevicePixelRatio(ratio);
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), image);
}
