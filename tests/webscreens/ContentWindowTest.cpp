// The content window as the launch opens it: a web product's page from its
// folder (reading nothing outside it, refusing the administration search,
// new windows in place, "about:blank" ending the web session), audio and
// video in the player (a good file plays, a damaged one says so), and what
// closing leaves: no launch state, the time spent reported, no cookies.
#include "TestAudio.h"
#include "TestMain.h"
#include "WebCookies.h"
#include "WebScreensFixture.h"

#include "FakeTenantServer.h"

#include "app/Language.h"
#include "ui/PresentationAnimator.h"
#include "webscreens/MediaPlayerPane.h"
#include "webscreens/MiscProductLaunchViewController.h"

#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QNetworkCookie>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QtEndian>

using namespace webtest;

namespace {

// The app's text for a key. The tests also name the user name setting with it: that setting is
// stored under the looked-up text, not under the key.
QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Content and server are set up once; init() clears the state before each test and each data row.
// A test of the window then calls open(), which stores the launch state, runs the segue and leaves
// the new screen in `window`, checks it through page() or the player, and where closing matters
// waits for `window` to turn null.
class ContentWindowTest : public QObject
{
    Q_OBJECT

    Fixture f;
    fake::TenantServer server;
    QTemporaryDir m_dir;
    QPointer<DialogHostScreen> host;
    // Turns null by itself when the screen is deleted, which is how the closing tests know that it
    // is gone.
    QPointer<MiscProductLaunchViewController> window;
    // Raised by the reporter installed in initTestCase() and zeroed by init(), so each row counts
    // its own reports.
    int m_timeSpentReports = 0;

    // Lies two folders below the temporary root, where secret.txt is written, so that file is
    // outside the product. 301 is also the id that open() launches.
    QString product() const { return m_dir.filePath(QStringLiteral("content/301")); }

    // The launch's way: the launch state, then the library's segue.
    void open(const QString &type, const QString &path)
    {
        // All four values must be in place before the segue: the window shows this title and opens
        // this path, the type decides between page and player, and closing must leave all four
        // empty.
        auto shelf = BookshelfManager::singletonInstance();
        shelf->setLaunchBookID(QStringLiteral("301"));
        shelf->setLaunchBookTitle(QStringLiteral("Rivers of Europe"));
        shelf->setLaunchedProductType(type);
        shelf->setLaunchedProductPath(path);
        host = f.showHost();
        host->performSegueWithIdentifier(QStringLiteral("LibraryToMiscProductLaunchIdentifier"));
        f.settle(MyCustomAnimator::PresentationMs);
        const QList<ViewController *> stack = AppDelegate::sharedDelegate()->mainNavigationController();
        // The newest screen is last. The cast gives null if another kind of screen, such as the
        // host, is still on top.
        window = qobject_cast<MiscProductLaunchViewController *>(stack.last());
        QVERIFY(window);
    }

    QWebEnginePage *page() const { return window->webView->page(); }

    bool waitForTitle(const QString &title)
    {
        // Both page conditions are needed, because a title can arrive while the page is still
        // loading. A window that is gone counts as not ready, so page() is not reached through a
        // null pointer.
        return QTest::qWaitFor([&] { return window && page()->title() == title && !page()->isLoading(); }, kEngineWaitMs);
    }

    void click(const char *id)
    {
        evaluate(page(), QStringLiteral("document.getElementById('%1').click(); 1").arg(QString::fromLatin1(id)));
    }

    void closeWithButton()
    {
        QTest::mouseClick(window->btnBackLogoTavrix, Qt::LeftButton);
        f.settle(MyCustomAnimator::DismissalMs + 100);
        QTRY_VERIFY_WITH_TIMEOUT(!window, kEngineWaitMs);
    }

private slots:
    void initTestCase()
    {
        f.start();
        QVERIFY(server.start());
        server.on("GET", "/admin/product/searchresult.htm", fake::Response::text("<title>Search</title>", 200, "text/html"));
        QVERIFY(QDir().mkpath(product()));
        const QByteArray secret = m_dir.filePath(QStringLiteral("secret.txt")).toUtf8();
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("secret.txt")), "token=abc"));
        QVERIFY(writeFile(product() + QStringLiteral("/own.txt"), "own data"));
        QVERIFY(writeFile(product() + QStringLiteral("/index.html"),
                      "<html><head><title>Product</title></head><body>"
                      "<a id='search' href='" + server.url("/admin/product/searchresult.htm#q=1").toString().toUtf8() + "'>search</a>"
                      "<a id='next' href='next.html' target='_blank'>next</a>"
                      "</body></html>"));
        QVERIFY(writeFile(product() + QStringLiteral("/next.html"), "<html><head><title>Next</title></head><body>next</body></html>"));
        // The page tries its own file and the outside one by synchronous XHR, then the outside one
        // by fetch, and only then sets the title, so a title starting with "done:" means that all
        // three have ended. With both outside reads refused by an exception it reads "done:own
        // data|refused|refused".
        QVERIFY(writeFile(product() + QStringLiteral("/reads.html"),
                      "<html><head><title>Reading</title></head><body><script>"
                      "function xhr(path) { try { var x = new XMLHttpRequest(); x.open('GET', path, false); x.send();"
                      " return x.responseText; } catch (e) { return 'refused'; } }"
                      "var own = xhr('own.txt'), outside = xhr('file://" + secret + "');"
                      "fetch('file://" + secret + "').then(function (r) { return r.text(); })"
                      ".then(function (t) { document.title = 'done:' + own + '|' + outside + '|' + t; },"
                      " function () { document.title = 'done:' + own + '|' + outside + '|refused'; });"
                      "</script></body></html>"));
        QVERIFY(writeFile(product() + QStringLiteral("/301.wav"), silentWav()));
        // 4096 bytes of one letter under a video name: the file exists and can be opened, but
        // holds no media.
        QVERIFY(writeFile(product() + QStringLiteral("/301.mp4"), QByteArray(4096, 'x')));

        TavrixManager::singletonInstance()->setAppSetting(text("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
        MiscProductLaunchViewController::setTimeSpentReporter([this] { ++m_timeSpentReports; });
    }

    void init()
    {
        f.reset();
        server.clearRequests();
        m_timeSpentReports = 0;
        // Stored again each time because the "no user name" row of closing() removes it.
        TavrixManager::singletonInstance()->setAppSetting(text("ID_USERDETAIL_USER_NAME"), QStringLiteral("ann"));
    }

    void cleanupTestCase()
    {
        f.reset();
        // The reporter captures this object but is held outside it, so it is taken away before the
        // object goes.
        MiscProductLaunchViewController::setTimeSpentReporter({});
    }

    // Web-type products (any type but "audio" and "video" exactly) load
    // their page; the header shows the title.
    void webProduct_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("simulation") << "simulation";
        QTest::newRow("course") << "course";
        QTest::newRow("game") << "game";
        QTest::newRow("Audio in capitals") << "Audio";
    }

    void webProduct()
    {
        QFETCH(QString, type);
        open(type, product() + QStringLiteral("/index.html"));
        QVERIFY(waitForTitle(QStringLiteral("Product")));
        QVERIFY(window->webView->isVisible());
        // No media player is made for a web product.
        QVERIFY(!window->findChild<QMediaPlayer *>());
        QTRY_VERIFY_WITH_TIMEOUT(!window->activityIndicator->isVisible(), kEngineWaitMs);
        QCOMPARE(window->labelLibraryHeaderTitle->text(), QStringLiteral("Rivers of Europe"));
        QCOMPARE(window->productPath, product() + QStringLiteral("/index.html"));
    }

    // The page reads its own folder and nothing outside it, by XHR or fetch.
    void noReadOutsideTheProduct()
    {
        open(QStringLiteral("simulation"), product() + QStringLiteral("/reads.html"));
        QTRY_VERIFY_WITH_TIMEOUT(page()->title().startsWith(QStringLiteral("done:")), kEngineWaitMs);
        // Drops the five characters of "done:" and splits the rest into own file, outside file by
        // XHR and outside file by fetch. Empty parts are kept, so a blocked read that gives no
        // text still counts as one of the three.
        const QStringList parts = page()->title().mid(5).split(u'|');
        QCOMPARE(parts.size(), 3);
        QVERIFY2(!page()->title().contains(QStringLiteral("token")), qPrintable(page()->title()));
        QCOMPARE(parts.at(2), QStringLiteral("refused"));
    }

    // The administration search results are refused: nothing is sent and
    // the page stays.
    void searchResultRefused()
    {
        open(QStringLiteral("course"), product() + QStringLiteral("/index.html"));
        QVERIFY(waitForTitle(QStringLiteral("Product")));
        click("search");
        // Nothing is expected to happen, so there is no event to wait for; a fixed pause gives an
        // unwanted request time to arrive before the count is read.
        QTest::qWait(300);
        f.settle();
        QCOMPARE(server.requestCount("/admin/product/searchresult.htm"), 0);
        QCOMPARE(page()->title(), QStringLiteral("Product"));
        QTRY_VERIFY_WITH_TIMEOUT(!window->activityIndicator->isVisible(), kEngineWaitMs);
    }

    // A link for a new window loads in the window's own view.
    void newWindowInPlace()
    {
        open(QStringLiteral("game"), product() + QStringLiteral("/index.html"));
        QVERIFY(waitForTitle(QStringLiteral("Product")));
        click("next");
        QVERIFY(waitForTitle(QStringLiteral("Next")));
        // page() belongs to the window's own view, so its address shows that no other view took
        // the link.
        QCOMPARE(page()->url(), QUrl::fromLocalFile(product() + QStringLiteral("/next.html")));
    }

    // "about:blank" ends the web session (cookies go) but not the window.
    void aboutBlankClearsCookies()
    {
        open(QStringLiteral("simulation"), product() + QStringLiteral("/index.html"));
        QVERIFY(waitForTitle(QStringLiteral("Product")));
        QWebEngineCookieStore *cookies = window->webView->profile()->cookieStore();
        // Both spies are set before the cookie, since the store reports changes later by signal.
        // Waiting for the add makes sure there is something to remove when the page goes blank.
        QSignalSpy added(cookies, &QWebEngineCookieStore::cookieAdded);
        QSignalSpy removed(cookies, &QWebEngineCookieStore::cookieRemoved);
        QNetworkCookie cookie("session", "abc");
        cookie.setDomain(QStringLiteral("127.0.0.1"));
        cookie.setPath(QStringLiteral("/"));
        cookies->setCookie(cookie, server.url("/"));
        QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, kEngineWaitMs);
        page()->runJavaScript(QStringLiteral("location.href = 'about:blank'"));
        QTRY_COMPARE_WITH_TIMEOUT(page()->url().toString(), QStringLiteral("about:blank"), kEngineWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(removed.count() >= 1, kEngineWaitMs);
        f.settle();
        QVERIFY(window && window->isVisible());
        QVERIFY(AppDelegate::sharedDelegate()->mainNavigationController().contains(window.data()));
    }

    // Audio and video: the view stays empty, the player loads the file and
    // the indicator stops; play/pause works.
    void playableMedia()
    {
        open(QStringLiteral("audio"), product() + QStringLiteral("/301.wav"));
        QVERIFY(!window->webView->isVisible());
        QVERIFY(window->mediaPlayerView->isVisible());
        QVERIFY(page()->url().isEmpty() || page()->url().toString() == QStringLiteral("about:blank"));
        QTRY_VERIFY_WITH_TIMEOUT(!window->activityIndicator->isVisible(), kEngineWaitMs);
        QVERIFY(window->mediaPlayerView->isEnabled());
        QVERIFY(!window->mediaPlayerView->errorLabel()->isVisible());
        QMediaPlayer *player = window->mediaPlayerView->player();
        // Playback starts without a click, so the one click below pauses it.
        QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, kEngineWaitMs);
        QTest::mouseClick(window->mediaPlayerView->playButton(), Qt::LeftButton);
        QCOMPARE(player->playbackState(), QMediaPlayer::PausedState);
        QVERIFY(player->duration() > 0);
        closeWithButton();
        QCOMPARE(m_timeSpentReports, 1);
    }

    // Escape leaves the player as its back button does, wherever the focus is.
    void escapeLeavesThePlayer()
    {
        open(QStringLiteral("audio"), product() + QStringLiteral("/301.wav"));
        QMediaPlayer *player = window->mediaPlayerView->player();
        QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, kEngineWaitMs);
        QApplication::setActiveWindow(window->window());
        // Focus goes to a child of the player pane, so the key is first delivered to a button and
        // must still close the window.
        window->mediaPlayerView->playButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window->mediaPlayerView->playButton(), Qt::Key_Escape);
        f.settle(MyCustomAnimator::DismissalMs + 100);
        QTRY_VERIFY_WITH_TIMEOUT(!window, kEngineWaitMs);
        QCOMPARE(m_timeSpentReports, 1);
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController(), QList<ViewController *>{host.data()});
    }

    // Before the duration is known the bar is empty: the handle at its
    // start, whatever positions the player reports meanwhile.
    void theBarStartsAtTheStart()
    {
        // The pane stands alone here, with no file loaded, so the duration stays unknown
        // throughout.
        MediaPlayerPane pane;
        pane.resize(600, 300);
        pane.show();
        auto *slider = pane.findChild<QSlider *>(QStringLiteral("sliderPosition"));
        QVERIFY(slider);
        QCOMPARE(slider->maximum(), 0);
        QCOMPARE(slider->value(), 0);
        // The slider's own method for filling this option is protected, so it is filled by hand;
        // from it the style works out where the handle is drawn.
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
        const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
        // The handle has a width of its own, so its centre is not at 0. In a slider 400 pixels
        // wide it must lie left of 100.
        QVERIFY2(handle.center().x() < slider->width() / 4, qPrintable(QString::number(handle.center().x())));
        QCOMPARE(pane.findChild<QLabel *>(QStringLiteral("labelTimes"))->text(), QStringLiteral("0:00 / 0:00"));
        // A position reported with no duration yet leaves the handle at the start.
        emit pane.player()->positionChanged(900);
        // A slider clamps its value to its range, so with the maximum still 0 the reported 900 ms
        // becomes 0. The pane must not widen the range from a position alone.
        QCOMPARE(slider->value(), 0);
    }

    void damagedMedia()
    {
        open(QStringLiteral("video"), product() + QStringLiteral("/301.mp4"));
        QTRY_VERIFY_WITH_TIMEOUT(window->mediaPlayerView->errorLabel()->isVisible(), kEngineWaitMs);
        QCOMPARE(window->mediaPlayerView->errorLabel()->text(), text("ID_MEDIA_CANNOT_PLAY"));
        QVERIFY(!window->activityIndicator->isVisible());
        QVERIFY(!window->mediaPlayerView->isEnabled());
        QCOMPARE(f.alertCount(), 0);
    }

    // Closing: the launch state is empty, the time spent is reported when a
    // user name is stored, the screen beneath refreshes.
    void closing_data()
    {
        QTest::addColumn<bool>("userNameStored");
        QTest::newRow("user name stored") << true;
        QTest::newRow("no user name") << false;
    }

    void closing()
    {
        QFETCH(bool, userNameStored);
        // init() has just stored the name, so this row takes it away again before the launch.
        if (!userNameStored)
            TavrixManager::singletonInstance()->setAppSetting(text("ID_USERDETAIL_USER_NAME"), QVariant());
        open(QStringLiteral("simulation"), product() + QStringLiteral("/index.html"));
        QVERIFY(waitForTitle(QStringLiteral("Product")));
        closeWithButton();
        auto shelf = BookshelfManager::singletonInstance();
        // A null and an empty QString compare equal, so a value cleared either way passes.
        QCOMPARE(shelf->LaunchBookID(), QString());
        QCOMPARE(shelf->LaunchBookTitle(), QString());
        QCOMPARE(shelf->launchedProductType(), QString());
        QCOMPARE(shelf->launchedProductPath(), QString());
        QCOMPARE(m_timeSpentReports, userNameStored ? 1 : 0);
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController(), QList<ViewController *>{host.data()});
    }

    // Milliseconds are cut, not rounded, to whole seconds: 9999 gives 0:09. 754000 ms is 754 s, or
    // 12 × 60 + 34, shown as 12:34; 3723000 ms is 3600 + 2 × 60 + 3 s, shown as 1:02:03, with the
    // minutes padded once there are hours. A negative time reads as 0:00.
    void timeText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0:00";
        QTest::newRow("seconds") << qint64(9999) << "0:09";
        QTest::newRow("minutes") << qint64(754000) << "12:34";
        QTest::newRow("hours") << qint64(3723000) << "1:02:03";
        QTest::newRow("negative") << qint64(-5) << "0:00";
    }

    void timeText()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(MediaPlayerPane::timeText(ms), text);
    }
};

// The moc output included below is needed because the Q_OBJECT class is declared in this source
// file and not in a header.
TAVRIX_TEST(ContentWindowTest)
#include "ContentWindowTest.moc"
