/*
 * Draws a picture centred in a widget and, in the derived view, a selection frame over it, which
 * gets the mouse events first and causes a repaint only when its handler returns true.
 */
#include "account/CropImageView.h"

#include <QMouseEvent>
#include <QPainter>

PlainImageView::PlainImageView(QWidget *parent)
    : QWidget(parent)
{
}

void PlainImageView::setImage(const QImage &image)
{
    m_image = image;
    update();
}

// In a 400 by 400 view, an 800 by 400 picture is scaled to 400 by 200 at (0, 100), while a 100 by
// 100 one keeps its size at (150, 150).
QRect PlainImageView::pictureRect() const
{
    if (m_image.isNull())
        return QRect();
    QSize size = m_image.size();
    if (size.width() > width() || size.height() > height())
        size.scale(this->size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void PlainImageView::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), m_image);
}

CropImageView::CropImageView(QWidget *parent)
    : PlainImageView(parent)
{
    m_cropMarker.setSelectedRect(QRectF(100, 100, 200, 200));
}

void CropImageView::paintEvent(QPaintEvent *event)
{
    // The picture is painted first, so that the frame lies on top.
    PlainImageView::paintEvent(event);
    if (!m_isDrawCropMarker)
        return;
    QPainter painter(this);
    m_cropMarker.drawContentInView(painter, QSizeF(size()));
}

void CropImageView::mousePressEvent(QMouseEvent *event)
{
    if (m_cropMarker.handleMouseEvent(event, this))
        update();
}

void CropImageView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_cropMarker.handleMouseEvent(event, this))
        update();
}

void CropImageView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_cropMarker.handleMouseEvent(event, this))
        update();
}
