/*
 * Draws the switch afresh from its checked state and tint at each paint.
 */
#include "ui/ToggleSwitch.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
}

void ToggleSwitch::setTintColor(const QColor &color)
{
    m_tint = color;
    update();
}

QSize ToggleSwitch::sizeHint() const
{
    return QSize(40, 22);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track keeps a 2:1 shape inside the widget, centred vertically.
    const qreal h = qMin<qreal>(height(), width() / 2.0);
    // The half-pixel inset keeps the one-pixel outline inside the widget. At 40 by 22, h is 20,
    // the track is 39 by 19 and the knob 15 wide, with its left edge at 2.5 when off and 22.5 when
    // on.
    const QRectF track(0.5, (height() - h) / 2.0 + 0.5, 2 * h - 1, h - 1);
    painter.setPen(QPen(isChecked() ? m_tint : QColor(200, 200, 200), 1));
    painter.setBrush(isChecked() ? m_tint : QColor(235, 235, 235));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}
