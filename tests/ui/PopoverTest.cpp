// Popovers: where the window goes beside its anchor, and how it ends.
#include "ScreenFixtures.h"
#include "TestMain.h"
#include "UiTestHelpers.h"

#include <QPointer>
#include <QTest>

// Lets an edge be a column of the test table, where values are stored by their meta type.
Q_DECLARE_METATYPE(Qt::Edge)

class PopoverTest : public QObject
{
    Q_OBJECT

    // A presenter on screen with a popover of 200 × 100 over it.
    QPointer<RecordingScreen> presenter;
    // Turns null when the popover is deleted, which is how the tests see that it has really gone
    // and not just been hidden.
    QPointer<RecordingScreen> popover;

    // Anchors the popover to the bottom edge of the presenter's button. The flag decides the
    // window type: Qt::Popup when transient, Qt::Tool when not.
    void present(bool transient)
    {
        presenter = new RecordingScreen;
        presenter->registers = false;
        presenter->resize(800, 600);
        presenter->show();
        popover = new RecordingScreen;
        popover->registers = false;
        popover->resize(200, 100);
        presenter->presentViewControllerAsPopover(popover, presenter->button, presenter->button->rect(), Qt::BottomEdge,
                                                  transient);
    }

private slots:
    void cleanup() { uitest::deleteAllWindows(); }

    void frame_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<Qt::Edge>("edge");
        QTest::addColumn<QRect>("expected");

        // The popover is centred on its anchor along the edge: the anchor's middle is 610, and 610
        // - 175 gives x 435.
        const QSize size(350, 600);
        QTest::newRow("below") << QRect(600, 50, 20, 0) << Qt::BottomEdge << QRect(QPoint(435, 50), size);
        QTest::newRow("below without room: above") << QRect(600, 900, 20, 0) << Qt::BottomEdge << QRect(QPoint(435, 300), size);
        QTest::newRow("above") << QRect(600, 900, 20, 10) << Qt::TopEdge << QRect(QPoint(435, 300), size);
        QTest::newRow("above without room: below") << QRect(600, 40, 20, 10) << Qt::TopEdge << QRect(QPoint(435, 50), size);
        // Below would end at 1100 and above would start at -100, so the popover is pushed up to
        // end at the screen's bottom: 1024 - 600 = 424.
        QTest::newRow("room on neither side: kept on screen") << QRect(600, 500, 20, 0) << Qt::BottomEdge
                                                              << QRect(QPoint(435, 424), size);
        QTest::newRow("near the left edge") << QRect(5, 50, 20, 0) << Qt::BottomEdge << QRect(QPoint(0, 50), size);
        // Centring would give x 1100; the last x that fits is 1280 - 350 = 930.
        QTest::newRow("near the right edge") << QRect(1270, 50, 10, 0) << Qt::BottomEdge << QRect(QPoint(930, 50), size);
        // Beside the anchor the centring is vertical: 410 - 300 = 110.
        QTest::newRow("right") << QRect(100, 400, 20, 20) << Qt::RightEdge << QRect(QPoint(120, 110), size);
        QTest::newRow("left without room: right") << QRect(100, 400, 20, 20) << Qt::LeftEdge << QRect(QPoint(120, 110), size);
    }

    // The screen rectangle is passed in, so the results do not depend on the display the test runs
    // on.
    void frame()
    {
        QFETCH(QRect, anchor);
        QFETCH(Qt::Edge, edge);
        QFETCH(QRect, expected);
        QCOMPARE(PopoverAnimator::popoverFrame(anchor, QSize(350, 600), edge, QRect(0, 0, 1280, 1024)), expected);
    }

    // A transient popover is listed while it shows; a click outside closes
    // it and ends the presentation.
    void transientClosesOnAClickOutside()
    {
        present(true);
        QVERIFY(popover->isWindow());
        QCOMPARE(popover->windowType(), Qt::Popup);
        QCOMPARE(popover->size(), QSize(200, 100));
        QCOMPARE(popover->y(), presenter->button->mapToGlobal(QPoint(0, presenter->button->height())).y());
        QCOMPARE(presenter->presentedViewControllers(), QList<ViewController *>{popover.data()});
        QCOMPARE(popover->presentingViewController(), presenter.data());
        QVERIFY(RecordingScreen::screensWith("viewDidAppear").contains("RecordingScreen"));

        // The position is relative to the popover, so the negative values put the click just
        // outside its corner.
        QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(-10, -10));
        QTRY_VERIFY(!popover);
        QVERIFY(presenter->presentedViewControllers().isEmpty());
    }

    // Any popover goes when its presenter dismisses it.
    void dismissedByItsPresenter()
    {
        present(false);
        QCOMPARE(popover->windowType(), Qt::Tool);
        QVERIFY(popover->isVisible());
        popover->dismissController();
        QVERIFY(!popover->isVisible());
        // Hiding is immediate but deletion comes later from the event loop, so this check waits.
        QTRY_VERIFY(!popover);
        QVERIFY(presenter->presentedViewControllers().isEmpty());
    }
};

TAVRIX_TEST(PopoverTest)
#include "PopoverTest.moc"
