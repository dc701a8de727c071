#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QSizeF>

class QMouseEvent;
class QPainter;
class QWidget;

// The crop marker of the picture cropper: a selection rectangle drawn over a
// host view (the area outside dimmed, a dashed border, square handles) that
// the user moves and resizes with the mouse. It is not a view: the host
// draws it from its paintEvent and hands it its mouse events.
//
// All geometry (selectedRect, points, handle positions) is in the host
// view's coordinates with the origin at its bottom-left corner, so "minY" is
// the bottom edge; handleMouseEvent() and drawContentInView() convert from
// and to Qt's coordinates. Main thread only.
class YBSelectionBorder
{
public:
    enum DashStyle : qint64 {
        DashStyleSolid = 0,
        DashStyleDashed = 1,
        DashStyleLongDashed = 2,
    };

    enum Handle : int {
        NoHandle = 0,
        MinXMinYHandle = 1,
        MidXMinYHandle = 2,
        MaxXMinYHandle = 3,
        MinXMidYHandle = 4,
        MaxXMidYHandle = 5,
        MinXMaxYHandle = 6,
        MidXMaxYHandle = 7,
        MaxXMaxYHandle = 8,
    };

    static constexpr double HandleWidth = 10.0;
    static constexpr double HandleHalfWidth = 5.0;

    YBSelectionBorder();

    // ---- properties ----
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor &color) { m_borderColor = color; }
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor &color) { m_fillColor = color; }
    // An invalid colour means the toolkit's knob colour.
    QColor handleColor() const { return m_handleColor; }
    void setHandleColor(const QColor &color) { m_handleColor = color; }
    // The border colour, and the fill colour derived from it at alpha 0.2.
    void setColors(const QColor &color);

    bool isDrawingFill() const { return m_drawingFill; }
    void setDrawingFill(bool value) { m_drawingFill = value; }
    bool isDrawingHandles() const { return m_drawingHandles; }
    void setDrawingHandles(bool value) { m_drawingHandles = value; }
    bool isDrawingGrids() const { return m_drawingGrids; }
    void setDrawingGrids(bool value) { m_drawingGrids = value; }
    bool canDrawOffView() const { return m_drawingOffView; }
    void setDrawingOffView(bool value) { m_drawingOffView = value; }
    unsigned gridLineNumber() const { return m_gridLineNumber; }
    void setGridLineNumber(unsigned value) { m_gridLineNumber = value; }

    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double value) { m_borderWidth = value; }
    qint64 dashStyle() const { return m_dashStyle; }
    void setDashStyle(qint64 value) { m_dashStyle = value; }

    QSizeF aspectRatio() const { return m_aspectRatio; }
    void setAspectRatio(const QSizeF &value) { m_aspectRatio = value; }
    QSizeF minSize() const { return m_minSize; }
    void setMinSize(const QSizeF &value) { m_minSize = value; }

    QRectF selectedRect() const { return m_selectedRect; }
    void setSelectedRect(const QRectF &rect) { m_selectedRect = rect; }

    bool canLockAspectRatio() const { return m_lockAspectRatio; }
    // Stores the flag; locking also refits the selection to the aspect ratio.
    void setLockAspectRatio(bool lock);

    // ---- drawing (Qt painter of the host view, `viewSize` its size) ----
    void drawContentInView(QPainter &painter, const QSizeF &viewSize) const;
    void drawHandlesInView(QPainter &painter, const QSizeF &viewSize) const;
    void drawHandleInView(QPainter &painter, const QSizeF &viewSize, const QPointF &point) const;

    // The point of a handle on `frame`; an unknown code logs "Unknown handle"
    // and gives (0, 0).
    static QPointF locationOfHandle(int handle, const QRectF &frame);
    // The border: the selection's outline and the pen (width and dashes) it
    // is stroked with.
    QPainterPath bezierPathForDrawing() const;
    QPen borderPen() const;
    // The dash lengths of a style, in points (empty: solid).
    static QList<qreal> dashLengths(qint64 dashStyle);

    // ---- hit tests ----
    static bool isPointWithinHandleAtPoint(const QPointF &point, const QPointF &handleLocation);
    static bool isPointWithinHandle(const QPointF &point, int handle, const QRectF &frame);
    static qint64 handleAtPoint(const QPointF &point, const QRectF &frame);
    // Whether the point lies inside the selection; stores the handle under
    // the point in `handle` when given. (`frame` is not read.)
    bool mouseIsInFrame(const QPointF &point, const QRectF &frame, const QWidget *view, int *handle) const;

    // ---- tracking ----
    // Feeds a press, drag or release of the left button on the host view.
    // Returns true when the event belonged to the border.
    bool handleMouseEvent(QMouseEvent *event, QWidget *view);
    // The same with points already in the view's bottom-left coordinates.
    void selectAndTrackMouseWithEvent(const QPointF &point, QWidget *view);
    void trackMouseDragged(const QPointF &point, QWidget *view);
    void trackMouseUp(const QPointF &point, QWidget *view);
    bool isTracking() const { return m_tracking != Tracking::None; }
    // The handle a running resize drags (it changes when the rectangle turns over).
    int trackedHandle() const { return m_trackedHandle; }

    void translateByX(double dx, double dy, const QWidget *view);
    // One resize step; returns the handle that continues the drag.
    qint64 resizeByMovingHandle(int handle, QPointF point, QWidget *view);

    QRectF frameRectForGraphicBounds(const QRectF &rect, bool lockedAspect) const;
    QRectF frameRectForGraphicBounds(const QRectF &rect, bool lockedAspect, int handle, const QWidget *view) const;

    // The handle that takes over when the rectangle turns over sideways or
    // upside down.
    static int horizontallyFlipped(int handle);
    static int verticallyFlipped(int handle);

private:
    enum class Tracking { None, Moving, Resizing };

    void trackStep(const QPointF &point, QWidget *view);
    // The aspect factor width / height, or 0 when the ratio cannot lock.
    double aspectFactor() const;

    qint64 m_dashStyle = DashStyleDashed;
    QColor m_borderColor;
    QColor m_handleColor;
    QColor m_fillColor;
    bool m_drawingFill = true;
    double m_borderWidth = 1.0;
    QSizeF m_aspectRatio{1.0, 1.0};
    bool m_lockAspectRatio = false;
    QSizeF m_minSize{100.0, 100.0};
    QRectF m_selectedRect;
    bool m_drawingHandles = true;
    bool m_drawingGrids = true;
    bool m_drawingOffView = false;
    unsigned m_gridLineNumber = 2;

    Tracking m_tracking = Tracking::None;
    int m_trackedHandle = NoHandle;
    QPointF m_where;
};
