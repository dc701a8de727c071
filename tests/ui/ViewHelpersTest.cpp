/*
 * Checks the widget helpers against real widgets: text measuring, borders and masks, spin
 * animations, searches through the widget tree, enabling, focus and fonts. Qt Test runs
 * initTestCase() once, before the test functions, and it sets up the two things they share: the
 * scheduler's manual clock and a font of fixed pixel size. Each test function then builds its own
 * small widget tree, calls a helper and reads the result back from geometry, state or rendered
 * pixels. cleanup() follows every test function, so no window carries over into the next one.
 */
#include "TestMain.h"
#include "UiTestHelpers.h"

#include "app/AppDelegate.h"
#include "ui/Fonts.h"
#include "ui/ViewAnimation.h"
#include "ui/ViewCustom.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

class ViewHelpersTest : public QObject
{
    Q_OBJECT

    QFont m_font;

private slots:
    void initTestCase()
    {
        // The spin tests move time themselves with advance(), so they can check an angle at a
        // chosen moment without waiting for it.
        Scheduler::shared().useManualClock();
        m_font = QApplication::font();
        m_font.setPixelSize(14);
    }

    void cleanup()
    {
        // A failed check returns from its test function at once, so deleting heap windows there
        // could be skipped. Qt Test still calls cleanup() after a failure.
        uitest::deleteAllWindows();
    }

    void heightOfText()
    {
        const double line = QFontMetricsF(m_font).height();
        // A text taller than the constraint gives the constraint's height.
        QCOMPARE(Utility::heightOfText(QStringLiteral("one two three four five six"), m_font, QSizeF(30, line * 1.5)),
                 line * 1.5);
        // One that fits gives its height plus 2.
        const double measured = Utility::heightOfText(QStringLiteral("one"), m_font, QSizeF(300, line * 3));
        QVERIFY(qAbs(measured - (line + 2)) < 1.0);
        // Empty text measures as zero, which leaves just the added 2.
        QCOMPARE(Utility::heightOfText(QString(), m_font, QSizeF(300, 30)), 2.0);
    }

    void labelSize()
    {
        const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog again and again");
        const QSizeF oneLine = Utility::returnLabelSizeForText(text, m_font, 1, 26);
        // The last argument is 26, yet the width passes 200: with a line count of 1 it does not
        // limit the width.
        QVERIFY(oneLine.width() > 200);
        QVERIFY(oneLine.height() < QFontMetricsF(m_font).height() * 1.5);
        // A fixed width wraps: the height grows with the lines.
        const QSizeF wrapped = Utility::returnLabelSizeForText(text, m_font, 2, 80);
        QVERIFY(wrapped.width() <= 80);
        QVERIFY(wrapped.height() > oneLine.height() * 3);
        // Empty text gives exactly zero here, without the extra 2 that heightOfText() adds.
        QCOMPARE(Utility::returnLabelSizeForText(QString(), m_font, 2, 80), QSizeF(0, 0));
    }

    void circularBounds()
    {
        QWidget view;
        view.resize(40, 20);
        Utility::makeViewBoundsCircular(&view);
        // The radius is half the shorter side: 20 / 2 = 10 for a 40 by 20 view.
        QCOMPARE(Custom::cornerRadius(&view), 10.0);
        // The capsule clips its corners but keeps its middle.
        QVERIFY(!view.mask().contains(QPoint(0, 0)));
        QVERIFY(view.mask().contains(QPoint(20, 10)));
    }

    void borders()
    {
        QWidget view;
        view.resize(50, 30);
        Utility::addBottomBorderOnView(&view, Qt::red);
        Utility::addBottomBorderOnView(&view, Qt::red);
        Utility::addTopBorderOnView(&view, Qt::blue);
        const QList<QWidget *> bottoms = view.findChildren<QWidget *>(QStringLiteral("bottomBorder"));
        // A second call adds another border and does not replace the first.
        QCOMPARE(bottoms.size(), 2);
        // The line sits at height minus 2, 30 - 2 = 28, so one row of the view, 29, stays free
        // below it.
        QCOMPARE(bottoms.first()->geometry(), QRect(0, 28, 50, 1));
        const QWidget *top = view.findChild<QWidget *>(QStringLiteral("topBorder"));
        QCOMPARE(top->geometry(), QRect(0, 0, 50, 1));
        // They follow the width only (also resized while hidden).
        view.resize(80, 60);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        // Qt holds back the resize event of a hidden widget until it is shown, so show() delivers
        // the change to 80 by 60. The attribute keeps the window off the screen.
        view.show();
        // The width went from 50 to 80, but y is still 28 although the view is now 60 high.
        QCOMPARE(bottoms.first()->geometry(), QRect(0, 28, 80, 1));
        view.resize(50, 30);
        const QImage image = view.grab().toImage();
        QCOMPARE(image.pixelColor(40, 28), QColor(Qt::red));
        QCOMPARE(image.pixelColor(40, 0), QColor(Qt::blue));
    }

    void spinOnceAndForever()
    {
        QWidget view;
        view.resize(20, 20);
        // Five seconds at one turn a second: -10 pi radians, once.
        Utility::runSpinAnimationOnView(&view, 5.0, 1.0, 0.0f);
        auto *effect = qobject_cast<SpinEffect *>(view.graphicsEffect());
        QVERIFY(effect);
        Scheduler::shared().advance(2500);
        // Half of the five seconds is 2.5 turns, and 2.5 * 360 = 900 degrees.
        QVERIFY(qAbs(effect->angle() - (-900.0)) < 10.0);
        Scheduler::shared().advance(2500);
        QVERIFY(!ViewAnimation::isRunning(&view, QStringLiteral("rotationAnimation")));
        // The finished animation takes its effect off the view, so the pointer fetched above must
        // not be used again. The second run fetches its own.
        QCOMPARE(view.graphicsEffect(), nullptr);

        Utility::runSpinAnimationOnView(&view, 5.0, 1.0, std::numeric_limits<float>::infinity());
        // Twelve seconds run past the five-second duration twice, two rounds of five turns and two
        // turns more, so a restart from zero in each round would show up in the angle.
        Scheduler::shared().advance(12000);
        effect = qobject_cast<SpinEffect *>(view.graphicsEffect());
        QVERIFY(effect);
        // Cumulative: twelve seconds make twelve turns.
        QVERIFY(qAbs(effect->angle() - (-360.0 * 12)) < 10.0);
        Utility::removeAnimationOnView(&view);
        QVERIFY(!ViewAnimation::isRunning(&view, QStringLiteral("rotationAnimation")));
        QCOMPARE(view.graphicsEffect(), nullptr);
    }

    // Drawn turned: a quarter turn clockwise brings the left half to the top.
    void spinRendersTurned()
    {
        QWidget parent;
        parent.resize(60, 60);
        auto *view = new QWidget(&parent);
        view->setGeometry(10, 10, 40, 40);
        auto *left = new QWidget(view);
        left->setGeometry(0, 0, 20, 40);
        auto *right = new QWidget(view);
        right->setGeometry(20, 0, 20, 40);
        for (auto [half, color] : {std::pair{left, QColor(Qt::red)}, std::pair{right, QColor(Qt::blue)}}) {
            QPalette palette = half->palette();
            palette.setColor(QPalette::Window, color);
            half->setPalette(palette);
            // A plain child widget does not paint its palette's window colour unless it fills its
            // background.
            half->setAutoFillBackground(true);
        }
        Utility::runSpinAnimationOnView(view, 2.0, 0.25, 0.0f);
        // One second at 0.25 turns a second is 90 degrees, halfway through the two-second run.
        Scheduler::shared().advance(1000);
        QImage image(parent.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        // The parent is rendered so that the turned view is drawn in its place. DrawChildren alone
        // leaves out the parent's own background.
        parent.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // The view's centre is at (30, 30) in the parent. Unturned, x = 30 falls in the blue right
        // half at both heights, so red above the centre proves the turn.
        QCOMPARE(image.pixelColor(30, 15), QColor(Qt::red));
        QCOMPARE(image.pixelColor(30, 45), QColor(Qt::blue));
        Utility::removeAnimationOnView(view);
    }

    void parentOfClass()
    {
        QScrollArea area;
        auto *outer = new QGroupBox(&area);
        auto *inner = new QGroupBox(outer);
        auto *button = new QPushButton(inner);
        // Both group boxes are ancestors of the button; the nearest one wins.
        QCOMPARE(Utility::parentViewForSubview(button, QGroupBox::staticMetaObject), inner);
        // Never the view itself, even of that class.
        QCOMPARE(Utility::parentViewForSubview(inner, QGroupBox::staticMetaObject), outer);
        QCOMPARE(Utility::parentViewForSubview(button, QScrollArea::staticMetaObject), &area);
        QCOMPARE(Utility::parentViewForSubview(button, QLineEdit::staticMetaObject), nullptr);
    }

    void childByAccessibilityIndex()
    {
        QWidget parent;
        auto *first = new QWidget(&parent);
        auto *second = new QWidget(&parent);
        auto *container = new QWidget(&parent);
        auto *grandchild = new QWidget(container);
        Custom::setAccessibilityIndex(first, 3);
        Custom::setAccessibilityIndex(second, 3);
        Custom::setAccessibilityIndex(container, 1);
        Custom::setAccessibilityIndex(grandchild, 7);
        // Two children share index 3, and the one created first is returned.
        QCOMPARE(Utility::viewWithAccessibilityIndex(3, &parent), first);
        // Index 7 belongs to a grandchild: the search covers direct children only.
        QCOMPARE(Utility::viewWithAccessibilityIndex(7, &parent), nullptr);
    }

    void enablingWalksContainers()
    {
        QWidget screen;
        auto *container = new QWidget(&screen);
        auto *ok = new QPushButton(container);
        auto *cancel = new QPushButton(container);
        auto *label = new QLabel(&screen);
        auto *field = new QLineEdit(&screen);
        Custom::setEnabled(&screen, false);
        // Qt also reports a widget as disabled when its parent is. These four checks would pass if
        // just the screen were disabled, so the container and the screen are checked as well.
        QVERIFY(!ok->isEnabled());
        QVERIFY(!cancel->isEnabled());
        QVERIFY(!label->isEnabled());
        QVERIFY(!field->isEnabled());
        // Containers keep their own state.
        QVERIFY(container->isEnabled());
        QVERIFY(screen.isEnabled());
        Custom::setEnabled(&screen, true);
        QVERIFY(ok->isEnabled() && cancel->isEnabled() && label->isEnabled() && field->isEnabled());
    }

    void resigningFocus()
    {
        // No parent owns this window; cleanup() deletes it together with the field.
        auto *window = new QWidget;
        auto *field = new QLineEdit(window);
        window->show();
        AppDelegate::sharedDelegate()->setMainWindow(window);
        QApplication::setActiveWindow(window);
        field->setFocus();
        // Focus arrives only once the window has become active, which takes event processing, so
        // this check polls.
        QTRY_VERIFY(field->hasFocus());
        Custom::customizedResignFirstResponder(field);
        // No polling here: the focus must be gone when the call returns.
        QVERIFY(!field->hasFocus());
    }

    void buttonTitle()
    {
        QPushButton button(QStringLiteral("Sign in"));
        QFont font = m_font;
        // Bold sets this font apart from the one the button starts with, so the comparison below
        // shows that it was applied.
        font.setBold(true);
        Utility::setButtonTitleTextColor(Qt::darkGreen, &button, font);
        QCOMPARE(button.palette().color(QPalette::ButtonText), QColor(Qt::darkGreen));
        QCOMPARE(button.font(), font);
        QCOMPARE(button.text(), QStringLiteral("Sign in"));
    }

    void fontFallback()
    {
        const QFont missing = Fonts::font(QStringLiteral("SFUIText-Regular"), 17);
        // The fallback changes the family only; the requested size of 17 is kept.
        QCOMPARE(missing.pixelSize(), 17);
        QCOMPARE(missing.family(), QApplication::font().family());
        const QFont present = Fonts::font(QStringLiteral("DejaVu Sans"), 12);
        QCOMPARE(present.family(), QStringLiteral("DejaVu Sans"));
        QCOMPARE(present.pixelSize(), 12);
    }
};

TAVRIX_TEST(ViewHelpersTest)
#include "ViewHelpersTest.moc"
