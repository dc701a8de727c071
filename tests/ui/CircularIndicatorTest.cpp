/*
 * Checks the circular progress indicator by its text and by its pixels. Render paints the widget
 * into an image and counts the pixels that pass a colour test, so shapes are judged by area and by
 * single sample points. The centre text comes from a delegate, which by default is the indicator
 * itself; shape tests set it to null to keep glyphs out of the counts. Size, colours and
 * percentage have to be set before a Render is made, as it keeps a picture of that moment.
 */
#include "TestMain.h"

#include "ui/VQCircularIndicator.h"

#include <QTest>

#include <cmath>

namespace {

// Draws the indicator on black and counts the pixels of each kind.
struct Render
{
    QImage image;

    explicit Render(VQCircularIndicator &indicator)
        : image(indicator.size(), QImage::Format_ARGB32_Premultiplied)
    {
        // A new QImage holds undefined pixels, so it is filled first. The render flags leave out
        // the window background, and whatever the indicator does not paint therefore stays black.
        image.fill(Qt::black);
        indicator.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    }

    // Red wedge under the faint white veil.
    static bool isWedge(const QColor &c) { return c.red() > 200 && c.green() < 120 && c.blue() < 120; }

    // QRect's right() and bottom() are the last pixels inside, hence the <= in both loops: a width
    // of 200 from 0 covers 0 to 199. The area must lie within the image.
    int count(const std::function<bool(const QColor &)> &test, const QRect &area) const
    {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                n += test(image.pixelColor(x, y)) ? 1 : 0;
        }
        return n;
    }
};

// Answers with no text at all, which is how a delegate leaves the centre blank.
class NoText : public VQIndicatorViewDelegate
{
public:
    std::optional<AttributedString> updateText(double) override { return std::nullopt; }
};

} // namespace

class CircularIndicatorTest : public QObject
{
    Q_OBJECT

private slots:
    void percentageText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0%";
        QTest::newRow("whole") << 1.0 << "100%";
        // As a double, 0.57 * 100 comes out just under 57, so cutting off the fraction gives 56.
        QTest::newRow("truncated, not rounded") << 0.57 << "56%";
        QTest::newRow("just below whole") << 0.999 << "99%";
        QTest::newRow("not clamped above") << 1.5 << "150%";
        QTest::newRow("not clamped below") << -0.25 << "-25%";
        // -0.5 is cut to 0, and the text must then carry no minus sign.
        QTest::newRow("towards zero") << -0.005 << "0%";
        QTest::newRow("not a number") << std::nan("") << "0%";
    }

    void percentageText()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        VQCircularIndicator indicator;
        const auto attributed = indicator.updateText(value);
        QVERIFY(attributed);
        QCOMPARE(attributed->text, text);
    }

    void defaults()
    {
        VQCircularIndicator indicator;
        QCOMPARE(indicator.indicatorWidth(), -1.0);
        QCOMPARE(indicator.percentage(), 0.0);
        QVERIFY(indicator.clockwise());
        // The indicator supplies its own percentage text until another delegate is set.
        QCOMPARE(indicator.delegate(), static_cast<VQIndicatorViewDelegate *>(&indicator));
        QCOMPARE(indicator.indicatorColor(), QColor::fromRgbF(0, 1, 253.0f / 255.0f, 1));
    }

    // A quarter shows as a wedge from twelve o'clock to three, covering a
    // quarter of the disc.
    void wedgeCoversItsShare_data()
    {
        QTest::addColumn<double>("percentage");
        QTest::newRow("empty") << 0.0;
        QTest::newRow("a quarter") << 0.25;
        QTest::newRow("most") << 0.8;
        QTest::newRow("full") << 1.0;
    }

    void wedgeCoversItsShare()
    {
        QFETCH(double, percentage);
        VQCircularIndicator indicator;
        indicator.resize(200, 200);
        indicator.setIndicatorColor(Qt::red);
        indicator.setDelegate(nullptr);
        indicator.setPercentage(percentage);
        const Render render(indicator);

        const QRect all(0, 0, 200, 200);
        // Default width -1: the radius is one point beyond half the height.
        const double disc = M_PI * 101 * 101;
        const double wedge = render.count(Render::isWedge, all);
        const double expected = percentage * disc;
        // The disc is about 32047 pixels, so a quarter is expected to be about 8012, give or take
        // 641. The margin takes up the blended edge pixels and the slivers that a radius of 101
        // loses at the border of a 200-pixel image.
        QVERIFY2(qAbs(wedge - expected) < 0.02 * disc, qPrintable(QStringLiteral("%1 vs %2").arg(wedge).arg(expected)));
        if (percentage == 0.25) {
            // Clockwise from twelve: the top-right quarter.
            QCOMPARE(render.count(Render::isWedge, QRect(100, 0, 100, 100)), int(wedge));
        }
        // The veil lies over the rest of the disc.
        const QColor rest = render.image.pixelColor(60, 150);
        // The sampled point lies 40 left of and 50 below the centre, about 219 degrees clockwise
        // from twelve. A wedge reaches it at roughly 0.61, so only smaller percentages leave it to
        // the veil, which shows as a dark grey on black.
        if (percentage < 0.6)
            QVERIFY2(rest.red() > 40 && rest.red() < 60 && rest.red() == rest.green(), qPrintable(rest.name()));
    }

    // The tile's settings: a ring between the radii 14 and 17 around a
    // black disc.
    void ringWithAWidth()
    {
        VQCircularIndicator indicator;
        indicator.resize(40, 40);
        indicator.setIndicatorColor(Qt::red);
        // The outer radius is half the height less the width: 20 - 3 = 17 here, and 100 + 1 = 101
        // with the default width of -1.
        indicator.setIndicatorWidth(3);
        // Blue, so that a painted hole can be told from the black that the image was filled with.
        indicator.setBackgroundColor(Qt::blue);
        indicator.setDelegate(nullptr);
        indicator.setPercentage(1.0);
        const Render render(indicator);
        // 15 above the centre falls between the two radii, whereas the last sample, 19 above it,
        // lies beyond the outer one.
        QVERIFY(Render::isWedge(render.image.pixelColor(20, 20 - 15))); // on the ring
        QCOMPARE(render.image.pixelColor(20, 20), QColor(Qt::blue)); // the hole
        QCOMPARE(render.image.pixelColor(20, 1), QColor(Qt::black)); // outside
    }

    void textInTheCentre()
    {
        VQCircularIndicator indicator;
        indicator.resize(60, 60);
        indicator.setIndicatorWidth(3);
        indicator.setBackgroundColor(Qt::black);
        TextAttributes attributes;
        attributes.font.setPixelSize(14);
        attributes.color = Qt::white;
        indicator.setStringAttr(attributes);
        indicator.setPercentage(0.5);
        // The limit of 200 keeps out the veil, which is far darker over black.
        const auto isWhite = [](const QColor &c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; };
        const int withText = Render(indicator).count(isWhite, QRect(15, 15, 30, 30));
        QVERIFY(withText > 10);

        NoText none;
        indicator.setDelegate(&none);
        // Only the delegate has changed since the first count, so the white pixels found there can
        // only have been the text.
        QCOMPARE(Render(indicator).count(isWhite, QRect(15, 15, 30, 30)), 0);
    }
};

TAVRIX_TEST(CircularIndicatorTest)
#include "CircularIndicatorTest.moc"
