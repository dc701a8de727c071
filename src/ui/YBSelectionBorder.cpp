/*
 * Draws a crop selection and turns left-button input into moves and resizes of one rectangle,
 * m_selectedRect. A press chooses between moving and resizing, each drag applies one step from the
 * current rectangle, and the release applies a last step before tracking ends. Mouse points are
 * converted on entry and the painter is transformed before drawing, so the code between works with
 * y growing upward. The setters only store their values; a repaint is requested by the tracking
 * steps, so a host that calls a setter has to update itself.
 */
#include "ui/YBSelectionBorder.h"

#include "ui/Geometry.h"

#include <QApplication>
#include <QDebug>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <cmath>

namespace {

// The handle that continues a drag after the rectangle turned over,
// indexed by handle code.
constexpr int kHorizontalFlippings[9] = {0, 3, 2, 1, 5, 4, 8, 7, 6};
// The tables can be chained. Handle 1 dragged past both opposite edges in one step becomes 3 by
// the horizontal table and then 8 by this one.
constexpr int kVerticalFlippings[9] = {0, 6, 7, 8, 4, 5, 1, 2, 3};

// Zero and negative sides both count as empty, so a selection that was never set dims nothing.
bool isEmptyRect(const QRectF &r)
{
    return r.width() <= 0 || r.height() <= 0;
}

double maxX(const QRectF &r)
{
    return r.x() + r.width();
}

// With y growing upward this is the upper edge, although QRectF calls the same value bottom().
double maxY(const QRectF &r)
{
    return r.y() + r.height();
}

// Whether a click lands in the rectangle, by the rule of a view whose y
// grows upward: the left and top edges belong to it, the right and bottom
// ones do not.
bool mouseInRect(const QPointF &p, const QRectF &r)
{
    // For a rectangle at (10, 10) of 100 by 50, the point (10, 60) is inside, while (110, 30) and
    // (50, 10) are not.
    return p.x() >= r.x() && p.x() < maxX(r) && p.y() > r.y() && p.y() <= maxY(r);
}

bool samePoint(const QPointF &a, const QPointF &b)
{
    // An exact comparison, unlike the fuzzy == of QPointF, so that even a tiny drag step counts as
    // movement.
    return a.x() == b.x() && a.y() == b.y();
}

// A rectangle with its edges on whole pixels.
QRectF pixelAligned(const QRectF &r)
{
    const double left = std::round(r.x());
    const double bottom = std::round(r.y());
    // The size comes from the two rounded edges, not from rounding the size, so the far edge lands
    // on a whole pixel too: 5.5 with width 10 gives the edges 6 and 16.
    return QRectF(left, bottom, std::round(maxX(r)) - left, std::round(maxY(r)) - bottom);
}

QRectF viewBounds(const QWidget *view)
{
    return QRectF(0, 0, view->width(), view->height());
}

QColor knobColor()
{
    // Read at each paint, so a changed palette shows with the next one.
    return QApplication::palette().color(QPalette::Button);
}

QColor shadowColor()
{
    return QApplication::palette().color(QPalette::Shadow);
}

} // namespace

YBSelectionBorder::YBSelectionBorder()
{
    // The highlight colour is read once. A later palette change does not reach the border until a
    // colour setter is called.
    setColors(QApplication::palette().color(QPalette::Highlight));
}

void YBSelectionBorder::setColors(const QColor &color)
{
    m_borderColor = color;
    m_fillColor = m_borderColor;
    m_fillColor.setAlphaF(0.2f);
}

// ---- drawing ----

QPointF YBSelectionBorder::locationOfHandle(int handle, const QRectF &f)
{
    const double minX = f.x(), midX = f.x() + 0.5 * f.width(), maxX = f.x() + f.width();
    const double minY = f.y(), midY = f.y() + 0.5 * f.height(), maxY = f.y() + f.height();
    switch (handle) {
    case MinXMinYHandle: return {minX, minY};
    case MidXMinYHandle: return {midX, minY};
    case MaxXMinYHandle: return {maxX, minY};
    case MinXMidYHandle: return {minX, midY};
    case MaxXMidYHandle: return {maxX, midY};
    case MinXMaxYHandle: return {minX, maxY};
    case MidXMaxYHandle: return {midX, maxY};
    case MaxXMaxYHandle: return {maxX, maxY};
    default:
        // NoHandle ends here as well; handleAtPoint() starts its loop at 1 and so never asks for
        // it.
        qWarning() << "Unknown handle";
        return {0, 0};
    }
}

QList<qreal> YBSelectionBorder::dashLengths(qint64 dashStyle)
{
    switch (dashStyle) {
    case DashStyleDashed: return {5, 5};
    case DashStyleLongDashed: return {8, 3, 8};
    // An unknown style is drawn solid, like DashStyleSolid.
    default: return {};
    }
}

QPainterPath YBSelectionBorder::bezierPathForDrawing() const
{
    QPainterPath path;
    path.addRect(m_selectedRect);
    return path;
}

QPen YBSelectionBorder::borderPen() const
{
    QPen pen(m_borderColor);
    pen.setWidthF(m_borderWidth);
    // A flat cap ends each dash at its exact length. Qt's default square cap would add half the
    // pen width at both ends and eat into the gaps.
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    QList<qreal> lengths = dashLengths(m_dashStyle);
    if (!lengths.isEmpty()) {
        // Qt wants an even count (an odd pattern runs twice, on and off
        // swapping) in units of the pen's width.
        if (lengths.size() % 2)
            lengths += lengths;
        // With a width of 2, the dashes 5, 5 become 2.5, 2.5 and still measure 5 points on screen.
        // A zero width is Qt's one-pixel pen, so it divides by 1.
        const double unit = m_borderWidth > 0 ? m_borderWidth : 1.0;
        for (qreal &length : lengths)
            length /= unit;
        pen.setDashPattern(lengths);
        pen.setDashOffset(0);
    }
    return pen;
}

void YBSelectionBorder::drawContentInView(QPainter &painter, const QSizeF &viewSize) const
{
    painter.save();
    // Combined with the transform already on the painter, so an offset or scale set by the host
    // stays in force.
    painter.setTransform(Geometry::bottomLeftTransform(viewSize.height()), true);

    const QRectF selection = m_selectedRect;
    if (m_drawingFill && !isEmptyRect(selection)) {
        QPainterPath dimmed;
        // The selection lies in both rectangles, so the odd-even rule counts it twice and leaves
        // it clear while the area around it is filled.
        dimmed.setFillRule(Qt::OddEvenFill);
        dimmed.addRect(QRectF(QPointF(0, 0), viewSize).adjusted(1, 1, -1, -1));
        dimmed.addRect(selection);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillPath(dimmed, m_fillColor);
        // A frame one point wide just inside the selection's edge.
        const double x = selection.x(), y = selection.y(), w = selection.width(), h = selection.height();
        painter.fillRect(QRectF(x, y, w, 1), m_fillColor);
        painter.fillRect(QRectF(x, maxY(selection) - 1, w, 1), m_fillColor);
        // The side strips leave out the corners that the two strips above have painted. The fill
        // is normally translucent, and a second coat would show as darker corners.
        painter.fillRect(QRectF(x, y + 1, 1, h - 2), m_fillColor);
        painter.fillRect(QRectF(maxX(selection) - 1, y + 1, 1, h - 2), m_fillColor);
    }

    painter.setPen(borderPen());
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(bezierPathForDrawing());
    painter.restore();

    // Drawn after restore(), because drawHandleInView() applies the bottom-left transform itself
    // and would otherwise apply it a second time.
    if (m_drawingHandles)
        drawHandlesInView(painter, viewSize);
}

void YBSelectionBorder::drawHandlesInView(QPainter &painter, const QSizeF &viewSize) const
{
    const QRectF f = m_selectedRect;
    const double minX = f.x(), midX = f.x() + 0.5 * f.width(), maxXv = f.x() + f.width();
    const double minY = f.y(), midY = f.y() + 0.5 * f.height(), maxYv = f.y() + f.height();
    QList<QPointF> points;
    if (m_lockAspectRatio) {
        points = {{minX, minY}, {maxXv, minY}, {minX, maxYv}, {maxXv, maxYv}};
    } else {
        points = {{minX, minY}, {midX, minY}, {maxXv, minY}, {minX, midY},
                  {maxXv, midY}, {minX, maxYv}, {midX, maxYv}, {maxXv, maxYv}};
    }
    for (const QPointF &point : points)
        drawHandleInView(painter, viewSize, point);
}

void YBSelectionBorder::drawHandleInView(QPainter &painter, const QSizeF &viewSize, const QPointF &point) const
{
    painter.save();
    painter.setTransform(Geometry::bottomLeftTransform(viewSize.height()), true);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QRectF handle = pixelAligned(
        QRectF(point.x() - HandleHalfWidth, point.y() - HandleHalfWidth, HandleWidth, HandleWidth));
    // The shadow goes first, so the knob covers all of it but a one-pixel rim.
    painter.fillRect(handle.translated(1, 1), shadowColor());
    painter.fillRect(handle, m_handleColor.isValid() ? m_handleColor : knobColor());
    painter.restore();
}

// ---- hit tests ----

bool YBSelectionBorder::isPointWithinHandleAtPoint(const QPointF &p, const QPointF &h)
{
    // Half-open on both axes, so the hit square is exactly HandleWidth wide: for a handle at x =
    // 100, 95 hits and 105 does not.
    return p.x() >= h.x() - HandleHalfWidth && p.x() < h.x() + HandleHalfWidth
        && p.y() >= h.y() - HandleHalfWidth && p.y() < h.y() + HandleHalfWidth;
}

bool YBSelectionBorder::isPointWithinHandle(const QPointF &point, int handle, const QRectF &frame)
{
    return isPointWithinHandleAtPoint(point, locationOfHandle(handle, frame));
}

qint64 YBSelectionBorder::handleAtPoint(const QPointF &point, const QRectF &frame)
{
    // The lowest code wins where squares overlap. On a 4 by 4 selection at the origin, the point
    // (2, 2) is within all eight squares and gives MinXMinYHandle.
    for (int handle = MinXMinYHandle; handle <= MaxXMaxYHandle; ++handle) {
        if (isPointWithinHandle(point, handle, frame))
            return handle;
    }
    return NoHandle;
}

bool YBSelectionBorder::mouseIsInFrame(const QPointF &point, const QRectF &, const QWidget *, int *handle) const
{
    const bool inside = mouseInRect(point, m_selectedRect);
    if (handle)
        *handle = int(handleAtPoint(point, m_selectedRect));
    // The result and the handle are independent, since a handle's square sticks out of the
    // selection. For a selection whose lower left corner is (50, 50), the point (47, 47) returns
    // false and still stores handle 1.
    return inside;
}

// ---- tracking ----

bool YBSelectionBorder::handleMouseEvent(QMouseEvent *event, QWidget *view)
{
    if (!event || !view)
        return false;
    const QPointF point = Geometry::fromQt(event->position(), view->height());
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (event->button() != Qt::LeftButton)
            return false;
        // A left press is claimed wherever it lands, even when it will move nothing.
        selectAndTrackMouseWithEvent(point, view);
        return true;
    case QEvent::MouseMove:
        // A move event carries no button of its own, so the held buttons are tested instead.
        if (!isTracking() || !(event->buttons() & Qt::LeftButton))
            return false;
        trackMouseDragged(point, view);
        return true;
    case QEvent::MouseButtonRelease:
        if (!isTracking() || event->button() != Qt::LeftButton)
            return false;
        trackMouseUp(point, view);
        return true;
    default:
        return false;
    }
}

void YBSelectionBorder::selectAndTrackMouseWithEvent(const QPointF &point, QWidget *view)
{
    int handle = NoHandle;
    const bool inside = mouseIsInFrame(point, m_selectedRect, view, &handle);
    if (inside && handle == NoHandle) {
        m_tracking = Tracking::Moving;
        m_where = point;
        // The handles stay hidden during a move; trackMouseUp() turns them on again.
        setDrawingHandles(false);
    } else {
        // Near a handle a resize wins over a move; a click outside every
        // handle tracks with no handle and moves no edge.
        m_tracking = Tracking::Resizing;
        m_trackedHandle = handle;
    }
}

void YBSelectionBorder::trackMouseDragged(const QPointF &point, QWidget *view)
{
    if (isTracking())
        trackStep(point, view);
}

void YBSelectionBorder::trackMouseUp(const QPointF &point, QWidget *view)
{
    if (!isTracking())
        return;
    // The release may come at a point that no move event reported, so it counts as a step of its
    // own.
    trackStep(point, view);
    if (m_tracking == Tracking::Moving) {
        setDrawingHandles(true);
        // trackStep() asks for no repaint when the point has not changed, and the handles switched
        // on above still have to appear.
        view->update();
    }
    m_tracking = Tracking::None;
}

void YBSelectionBorder::trackStep(const QPointF &point, QWidget *view)
{
    if (m_tracking == Tracking::Moving) {
        if (!samePoint(m_where, point)) {
            translateByX(point.x() - m_where.x(), point.y() - m_where.y(), view);
            // The pointer is remembered, not the clamped position. After a push 30 points past the
            // left edge, moving back by 10 shifts the selection right by 10 at once.
            m_where = point;
            view->update();
        }
    } else if (m_tracking == Tracking::Resizing) {
        // The next step must go on with the returned handle; after a turnover the old one would
        // drag the wrong edge.
        m_trackedHandle = int(resizeByMovingHandle(m_trackedHandle, point, view));
    }
}

void YBSelectionBorder::translateByX(double dx, double dy, const QWidget *view)
{
    double x = m_selectedRect.x() + dx, y = m_selectedRect.y() + dy;
    const double w = m_selectedRect.width(), h = m_selectedRect.height();
    if (!m_drawingOffView) {
        // In a view 400 wide, a selection of width 100 moved to x = 350 overshoots by 50 and ends
        // at 300. The size never changes here.
        const QRectF b = viewBounds(view);
        if (x < 0)
            x = 0;
        if (y < 0)
            y = 0;
        // The far edges come last: a selection larger than the view ends on
        // the view's far edge.
        if (x + w > b.width())
            x -= (x + w) - b.width();
        if (y + h > b.height())
            y -= (y + h) - b.height();
    }
    setSelectedRect(QRectF(x, y, w, h));
}

qint64 YBSelectionBorder::resizeByMovingHandle(int handle, QPointF p, QWidget *view)
{
    double x = m_selectedRect.x(), y = m_selectedRect.y();
    double w = m_selectedRect.width(), h = m_selectedRect.height();
    int newHandle = handle;

    if (!m_drawingOffView) {
        // The pointer is clamped before any edge moves, so a drag beyond the view stops at its
        // border and leaves the opposite edge in place.
        const QRectF b = viewBounds(view);
        if (p.x() < 0)
            p.setX(0);
        if (p.x() > maxX(b))
            p.setX(maxX(b));
        if (p.y() < 0)
            p.setY(0);
        if (p.y() > maxY(b))
            p.setY(maxY(b));
    }

    switch (handle) {
    case MinXMinYHandle:
    case MinXMidYHandle:
    case MinXMaxYHandle:
        // The width is taken before x is overwritten, which keeps the right edge fixed: x = 10, w
        // = 100 dragged to 30 gives w = 80, x = 30.
        w = (x + w) - p.x();
        x = p.x();
        break;
    case MaxXMinYHandle:
    case MaxXMidYHandle:
    case MaxXMaxYHandle:
        w = p.x() - x;
        break;
    default:
        break;
    }
    // The dragged edge passed the opposite one. With x = 50 and the right edge dragged to 30, w is
    // -20; it becomes 20, x becomes 30 and the left handle takes over.
    if (w < 0) {
        newHandle = horizontallyFlipped(handle);
        w = -w;
        x = x - w;
    }

    switch (handle) {
    case MinXMinYHandle:
    case MidXMinYHandle:
    case MaxXMinYHandle:
        h = (y + h) - p.y();
        y = p.y();
        break;
    case MinXMaxYHandle:
    case MidXMaxYHandle:
    case MaxXMaxYHandle:
        h = p.y() - y;
        break;
    default:
        break;
    }
    if (h < 0) {
        // Starts from newHandle, so a corner that crosses both edges in one step gets both turns.
        newHandle = verticallyFlipped(newHandle);
        h = -h;
        y = y - h;
    }

    setSelectedRect(frameRectForGraphicBounds(QRectF(x, y, w, h), m_lockAspectRatio, newHandle, view));
    view->update();
    return newHandle;
}

double YBSelectionBorder::aspectFactor() const
{
    // A zero height divides to infinity or NaN, which the test below turns into 0.
    const double r = m_aspectRatio.width() / m_aspectRatio.height();
    // A ratio with a zero or negative side cannot be kept: the lock then
    // leaves the rectangle as it is.
    return std::isfinite(r) && r > 0 ? r : 0;
}

QRectF YBSelectionBorder::frameRectForGraphicBounds(const QRectF &rect, bool lockedAspect) const
{
    const double r = aspectFactor();
    if (!lockedAspect || r == 0)
        return rect;
    // Height leads and the lower left corner stays: a height of 50 at ratio 1.5 gives a width of
    // 75. The view's bounds play no part in this overload.
    return QRectF(rect.x(), rect.y(), rect.height() * r, rect.height());
}

QRectF YBSelectionBorder::frameRectForGraphicBounds(const QRectF &rect, bool lockedAspect, int handle,
                                                    const QWidget *view) const
{
    const double r = aspectFactor();
    if (!lockedAspect || r == 0)
        return rect;

    double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    switch (handle) {
    case MinXMaxYHandle:
        h = w / r;
        break;
    case MinXMinYHandle:
        h = w / r;
        // The caller stores its result only after this call, so m_selectedRect still has the
        // previous step's upper edge, which anchors the new rectangle. With that edge at 60, w =
        // 80 and r = 2, h is 40 and y is 20.
        y = maxY(m_selectedRect) - h;
        break;
    default:
        w = h * r;
        break;
    }

    if (!m_drawingOffView) {
        const QRectF vb = viewBounds(view);
        // Cutting one side recomputes the other to keep the ratio. In a view 300 high, y = 200 and
        // h = 150 at ratio 2 give h = 100 and w = 200.
        if (y + h > vb.height()) {
            h -= (y + h) - vb.height();
            w = h * r;
        }
        if (y < 0)
            y = 0;
        if (x + w > vb.width()) {
            w -= (x + w) - vb.width();
            h = w / r;
        }
    }
    return QRectF(x, y, w, h);
}

void YBSelectionBorder::setLockAspectRatio(bool lock)
{
    m_lockAspectRatio = lock;
    // setAspectRatio() does not refit by itself, so set the ratio before locking.
    if (lock)
        setSelectedRect(frameRectForGraphicBounds(m_selectedRect, true));
}

int YBSelectionBorder::horizontallyFlipped(int handle)
{
    // A code outside the table comes back unchanged and never indexes it.
    return handle >= 0 && handle <= 8 ? kHorizontalFlippings[handle] : handle;
}

int YBSelectionBorder::verticallyFlipped(int handle)
{
    return handle >= 0 && handle <= 8 ? kVerticalFlippings[handle] : handle;
}
