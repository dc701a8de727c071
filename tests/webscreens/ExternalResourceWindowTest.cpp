// The external-resource window with a real web view, loading pages of a test
// server on 127.0.0.1 and files of a book folder: what fails and what does
// not, the one alert and close, the time-out, printing, links of other
// schemes, cookies, the agent token, and files outside the book.
#include "TestMain.h"
#include "WebCookies.h"
#include "WebScreensFixture.h"

#include "FakeTenantServer.h"

#include "app/Language.h"
#include "webscreens/LaunchExternalContentViewController.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace webtest;

namespace {

// Keys are taken exactly as written, including the apostrophe in the one for a failed operation.
QString resourceText(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

// Answers with status 200 and an HTML type, so the engine renders the body as a page.
fake::Response html(const QByteArray &body)
{
    return fake::Response::text(body, 200, "text/html");
}

} // namespace

// The test server gets its answers once in initTestCase, and each test then opens one window on a
// server address or a book file. The engine works in real time, so loads, titles and requests are
// polled, while the window's own time limit is moved along by settle(). Results are read from the
// fixture's alerts, workspace and print panel, from the requests the server noted, and from the
// count of close events.
class ExternalResourceWindowTest : public QObject
{
    Q_OBJECT

    Fixture f;
    fake::TenantServer server;
    // Holds the book folder and, beside it, a secret file that book pages must not be able to
    // read. The folder is removed together with this object.
    QTemporaryDir m_dir;
    QPointer<DialogHostScreen> host;
    // Turns null when the window is deleted, so a test can tell a window that was closed from one
    // that has gone.
    QPointer<LaunchExternalContentViewController> window;
    const QObject *m_watched = nullptr; // the screen the filter counts for; never called
    // Counts close events since init(). A value of 1 shows that the window closed once and that no
    // second path closed it again.
    int m_closes = 0;

    // A subfolder instead of the temporary folder itself, so that there is a place outside the
    // book for the secret file.
    QString book() const { return m_dir.filePath(QStringLiteral("book")); }

    // The reader's way: properties first, then the modal window.
    void open(const QString &path, quint64 type = 2, bool isFile = false)
    {
        host = f.showHost();
        window = qobject_cast<LaunchExternalContentViewController *>(
            f.board.instantiateControllerWithIdentifier(QStringLiteral("LaunchExternalContentViewController")));
        QVERIFY(window);
        window->launchResourceType = type;
        window->resourcePath = path;
        window->isFileURL = isFile;
        window->resourceType = QStringLiteral("link");
        window->bookFolderPath = book();
        // Kept as a plain address because the window pointer clears itself during destruction,
        // while late events still have to be matched.
        m_watched = window.data();
        window->installEventFilter(this);
        window->setGeometry(host->rect());
        host->presentViewControllerAsModalWindow(window);
    }

    // Needs a living window that still has its web view. The view is dropped at closing, so this
    // must not be called after that.
    QWebEnginePage *page() const { return window->launchResourceWebView->page(); }

    bool waitForLoad()
    {
        // The window and its view are tested before page() uses them, since either can vanish
        // while waiting. A load counts as done only when the engine has stopped and the indicator
        // is hidden. The result is false when the time runs out.
        return QTest::qWaitFor([this] {
            return window && window->launchResourceWebView && !page()->isLoading() &&
                   !window->resourceLaunchProgressIndicator->isVisible();
        }, kEngineWaitMs);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Compared as objects: a hide or close can come while the screen is
        // being destroyed, when it is no longer of its class.
        if (event->type() == QEvent::Close && watched == m_watched)
            ++m_closes;
        // The filter only counts. Returning true would swallow the event, and the window would
        // never see its own close.
        return false;
    }

private slots:
    void initTestCase()
    {
        f.start();
        QVERIFY(server.start());
        server.on("GET", "/plain.html", html("<html><head><title>Plain</title></head><body><p id='p'>plain</p></body></html>"));
        server.on("GET", "/next.html", html("<html><head><title>Next</title></head><body>next</body></html>"));
        server.on("GET", "/frame.html",
                  html("<html><head><title>Framed</title></head><body><iframe src='/broken'></iframe></body></html>"));
        // The connection is dropped without an answer, so the frame inside the page above fails
        // while the page itself loads.
        server.on("GET", "/broken", fake::Response::dropped());
        server.on("GET", "/file.zip", [](const fake::Request &) {
            fake::Response r = fake::Response::file(QByteArray(2048, 'z'), "application/zip");
            // The attachment header makes the engine treat the address as a download and not as a
            // page to show.
            r.headers << qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=file.zip"));
            return r;
        });
        server.on("GET", "/print.html",
                  html("<html><head><title>Print</title></head><body onload='window.print()'>print me</body></html>"));
        server.on("GET", "/links.html",
                  html("<html><head><title>Links</title></head><body>"
                       "<a id='mail' href='mailto:someone@example.org'>mail</a>"
                       "<a id='custom' href='tavrix-test:open'>custom</a>"
                       "<a id='next' href='/next.html'>next</a></body></html>"));
        server.on("GET", "/cookie.html", [](const fake::Request &) {
            fake::Response r = html("<html><head><title>Cookie</title></head><body>c</body></html>");
            // The path covers the whole server, so the cookie also belongs to the later request
            // for the next page.
            r.headers << qMakePair(QByteArray("Set-Cookie"), QByteArray("session=abc; Path=/"));
            return r;
        });
        // The request is accepted but the answer is held back until releaseStalledAnswers() is
        // called.
        server.setDelivery("/silent.html", fake::Delivery::silent());
        server.on("GET", "/slow-image.html",
                  html("<html><head><title>Slow image</title></head><body><p id='text'>shown</p><img src='/never.png'></body></html>"));
        server.on("GET", "/never.png", fake::Response::file(QByteArray(64, 'x'), "image/png"));
        // The image has an answer, but its delivery is stalled, which keeps the page's load open
        // after its text is shown.
        server.setDelivery("/never.png", fake::Delivery::silent());

        // The folders have to exist first, because opening a file for writing does not create
        // them.
        QVERIFY(QDir().mkpath(book() + QStringLiteral("/pages")));
        QFile page(book() + QStringLiteral("/pages/index.html"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        // The script tries to read the secret file at once and puts the outcome into the title:
        // read: with the content, or refused if the engine throws. The test needs only the title
        // to judge it.
        page.write("<html><head><title>Book page</title></head><body>"
                   "<script>var x = new XMLHttpRequest();"
                   "try { x.open('GET', 'file://" + m_dir.filePath("secret.txt").toUtf8() + "', false); x.send();"
                   " document.title = 'read:' + x.responseText; } catch (e) { document.title = 'refused'; }</script>"
                   "</body></html>");
        // Written out here, so the page is complete on disk before a test loads it.
        page.close();
        QFile secret(m_dir.filePath(QStringLiteral("secret.txt")));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("token=abc");
    }

    void init()
    {
        f.reset();
        // Request counts and first requests are compared per test, so those of earlier tests must
        // not remain.
        server.clearRequests();
        m_closes = 0;
    }

    void cleanupTestCase()
    {
        // Also covers a test that ended at a failed check before its own release of the held
        // answers.
        server.releaseStalledAnswers();
        f.reset();
    }

    // A page that loads, with a sub-frame that fails, stays without alert.
    void pagesThatLoad_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/plain.html" << "Plain";
        QTest::newRow("broken frame") << "/frame.html" << "Framed";
    }

    void pagesThatLoad()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        open(server.url(path).toString());
        QVERIFY(waitForLoad());
        // The title can arrive after the load has ended, so it is polled and not read once.
        QTRY_COMPARE_WITH_TIMEOUT(page()->title(), title, kEngineWaitMs);
        f.settle();
        QCOMPARE(f.alertCount(), 0);
        QVERIFY(window->isVisible());
        // The page has a title, but the window does not take it over.
        QCOMPARE(window->windowTitle(), QString());
    }

    // Type 2: a failed main load gives one alert; its button closes the
    // window once. Type 0: nothing but the indicator stops.
    void failedLoad_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("type 2") << 2;
        QTest::newRow("type 0") << 0;
    }

    void failedLoad()
    {
        QFETCH(int, type);
        // Nothing is expected to listen on port 1 of the local machine, so the load fails quickly
        // and without the test server.
        open(QStringLiteral("http://127.0.0.1:1/nothing.html"), quint64(type));
        // The two types end differently, so the wait accepts either sign: an alert, or an
        // indicator that has stopped.
        QVERIFY(QTest::qWaitFor([&] {
            return f.alertCount() > 0 || (window && !window->resourceLaunchProgressIndicator->isVisible());
        }, kEngineWaitMs));
        f.settle();
        if (type == 0) {
            QCOMPARE(f.alertCount(), 0);
            // For type 0 the failure is silent and the window stays open for the user to close.
            QVERIFY(window && window->isVisible());
            QVERIFY(!window->resourceLaunchProgressIndicator->isVisible());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.alertCount(), 1, kEngineWaitMs);
        QCOMPARE(f.alerts.last().message, resourceText("ID_OPERATION_COULDN'T_COMPLETED"));
        QCOMPARE(f.alerts.last().title, QStringLiteral("Tavrix"));
        QVERIFY(window);
        // Answering the alert is what closes the window. It must still be there until then, as the
        // check before shows.
        QVERIFY(f.alerts.press(1000));
        f.settle();
        QTRY_VERIFY_WITH_TIMEOUT(!window, kEngineWaitMs);
        QCOMPARE(m_closes, 1);
        // Closing during or after the failure must not raise the alert a second time.
        QCOMPARE(f.alertCount(), 1);
    }

    // The alert's button after the user closed the window closes nothing.
    void closedBeforeTheButton()
    {
        open(QStringLiteral("http://127.0.0.1:1/nothing.html"));
        QTRY_COMPARE_WITH_TIMEOUT(f.alertCount(), 1, kEngineWaitMs);
        // The alert is still open at this point, so its answer arrives when the window it would
        // close has already gone.
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window, kEngineWaitMs);
        QCOMPARE(m_closes, 1);
        QVERIFY(f.alerts.press(1000));
        f.settle();
        // Still the one close by the user; the late answer added none.
        QCOMPARE(m_closes, 1);
    }

    // A server that never answers: after 30 s the load counts as failed.
    void timeout()
    {
        open(server.url("/silent.html").toString());
        // The request must have reached the server first, so that the silence being tested is the
        // server's and not a load that has yet to start.
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount("/silent.html") >= 1, kEngineWaitMs);
        // Stops one millisecond short of the limit, where no alert may exist yet. The single
        // millisecond that follows brings it.
        f.settle(LaunchExternalContentViewController::LoadTimeoutMs - 1);
        QCOMPARE(f.alertCount(), 0);
        f.settle(1);
        QTRY_COMPARE_WITH_TIMEOUT(f.alertCount(), 1, kEngineWaitMs);
        QVERIFY(f.alerts.press(1000));
        QTRY_VERIFY_WITH_TIMEOUT(!window, kEngineWaitMs);
        server.releaseStalledAnswers();
    }

    // The 30 s are the request's: a page that shows while one of its images
    // never comes, and a link served as a download, are no failures, also
    // once the clock has moved past them.
    void noFailureAfterThePageAnswered_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("page with a slow image") << "/slow-image.html";
        QTest::newRow("download") << "/file.zip";
    }
    void noFailureAfterThePageAnswered()
    {
        QFETCH(QString, path);
        open(server.url(path).toString());
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount(path) >= 1, kEngineWaitMs);
        if (path == QLatin1String("/slow-image.html")) {
            // The title shows that the page itself has answered, and the request for the image
            // shows that the part that never comes is being waited for.
            QTRY_COMPARE_WITH_TIMEOUT(page()->title(), QStringLiteral("Slow image"), kEngineWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(server.requestCount("/never.png") >= 1, kEngineWaitMs);
            QVERIFY(page()->isLoading()); // the image holds the load open
        } else {
            // A download leaves no page behind, so the end of loading is the only sign to wait
            // for.
            QTRY_VERIFY_WITH_TIMEOUT(!page()->isLoading(), kEngineWaitMs);
        }
        // Goes a full second past the limit, so a timer that was still running would have fired by
        // now.
        f.settle(LaunchExternalContentViewController::LoadTimeoutMs + 1000);
        QTest::qWait(200); // room for a stop the engine would report
        f.settle();
        QCOMPARE(f.alertCount(), 0);
        QVERIFY(window && window->isVisible());
        // The indicator must be hidden even for the slow image, where the engine still counts the
        // page as loading.
        QVERIFY(!window->resourceLaunchProgressIndicator->isVisible());
        if (path == QLatin1String("/slow-image.html"))
            QCOMPARE(evaluate(page(), "document.getElementById('text').innerText").toString(), QStringLiteral("shown"));
        server.releaseStalledAnswers();
    }

    void print()
    {
        open(server.url("/print.html").toString());
        QTRY_COMPARE_WITH_TIMEOUT(f.printPanel.views.size(), 1, kEngineWaitMs);
        QCOMPARE(f.printPanel.views.first().data(), window->launchResourceWebView);
        // The panel gets the web view as its content but is attached to the host, not to the
        // resource window.
        QCOMPARE(f.printPanel.windows.first().data(), host.data());
    }

    // Links of other schemes go nowhere and fail nothing; a web link loads.
    void otherSchemes()
    {
        open(server.url("/links.html").toString());
        QVERIFY(waitForLoad());
        QTRY_COMPARE_WITH_TIMEOUT(page()->title(), QStringLiteral("Links"), kEngineWaitMs);
        for (const char *id : {"mail", "custom"})
            evaluate(page(), QStringLiteral("document.getElementById('%1').click(); 1").arg(QString::fromLatin1(id)));
        // A refused link gives no event to wait for, so real time passes here to let a wrong load
        // or alert appear.
        QTest::qWait(300);
        f.settle();
        QCOMPARE(f.alertCount(), 0);
        // The links are not handed on to the system either; no call of any kind reached the
        // workspace.
        QVERIFY(f.workspace.calls().isEmpty());
        QCOMPARE(page()->title(), QStringLiteral("Links"));
        evaluate(page(), "document.getElementById('next').click(); 1");
        QTRY_COMPARE_WITH_TIMEOUT(page()->title(), QStringLiteral("Next"), kEngineWaitMs);
        QCOMPARE(f.alertCount(), 0);
    }

    // The first request carries the engine's own agent; later ones the
    // token, once.
    void agentToken()
    {
        open(server.url("/plain.html").toString());
        QVERIFY(waitForLoad());
        for (int i = 0; i < 3; ++i) {
            // The changing number makes every address different, so each round is a new load: n=0,
            // n=1 and n=2.
            evaluate(page(), "location.href = '/next.html?n=" + QString::number(i) + "'; 1");
            QTRY_VERIFY_WITH_TIMEOUT(server.requestCount("/next.html") >= i + 1, kEngineWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!page()->isLoading(), kEngineWaitMs);
        }
        const QString first = server.requests("/plain.html").first().header("user-agent");
        QVERIFY(!first.contains(QStringLiteral("mactavrix")));
        for (const fake::Request &request : server.requests("/next.html")) {
            const QString agent = request.header("user-agent");
            // Counting, not just searching, catches a token added again at each load, which by the
            // third request could appear several times.
            QCOMPARE(agent.count(QStringLiteral("mactavrix")), 1);
            QVERIFY(agent.endsWith(QStringLiteral(" mactavrix")));
        }
    }

    // Opening deletes the cookies the program holds; a cookie the page sets
    // stays for its own later requests.
    void cookies()
    {
        webcookies::addHttpClientCookie("old", QStringLiteral("127.0.0.1"));
        // Shows that the old cookie really is in place, as otherwise the zero after opening would
        // prove nothing.
        QCOMPARE(webcookies::httpClientCookieCount(server.url("/")), 1);
        open(server.url("/cookie.html").toString());
        QVERIFY(waitForLoad());
        QCOMPARE(webcookies::httpClientCookieCount(server.url("/")), 0);
        // The old cookie was for this same host, so an empty header shows that it was gone before
        // the first request went out.
        QVERIFY(server.requests("/cookie.html").first().header("cookie").isEmpty());
        evaluate(page(), "location.href = '/next.html'; 1");
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount("/next.html") >= 1, kEngineWaitMs);
        // Exactly the page's own cookie returns, with nothing of the old one beside it.
        QCOMPARE(server.requests("/next.html").first().header("cookie"), QStringLiteral("session=abc"));
    }

    // A book file loads, and reads nothing outside the book's folder.
    void bookFile()
    {
        open(book() + QStringLiteral("/pages/index.html"), 2, true);
        QVERIFY(waitForLoad());
        // Both ways of blocking are accepted: the engine may throw, which gives refused, or return
        // an empty text, which leaves read: alone. Waiting for one of them also makes sure the
        // script has run.
        QTRY_VERIFY_WITH_TIMEOUT(page()->title().startsWith(QStringLiteral("refused")) || page()->title() == QStringLiteral("read:"), kEngineWaitMs);
        QVERIFY(!page()->title().contains(QStringLiteral("token")));
        QCOMPARE(f.alertCount(), 0);
    }

    // A file outside the book: the alert, and nothing loads.
    void fileOutsideTheBook_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isFile");
        // BOOK stands for the real folder, which the test puts in. The path starts inside the book
        // and leaves it through the two dots, so comparing only the beginning of the path would
        // not catch it.
        QTest::newRow("climbing out") << "BOOK/../secret.txt" << true;
        QTest::newRow("system file") << "/etc/hostname" << true;
        // Not marked as a file, so this address goes the way of a web link and must be stopped by
        // its scheme.
        QTest::newRow("file address") << "file:///etc/hostname" << false;
        QTest::newRow("script address") << "javascript:alert(1)" << false;
    }

    void fileOutsideTheBook()
    {
        QFETCH(QString, path);
        QFETCH(bool, isFile);
        // Works on a copy because replace() changes the string it is called on.
        open(QString(path).replace(QStringLiteral("BOOK"), book()), 2, isFile);
        QTRY_COMPARE_WITH_TIMEOUT(f.alertCount(), 1, kEngineWaitMs);
        QCOMPARE(f.alerts.last().message, resourceText("ID_OPERATION_COULDN'T_COMPLETED"));
        QVERIFY(window);
        // The alert alone would not show that nothing was loaded, so the page's address is checked
        // as well.
        QCOMPARE(page()->url().isLocalFile(), false);
        QVERIFY(f.alerts.press(1000));
        QTRY_VERIFY_WITH_TIMEOUT(!window, kEngineWaitMs);
    }

    // Closing tears the page down; the window always closes.
    void closing()
    {
        open(server.url("/plain.html").toString());
        QVERIFY(waitForLoad());
        // A second pointer to the view, since the window clears its own at closing and could not
        // show whether the view was deleted.
        QPointer<QWebEngineView> view = window->launchResourceWebView;
        window->close();
        // The window outlives the call to close() and is deleted later, but its web view has to be
        // gone from it at once.
        QVERIFY(window);
        QVERIFY(!window->launchResourceWebView);
        QTRY_VERIFY_WITH_TIMEOUT(!window, kEngineWaitMs);
        // The view must really be deleted, not only let go by the window, or its page would live
        // on.
        QVERIFY(!view);
        QCOMPARE(m_closes, 1);
    }
};

TAVRIX_TEST(ExternalResourceWindowTest)
#include "ExternalResourceWindowTest.moc"
