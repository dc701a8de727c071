// The detail screen's buttons, download step, closing and segue.
#include "DetailFixture.h"
#include "TestMain.h"

#include "launch/LaunchScreens.h"
#include "server/AnalyticsServices.h"
#include "ui/Storyboard.h"
#include "ui/StoryboardSegue.h"

using namespace detailtest;

namespace {

// Stands in for the screen that shows the content. It is both a view controller, as a segue's
// destination has to be, and a ContentWindowScreen, through which the path is handed over.
class ContentWindowStandIn : public ViewController, public ContentWindowScreen
{
    Q_OBJECT

public:
    void setProductPath(const QString &productPath) override { path = productPath; }
    // Stays empty until setProductPath() is called with a path, which is how the segue test sees
    // that nothing was handed on.
    QString path;
};

// A segue that the test can build and pass to prepareForSegue() by hand.
class ManualSegue : public StoryboardSegue
{
public:
    using StoryboardSegue::StoryboardSegue;
    // Empty on purpose, so that no screen changes even if the segue is performed.
    void perform() override {}
};

} // namespace

// The shelf, the reachability, the recorded launch calls and the alerts are shared by all tests
// here. init() brings them back to a known state before each row.
class DetailActionsTest : public QObject, public DetailFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { startDetail(); }
    void cleanupTestCase() { stopDetail(); }
    // The starting point of each row is online, with nothing downloading or waiting to be archived
    // and analytics off. A test that needs something else sets it before it shows the screen or
    // clicks.
    void init()
    {
        setAnalyticsFeature(false);
        setThemesDownloading({});
        shelf()->setDicProductDownloadCounter({});
        shelf()->setArrArchiveEBooks({});
        reachability.setOnline(true);
        launch.calls.clear();
        // Without this line make_unique would build the new presenter while the old one still
        // exists, and the old one's destructor would run after the new one's constructor.
        alerts.reset(); // the presenter being replaced goes first
        alerts = std::make_unique<fake::AlertPresenter>();
    }
    // The windows go first and the queue is drained after them, so work still waiting runs out
    // here and not in the next row.
    void cleanup()
    {
        uitest::deleteAllWindows();
        drain();
    }

    // "counted" is how many other downloads are under way. The limit is five: four still let a new
    // one start, five refuse it.
    void downloadStep_data()
    {
        QTest::addColumn<QString>("givenRole");
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("counted");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("alert");     // message key, empty: none
        QTest::addColumn<QString>("progress");  // stored "productProgess" afterwards
        QTest::addColumn<QString>("title");

        const QStringList click{"onClickProductThumbnail 7 0"};
        // The stored progress goes from -1 to 0 at the start, which turns the title to cancel
        // before any data has arrived.
        QTest::newRow("start") << "download" << record() << true << 0 << click << "" << "0" << text("ID_DOWNLOAD_CANCEL");
        QTest::newRow("pause_download starts too") << "pause_download" << record() << true << 4 << click << "" << "0"
                                                   << text("ID_DOWNLOAD_CANCEL");
        // A partial download keeps its 0.42 and goes on from there; just a -1 is replaced by 0.
        QTest::newRow("resume 0.42") << "download" << record({{"productProgess", "0.42"}}) << true << 0 << click << "" << "0.42"
                                     << text("ID_DOWNLOAD_CANCEL");
        // The limit concerns new downloads. With five under way a running one can still be
        // cancelled, so the click is passed on without an alert.
        QTest::newRow("cancel a running one") << "download" << record({{"isProductDownloading", "true"}, {"productProgess", "0.3"}})
                                              << true << 5 << click << "" << "0.3" << text("ID_DOWNLOAD_CANCEL");
        // A refused start leaves -1 in the record, so the product does not look as if it had
        // begun.
        QTest::newRow("five running: refused, back to -1") << "download" << record() << true << 5 << QStringList{}
                                                           << "ID_MAX_DOWNLOAD_LIMIT_MSG" << "-1" << text("ID_DOWNLOAD");
        QTest::newRow("five running: partial progress kept") << "download" << record({{"productProgess", "0.42"}}) << true << 5
                                                             << QStringList{} << "ID_MAX_DOWNLOAD_LIMIT_MSG" << "0.42"
                                                             << text("ID_DOWNLOAD");
        QTest::newRow("offline") << "download" << record({{"isProductDownloading", "true"}, {"productProgess", "0.3"}}) << false << 0
                                 << QStringList{} << "ID_DEVICE_ACCESS_LIVE_INTERNET_MSG" << "0.3" << text("ID_DOWNLOAD_CANCEL");
        // The row is offline and still passes the click on without an alert: a product that is
        // ready needs no connection.
        QTest::newRow("ready product goes to the click decision")
            << "download" << readyRecord() << false << 0 << click << "" << "-1" << text("ID_START_READING");
        QTest::newRow("unknown role does nothing") << "archive" << record() << true << 0 << QStringList{} << "" << "-1"
                                                   << text("ID_DOWNLOAD");
    }

    // The record is set before the screen is shown, while the counter and the connection are set
    // after it, so they act on the click and not on the first binding.
    void downloadStep()
    {
        QFETCH(QString, givenRole);
        QFETCH(QVariantMap, record);
        QFETCH(bool, online);
        QFETCH(int, counted);
        QFETCH(QString, alert);
        setRecord(record);
        ProductDetailViewController *screen = showScreen();
        // Lets the delayed progress drawing of the first binding run out before the click, so it
        // cannot mix with what the step does.
        Scheduler::shared().advance(ProductDetailViewController::ProgressDelayMs);
        QVariantMap counter;
        // Uses the ids from 100 on, so product 7 itself is not among those counted.
        for (int i = 0; i < counted; ++i)
            counter.insert(QString::number(100 + i), QString::number(100 + i));
        shelf()->setDicProductDownloadCounter(counter);
        reachability.setOnline(online);
        // Replaces the role that the binding gave, which is how roles such as "pause_download" can
        // be tried on any record.
        screen->setLaunchRole(givenRole);

        // Calls the slot directly, so the row runs whether or not the button would take a click.
        screen->buttonProductLaunchClicked(screen->buttonProductLaunch);
        drain();
        QTEST(launch.calls, "calls");
        if (alert.isEmpty()) {
            QCOMPARE(alerts->count(), 0);
        } else {
            QCOMPARE(alerts->count(), 1);
            QCOMPARE(alerts->last().message, text(alert.toLatin1().constData()));
        }
        // Read from the shelf and not from the screen, as the step has to store the progress and
        // not just draw it.
        QTEST(shelf()->productRecord("7").value("productProgess").toString(), "progress");
        QTEST(title(screen), "title");
        QCOMPARE(role(screen), givenRole); // the step never changes the role
    }

    // The scheduler is not advanced here: showing the screen leaves the bar hidden, and
    // updateProductDetailView() has to draw it without the delay.
    void startedDownloadDrawsItsProgressAtOnce()
    {
        setRecord(record({{"productProgess", "0.456"}}));
        ProductDetailViewController *screen = showScreen();
        QVERIFY(!shown(screen->boxFilledProgress));
        screen->updateProductDetailView();
        QVERIFY(shown(screen->boxFilledProgress));
        // The width follows the rounded percentage, 46 and not 45.6. In a box 220 wide that is 101
        // pixels.
        QCOMPARE(screen->boxFilledProgress->width(), qRound(screen->boxProductLaunch->width() * 0.46));
        QVERIFY(!shown(screen->buttonProductUpdate));
    }

    // Books fetch their reader data from the server first, other types open directly. The type is
    // compared with its case, so "EPUB" takes the direct way. In both cases the product id is
    // stored before anything else.
    void launchStep_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("ePub") << "ePub" << QStringList{"preserveLaunchProductID 7", "syncAndGetReaderDataWithServer"};
        QTest::newRow("ebook") << "ebook" << QStringList{"preserveLaunchProductID 7", "syncAndGetReaderDataWithServer"};
        QTest::newRow("EPUB is not a book type") << "EPUB" << QStringList{"preserveLaunchProductID 7", "launchProduct 7"};
        QTest::newRow("video") << "video" << QStringList{"preserveLaunchProductID 7", "launchProduct 7"};
    }

    void launchStep()
    {
        QFETCH(QString, type);
        setRecord(readyRecord({{"productType", type}}));
        ProductDetailViewController *screen = showScreen();
        QCOMPARE(role(screen), QStringLiteral("launch"));
        QTest::mouseClick(screen->buttonProductLaunch, Qt::LeftButton);
        QTEST(launch.calls, "calls");
    }

    // 1000 presses the default button, "not now", and 1001 the other one, "update". -1 is this
    // table's own mark for Esc.
    void updatePrompts_data()
    {
        QTest::addColumn<bool>("forced");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("forced, not now") << true << 1000 << QStringList{};
        QTest::newRow("forced, update") << true << 1001 << QStringList{"updateContentWithProductID 7"};
        // Declining an optional update opens the book with the same two calls as a plain launch.
        // Declining a forced one launches nothing.
        QTest::newRow("optional, not now opens") << false << 1000
                                                 << QStringList{"preserveLaunchProductID 7", "syncAndGetReaderDataWithServer"};
        QTest::newRow("optional, update") << false << 1001 << QStringList{"updateContentWithProductID 7"};
        // Esc answers the forced question's "not now"; the optional question ignores it and stays.
        QTest::newRow("forced, Esc") << true << -1 << QStringList{};
        QTest::newRow("optional, Esc") << false << -1 << QStringList{};
    }

    void updatePrompts()
    {
        QFETCH(bool, forced);
        QFETCH(int, answer);
        // Two different versions make it an update, and ForceUpdate picks between rows 4 and 5 of
        // the binding table.
        setRecord(readyRecord({{"ContentVersion", "1"}, {"NewContentVersion", "2"}, {"ForceUpdate", forced ? "true" : "false"}}));
        ProductDetailViewController *screen = showScreen();
        // The update button acts on the main button's role.
        QTest::mouseClick(screen->buttonProductUpdate, Qt::LeftButton);
        drain();
        QCOMPARE(alerts->count(), 1);
        QCOMPARE(alerts->last().message, text(forced ? "ID_FORCE_CONTENT_UPDATE_MSG" : "ID_OPTIONAL_CONTENT_UPDATE_MSG"));
        QCOMPARE(alerts->last().defaultButton, text("ID_CONTENT_NOT_NOW_TITLE"));
        QCOMPARE(alerts->last().alternateButton, text("ID_CONTENT_UPDATE_TITLE"));
        if (answer < 0)
            QCOMPARE(alerts->pressEscape(), forced);
        else
            QVERIFY(alerts->press(answer));
        drain();
        // The optional question is still waiting after Esc, so one alert stays open in that row
        // and none in the others.
        QCOMPARE(alerts->pendingCount(), answer < 0 && !forced ? 1 : 0);
        QTEST(launch.calls, "calls");
    }

    // "Not now" would open the book if the screen were still there, as the optional row above
    // shows. Once the screen is deleted, the late answer must neither launch anything nor touch
    // the dead object.
    void optionalPromptAnsweredAfterTheScreenWentAway()
    {
        setRecord(readyRecord({{"ContentVersion", "1"}, {"NewContentVersion", "2"}}));
        QPointer<ProductDetailViewController> screen = showScreen();
        screen->buttonProductUpdateClicked();
        drain();
        delete screen.data();
        QVERIFY(alerts->press(1000));
        drain();
        QVERIFY(launch.calls.isEmpty());
    }

    void archive_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("archived");
        QTest::newRow("cancel") << 1000 << false;
        QTest::newRow("ok") << 1001 << true;
        QTest::newRow("Esc") << -1 << false;
    }

    // Cancel and Esc have to leave the record as it was, and just "ok" may clear the downloaded
    // flag. The default button is cancel.
    void archive()
    {
        QFETCH(int, answer);
        QFETCH(bool, archived);
        setRecord(readyRecord({{"productType", "pdf"}}));
        ProductDetailViewController *screen = showScreen();
        QTest::mouseClick(screen->buttonProductArchive, Qt::LeftButton);
        drain();
        QCOMPARE(alerts->count(), 1);
        QCOMPARE(alerts->last().title, text("ID_ARCHIVE"));
        QCOMPARE(alerts->last().message, text("ID_ARCHIVE_CONTENT"));
        QCOMPARE(alerts->last().defaultButton, text("ID_ALERT_BUTTON_TITLE_CANCEL"));
        // Both calls have to return true, so Esc really answers this question, unlike the optional
        // update, which ignores it.
        QVERIFY(answer < 0 ? alerts->pressEscape() : alerts->press(answer));
        Scheduler::shared().advance(1000); // the archive run waits a second
        drain();
        const QVariantMap after = shelf()->productRecord("7");
        // The second has passed in the rows with cancel and Esc too, so a run started by mistake
        // would show here.
        QCOMPARE(after.value("isProductDownloaded").toString(), QString::fromLatin1(archived ? "false" : "true"));
        if (archived) {
            // The run ends by binding the screen anew.
            QCOMPARE(title(screen), text("ID_DOWNLOAD"));
            QCOMPARE(role(screen), QStringLiteral("download"));
            // The run takes the product off the list when it is done, so a later run does not find
            // it again.
            QVERIFY(shelf()->arrArchiveEBooks().isEmpty());
        }
    }

    // The back button and Escape close the screen alike, the record untouched.
    void closing_data()
    {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("back button") << false;
        QTest::newRow("escape") << true;
    }

    void closing()
    {
        QFETCH(bool, byEscape);
        // Has to come before showScreen(), so that the screen has an analytics service whose end
        // can be watched.
        setAnalyticsFeature(true);
        setRecord(readyRecord());
        const QVariantMap record = shelf()->productRecord("7");
        ProductDetailViewController *screen = showScreen();
        // The QPointer turns null when the service is deleted, so it can be tested after the
        // screen has gone.
        QPointer<AnalyticsServices> services = screen->analyticsServices();
        QVERIFY(services);
        const int before = below->appearances;
        if (byEscape) {
            QApplication::setActiveWindow(screen);
            // The focus sits on a button, so Escape has to get from the child widget to the
            // screen. It must not set off the button either, which the alert count below would
            // show.
            screen->buttonProductArchive->setFocus(Qt::TabFocusReason);
            QTest::keyClick(screen->buttonProductArchive, Qt::Key_Escape);
        } else {
            QTest::mouseClick(screen->btnBackLogoTavrix, Qt::LeftButton);
        }
        drain();
        QCOMPARE(shelf()->productRecord("7"), record);
        QCOMPARE(alerts->count(), 0);
        QVERIFY(!AppDelegate::sharedDelegate()->mainNavigationController().contains(screen));
        // Exactly one more appearance: the screen underneath comes back once, not twice.
        QCOMPARE(below->appearances, before + 1);
        QVERIFY(!services); // released with its delegate cleared
    }

    // The path is set after the screen is shown, so it has to be read from the shelf when the
    // segue is prepared.
    void segueHandsThePathOn()
    {
        setRecord(readyRecord({{"productType", "video"}}));
        ProductDetailViewController *screen = showScreen();
        shelf()->setLaunchedProductPath(QStringLiteral("/data/7/index.mp4"));
        ContentWindowStandIn window;
        // A segue with another identifier goes first, while the path is still empty. After the
        // right one the check could no longer tell whether this one had handed anything on.
        ManualSegue other(QStringLiteral("Other"), screen, &window);
        screen->prepareForSegue(&other, nullptr);
        QVERIFY(window.path.isEmpty());
        ManualSegue segue(QStringLiteral("ProductDetailToMiscProductLaunchIdentifier"), screen, &window);
        screen->prepareForSegue(&segue, nullptr);
        QCOMPARE(window.path, QStringLiteral("/data/7/index.mp4"));
    }
};

TAVRIX_TEST(DetailActionsTest)
#include "DetailActionsTest.moc"
