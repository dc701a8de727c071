/*
 * Drives the loader overlay from both ends. Some tests start, update and stop it through Utility,
 * let the queues run dry, then look the overlay up under the host view and check what it shows.
 * Others build a DZProgressView directly and check its layout, its animation or its lookup. Each
 * test gets a fresh host window, and the Utility calls take effect only when the queued tasks run,
 * so a check of their result has to come after drain().
 */
#include "TestMain.h"
#include "UiTestHelpers.h"
#include "../walkthrough/TextFit.h"

#include "ui/DZProgressView.h"
#include "ui/Geometry.h"
#include "ui/LottieAnimationView.h"
#include "ui/ViewCustom.h"
#include "util/DispatchQueue.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTest>

// Loader overlays: one per view, queued in call order, and their layout.
// The clock is manual, so animations move only with advance().
class LoaderOverlayTest : public QObject
{
    Q_OBJECT

    QWidget *m_host = nullptr;
    // Counts the runs of the finish check installed in initTestCase(). Each stop is expected to
    // add one, whether or not it finds a loader.
    int m_syncChecks = 0;

    // Returns once the dispatch queues are idle, including tasks queued by other tasks. Checking a
    // loader before this would look at a state the calls have not reached yet.
    static void drain() { DispatchQueue::waitUntilAllIdle(); }

    // Gives null for two loaders as well as for none, so a QVERIFY on the result also catches a
    // duplicate overlay.
    static DZProgressView *onlyLoader(QWidget *view)
    {
        const QList<DZProgressView *> loaders = Utility::allDZLoadersForView(view);
        return loaders.size() == 1 ? loaders.first() : nullptr;
    }

private slots:
    void initTestCase()
    {
        Scheduler::shared().useManualClock();
        // Installed once for the whole run, so the lambda keeps counting across tests; init() sets
        // the counter back to zero.
        Utility::setSyncFinishCheck([this] { ++m_syncChecks; });
    }

    void init()
    {
        m_host = new QWidget;
        m_host->resize(400, 300);
        m_host->show();
        m_syncChecks = 0;
    }

    void cleanup()
    {
        // The queue is emptied while the host still exists. A task left over from one test would
        // otherwise run after its view is deleted, or add to the next test's count of finish
        // checks.
        drain();
        uitest::deleteAllWindows();
    }

    // Two starts on one view must leave a single loader that carries the texts of the later call.
    // The percentage is passed as a bare number and the label adds the sign, so "20" reads "20 %".
    void secondStartChangesTheText()
    {
        Utility::startDZLoaderInView(m_host, QStringLiteral("Signing in"), QStringLiteral("10"));
        Utility::startDZLoaderInView(m_host, QStringLiteral("Loading library"), QStringLiteral("20"));
        QCOMPARE(Utility::allDZLoadersForView(m_host).size(), 0); // nothing before the main queue runs
        drain();
        DZProgressView *loader = onlyLoader(m_host);
        QVERIFY(loader);
        QCOMPARE(loader->Tag(), DZProgressView::LoaderTag);
        QCOMPARE(loader->geometry(), m_host->rect());
        QVERIFY(loader->isAnimating());
        QCOMPARE(loader->labelProgressMessage()->text(), QStringLiteral("Loading library"));
        QCOMPARE(loader->labelDownloadPercentage()->text(), QStringLiteral("20 %"));
    }

    // The text of a start that finds a loader is set by a task queued when
    // the start runs: an update queued before that comes first.
    void secondStartQueuesItsText()
    {
        Utility::startDZLoaderInView(m_host, QStringLiteral("first"));
        Utility::startDZLoaderInView(m_host, QStringLiteral("second"));
        Utility::updateMessagesInDZLoaderInView(m_host, QStringLiteral("update"), QString());
        // The first start creates the loader. The second finds it and queues its text behind the
        // update that is already waiting, so the label goes from "first" to "update" to "second".
        // Setting the text directly in the second start would leave "update" here.
        drain();
        DZProgressView *loader = onlyLoader(m_host);
        QVERIFY(loader);
        QCOMPARE(loader->labelProgressMessage()->text(), QStringLiteral("second"));
    }

    // Calls from a background queue run on the main thread in call order.
    void callOrderFromABackgroundQueue()
    {
        QPointer<QWidget> host(m_host);
        DispatchQueue queue(QStringLiteral("com.Kestovine.OperationQueue"));
        queue.async([host] {
            Utility::startDZLoaderInView(host, QStringLiteral("first"));
            Utility::updateMessagesInDZLoaderInView(host, QStringLiteral("second"), QStringLiteral("5"));
            Utility::stopDZLoaderInView(host);
            Utility::startDZLoaderInView(host, QStringLiteral("third"));
        });
        // Waits until all four calls have been made on the background queue; drain() then finishes
        // what they queued for the main thread.
        queue.waitUntilIdle();
        drain();
        DZProgressView *loader = onlyLoader(m_host);
        QVERIFY(loader);
        QCOMPARE(loader->labelProgressMessage()->text(), QStringLiteral("third"));
        // The stop removed the loader that showed 5 percent. The third start creates a new one
        // without a percentage, so a visible label here would mean the old loader survived.
        QVERIFY(loader->labelDownloadPercentage()->isHidden());
        QCOMPARE(m_syncChecks, 1);
    }

    // The stop is queued behind the start, so it finds the loader even though neither has run when
    // it is called.
    void startThenStopLeavesNone()
    {
        Utility::startDZLoaderInView(m_host);
        Utility::stopDZLoaderInView(m_host);
        drain();
        QVERIFY(Utility::allDZLoadersForView(m_host).isEmpty());
        QCOMPARE(m_syncChecks, 1);

        // A stop with no loader still runs the finish check; so does one
        // whose view is gone.
        Utility::stopDZLoaderInView(m_host);
        Utility::stopDZLoaderInView(nullptr);
        drain();
        // One check from the first stop, one from the stop without a loader and one from the stop
        // with a null view make three.
        QCOMPARE(m_syncChecks, 3);
    }

    // The host is a plain widget that only carries the loader's tag. That tag alone must keep a
    // start from putting an overlay on it.
    void aLoaderIsNotCovered()
    {
        Custom::setTag(m_host, DZProgressView::LoaderTag);
        Utility::startDZLoaderInView(m_host, QStringLiteral("message"));
        drain();
        QVERIFY(Utility::allDZLoadersForView(m_host).isEmpty());
    }

    void loadersInTwoSubviews()
    {
        auto *first = new QWidget(m_host);
        auto *second = new QWidget(m_host);
        first->resize(100, 100);
        second->resize(100, 100);
        // Started in the reverse of child order, so the order checked below can only come from the
        // walk through the subviews, not from the time of creation.
        Utility::startDZLoaderInView(second, QStringLiteral("second"));
        Utility::startDZLoaderInView(first, QStringLiteral("first"));
        drain();
        const QList<DZProgressView *> loaders = Utility::allDZLoadersForView(m_host);
        QCOMPARE(loaders.size(), 2);
        QCOMPARE(loaders[0]->parentWidget(), first); // the earlier subview first
        QCOMPARE(loaders[1]->parentWidget(), second);

        // Given a parent of several loaders, an update changes only the first one found, while the
        // stop further down removes them all.
        Utility::updateMessagesInDZLoaderInView(m_host, QStringLiteral("changed"), QString());
        drain();
        QCOMPARE(loaders[0]->labelProgressMessage()->text(), QStringLiteral("changed"));
        QCOMPARE(loaders[1]->labelProgressMessage()->text(), QStringLiteral("second"));

        Utility::stopDZLoaderInView(m_host);
        drain();
        QVERIFY(Utility::allDZLoadersForView(m_host).isEmpty());
    }

    void searchDoesNotEnterALoader()
    {
        Utility::startDZLoaderInView(m_host);
        drain();
        DZProgressView *outer = onlyLoader(m_host);
        QVERIFY(outer);
        // Placed inside the outer loader's box, not directly in the loader. A search from the host
        // ends at the outer loader, whereas a search that starts at the outer loader leaves out
        // the loader itself and goes down through its box to the nested one.
        auto *nested = new DZProgressView(QRect(0, 0, 50, 50), outer->viewLoader());
        QCOMPARE(Utility::allDZLoadersForView(m_host), QList<DZProgressView *>{outer});
        QCOMPARE(Utility::allDZLoadersForView(outer), QList<DZProgressView *>{nested});
    }

    void theOverlayFollowsItsView()
    {
        Utility::startDZLoaderInView(m_host);
        drain();
        // No queue is drained after this, so the overlay must take its new size and centre its box
        // within the resize itself.
        m_host->resize(640, 480);
        DZProgressView *loader = onlyLoader(m_host);
        QCOMPARE(loader->geometry(), m_host->rect());
        QCOMPARE(loader->viewLoader()->geometry().center(), loader->rect().center());
    }

    void textLayout_data()
    {
        QTest::addColumn<QString>("percentage");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("percentageShown");
        QTest::addColumn<bool>("messageShown");
        QTest::addColumn<int>("percentageY"); // -1: not checked
        QTest::addColumn<int>("messageY");
        QTest::addColumn<QString>("percentageText");
        QTest::addColumn<bool>("animationFillsBox");

        QTest::newRow("percentage and message") << "45" << "Downloading" << true << true << 80 << 5 << "45 %" << false;
        // A message alone sits at 25 instead of 5. The hidden percentage label still gets its
        // text, which is just " %" for an empty number.
        QTest::newRow("message only") << QString() << "Unzipping" << false << true << -1 << 25 << " %" << false;
        // A percentage without a message shows both labels: the empty message label keeps its
        // place at 5, and the layout is the same as with both texts.
        QTest::newRow("percentage only") << "0" << QString() << true << true << 80 << 5 << "0 %" << false;
        QTest::newRow("neither") << "" << "" << false << false << -1 << -1 << " %" << true;
    }

    void textLayout()
    {
        QFETCH(QString, percentage);
        QFETCH(QString, message);
        QFETCH(bool, percentageShown);
        QFETCH(bool, messageShown);
        QFETCH(int, percentageY);
        QFETCH(int, messageY);
        QFETCH(QString, percentageText);
        QFETCH(bool, animationFillsBox);

        DZProgressView loader(QRect(0, 0, 400, 300));
        QVERIFY(loader.labelDownloadPercentage()->isHidden());
        QVERIFY(loader.labelProgressMessage()->isHidden());
        loader.setTextWithDownloadPercentage(percentage, message);

        // The loader is never shown, so isVisible() would be false for both labels. isHidden()
        // tells whether the label itself was hidden.
        QCOMPARE(!loader.labelDownloadPercentage()->isHidden(), percentageShown);
        QCOMPARE(!loader.labelProgressMessage()->isHidden(), messageShown);
        if (percentageY >= 0)
            QCOMPARE(loader.frameInLoaderBox(loader.labelDownloadPercentage()).y(), double(percentageY));
        if (messageY >= 0)
            QCOMPARE(loader.frameInLoaderBox(loader.labelProgressMessage()).y(), double(messageY));
        QCOMPARE(loader.labelDownloadPercentage()->text(), percentageText);
        QCOMPARE(loader.labelProgressMessage()->text(), message);

        const QSizeF box = loader.viewLoader()->size();
        // frameInLoaderBox() counts y upwards from the bottom of the box. The band at the top
        // therefore starts at the box height less the band height, while the animation view's own
        // y is 0. For the same reason a percentage at 80 stands above a message at 5.
        const QRectF band(0, box.height() - DZProgressView::AnimationBandHeight, box.width(),
                          DZProgressView::AnimationBandHeight);
        QCOMPARE(loader.frameInLoaderBox(loader.animationView()),
                 animationFillsBox ? QRectF(QPointF(0, 0), box) : band);
        // The band is the top of the box.
        if (!animationFillsBox)
            QCOMPARE(loader.animationView()->y(), 0);
    }

    // A message wider than the box wraps and is shown whole: it overlaps
    // neither the animation nor the percentage, and the box holds it; a
    // short one afterwards brings the box back to its size.
    void longMessageIsShownWhole_data()
    {
        QTest::addColumn<QString>("percentage");
        QTest::addColumn<QString>("message");
        const QString two = QStringLiteral("Suche nach Aktualisierungen des Readers und noch etwas mehr…");
        const QString three = QStringLiteral("Recherche des mises à jour du lecteur de contenus interactifs, "
                                             "puis de celles du lecteur de tests et du moteur de lecture…");
        QTest::newRow("two lines") << QString() << two;
        QTest::newRow("two lines, percentage") << "45" << two;
        QTest::newRow("three lines") << QString() << three;
        QTest::newRow("three lines, percentage") << "7" << three;
    }
    void longMessageIsShownWhole()
    {
        QFETCH(QString, percentage);
        QFETCH(QString, message);
        QWidget host;
        host.resize(600, 500);
        auto *loader = new DZProgressView(host.rect(), &host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Taken before any text is set; the short message at the end must bring the box back to
        // exactly this size.
        const QSize normalBox = loader->viewLoader()->size();
        loader->setTextWithDownloadPercentage(percentage, message);

        QLabel *label = loader->labelProgressMessage();
        // Makes sure the case is a real one: with a font narrow enough for the message to fit on
        // one line, the checks below would prove nothing about wrapping.
        QVERIFY(label->fontMetrics().horizontalAdvance(message) > label->width());
        const QList<textfit::Cut> cuts = textfit::cutTexts(loader);
        QVERIFY2(cuts.isEmpty(), qPrintable(cuts.isEmpty() ? QString() : cuts.first().describe()));
        const QRect box(QPoint(0, 0), loader->viewLoader()->size());
        QVERIFY(box.contains(label->geometry()));
        QVERIFY(!label->geometry().intersects(loader->animationView()->geometry()));
        // The box has to grow for the extra lines; the animation must not give up height for them.
        QCOMPARE(loader->animationView()->height(), DZProgressView::AnimationBandHeight);
        if (!percentage.isEmpty()) {
            QVERIFY(loader->labelDownloadPercentage()->isVisible());
            QVERIFY(box.contains(loader->labelDownloadPercentage()->geometry()));
            QVERIFY(!label->geometry().intersects(loader->labelDownloadPercentage()->geometry()));
            QVERIFY(!loader->labelDownloadPercentage()->geometry().intersects(loader->animationView()->geometry()));
        }
        // The box stays in the middle of its host.
        QVERIFY((loader->viewLoader()->geometry().center() - host.rect().center()).manhattanLength() <= 2);

        loader->setTextWithDownloadPercentage(percentage, QStringLiteral("Syncing"));
        QCOMPARE(loader->viewLoader()->size(), normalBox);
        QCOMPARE(label->height(), 26);
    }

    // With no text the animation fills the whole box, so a later message has to shrink it to the
    // band again, not just show the label.
    void aMessageAfterNoTextBringsTheBandBack()
    {
        DZProgressView loader(QRect(0, 0, 400, 300));
        loader.setTextWithDownloadPercentage(QString(), QString());
        QCOMPARE(loader.animationView()->size(), loader.viewLoader()->size());
        loader.setTextWithDownloadPercentage(QString(), QStringLiteral("Syncing"));
        QCOMPARE(loader.animationView()->height(), DZProgressView::AnimationBandHeight);
    }

    void stopAndStartContinueFromTheSameFrame()
    {
        DZProgressView loader(QRect(0, 0, 400, 300));
        LottieAnimationView *animation = loader.animationView();
        QVERIFY(animation->isLoaded());
        QVERIFY(animation->loopAnimation());
        loader.startAnimating();
        Scheduler::shared().advance(1000);
        // One second at 30 × 0.8 frames a second gives frame 24, and the half second after the
        // restart adds 12. The tolerance of 1.5 frames allows for rounding to ticks.
        const double paused = animation->position();
        // 30 frames a second at speed 0.8.
        QVERIFY2(qAbs(paused - 24.0) < 1.5, qPrintable(QString::number(paused)));
        loader.stopAnimating();
        // Time passes while the loader is stopped, and none of it may count: a position worked out
        // from the first start would jump ahead by another 24 frames.
        Scheduler::shared().advance(1000);
        QCOMPARE(animation->position(), paused);
        loader.startAnimating();
        Scheduler::shared().advance(500);
        QVERIFY2(qAbs(animation->position() - (paused + 12.0)) < 1.5, qPrintable(QString::number(animation->position())));
        // It loops instead of stopping at the last frame.
        Scheduler::shared().advance(3000);
        QVERIFY(loader.isAnimating());
        QVERIFY(animation->position() < animation->totalFrames());
    }

    // Drawn offscreen: the host is dimmed and the white arc shows in the band.
    void renderedOverlay()
    {
        m_host->setAutoFillBackground(true);
        QPalette palette = m_host->palette();
        palette.setColor(QPalette::Window, Qt::white);
        m_host->setPalette(palette);
        Utility::startDZLoaderInView(m_host, QStringLiteral("Downloading"), QStringLiteral("45"));
        drain();
        Scheduler::shared().advance(500);
        DZProgressView *loader = onlyLoader(m_host);
        QVERIFY(loader);

        const QImage image = m_host->grab().toImage();
        const QColor corner = image.pixelColor(5, 5);
        // A point outside the box, where only the dimming lies over the white host. 102 is 255 ×
        // 0.4, so two fifths of the white comes through, and equal red and blue keep it a neutral
        // grey.
        QVERIFY2(qAbs(corner.red() - 102) <= 3 && corner.red() == corner.blue(), qPrintable(corner.name()));

        // Mapped to the host's coordinates, because the image was grabbed from the host and not
        // from the box.
        const QRect band(loader->viewLoader()->mapTo(m_host, QPoint(0, 0)),
                         QSize(loader->viewLoader()->width(), DZProgressView::AnimationBandHeight));
        // Host white dimmed to about 102 stays well under the limit of 200, so the background does
        // not count as part of the arc.
        int bright = 0;
        for (int y = band.top(); y <= band.bottom(); ++y) {
            for (int x = band.left(); x <= band.right(); ++x)
                bright += qGray(image.pixel(x, y)) > 200 ? 1 : 0;
        }
        QVERIFY2(bright > 300, qPrintable(QString::number(bright)));

        Utility::stopDZLoaderInView(m_host);
        drain();
        QCOMPARE(m_host->grab().toImage().pixelColor(5, 5), QColor(Qt::white));
    }
};

TAVRIX_TEST(LoaderOverlayTest)
#include "LoaderOverlayTest.moc"
