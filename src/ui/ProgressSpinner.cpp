/*
 * Draws a turning ring of spokes: a Scheduler timer moves the current step on and asks for a
 * repaint, and paintEvent() derives each spoke's strength from its distance to that step. The
 * timer id doubles as the running flag.
 */
#include "ui/ProgressSpinner.h"

#include <QPainter>
#include <QPointer>

ProgressSpinner::ProgressSpinner(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

ProgressSpinner::~ProgressSpinner()
{
    stopAnimation();
}

void ProgressSpinner::startAnimation()
{
    if (m_timer)
        return;
    QPointer<ProgressSpinner> guard(this);
    m_timer = Scheduler::shared().every(IntervalMs, [guard] {
        if (!guard || !guard->m_timer)
            return;
        guard->m_step = (guard->m_step + 1) % Spokes;
        guard->update();
    });
    update();
}

void ProgressSpinner::stopAnimation()
{
    if (!m_timer)
        return;
    Scheduler::shared().cancel(m_timer);
    m_timer = 0;
    // The repaint clears the last spokes, as nothing is drawn without a timer; the step is kept
    // for the next start.
    update();
}

void ProgressSpinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void ProgressSpinner::paintEvent(QPaintEvent *)
{
    if (!m_timer)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    QPen pen(m_color, qMax<qreal>(1.5, side / 10.0), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < Spokes; ++i) {
        // The spoke of the current step is the brightest; the others fade behind it.
        const int age = (m_step - i + Spokes) % Spokes;
        QColor color = m_color;
        // At step 2, spoke 2 has age 0 and full opacity, spoke 1 about 0.93, and spoke 3, the
        // oldest at 11, about 0.27.
        color.setAlphaF(1.0 - 0.8 * age / Spokes);
        pen.setColor(color);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / Spokes);
        painter.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.42));
        painter.restore();
    }
}
