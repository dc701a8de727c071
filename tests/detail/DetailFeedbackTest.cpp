// The detail screen's answers to download, unpacking and theme reports.
#include "DetailFixture.h"
#include "TestMain.h"

#include "TestZip.h"

#include "downloads/BookshelfDownloads.h"
#include "ui/LoaderImageView.h"
#include "ui/ProgressSpinner.h"
#include "zip/ZipArchive.h"

#include <QApplication>
#include <QScopeGuard>

using namespace detailtest;

// Feeds download, unpacking and theme reports to a detail screen for product 7 and reads its
// widgets afterwards. Most tests store a shelf record, let showScreen() bind it, store the record
// as it stands after the event, call the report method on the screen and compare. The shelf is one
// shared object and the screen reads the record from it, so the record has to change before the
// report is made. Some reports post their work and need drain() before the checks; the delayed
// progress bar needs the manual clock moved by ProgressDelayMs. The last test starts from the
// unpacking itself instead of calling the screen.
class DetailFeedbackTest : public QObject, public DetailFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { startDetail(); }
    void cleanupTestCase() { stopDetail(); }
    void init()
    {
        // The shelf outlives each test, so a theme or message left by one data row would show in
        // the next. Records are not cleared here: each test stores its own record 7 before it
        // shows a screen.
        setAnalyticsFeature(false);
        setThemesDownloading({});
        shelf()->setDicPreprocessingMessage({});
    }
    void cleanup()
    {
        uitest::deleteAllWindows();
        // Runs what the deleted windows left posted, so that it does not run in the middle of the
        // next test.
        drain();
    }

    void progressReports_data()
    {
        QTest::addColumn<float>("progress");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("percent");
        QTest::newRow("0.456") << 0.456f << true << 46;
        // 99.5 percent rounds up, so the label may read 100 while the record still says the
        // download is running.
        QTest::newRow("0.995") << 0.995f << true << 100;
        // The record is no longer downloading: the label still takes the reported 50, but the bar
        // must stay hidden.
        QTest::newRow("late report after a cancel") << 0.5f << false << 50;
    }

    void progressReports()
    {
        QFETCH(float, progress);
        QFETCH(bool, running);
        QFETCH(int, percent);
        setRecord(record({{"isProductDownloading", running ? "true" : "false"}, {"productProgess", "0"}}));
        ProductDetailViewController *screen = showScreen();
        // Lets the bar that binding scheduled appear first. It is then hidden by hand, so a bar
        // seen after the report can only come from the report.
        Scheduler::shared().advance(ProductDetailViewController::ProgressDelayMs);
        screen->boxFilledProgress->hide();
        // A role the report has to overwrite; a freshly bound screen may already say "download"
        // and would prove nothing.
        screen->setLaunchRole(QStringLiteral("launch"));

        // The id matches no shelf record, yet the running rows still get their bar: the record of
        // the product on screen decides.
        screen->updateProgressBar(progress, QStringLiteral("other id is not consulted"));
        QCOMPARE(role(screen), QStringLiteral("download"));
        QCOMPARE(screen->labelProductProgress->text(), QString::number(percent) + text("ID_PERCENT_DOWNLOAD"));
        QCOMPARE(shown(screen->boxFilledProgress), running);
        // The width follows the rounded percent, not the raw fraction: 0.456 on a box 200 wide
        // gives 200 * 46 / 100 = 92, not 91.
        if (running)
            QCOMPARE(screen->boxFilledProgress->width(), qRound(screen->boxProductLaunch->width() * percent / 100.0));
    }

    // A download of no declared size: the amount that arrived, and the bar
    // at its part of the most such a download may grow to.
    void bytesOfADownloadWithoutSize()
    {
        setRecord(record({{"isProductDownloading", "true"}, {"productProgess", "0"}}));
        ProductDetailViewController *screen = showScreen();
        Scheduler::shared().advance(ProductDetailViewController::ProgressDelayMs);
        screen->setLaunchRole(QStringLiteral("launch"));

        // The two numbers serve different widgets. The bytes, in decimal units, become the text
        // "1.7 GB"; the fraction 0.25 sets the bar to 25 percent of the launch box.
        screen->updateDownloadedBytes(1700000000, 0.25f, QStringLiteral("other id is not consulted"));
        QCOMPARE(role(screen), QStringLiteral("download"));
        QCOMPARE(screen->labelProductProgress->text(), text("ID_BYTES_DOWNLOADED").replace("%@", "1.7 GB"));
        // The comparison above would also hold for a text without the %@ placeholder. This one
        // fails unless the amount really appears, and in first place.
        QVERIFY(screen->labelProductProgress->text().startsWith("1.7 GB "));
        QVERIFY(shown(screen->boxFilledProgress));
        QCOMPARE(screen->boxFilledProgress->width(), qRound(screen->boxProductLaunch->width() * 25 / 100.0));
    }

    void cancelAt37()
    {
        setRecord(record({{"isProductDownloading", "true"}, {"productProgess", "0.37"}}));
        ProductDetailViewController *screen = showScreen();
        Scheduler::shared().advance(ProductDetailViewController::ProgressDelayMs);
        // Turns the buttons off first, so that finding the main button enabled below proves the
        // report turned it on again.
        screen->setDisabledStateForActions();
        // The cancelled record keeps its progress of 0.37, which is what the label has to go on
        // showing.
        setRecord(record({{"isProductDownloading", "false"}, {"isDownloadCancelled", "true"}, {"productProgess", "0.37"}}));

        // No drain() follows, so the reset has to be complete when the call returns.
        screen->hideBookDownloadingProgressAndArchive(QStringLiteral("7"));
        QCOMPARE(title(screen), text("ID_DOWNLOAD"));
        QCOMPARE(role(screen), QStringLiteral("download"));
        QVERIFY(screen->buttonProductLaunch->isEnabled());
        QCOMPARE(fill(screen), ProductDetail::EnabledGrey);
        QVERIFY(!shown(screen->boxFilledProgress));
        QVERIFY(!shown(screen->boxEmptyProgress));
        // Only the two bar halves go away; the percentage reached stays readable.
        QCOMPARE(screen->labelProductProgress->text(), QStringLiteral("37") + text("ID_PERCENT_DOWNLOAD"));
        QVERIFY(shown(screen->labelProductProgress));
    }

    void endOfDownload_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("spinner");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("plain product: unpacking") << "" << "ePub" << true << "download" << false;
        // The folder value is the text "false", which is not empty. endOfDownload() therefore
        // stores this product as extracted already, and the button is expected to launch at once.
        QTest::newRow("item of a folder: ready at once") << "false" << "pdf" << false << "launch" << true;
    }

    void endOfDownload()
    {
        QFETCH(QString, folder);
        QFETCH(QString, type);
        setRecord(record({{"isProductDownloading", "true"}, {"productProgess", "0.9"}, {"productType", type}}));
        ProductDetailViewController *screen = showScreen();
        Scheduler::shared().advance(ProductDetailViewController::ProgressDelayMs);
        // Replaces the running record by the finished one without telling the screen. The title
        // still offers the cancel until the posted step has run.
        setRecord(record({{"isProductDownloaded", "true"}, {"isProductExtracted", folder.isEmpty() ? "false" : "true"},
                          {"productProgess", "1.0"}, {"folder", folder}, {"productType", type}}));

        screen->updateBookShelfOnDownloadOfProduct();
        // Posted: nothing changes before the rest of the report has run.
        QCOMPARE(title(screen), text("ID_DOWNLOAD_CANCEL"));
        drain();
        // Both rows get this title, even the one still unpacking. Role, enabled state and spinner
        // are what tell the two apart.
        QCOMPARE(title(screen), text("ID_START_READING"));
        // QTEST compares with the column of the given name, which is why spinner, role and enabled
        // are not fetched above.
        QTEST(shown(screen->activityIndicatorProduct) && screen->activityIndicatorProduct->isAnimating(), "spinner");
        QTEST(role(screen), "role");
        QTEST(screen->buttonProductLaunch->isEnabled(), "enabled");
        QVERIFY(shown(screen->boxProductArchive));
        QVERIFY(!shown(screen->labelProductProgress));
        QVERIFY(!shown(screen->boxFilledProgress));
    }

    void unpacked_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("label");
        // Both rows receive the same reading record; only the ePub is expected to turn it into a
        // resume title and a visible label.
        QTest::newRow("ePub with a stored reading record") << "ePub" << text("ID_RESUME_READING") << true;
        QTest::newRow("pdf") << "pdf" << text("ID_START_READING") << false;
    }

    void unpacked()
    {
        QFETCH(QString, type);
        QFETCH(bool, label);
        // record() leaves isProductExtracted at "false", so the screen is bound to a product that
        // is downloaded but not yet unpacked.
        setRecord(record({{"isProductDownloaded", "true"}, {"productType", type}}));
        ProductDetailViewController *screen = showScreen();
        // A reading record that came while the product was not ready yet.
        screen->showBookReadInfo(QVariantMap{
            {"data", QVariantMap{{"productInfo", QVariantList{QVariantMap{{"totalpages", 10}, {"percentcompletion", 30}}}}}}});
        // The reading record is kept but must not change the title yet; it takes effect when the
        // unpacking is reported.
        QVERIFY(screen->dicBookReadInfo());
        QCOMPARE(title(screen), text("ID_START_READING"));
        setRecord(readyRecord({{"productType", type}}));

        screen->updateViewAfterUnzippingOfProduct();
        drain();
        QTEST(title(screen), "title");
        QCOMPARE(role(screen), QStringLiteral("launch"));
        QVERIFY(screen->buttonProductLaunch->isEnabled());
        QVERIFY(!shown(screen->activityIndicatorProduct));
        QCOMPARE(shown(screen->labelProductProgress), label);
    }

    void postedStepsAfterTheScreenWentAway()
    {
        setRecord(record({{"isProductDownloaded", "true"}}));
        // QPointer turns null when its object is deleted, so the last check can ask whether the
        // screen is gone without touching it.
        QPointer<ProductDetailViewController> screen = showScreen();
        // Both reports post their work, and the screen is deleted before the event loop gets to
        // either of them.
        screen->updateBookShelfOnDownloadOfProduct();
        screen->updateViewAfterUnzippingOfProduct();
        delete screen.data();
        drain(); // nothing runs on the deleted screen
        QVERIFY(!screen);
    }

    void strip_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<QVariant>("entry"); // invalid: none
        QTest::addColumn<bool>("theme");
        QTest::addColumn<bool>("stripBefore");
        QTest::addColumn<QString>("message"); // empty: strip hidden
        QTest::addColumn<bool>("dots");

        const QVariantMap book = record({{"isProductDownloaded", "true"}});
        const QVariantMap entry0{{"message", "Preparing pages"}, {"shouldAnimate", "0"}};
        const QVariantMap entry1{{"message", "Preparing pages"}, {"shouldAnimate", "1"}};
        // No message is stored for the product. Its readerThemeId "t1" is in the list of themes
        // downloading, and that alone brings up the strip.
        QTest::newRow("theme downloading") << book << QVariant() << true << false << text("ID_PREPROCESSING_MESSAGE_STAGE6") << true;
        QTest::newRow("message, no dots") << book << QVariant(entry0) << false << false << "Preparing pages" << false;
        QTest::newRow("message, dots") << book << QVariant(entry1) << false << false << "Preparing pages" << true;
        // The strip starts visible here, so the row proves that an empty message hides it and does
        // not merely leave it hidden.
        QTest::newRow("empty message, no theme") << book << QVariant(QVariantMap{{"message", ""}, {"shouldAnimate", "1"}}) << false
                                                 << true << "" << false;
        // An empty message gives way to the theme text. The dots turn although the entry has no
        // shouldAnimate, so they belong to the theme case.
        QTest::newRow("empty message, theme") << book << QVariant(QVariantMap{{"message", ""}}) << true << false
                                              << text("ID_PREPROCESSING_MESSAGE_STAGE6") << true;
        QTest::newRow("pdf never") << record({{"isProductDownloaded", "true"}, {"productType", "pdf"}}) << QVariant() << true << true
                                   << "" << false;
        // A pending message of a product not downloaded: neither shown nor hidden.
        QTest::newRow("not downloaded keeps the strip") << record() << QVariant(entry1) << false << true << "kept" << false;
    }

    void strip()
    {
        // From here on the local map hides the fixture's record() function of the same name.
        QFETCH(QVariantMap, record);
        QFETCH(QVariant, entry);
        QFETCH(bool, theme);
        QFETCH(bool, stripBefore);
        QFETCH(QString, message);
        QFETCH(bool, dots);
        setRecord(record);
        ProductDetailViewController *screen = showScreen();
        // Strip and label get a known state after binding, so that "kept" still in the label shows
        // that the call left the strip alone.
        screen->otlPreprocessingMsgView->setVisible(stripBefore);
        screen->otlPreprocessingMsgLabel->setText(QStringLiteral("kept"));
        // Started by hand so that there is a spinner for the strip to replace.
        screen->activityIndicatorProduct->startAnimation();
        screen->activityIndicatorProduct->show();
        setThemesDownloading(theme ? QStringList{"t1"} : QStringList{});
        // Messages are keyed by product id, so the entry counts for product 7 only; an invalid
        // entry stands for an empty table.
        shelf()->setDicPreprocessingMessage(entry.isValid() ? QVariantMap{{"7", entry}} : QVariantMap());

        screen->managePreprocessingMessages();
        QCOMPARE(shown(screen->otlPreprocessingMsgView), !message.isEmpty());
        // With the strip hidden, its text and dots no longer matter.
        if (message.isEmpty())
            return;
        QCOMPARE(screen->otlPreprocessingMsgLabel->text(), message);
        QCOMPARE(shown(screen->otlPreprocessingIndicator) && screen->otlPreprocessingIndicator->isAnimating(), dots);
        if (message != QLatin1String("kept"))
            QVERIFY(!shown(screen->activityIndicatorProduct)); // the strip replaces the spinner
    }

    // An unpacking the full disk stopped leaves no turning spinner and no
    // grey button: the main button unpacks again, and opens it after.
    void unpackStoppedForSpaceCanBeTriedAgain()
    {
        const QString zip = store()->productDownloadPath() + QStringLiteral("/7.zip");
        QVERIFY(QDir().mkpath(store()->productDownloadPath()));
        QVERIFY(testzip::write(zip, {{QStringLiteral("7/")}, {QStringLiteral("7/7.mp4"), "video"}}));
        setRecord(record({{"isProductDownloaded", "true"}, {"isProductExtracted", "false"}, {"productProgess", "1.0"}}));
        ProductDetailViewController *screen = showScreen();
        // showScreen() puts only the screen below on the controller stack. This test adds the
        // detail screen too, because the reports come from BookshelfDownloads and not from a call
        // on the screen.
        AppDelegate::sharedDelegate()->mainNavigationController().append(screen);
        // A failed check returns early from the test; the guard still lifts the limit, or later
        // unpacking in this process would run out of space as well.
        const auto lift = qScopeGuard([] { ZipArchive::setWriteBudgetForTesting(-1); });
        ZipArchive::setWriteBudgetForTesting(0);
        launch.calls.clear();
        // The alert presenter is shared by the whole class, so only the difference counts.
        const int alertsBefore = alerts->count();

        BookshelfDownloads().unZipEBook(QStringLiteral("7"));
        drain();
        QCOMPARE(alerts->count(), alertsBefore + 1);
        QCOMPARE(alerts->last().message, text("ID_UNPACK_NO_SPACE_MSG"));
        QVERIFY(!shown(screen->activityIndicatorProduct));
        QVERIFY(screen->buttonProductLaunch->isEnabled());
        QCOMPARE(fill(screen), ProductDetail::EnabledGrey);

        // Space freed; the keyboard presses the main button.
        ZipArchive::setWriteBudgetForTesting(-1);
        // A widget holds the keyboard focus only in the active window.
        QApplication::setActiveWindow(screen);
        screen->buttonProductLaunch->setFocus(Qt::TabFocusReason);
        QTest::keyClick(screen->buttonProductLaunch, Qt::Key_Space);
        // The launch is a recording fake, so the click unpacks nothing. The spinner and the
        // disabled button checked next are the screen's own answer to it.
        QCOMPARE(launch.calls, QStringList{QStringLiteral("onClickProductThumbnail 7 0")});
        QVERIFY(shown(screen->activityIndicatorProduct));
        QVERIFY(!screen->buttonProductLaunch->isEnabled());

        // What the click decision then runs for such a package.
        BookshelfDownloads().unZipEBook(QStringLiteral("7"));
        // This unpacking finishes while the event loop runs, so the record is polled for up to 30
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(shelf()->productRecord(QStringLiteral("7")).value("isProductExtracted").toString(), QStringLiteral("true"),
                                  30000);
        drain();
        QVERIFY(!shown(screen->activityIndicatorProduct));
        QVERIFY(screen->buttonProductLaunch->isEnabled());
        QCOMPARE(title(screen), text("ID_START_READING"));
        // The button lost the focus when it was disabled and has to get it back once it can be
        // used.
        QCOMPARE(QApplication::focusWidget(), screen->buttonProductLaunch);
        // The second run must add no alert to the one from the full disk.
        QCOMPARE(alerts->count(), alertsBefore + 1);
    }
};

TAVRIX_TEST(DetailFeedbackTest)
#include "DetailFeedbackTest.moc"
