/*
 * Paints two widgets entirely by hand: setters store a value and call update(), and the next paint
 * event reads it back.
 */
#include "detail/DetailViews.h"

#include <QPainter>

DetailBox::DetailBox(QWidget *parent)
    : QWidget(parent)
{
}

void DetailBox::setFillColor(const QColor &color)
{
    m_fill = color;
    update();
}

void DetailBox::setBorderColor(const QColor &color)
{
    m_border = color;
    update();
}

void DetailBox::setBorderWidth(int width)
{
    m_borderWidth = width;
    update();
}

void DetailBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_fill);
    // Qt draws a pen of width 0 as a one-pixel line, so width 0 has to skip the border.
    if (m_borderWidth > 0 && m_border.alpha() > 0) {
        QPen pen(m_border, m_borderWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        // A stroke is centred on its path: a 3-wide border needs a 1.5 inset, or its outer half
        // would be clipped by the widget's edge.
        const qreal inset = m_borderWidth / 2.0;
        painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    }
}

DetailImageButton::DetailImageButton(QWidget *parent)
    : QPushButton(parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
}

void DetailImageButton::setImage(const QPixmap &image)
{
    m_image = image;
    update();
}

void DetailImageButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_image.isNull())
        painter.drawPixmap(rect(), m_image);
    if (!text().isEmpty()) {
        painter.setFont(font());
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
}
