/*
 * Pins down how YBSelectionBorder finds its handles and how it moves, resizes and draws the
 * selected rectangle. The static helpers are checked as plain functions of a frame, while moving
 * and resizing use a border together with a hidden widget of known size. Real mouse events and
 * painting go through a small host widget, where Qt's top-left coordinates have to be turned into
 * the border's bottom-left ones. Borders and widgets are local to the test that uses them, so the
 * order of the tests does not matter.
 */
#include "TestMain.h"

#include "ui/YBSelectionBorder.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

namespace {

// A host like the picture cropper: draws the border and hands it the mouse.
class CropHost : public QWidget
{
public:
    YBSelectionBorder border;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        border.drawContentInView(painter, size());
    }
    // Press, move and release enter through one method, so the border has to tell them apart by
    // event type. The host goes along because turning Qt's y into a bottom-left y takes the view's
    // height.
    void mousePressEvent(QMouseEvent *event) override { border.handleMouseEvent(event, this); }
    void mouseMoveEvent(QMouseEvent *event) override { border.handleMouseEvent(event, this); }
    void mouseReleaseEvent(QMouseEvent *event) override { border.handleMouseEvent(event, this); }
};

using Handle = YBSelectionBorder::Handle;

} // namespace

// All points and rectangles are in the view's bottom-left coordinates.
class SelectionBorderTest : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        YBSelectionBorder border;
        QCOMPARE(border.selectedRect(), QRectF());
        QCOMPARE(border.minSize(), QSizeF(100, 100));
        QCOMPARE(border.aspectRatio(), QSizeF(1, 1));
        QCOMPARE(border.borderWidth(), 1.0);
        QCOMPARE(border.dashStyle(), qint64(YBSelectionBorder::DashStyleDashed));
        QVERIFY(border.isDrawingFill() && border.isDrawingHandles() && !border.canDrawOffView());
        QVERIFY(!border.canLockAspectRatio());
        QVERIFY(!border.handleColor().isValid());
        QCOMPARE(border.fillColor().alphaF(), 0.2f);

        // The fill colour is derived once.
        border.setColors(Qt::red);
        QCOMPARE(border.fillColor(), QColor::fromRgbF(1, 0, 0, 0.2f));
        // Changing the border colour alone leaves the fill as setColors derived it: still red with
        // an alpha of 0.2, not blue.
        border.setBorderColor(Qt::blue);
        QCOMPARE(border.fillColor(), QColor::fromRgbF(1, 0, 0, 0.2f));
    }

    void handleLocations()
    {
        const QRectF frame(0, 0, 40, 20);
        // The frame is 40 by 20, so the middles are x 20 and y 10; the differing sides would
        // expose swapped axes.
        QCOMPARE(YBSelectionBorder::locationOfHandle(Handle::MaxXMidYHandle, frame), QPointF(40, 10));
        QCOMPARE(YBSelectionBorder::locationOfHandle(Handle::MidXMaxYHandle, frame), QPointF(20, 20));
        // The codes 0 and 9 lie just outside the valid range of 1 to 8 and answer the origin with
        // a warning. An expected message has to be announced before the call, and once per call,
        // since each announcement is used up by one warning.
        QTest::ignoreMessage(QtWarningMsg, "Unknown handle");
        QCOMPARE(YBSelectionBorder::locationOfHandle(0, frame), QPointF(0, 0));
        QTest::ignoreMessage(QtWarningMsg, "Unknown handle");
        QCOMPARE(YBSelectionBorder::locationOfHandle(9, frame), QPointF(0, 0));
    }

    void dashes()
    {
        QCOMPARE(YBSelectionBorder::dashLengths(1), (QList<qreal>{5, 5}));
        QCOMPARE(YBSelectionBorder::dashLengths(2), (QList<qreal>{8, 3, 8}));
        // Codes other than 1 and 2, negative ones included, give an empty list, which means a
        // solid line.
        for (qint64 solid : {0, 3, -1})
            QVERIFY(YBSelectionBorder::dashLengths(solid).isEmpty());
        YBSelectionBorder border;
        // The pattern 8, 3, 8 divided by the pen width of 2 gives 4, 1.5, 4. QPen needs pairs of
        // dash and gap, so the three entries are written twice.
        border.setDashStyle(2);
        border.setBorderWidth(2);
        // Qt counts in pen widths and repeats an odd pattern.
        QCOMPARE(border.borderPen().dashPattern(), (QList<qreal>{4, 1.5, 4, 4, 1.5, 4}));
    }

    // The hit square is 10 points wide and half open: around 50 it takes in 45 up to, but not
    // including, 55.
    void handleHitSquares_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("inside");
        // The handle sits at (50, 50): lower edges inside, upper ones outside.
        QTest::newRow("centre") << QPointF(50, 50) << true;
        QTest::newRow("left edge") << QPointF(45, 50) << true;
        QTest::newRow("bottom edge") << QPointF(50, 45) << true;
        QTest::newRow("right edge") << QPointF(55, 50) << false;
        QTest::newRow("top edge") << QPointF(50, 55) << false;
        QTest::newRow("beyond") << QPointF(44.9, 50) << false;
    }

    void handleHitSquares()
    {
        QFETCH(QPointF, point);
        QFETCH(bool, inside);
        QCOMPARE(YBSelectionBorder::isPointWithinHandleAtPoint(point, QPointF(50, 50)), inside);
    }

    void handleAtPoint()
    {
        const QRectF frame(100, 100, 200, 200);
        // The handle in the middle of the maxX edge sits at (300, 200), and 297 is within 5 points
        // of it. The centre of the frame, tested next, is 100 points from the nearest handle.
        QCOMPARE(YBSelectionBorder::handleAtPoint(QPointF(297, 200), frame), qint64(Handle::MaxXMidYHandle));
        QCOMPARE(YBSelectionBorder::handleAtPoint(QPointF(200, 200), frame), qint64(Handle::NoHandle));
        // Overlapping squares of a narrow selection: the lowest code wins.
        const QRectF narrow(100, 100, 6, 50);
        // The bottom handles sit at x 100, 103 and 106, so their squares start at 95, 98 and 101.
        // The point at x 102 is in all three, and code 1 is chosen over 2 and 3.
        QCOMPARE(YBSelectionBorder::handleAtPoint(QPointF(102, 101), narrow), qint64(Handle::MinXMinYHandle));
    }

    void mouseDownDecides_data()
    {
        QTest::addColumn<QPointF>("down");
        QTest::addColumn<QPointF>("up");
        QTest::addColumn<QRectF>("after");
        // A resize puts the edge at the pointer instead of adding the distance dragged: a release
        // at x 330 gives a width of 330 - 100 = 230, although the press was 3 points off the edge.
        // An edge handle ignores the other axis, so the y of 260 has no effect.
        const QRectF start(100, 100, 200, 200);
        // 3 points inside from the middle of the maxX edge: a resize by 5.
        QTest::newRow("inside near a handle resizes") << QPointF(297, 200) << QPointF(330, 260)
                                                      << QRectF(100, 100, 230, 200);
        // 3 points outside the minX edge at its middle: a resize by 4.
        QTest::newRow("outside near a handle resizes") << QPointF(97, 200) << QPointF(50, 200)
                                                       << QRectF(50, 100, 250, 200);
        // A move adds the distance dragged: (30, -20) takes the origin from (100, 100) to (130,
        // 80) and keeps the size.
        QTest::newRow("inside away from handles moves") << QPointF(200, 200) << QPointF(230, 180)
                                                        << QRectF(130, 80, 200, 200);
        // Tracking starts for this press as well; the drag just has nothing to act on.
        QTest::newRow("outside away from handles changes nothing") << QPointF(20, 20) << QPointF(60, 60) << start;
    }

    void mouseDownDecides()
    {
        QFETCH(QPointF, down);
        QFETCH(QPointF, up);
        QFETCH(QRectF, after);
        QWidget view;
        view.resize(400, 400);
        YBSelectionBorder border;
        border.setSelectedRect(QRectF(100, 100, 200, 200));
        border.selectAndTrackMouseWithEvent(down, &view);
        QVERIFY(border.isTracking());
        // The stop halfway splits the drag in two. The moving row ends at the right place only if
        // each step adds the distance since the step before: twice (15, -10), not (15, -10) and
        // then the full (30, -20).
        border.trackMouseDragged((down + up) / 2, &view);
        border.trackMouseUp(up, &view);
        QVERIFY(!border.isTracking());
        QCOMPARE(border.selectedRect(), after);
        QVERIFY(border.isDrawingHandles());
    }

    // A press far from the handles starts a move, which hides them. The release has to bring them
    // back even if the pointer never moved.
    void handlesHiddenWhileMoving()
    {
        QWidget view;
        view.resize(400, 400);
        YBSelectionBorder border;
        border.setSelectedRect(QRectF(100, 100, 200, 200));
        border.selectAndTrackMouseWithEvent(QPointF(200, 200), &view);
        QVERIFY(!border.isDrawingHandles());
        border.trackMouseUp(QPointF(200, 200), &view);
        QVERIFY(border.isDrawingHandles());
    }

    // A clamped move keeps the size and stops the origin between 0 and the view's side less the
    // rectangle's: at most 300 - 100 = 200 for x and 200 - 50 = 150 for y.
    void moveClamping_data()
    {
        QTest::addColumn<QRectF>("start");
        QTest::addColumn<QPointF>("delta");
        QTest::addColumn<bool>("offView");
        QTest::addColumn<QRectF>("after");
        // The view is 300 × 200.
        QTest::newRow("inside") << QRectF(50, 50, 100, 50) << QPointF(10, -20) << false << QRectF(60, 30, 100, 50);
        QTest::newRow("past the left edge") << QRectF(50, 50, 100, 50) << QPointF(-80, 0) << false
                                            << QRectF(0, 50, 100, 50);
        QTest::newRow("past the right edge") << QRectF(50, 50, 100, 50) << QPointF(500, 0) << false
                                             << QRectF(200, 50, 100, 50);
        QTest::newRow("past the bottom") << QRectF(50, 50, 100, 50) << QPointF(0, -90) << false
                                         << QRectF(50, 0, 100, 50);
        QTest::newRow("past the top") << QRectF(50, 50, 100, 50) << QPointF(0, 400) << false
                                      << QRectF(50, 150, 100, 50);
        // A rectangle wider than the view cannot satisfy both limits. The right one prevails: 300
        // - 400 = -100, although the move itself asked for -10.
        QTest::newRow("wider than the view") << QRectF(0, 0, 400, 50) << QPointF(-10, 0) << false
                                             << QRectF(-100, 0, 400, 50);
        // With drawing off the view allowed, the plain sums stand: 50 - 80 = -30 and 50 + 400 =
        // 450.
        QTest::newRow("off the view allowed") << QRectF(50, 50, 100, 50) << QPointF(-80, 400) << true
                                              << QRectF(-30, 450, 100, 50);
    }

    void moveClamping()
    {
        QFETCH(QRectF, start);
        QFETCH(QPointF, delta);
        QFETCH(bool, offView);
        QFETCH(QRectF, after);
        QWidget view;
        view.resize(300, 200);
        YBSelectionBorder border;
        border.setDrawingOffView(offView);
        border.setSelectedRect(start);
        border.translateByX(delta.x(), delta.y(), &view);
        QCOMPARE(border.selectedRect(), after);
    }

    void resizeSteps_data()
    {
        QTest::addColumn<QRectF>("start");
        QTest::addColumn<int>("handle");
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("offView");
        QTest::addColumn<QRectF>("after");
        QTest::addColumn<int>("continuesWith");

        // Handle codes run row by row from the bottom: 1, 2, 3 along minY, 4 and 5 at the middles
        // of minX and maxX, and 6, 7, 8 along maxY.
        const QRectF r(100, 100, 100, 50); // maxX 200, maxY 150; the view is 300 × 200
        QTest::newRow("maxX edge") << r << 5 << QPointF(250, 0) << false << false << QRectF(100, 100, 150, 50) << 5;
        // The opposite edge stays put: maxY remains 150, so moving minY to 60 makes the height 90.
        QTest::newRow("minY edge") << r << 2 << QPointF(0, 60) << false << false << QRectF(100, 60, 100, 90) << 2;
        QTest::newRow("corner 1 past maxX turns over to 3")
            << r << 1 << QPointF(230, 120) << false << false << QRectF(200, 120, 30, 30) << 3;
        QTest::newRow("corner 1 past both turns over to 8")
            << r << 1 << QPointF(230, 170) << false << false << QRectF(200, 150, 30, 20) << 8;
        QTest::newRow("corner 8 past minY turns over to 3")
            << r << 8 << QPointF(150, 80) << false << false << QRectF(100, 80, 50, 20) << 3;
        // Pulled past maxX, the old right edge at 200 becomes the left one and the width is 260 -
        // 200 = 60. The drag goes on with handle 5, so the next step moves the edge under the
        // pointer.
        QTest::newRow("edge 4 past maxX turns over to 5")
            << r << 4 << QPointF(260, 0) << false << false << QRectF(200, 100, 60, 50) << 5;
        // Turning over needs a negative side; at zero the handle is not exchanged yet.
        QTest::newRow("a side of exactly zero keeps its handle")
            << r << 4 << QPointF(200, 0) << false << false << QRectF(200, 100, 0, 50) << 4;
        QTest::newRow("no handle moves no edge") << r << 0 << QPointF(10, 10) << false << false << r << 0;
        // The pointer is first limited to the view's corner at (300, 200), which gives 200 by 100.
        QTest::newRow("pointer clamped to the view")
            << r << 8 << QPointF(900, 900) << false << false << QRectF(100, 100, 200, 100) << 8;
        QTest::newRow("pointer free off the view")
            << r << 8 << QPointF(900, 900) << false << true << QRectF(100, 100, 800, 800) << 8;
        // The ratio is 1:1 in the locked rows, and the smaller side wins: the pointer asks for 150
        // by 120, so both sides become 120.
        QTest::newRow("locked corner 8: the height drives")
            << QRectF(0, 0, 100, 100) << 8 << QPointF(150, 120) << true << true << QRectF(0, 0, 120, 120) << 8;
        // The far corner at (150, 150) is fixed. The pointer asks for 80 by 130, so 80 is used for
        // both sides and the origin lands at (70, 70).
        QTest::newRow("locked corner 1: the width drives, the far corner stays")
            << QRectF(50, 50, 100, 100) << 1 << QPointF(70, 20) << true << true << QRectF(70, 70, 80, 80) << 1;
        // The pointer is clamped to (280, 200) before the ratio is applied, so the height of 200
        // decides.
        QTest::newRow("locked, kept inside the view")
            << QRectF(0, 0, 100, 100) << 8 << QPointF(280, 260) << true << false << QRectF(0, 0, 200, 200) << 8;
    }

    void resizeSteps()
    {
        QFETCH(QRectF, start);
        QFETCH(int, handle);
        QFETCH(QPointF, pointer);
        QFETCH(bool, locked);
        QFETCH(bool, offView);
        QFETCH(QRectF, after);
        QFETCH(int, continuesWith);
        QWidget view;
        view.resize(300, 200);
        YBSelectionBorder border;
        border.setSelectedRect(start);
        // Locking refits the rectangle at once, so the locked rows start from squares, which the
        // 1:1 ratio leaves unchanged.
        border.setLockAspectRatio(locked);
        border.setDrawingOffView(offView);
        // The return value is the handle to continue the drag with. It differs from the one passed
        // in when a side has turned over.
        QCOMPARE(border.resizeByMovingHandle(handle, pointer, &view), qint64(continuesWith));
        QCOMPARE(border.selectedRect(), after);
    }

    // The index is the handle code. A horizontal flip swaps minX with maxX and leaves the middle
    // handles 2 and 7 alone; a vertical flip swaps the rows and leaves 4 and 5 alone. Code 0, no
    // handle, maps to itself.
    void flipTables()
    {
        const int horizontal[9] = {0, 3, 2, 1, 5, 4, 8, 7, 6};
        const int vertical[9] = {0, 6, 7, 8, 4, 5, 1, 2, 3};
        for (int handle = 0; handle <= 8; ++handle) {
            QCOMPARE(YBSelectionBorder::horizontallyFlipped(handle), horizontal[handle]);
            QCOMPARE(YBSelectionBorder::verticallyFlipped(handle), vertical[handle]);
        }
    }

    void lockingRefits()
    {
        YBSelectionBorder border;
        border.setSelectedRect(QRectF(10, 10, 200, 100));
        border.setLockAspectRatio(true);
        // The origin and the height are kept and the width gives way: 200 by 100 becomes 100 by
        // 100.
        QCOMPARE(border.selectedRect(), QRectF(10, 10, 100, 100));

        border.setAspectRatio(QSizeF(16, 9));
        border.setLockAspectRatio(true);
        // Again the height of 100 stays, and the width becomes 100 × 16 / 9, about 177.8.
        QCOMPARE(border.selectedRect().width(), 100.0 * 16 / 9);

        // A ratio with a zero side cannot be kept: the rectangle stays.
        border.setSelectedRect(QRectF(10, 10, 200, 100));
        // Fitting the width to this ratio would mean dividing by its zero height.
        border.setAspectRatio(QSizeF(4, 0));
        border.setLockAspectRatio(true);
        QCOMPARE(border.selectedRect(), QRectF(10, 10, 200, 100));
    }

    // Mouse events in Qt's coordinates reach the border as bottom-left
    // points: dragging up the screen makes the selection taller upward.
    void qtMouseEventsAreConverted()
    {
        CropHost host;
        host.resize(400, 300);
        host.border.setSelectedRect(QRectF(100, 100, 200, 100)); // top edge at y 200 (Qt y 100)
        host.show();
        // The host is 300 points high, so Qt y 100 is model y 200, the middle of the top edge.
        // Releasing at Qt y 60 means model y 240, and 240 - 100 gives the expected height of 140.
        const QPoint topMiddle(200, 100);
        QTest::mousePress(&host, Qt::LeftButton, {}, topMiddle);
        QCOMPARE(host.border.trackedHandle(), int(Handle::MidXMaxYHandle));
        QTest::mouseMove(&host, QPoint(200, 60));
        QTest::mouseRelease(&host, Qt::LeftButton, {}, QPoint(200, 60));
        QCOMPARE(host.border.selectedRect(), QRectF(100, 100, 200, 140));
    }

    // Drawn offscreen: outside dimmed, inside clear, handles where they belong.
    void rendering_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::newRow("eight handles") << false;
        QTest::newRow("corner handles only when locked") << true;
    }

    void rendering()
    {
        QFETCH(bool, locked);
        CropHost host;
        host.resize(400, 400);
        host.border.setColors(QColor(0, 0, 255));
        host.border.setHandleColor(QColor(0, 255, 0));
        host.border.setSelectedRect(QRectF(100, 100, 200, 200));
        host.border.setLockAspectRatio(locked);

        QImage image(host.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        // Passing DrawChildren alone leaves out the widget's own background, which would otherwise
        // paint over the white that the colour checks rely on.
        host.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

        // Blue with an alpha of 0.2 over white leaves red at about 255 × 0.8 = 204 and blue at
        // 255; the limits of 180 and 230 allow for rounding.
        const QColor dimmed = image.pixelColor(50, 50);
        QVERIFY2(dimmed.blue() == 255 && dimmed.red() < 230 && dimmed.red() > 180, qPrintable(dimmed.name()));
        QCOMPARE(image.pixelColor(200, 150), QColor(Qt::white)); // inside the selection
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white)); // the 1-point band along the edge

        const QColor green(0, 255, 0);
        // Handle centres in Qt's coordinates (y = 400 - model y).
        const QList<QPoint> corners{{100, 300}, {300, 300}, {100, 100}, {300, 100}};
        const QList<QPoint> edges{{200, 300}, {100, 200}, {300, 200}, {200, 100}};
        for (const QPoint &p : corners)
            QCOMPARE(image.pixelColor(p), green);
        // One comparison serves both rows: the edge handles must be green when unlocked and must
        // not be green when locked.
        for (const QPoint &p : edges)
            QCOMPARE(image.pixelColor(p) == green, !locked);
        // The shadow shows along the right and top sides of a handle.
        QVERIFY(image.pixelColor(305, 300) != green);
        QVERIFY(image.pixelColor(305, 300) != QColor(Qt::white));
    }

    void emptySelectionIsNotDimmed()
    {
        CropHost host;
        host.resize(100, 100);
        host.border.setHandleColor(QColor(0, 255, 0));
        QImage image(host.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        host.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // The selected rectangle is still the empty default. Treating the whole view as outside it
        // would tint this pixel.
        QCOMPARE(image.pixelColor(50, 50), QColor(Qt::white));
        // Eight handles on top of each other at (0, 0): the bottom-left corner.
        QCOMPARE(image.pixelColor(2, 97), QColor(0, 255, 0));
    }
};

TAVRIX_TEST(SelectionBorderTest)
#include "SelectionBorderTest.moc"
