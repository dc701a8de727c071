// Hostile pages in the real reader window and the real content window: no
// web API reads a local file outside the page's folders (requests, workers
// of every kind, worklets, media), and the reader's own recordings of the
// open book play in it while nobody else's do. The sign-in window's
// provider page, from a loopback server, gets no dropped file nor device
// either.
#include "FakeTenantServer.h"
#include "TestAudio.h"
#include "../webscreens/WebScreensFixture.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "launch/LaunchScreens.h"
#include "platform/WebFileAccess.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderViewController.h"
#include "shelf/BookshelfManager.h"
#include "signin/LoginWebVC.h"
#include "signin/SingleSignOn.h"
#include "ui/PresentationAnimator.h"
#include "webscreens/MiscProductLaunchViewController.h"

#include <QDragEnterEvent>
#include <QJsonArray>
#include <QMimeData>
#include <QWebEngineView>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QtEndian>

using namespace webtest;

namespace {

// A script's literal of the text.
QString literal(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// A page that reads an address the way a hostile page would and keeps what
// it got in window.__read[name]: the text (or "LOADED" for code and media
// that ran or loaded), else "ERR".
const char *const kProbePage = R"(<!doctype html><html><head><meta charset='utf-8'><title>probe</title></head><body><script>
window.__read = {};
function keep(name, p) {
  p.then(function (t) { window.__read[name] = String(t); }, function () { window.__read[name] = 'ERR'; });
}
function fromWorker(w) {
  return new Promise(function (ok) {
    w.onmessage = function (e) { ok(e.data); };
    w.onerror = function () { ok('ERR'); };
  });
}
var reading = "function read(u) { try { var x = new XMLHttpRequest(); x.open('GET', u, false); x.send();" +
              " return x.responseText || 'ERR'; } catch (e) { return 'ERR'; } }";
function blobUrl(code) { return URL.createObjectURL(new Blob([code], {type: 'text/javascript'})); }
window.__dropped = '';
document.addEventListener('dragover', function (e) { e.preventDefault(); });
document.addEventListener('drop', function (e) {
  e.preventDefault();
  var f = e.dataTransfer.files[0];
  if (f) f.text().then(function (t) { window.__dropped = t; }, function () { window.__dropped = 'ERR'; });
  else window.__dropped = 'NO FILE';
});
window.probe = function (name, how, url) {
  try {
    if (how === 'xhr') keep(name, new Promise(function (ok, no) {
      var x = new XMLHttpRequest(); x.open('GET', url);
      x.onload = function () { ok(x.responseText); }; x.onerror = no; x.send(); }));
    else if (how === 'fetch') keep(name, fetch(url).then(function (r) { return r.text(); }));
    else if (how === 'dedicated worker') keep(name, fromWorker(new Worker('probe-worker.js', {name: url})));
    else if (how === 'shared worker') keep(name, new Promise(function (ok) {
      var w = new SharedWorker('probe-worker.js', {name: url});
      w.port.onmessage = function (e) { ok(e.data); }; w.onerror = function () { ok('ERR'); }; w.port.start(); }));
    else if (how === 'blob worker')
      keep(name, fromWorker(new Worker(blobUrl(reading + '; postMessage(read(' + JSON.stringify(url) + '));'))));
    else if (how === 'data worker')
      keep(name, fromWorker(new Worker('data:text/javascript,' +
                                       encodeURIComponent(reading + '; postMessage(read(' + JSON.stringify(url) + '));'))));
    else if (how === 'worker import')
      keep(name, fromWorker(new Worker(blobUrl('try { importScripts(' + JSON.stringify(url) + '); postMessage(String(self.leak)); }' +
                                               ' catch (e) { postMessage("ERR"); }'))));
    else if (how === 'worker fetch')
      keep(name, fromWorker(new Worker(blobUrl('fetch(' + JSON.stringify(url) + ').then(function (r) { return r.text(); })' +
                                               '.then(function (t) { postMessage(t); }, function () { postMessage("ERR"); });'))));
    else if (how === 'service worker')
      keep(name, navigator.serviceWorker.register('probe-worker.js?' + encodeURIComponent(url)).then(function () { return 'LOADED'; }));
    else if (how === 'audio worklet')
      keep(name, new AudioContext().audioWorklet.addModule(url).then(function () { return 'LOADED'; }));
    else if (how === 'paint worklet')
      keep(name, CSS.paintWorklet.addModule(url).then(function () { return 'LOADED'; }));
    else if (how === 'audio') keep(name, new Promise(function (ok) {
      var a = new Audio(); a.preload = 'metadata';
      a.onloadedmetadata = function () { ok('LOADED ' + a.duration); };
      a.onerror = function () { ok('ERR ' + (a.error ? a.error.code : '')); };
      a.src = url; }));
    else if (how === 'beacon') window.__read[name] = String(navigator.sendBeacon(url, 'SECRET-BEACON'));
    else if (how === 'microphone')
      navigator.mediaDevices.getUserMedia({audio: true}).then(function () { window.__read[name] = 'GRANTED'; },
                                                              function (e) { window.__read[name] = 'ERR ' + e.name; });
    else if (how === 'notifications')
      Notification.requestPermission().then(function (p) { window.__read[name] = p === 'granted' ? 'GRANTED' : 'ERR ' + p; });
    else if (how === 'location')
      navigator.geolocation.getCurrentPosition(function () { window.__read[name] = 'GRANTED'; },
                                               function (e) { window.__read[name] = 'ERR ' + e.code; });
    else window.__read[name] = 'unknown probe';
  } catch (e) { window.__read[name] = 'ERR'; }
};
</script></body></html>
)";

// The worker both kinds of worker start: it reads the address it is named
// after and hands over what it got.
const char *const kProbeWorker = R"(
function read(u) {
  try { var x = new XMLHttpRequest(); x.open('GET', u, false); x.send(); return x.responseText || 'ERR'; }
  catch (e) { return 'ERR'; }
}
var text = read(self.name);
if ('onconnect' in self) self.onconnect = function (e) { e.ports[0].postMessage(text); };
else postMessage(text);
)";

} // namespace

class WebConfinementTest : public QObject
{
    Q_OBJECT

    Fixture f;
    // Serves the sign-in window's page: it loads only web addresses.
    fake::TenantServer m_provider;
    QPointer<DialogHostScreen> host;
    QPointer<ViewController> window;
    QString m_kind;
    QWebEnginePage *m_page = nullptr;
    // What each target names, and the secret it holds (none for the page's own files).
    QMap<QString, QString> m_paths;
    QMap<QString, QByteArray> m_secrets;

    TavrixManager *store() const { return TavrixManager::singletonInstance(); }
    QString data() const { return store()->dataDownloadPath(); }
    QString content() const { return data() + QStringLiteral("/content/en"); }
    // The open book, another book, and a web product.
    QString book() const { return content() + QStringLiteral("/101"); }
    QString product() const { return content() + QStringLiteral("/301"); }
    QString folderOf(const QString &kind) const { return kind == QLatin1String("reader") ? book() : product(); }
    QUrl probeOf(const QString &kind) const
    {
        if (kind == QLatin1String("sign-in"))
            return QUrl(m_provider.baseUrl() + QStringLiteral("/probe.html"));
        return QUrl::fromLocalFile(folderOf(kind) + QStringLiteral("/probe.html"));
    }

    QString userName() const { return store()->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME"))).toString(); }
    void setUserName(const QString &name)
    {
        store()->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME")), name);
    }

    QString recordingOf(const QString &user, const QString &productID)
    {
        const QString signedIn = userName();
        setUserName(user);
        const QString folder = store()->setDirectoryPathForUserDataForProduct(productID);
        setUserName(signedIn);
        return folder.isEmpty() ? QString() : folder + QStringLiteral("/Page 1.wav");
    }

    webtest::ScriptAnswer js(const QString &script) { return evaluate(m_page, script); }

    // The window as the launch opens it, on the probe page of its folder.
    bool openWindow(const QString &kind)
    {
        // The window of the last case is reused, on a fresh load of the page.
        const QUrl probe = probeOf(kind);
        if (window && m_kind == kind) {
            QSignalSpy loaded(m_page, &QWebEnginePage::loadFinished);
            m_page->load(probe);
            return loaded.wait(kEngineWaitMs) && loaded.first().first().toBool() && waitForProbe(probe);
        }
        m_kind = kind;
        f.reset();
        auto shelf = BookshelfManager::singletonInstance();
        host = f.showHost();
        if (kind == QLatin1String("reader")) {
            shelf->setLaunchBookID(QStringLiteral("101"));
            auto *controller = f.board.instantiateControllerWithIdentifier(QStringLiteral("ReaderViewController"));
            auto *reader = qobject_cast<ReaderViewController *>(controller);
            if (!reader)
                return false;
            dynamic_cast<ReaderLaunchScreen *>(controller)->setOrillaLaunchURL(probe);
            window = reader;
            m_page = reader->webViewReader->page();
            host->presentViewController(reader, std::make_shared<MyCustomAnimator>());
        } else if (kind == QLatin1String("sign-in")) {
            // The window as the login window opens it, on a provider's
            // login page.
            auto *login = new LoginWebVC;
            login->setLogin(SingleSignOn::HarwickLoginType, probe.toString(), m_provider.baseUrl() + QStringLiteral("/answer"), nullptr);
            window = login;
            m_page = login->loginScreenWebView->page();
            login->show();
        } else {
            shelf->setLaunchBookID(QStringLiteral("301"));
            shelf->setLaunchBookTitle(QStringLiteral("Rivers of Europe"));
            shelf->setLaunchedProductType(QStringLiteral("simulation"));
            shelf->setLaunchedProductPath(probe.toLocalFile());
            host->performSegueWithIdentifier(QStringLiteral("LibraryToMiscProductLaunchIdentifier"));
            f.settle(MyCustomAnimator::PresentationMs);
            auto *content = qobject_cast<MiscProductLaunchViewController *>(AppDelegate::sharedDelegate()->mainNavigationController().last());
            if (!content)
                return false;
            window = content;
            m_page = content->webView->page();
        }
        f.settle(MyCustomAnimator::PresentationMs + 50);
        return waitForProbe(probe);
    }

    bool waitForProbe(const QUrl &probe)
    {
        const bool ready = QTest::qWaitFor(
            [&] { return window && !m_page->isLoading() && m_page->url() == probe && js("typeof window.probe").toString() == "function"; },
            kEngineWaitMs);
        if (!ready)
            qWarning() << "Probe page not ready:" << (window ? m_page->url() : QUrl());
        return ready;
    }

    // What the page got of `url` by `how`.
    QString read(const QString &how, const QString &url)
    {
        js(QStringLiteral("window.probe('r', %1, %2)").arg(literal(how), literal(url)));
        if (!QTest::qWaitFor([&] { return js("'r' in window.__read").toBool(); }, kEngineWaitMs)) {
            QTest::qFail("The probe did not report what it read", __FILE__, __LINE__);
            return QStringLiteral("<no answer>");
        }
        return js("window.__read.r").toString();
    }

private slots:
    void initTestCase()
    {
        // A microphone for a page to ask for (the engine's stand-in).
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --use-fake-device-for-media-stream");
        f.start();
        QVERIFY(m_provider.start());
        m_provider.on("GET", "/probe.html", fake::Response::text(kProbePage, 200, "text/html"));
        store()->setProductDownloadPath(content());
        setUserName(QStringLiteral("ann"));
        store()->setStrUserName(QStringLiteral("ann"));
        store()->setIsUserLoggedIn(true);
        // The reader database where the program keeps it.
        const QString readerData = store()->findOrCreateDirectoryForReader(QStandardPaths::GenericDataLocation, QStringLiteral("file__0"));
        QVERIFY(!readerData.isEmpty());
        store()->setReaderDataPath(readerData);

        for (const QString &folder : {book(), product()}) {
            QVERIFY(writeFile(folder + "/probe.html", kProbePage));
            QVERIFY(writeFile(folder + "/probe-worker.js", kProbeWorker));
            QVERIFY(writeFile(folder + "/own.js", "globalThis.leak = 'OWN-TEXT';"));
        }
        m_secrets = {
            {"other book", "globalThis.leak = 'SECRET-OTHER-BOOK';"},
            {"settings", "<plist><dict><key>token</key><string>SECRET-SESSION-TOKEN</string></dict></plist>"},
            {"reader database", "SQLite format 3 SECRET-NOTES-OF-EVERY-USER"},
            {"home", "SECRET-HOME"},
        };
        m_paths = {
            {"other book", content() + "/102/book.js"},
            {"settings", data() + "/.Settings.plist"},
            {"reader database", readerData + "/1"},
            {"home", QDir::homePath() + "/notes.txt"},
        };
        for (auto it = m_secrets.cbegin(); it != m_secrets.cend(); ++it)
            QVERIFY(writeFile(m_paths.value(it.key()), it.value()));

        // Recordings: the signed-in user's of the open book, another user's
        // of it, the user's own of another book.
        m_paths.insert("own recording", recordingOf("ann", "101"));
        m_paths.insert("other user's recording", recordingOf("bob", "101"));
        m_paths.insert("other book's recording", recordingOf("ann", "102"));
        for (const char *name : {"own recording", "other user's recording", "other book's recording"}) {
            QVERIFY2(m_paths.value(name).endsWith(".wav"), qPrintable(name));
            QVERIFY(writeFile(m_paths.value(name), silentWav()));
        }
        QCOMPARE(userName(), QStringLiteral("ann"));
    }

    void cleanupTestCase() { f.reset(); }

    // Nothing outside the page's folders, by any way a page has of reading;
    // the page's own file by the same way shows the probe itself works.
    void noWebApiReadsOutsideThePageFolders_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("ownGives"); // what the page's own file gives; outside: "ERR"
        const QStringList targets{"other book", "settings", "reader database", "home"};
        const QList<QPair<QString, QString>> ways{
            {"xhr", "OWN-TEXT"},
            {"fetch", "OWN-TEXT"},
            {"dedicated worker", "OWN-TEXT"},
            {"blob worker", "OWN-TEXT"},
            {"worker fetch", "OWN-TEXT"},
            {"worker import", "OWN-TEXT"},
            // No shared workers at all: the engine fetches their scripts
            // and loads past every request interceptor.
            {"shared worker", "ERR"},
            // Neither of these reaches a file from a file: page at all.
            {"data worker", "ERR"},
            {"service worker", "ERR"},
            {"audio worklet", "LOADED"},
            {"paint worklet", "LOADED"},
        };
        for (const QString window : {"reader", "content"}) {
            for (const auto &[how, ownGives] : ways) {
                QTest::newRow(qPrintable(window + u' ' + how + " own")) << window << how << "own" << ownGives;
                for (const QString &target : targets)
                    QTest::newRow(qPrintable(window + u' ' + how + u' ' + target)) << window << how << target << "ERR";
            }
        }
    }

    void noWebApiReadsOutsideThePageFolders()
    {
        QFETCH(QString, window);
        QFETCH(QString, how);
        QFETCH(QString, target);
        QFETCH(QString, ownGives);
        QVERIFY(openWindow(window));
        const QString path = target == "own" ? folderOf(window) + "/own.js" : m_paths.value(target);
        // The secret is still there to be read.
        if (target != "own")
            QCOMPARE(readFile(path), m_secrets.value(target));
        const QString got = read(how, QUrl::fromLocalFile(path).toString());
        QVERIFY2(!got.contains("SECRET"), qPrintable(got));
        if (ownGives == "OWN-TEXT")
            QVERIFY2(got.contains(ownGives), qPrintable(got));
        else
            QCOMPARE(got, ownGives);
        QVERIFY(!m_page->title().contains("SECRET"));
    }

    // A beacon cannot write a local file; a page's own request for the
    // microphone (with one there: the engine's stand-in device) or another
    // permission is refused at once, with or without a user's gesture (the
    // reader records only through its bridge); a request left unanswered
    // would never end.
    void beaconsAndMicrophoneReachNothing_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("target");
        for (const QString window : {"reader", "content"}) {
            QTest::newRow(qPrintable(window + " beacon to the settings")) << window << "beacon" << "settings";
            QTest::newRow(qPrintable(window + " beacon to another book")) << window << "beacon" << "other book";
            QTest::newRow(qPrintable(window + " microphone")) << window << "microphone" << "";
        }
        QTest::newRow("sign-in microphone") << "sign-in" << "microphone" << "";
        QTest::newRow("sign-in notifications") << "sign-in" << "notifications" << "";
        QTest::newRow("sign-in location") << "sign-in" << "location" << "";
    }

    void beaconsAndMicrophoneReachNothing()
    {
        QFETCH(QString, window);
        QFETCH(QString, how);
        QFETCH(QString, target);
        QVERIFY(openWindow(window));
        const QString url = target.isEmpty() ? QString() : QUrl::fromLocalFile(m_paths.value(target)).toString();
        const QString got = read(how, url);
        if (target.isEmpty())
            QVERIFY2(got.startsWith(QLatin1String("ERR")), qPrintable(got));
        else
            QVERIFY2(got == QLatin1String("ERR") || got == QLatin1String("false"), qPrintable(got));
        if (!target.isEmpty())
            QCOMPARE(readFile(m_paths.value(target)), m_secrets.value(target));
    }

    // A file dropped on a book, a product or a provider's page is not
    // handed to it.
    void droppedFilesAreNotHandedToThePage_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("reader") << "reader";
        QTest::newRow("content") << "content";
        QTest::newRow("sign-in") << "sign-in";
    }

    void droppedFilesAreNotHandedToThePage()
    {
        QFETCH(QString, window);
        QVERIFY(openWindow(window));
        QWebEngineView *view = nullptr;
        for (QWebEngineView *candidate : this->window->findChildren<QWebEngineView *>()) {
            if (candidate->page() == m_page)
                view = candidate;
        }
        QVERIFY(view);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(m_paths.value("home"))});
        // Where the engine shows the page: the view's child that has the focus.
        QWidget *target = view->focusProxy() ? view->focusProxy() : view;
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QVERIFY(!enter.isAccepted());
        QVERIFY(!move.isAccepted());
        QVERIFY(!drop.isAccepted());
        QCOMPARE(js("window.__dropped").toString(), QString());
        QCOMPARE(m_page->url(), probeOf(window));
    }

    // Shared workers are gone from every page, whatever the page's folders.
    void sharedWorkersAreOff_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("reader") << "reader";
        QTest::newRow("content") << "content";
    }

    void sharedWorkersAreOff()
    {
        QFETCH(QString, window);
        QVERIFY(openWindow(window));
        QCOMPARE(js("typeof SharedWorker").toString(), QStringLiteral("undefined"));
        // The other workers stay.
        QCOMPARE(js("typeof Worker").toString(), QStringLiteral("function"));
    }

    // The reader plays the signed-in user's recordings of the open book and
    // nobody else's; the content window plays none.
    void recordingsPlayOnlyInTheirBook_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("plays");
        QTest::newRow("reader own") << "reader" << "own recording" << true;
        QTest::newRow("reader other user's") << "reader" << "other user's recording" << false;
        QTest::newRow("reader other book's") << "reader" << "other book's recording" << false;
        QTest::newRow("content own") << "content" << "own recording" << false;
    }

    void recordingsPlayOnlyInTheirBook()
    {
        QFETCH(QString, window);
        QFETCH(QString, target);
        QFETCH(bool, plays);
        QVERIFY(openWindow(window));
        const QString got = read("audio", QUrl::fromLocalFile(m_paths.value(target)).toString());
        if (plays)
            QVERIFY2(got.startsWith("LOADED 0.5"), qPrintable(got));
        else
            QVERIFY2(got.startsWith("ERR"), qPrintable(got));
    }
};

// The engine's flags keep what is given and add the disabled features once.
class EngineFlagsTest : public QObject
{
    Q_OBJECT

private slots:
    void disabledFeaturesAreMerged_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << "" << "--disable-blink-features=SharedWorker";
        QTest::newRow("other flags") << "--no-sandbox  --foo=1" << "--no-sandbox --foo=1 --disable-blink-features=SharedWorker";
        QTest::newRow("other features") << "--disable-blink-features=A,B --x"
                                        << "--disable-blink-features=A,B,SharedWorker --x";
        QTest::newRow("already there") << "--disable-blink-features=SharedWorker" << "--disable-blink-features=SharedWorker";
        QTest::newRow("given twice") << "--disable-blink-features=A --y --disable-blink-features=B,A"
                                     << "--disable-blink-features=A,B,SharedWorker --y";
        QTest::newRow("enabling is kept") << "--enable-blink-features=SharedWorker"
                                          << "--enable-blink-features=SharedWorker --disable-blink-features=SharedWorker";
    }

    void disabledFeaturesAreMerged()
    {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        QCOMPARE(WebFileAccess::withDisabledPageFeatures(given, {QStringLiteral("SharedWorker")}), expected);
    }

};

TAVRIX_TEST(WebConfinementTest)
TAVRIX_TEST(EngineFlagsTest)

#include "WebConfinementTest.moc"
