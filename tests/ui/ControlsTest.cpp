#include "TestMain.h"
#include "UiTestHelpers.h"

#include "ui/LoaderImageView.h"
#include "ui/VorlanCollectionView.h"
#include "util/Scheduler.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

// The loader image view's flip-book and the scroll view that passes the
// wheel on. The clock is manual.
class ControlsTest : public QObject
{
    Q_OBJECT

    // One notch over `widget`, passed up the parents while it is ignored, as
    // Qt does for a wheel event from the window system (a sent one stays
    // where it is sent). The widget that took it, or none.
    static QWidget *wheel(QWidget *widget)
    {
        const QPoint spot = widget->mapToGlobal(widget->rect().center());
        for (QWidget *target = widget; target; target = target->isWindow() ? nullptr : target->parentWidget()) {
            QWheelEvent event(QPointF(target->mapFromGlobal(spot)), QPointF(spot), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            if (QApplication::sendEvent(target, &event) && event.isAccepted())
                return target;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        Scheduler::shared().useManualClock();
    }

    void cleanup()
    {
        uitest::deleteAllWindows();
    }

    void flipBook()
    {
        LoaderImageView view;
        view.setAnimatingImagesArray({"dot3.png", "dot2.png", "dot1.png"});
        view.startAnimating();
        QVERIFY(view.currentImageName().isEmpty()); // the first image comes with the first tick
        QStringList shown;
        for (int i = 0; i < 4; ++i) {
            Scheduler::shared().advance(LoaderImageView::IntervalMs);
            shown << view.currentImageName();
        }
        QCOMPARE(shown, (QStringList{"dot3.png", "dot2.png", "dot1.png", "dot3.png"}));

        // A second start changes nothing.
        const int timers = Scheduler::shared().activeCount();
        view.startAnimating();
        QCOMPARE(Scheduler::shared().activeCount(), timers);
        Scheduler::shared().advance(LoaderImageView::IntervalMs);
        QCOMPARE(view.currentImageName(), QStringLiteral("dot2.png"));

        // Stopping keeps the last image; starting again begins at the first.
        view.stopAnimating();
        view.stopAnimating();
        Scheduler::shared().advance(LoaderImageView::IntervalMs * 3);
        QCOMPARE(view.currentImageName(), QStringLiteral("dot2.png"));
        view.startAnimating();
        Scheduler::shared().advance(LoaderImageView::IntervalMs);
        QCOMPARE(view.currentImageName(), QStringLiteral("dot3.png"));
        view.stopAnimating();
    }

    // The images are the application's own: each tick shows the next one.
    void flipBookRendersItsImages()
    {
        LoaderImageView view;
        view.resize(30, 10);
        view.setAnimatingImagesArray({"dot1.png", "dot3.png"});
        view.startAnimating();
        const auto grey = [&view] {
            const QImage image = view.grab().toImage();
            int n = 0;
            for (int x = 0; x < image.width(); ++x)
                n += qAlpha(image.pixel(x, 5)) > 128 && qGray(image.pixel(x, 5)) < 200 ? 1 : 0;
            return n;
        };
        Scheduler::shared().advance(LoaderImageView::IntervalMs);
        const int one = grey();
        Scheduler::shared().advance(LoaderImageView::IntervalMs);
        const int three = grey();
        QVERIFY2(one > 0 && three > 2 * one, qPrintable(QStringLiteral("%1 %2").arg(one).arg(three)));
        view.stopAnimating();
    }

    void shorterListWhileRunning()
    {
        LoaderImageView view;
        view.setAnimatingImagesArray({"a.png", "b.png", "c.png"});
        view.startAnimating();
        Scheduler::shared().advance(LoaderImageView::IntervalMs * 3);
        QCOMPARE(view.currentImageName(), QStringLiteral("c.png"));
        view.setAnimatingImagesArray({"x.png"});
        Scheduler::shared().advance(LoaderImageView::IntervalMs);
        QCOMPARE(view.currentImageName(), QStringLiteral("x.png"));
        // An empty list shows nothing new and does not fail.
        view.setAnimatingImagesArray({});
        Scheduler::shared().advance(LoaderImageView::IntervalMs);
        QCOMPARE(view.currentImageName(), QStringLiteral("x.png"));
    }

    void destroyedWhileRunning()
    {
        auto *view = new LoaderImageView;
        view->setAnimatingImagesArray({"a.png"});
        view->startAnimating();
        delete view;
        Scheduler::shared().advance(LoaderImageView::IntervalMs * 2);
    }

    // The wheel over the inner view scrolls the screen around it.
    void wheelGoesToTheEnclosingView()
    {
        QScrollArea outer;
        outer.resize(300, 300);
        auto *page = new QWidget;
        auto *layout = new QVBoxLayout(page);
        auto *inner = new VorlanCollectionView;
        auto *content = new QWidget;
        content->setMinimumSize(250, 2000);
        inner->setWidget(content);
        inner->setFixedHeight(200);
        layout->addWidget(inner);
        layout->addSpacing(2000);
        outer.setWidget(page);
        outer.setWidgetResizable(true);
        outer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&outer));

        QCOMPARE(wheel(content), outer.viewport());
        QCOMPARE(inner->verticalScrollBar()->value(), 0);
        QVERIFY(outer.verticalScrollBar()->value() > 0);

        const int before = outer.verticalScrollBar()->value();
        QCOMPARE(wheel(inner->verticalScrollBar()), outer.viewport());
        QCOMPARE(inner->verticalScrollBar()->value(), 0);
        QVERIFY(outer.verticalScrollBar()->value() > before);
    }
};

TAVRIX_TEST(ControlsTest)
#include "ControlsTest.moc"
