// Real mouse clicks on a real display: "mailto:" and custom-scheme links
// in the web feature screen and the content window reach no desktop
// handler, while a plain view with the engine's defaults hands them over
// (which shows the clicks are real).
#include "TestMain.h"
#include "WebScreensFixture.h"

#include "FakeTenantServer.h"
#include "FakeWebSignIn.h"

#include "ui/PresentationAnimator.h"
#include "webscreens/MiscProductLaunchViewController.h"
#include "webscreens/OnlineFeaturesViewController.h"

#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

using namespace webtest;

// Stands in for the desktop's URL handlers.
class DesktopHandlerRecorder : public QObject
{
    Q_OBJECT

public:
    // In order of arrival. init() empties it, so a test sees only the addresses its own clicks
    // handed over.
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls this by name through the meta-object, so it has to stay an invokable
    // slot taking one QUrl.
    void openUrl(const QUrl &url) { urls << url; }
};

class LinkClicksTest : public QObject
{
    Q_OBJECT

    Fixture f;
    // Declared before web, which is built on it, so that web is destroyed first.
    fake::TenantServer server;
    std::unique_ptr<fake::WebSignIn> web;
    DesktopHandlerRecorder desktop;
    QTemporaryDir m_dir;

    // Clicks the middle of the element with a real mouse event.
    static void clickElement(QWebEngineView *view, const char *id)
    {
        // The script's last expression is its result: an element at left 8 and 100 wide gives x =
        // 58. The numbers are relative to the viewport and are used as widget coordinates, which
        // fits a page at zoom 1.
        const QVariantList box = evaluate(view->page(), QStringLiteral("var r = document.getElementById('%1')"
                                                                       ".getBoundingClientRect(); [r.left + r.width / 2, r.top + r.height / 2]")
                                                            .arg(QString::fromLatin1(id)))
                                     .toList();
        // An id the page lacks makes the script throw before the array is built; this check keeps
        // at() from reading past the end. It returns from this helper only, so the caller goes on
        // although the test has failed.
        QCOMPARE(box.size(), 2);
        const QPoint point(int(box.at(0).toDouble()), int(box.at(1).toDouble()));
        // The web engine takes input in a child widget that is the view's focus proxy; a click
        // sent to the view itself would not reach the page.
        QWidget *target = view->focusProxy() ? view->focusProxy() : view;
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, point);
    }

    static bool waitForTitle(QWebEngineView *view, const QString &title)
    {
        // The title can be set while the page is still loading, when positions may yet move, so
        // both conditions are needed before a click.
        return QTest::qWaitFor([&] { return view->page()->title() == title && !view->page()->isLoading(); }, kEngineWaitMs);
    }

    // Clicks both links; the page stays, and nothing reaches the desktop.
    void clickOtherSchemes(QWebEngineView *view, const QString &title)
    {
        for (const char *id : {"mail", "custom"}) {
            clickElement(view, id);
            // There is no event to wait for when nothing should happen, so a fixed time lets the
            // click pass through the engine before the title and the recorder are checked.
            QTest::qWait(400);
            f.settle();
            QCOMPARE(view->page()->title(), title);
        }
        QCOMPARE(desktop.urls, QList<QUrl>());
        QVERIFY(f.workspace.calls().isEmpty());
    }

private slots:
    void initTestCase()
    {
        // A failure here skips the whole class, so the tests do not run on a platform such as
        // offscreen.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        f.start();
        QVERIFY(server.start());
        web = std::make_unique<fake::WebSignIn>(server);
        // These replace the desktop's own handlers in this process, so no mail program starts.
        // QDesktopServices does not own the receiver, hence the unsetting in cleanupTestCase()
        // while the recorder still exists.
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &desktop, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("tavrix-test"), &desktop, "openUrl");
        QFile page(m_dir.filePath(QStringLiteral("index.html")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        // contentWindow() waits for this title, and clickOtherSchemes() looks up these two ids.
        // The file is flushed and closed when page goes out of scope, before a test loads it.
        page.write("<html><head><title>Product links</title></head><body>"
                   "<p><a id='mail' href='mailto:someone@example.org' style='font-size:40px'>mail</a></p>"
                   "<p><a id='custom' href='tavrix-test:open' style='font-size:40px'>custom</a></p></body></html>");
    }

    void init()
    {
        f.reset();
        // The mail address recorded by plainViewHandsOver() would otherwise fail the next test,
        // which expects an empty list.
        desktop.urls.clear();
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("tavrix-test"));
        f.reset();
    }

    // The engine's defaults hand a clicked mail link to the desktop.
    void plainViewHandsOver()
    {
        QWebEngineView view;
        view.resize(800, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.load(QUrl(web->pageUrl(QStringLiteral("links.html"))));
        QVERIFY(waitForTitle(&view, QStringLiteral("Links")));
        clickElement(&view, "mail");
        // The engine hands the address over some time after the click, so the count is polled;
        // first() is reached only once there is an entry.
        QTRY_COMPARE_WITH_TIMEOUT(desktop.urls.size(), 1, kEngineWaitMs);
        QCOMPARE(desktop.urls.first().scheme(), QStringLiteral("mailto"));
    }

    void featureScreen()
    {
        DialogHostScreen *host = f.showHost();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        auto *screen = qobject_cast<OnlineFeaturesViewController *>(
            f.board.instantiateControllerWithIdentifier(QStringLiteral("OnlineFeaturesViewController")));
        screen->setFeatureType(0);
        screen->launchPath = web->pageUrl(QStringLiteral("links.html"));
        host->presentViewController(screen, std::make_shared<MyCustomAnimator>());
        // Lets the presentation animation pass, so that the view is in place when click positions
        // are measured.
        f.settle(MyCustomAnimator::PresentationMs);
        QVERIFY(waitForTitle(screen->webViewContent, QStringLiteral("Links")));
        clickOtherSchemes(screen->webViewContent, QStringLiteral("Links"));
        // A web link still works with the same mouse.
        clickElement(screen->webViewContent, "web");
        // Arriving at "Next" shows that the clicks do reach this screen's page, so the silence
        // after the other two links is not a missed click.
        QVERIFY(waitForTitle(screen->webViewContent, QStringLiteral("Next")));
    }

    void contentWindow()
    {
        auto shelf = BookshelfManager::singletonInstance();
        shelf->setLaunchedProductType(QStringLiteral("simulation"));
        shelf->setLaunchedProductPath(m_dir.filePath(QStringLiteral("index.html")));
        DialogHostScreen *host = f.showHost();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        host->performSegueWithIdentifier(QStringLiteral("LibraryToMiscProductLaunchIdentifier"));
        f.settle(MyCustomAnimator::PresentationMs);
        // The window just opened is the last in the navigation list. The cast gives null for a
        // screen of another class, which the check below catches before webView is used.
        auto *window = qobject_cast<MiscProductLaunchViewController *>(
            AppDelegate::sharedDelegate()->mainNavigationController().last());
        QVERIFY(window);
        QVERIFY(waitForTitle(window->webView, QStringLiteral("Product links")));
        clickOtherSchemes(window->webView, QStringLiteral("Product links"));
    }
};

TAVRIX_XVFB_TEST(LinkClicksTest)
#include "LinkClicksTest.moc"
