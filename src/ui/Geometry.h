#pragma once

#include <QPointF>
#include <QRectF>
#include <QTransform>

// The drawing model of our controls (selection border, loader layout,
// slide animator) measures y upward from the bottom edge of the view, as the
// layouts were designed; Qt measures y downward from the top. Every
// conversion between the two goes through here.
namespace Geometry {

// A rectangle given with a bottom-left origin in a view `height` high, as a
// Qt rectangle of the same view (and back: the mapping is its own inverse).
inline QRectF toQt(const QRectF &r, qreal height)
{
    return QRectF(r.x(), height - r.y() - r.height(), r.width(), r.height());
}
inline QRectF fromQt(const QRectF &r, qreal height)
{
    return toQt(r, height);
}

inline QPointF toQt(const QPointF &p, qreal height)
{
    return QPointF(p.x(), height - p.y());
}
inline QPointF fromQt(const QPointF &p, qreal height)
{
    return toQt(p, height);
}

// The painter transform that lets a control draw in bottom-left coordinates
// on a view `height` high.
inline QTransform bottomLeftTransform(qreal height)
{
    return QTransform(1, 0, 0, -1, 0, height);
}

// A rotation in degrees, counterclockwise-positive with y up, as the angle
// QPainter::rotate() takes (clockwise-positive with y down).
inline qreal toQtRotation(qreal degrees)
{
    return -degrees;
}

} // namespace Geometry
