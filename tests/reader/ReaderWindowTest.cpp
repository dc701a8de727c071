// The reader window with a real web view on our engine page and the demo
// book: the bridge and its gate, the action table, replies, annotations,
// links and paths, closing, internal links and the ZIP copy.
#include "../webscreens/WebScreensFixture.h"
#include "FakeSpeech.h"
#include "FakeTenantServer.h"
#include "LogCapture.h"
#include "DemoBook.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "TestZip.h"

#include "app/TavrixManager.h"
#include "launch/BookshelfLaunch.h"
#include "productdb/DatabaseAnnotationFilesConnect.h"
#include "productdb/DatabaseReaderConnect.h"
#include "reader/ReaderBridge.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderViewController.h"
#include "shelf/BookshelfManager.h"
#include "ui/PresentationAnimator.h"
#include "util/Resources.h"
#include "zip/ZipArchive.h"
#include "webscreens/OnlineFeaturesViewController.h"
#include "webscreens/WebScreenPage.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QUrlQuery>
#include <QWebEngineProfile>

using namespace webtest;

namespace {

const QString kSecretToken = QStringLiteral("SeCrEt-tk-4711");

// A script's literal of the value.
QString literal(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("null");
    return QString::fromUtf8(QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// A book page that reads addresses the way a hostile page would and keeps
// what each read gave in window.__read[name]: the text, or "ERR".
const char *const kProbePage =
    "<!doctype html><html><head><meta charset='utf-8'><title>probe</title></head><body><p>probe</p><script>\n"
    "window.__read = {};\n"
    "function keep(name, p) { p.then(function (t) { window.__read[name] = String(t); },\n"
    "                               function () { window.__read[name] = 'ERR'; }); }\n"
    "window.probe = function (name, how, url) {\n"
    "  if (how === 'xhr') keep(name, new Promise(function (ok, no) {\n"
    "    var x = new XMLHttpRequest(); x.open('GET', url);\n"
    "    x.onload = function () { ok(x.responseText); }; x.onerror = no; x.send(); }));\n"
    "  if (how === 'fetch') keep(name, fetch(url).then(function (r) { return r.text(); }));\n"
    "  if (how === 'iframe') keep(name, new Promise(function (ok) {\n"
    "    var f = document.createElement('iframe'); f.src = url;\n"
    "    f.onload = function () { try { ok(f.contentDocument.documentElement.innerText); } catch (e) { ok('ERR'); } };\n"
    "    document.body.appendChild(f); }));\n"
    "  if (how === 'worker') keep(name, new Promise(function (ok) {\n"
    "    var code = 'fetch(' + JSON.stringify(url) + ').then(function (r) { return r.text(); })' +\n"
    "               '.then(function (t) { postMessage(t); }, function () { postMessage(\"ERR\"); });';\n"
    "    var w = new Worker(URL.createObjectURL(new Blob([code], {type: 'text/javascript'})));\n"
    "    w.onmessage = function (e) { ok(e.data); }; w.onerror = function () { ok('ERR'); }; }));\n"
    "};\n"
    "</script></body></html>\n";

QString jsonText(const QVariantMap &map)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

} // namespace

class ReaderWindowTest : public QObject
{
    Q_OBJECT

    Fixture f;
    QPointer<DialogHostScreen> host;
    QPointer<ReaderViewController> reader;
    int m_uploads = 0;
    int m_launches = 0;
    QList<std::function<void(bool)>> m_uploadCompletions;
    bool m_holdUploads = false;

    TavrixManager *store() const { return TavrixManager::singletonInstance(); }
    QString data() const { return store()->dataDownloadPath(); }
    QString book() const { return data() + QStringLiteral("/content/en/101"); }

    QUrl launchUrl() const
    {
        return demoBookLaunchURL(data(), QStringLiteral("token=%1&").arg(kSecretToken));
    }

    QWebEnginePage *page() const { return reader->webViewReader->page(); }
    // Closed, or already gone after its dismissal.
    bool closed() const { return !reader || reader->isClosed(); }
    webtest::ScriptAnswer js(const QString &script) { return evaluate(page(), script); }
    QVariantMap pageState() { return js(QStringLiteral("orillaTest.state()")).toMap(); }

    // The launch's way: from the storyboard, the URL, presented on the top screen.
    bool openReader()
    {
        host = f.showHost();
        auto *controller = f.board.instantiateControllerWithIdentifier(QStringLiteral("ReaderViewController"));
        reader = qobject_cast<ReaderViewController *>(controller);
        if (!reader || !dynamic_cast<ReaderLaunchScreen *>(controller))
            return false;
        dynamic_cast<ReaderLaunchScreen *>(controller)->setOrillaLaunchURL(launchUrl());
        QSignalSpy loaded(reader->webViewReader->page(), &QWebEnginePage::loadFinished);
        host->presentViewController(reader, std::make_shared<MyCustomAnimator>());
        f.settle(MyCustomAnimator::PresentationMs + 50);
        // Scripts run while the page loads hold the load back: ask the page
        // once it has loaded.
        const bool ready = (!loaded.isEmpty() || loaded.wait(kEngineWaitMs)) &&
                           QTest::qWaitFor([&] { return reader && pageState().value("state") == QLatin1String("ready"); }, kEngineWaitMs);
        if (!ready && reader)
            qWarning() << "Reader page not ready:" << page()->url() << page()->isLoading() << pageState();
        return ready;
    }

    // Sends an action through the page's own bridge, as the engine does.
    void send(const QString &action, const QVariant &text)
    {
        js(QStringLiteral("orillaTest.send(%1, %2)").arg(literal(action), literal(text)));
        // The call crosses the channel; a round trip behind it has passed it.
        js(QStringLiteral("1"));
        f.settle();
    }

    QStringList repliesTo(const QString &name)
    {
        QStringList texts;
        for (const QVariant &text : js(QStringLiteral("orillaTest.repliesTo(%1)").arg(literal(name))).toList())
            texts << (text.isNull() ? QStringLiteral("<none>") : text.toString());
        return texts;
    }

private slots:
    void initTestCase()
    {
        f.start();
        const QString dataFolder = data();
        store()->setProductDownloadPath(dataFolder + QStringLiteral("/content/en"));
        const QString readerData = testsupport::isolatedHome() + QStringLiteral("/ReaderData/file__0");
        QDir().mkpath(readerData);
        store()->setReaderDataPath(readerData);
        const ZipArchive::Result unpacked =
            ZipArchive::unpackFolderAtomically(Resources::path("reader.zip"), "orilla", dataFolder + QStringLiteral("/orilla"));
        QVERIFY2(unpacked.ok(), qPrintable(unpacked.message));
        QVERIFY(copyFolder(kDemoBook, book()));
        store()->setStrUserName(QStringLiteral("ann"));
        store()->setIsUserLoggedIn(true);
        store()->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME")), QStringLiteral("ann"));
        store()->setReaderDataSync({{}, [this](std::function<void(bool)> completion) {
                                        ++m_uploads;
                                        if (m_holdUploads)
                                            m_uploadCompletions << completion;
                                        else
                                            completion(true);
                                    }});
        BookshelfLaunch::Hooks hooks;
        hooks.readerDataSync = [this] { ++m_launches; };
        BookshelfLaunch::setHooks(hooks);
    }

    void init()
    {
        f.reset();
        m_uploads = m_launches = 0;
        m_holdUploads = false;
        m_uploadCompletions.clear();
        auto shelf = BookshelfManager::singletonInstance();
        shelf->setLaunchBookID(QStringLiteral("101"));
        shelf->setDicInternalLinkingInfo({});
        QVERIFY(openReader());
    }

    // ---- the bridge ----

    void opensTheBookAndKeepsAnnotations()
    {
        QVERIFY(pageState().value("bridge").toBool());
        QVERIFY(js("document.getElementById('book-title').textContent").toString().contains("Tide Pool"));
        QVERIFY(js("orillaTest.listen('done')").toBool());
        const QVariantMap item{{"transactionId", "t-1"}, {"userName", "Ann"}, {"content_id", "101"}, {"object_id", "cover"},
                               {"type_id", 1}, {"action", "ADD"}, {"text", "sea"}};
        send(QStringLiteral("saveDataInProductsInfoTable"), jsonText(item));
        send(QStringLiteral("getDataFromProductsInfoTable"),
             jsonText({{"userName", "ann"}, {"content_id", "101"}, {"type_id", "1"}, {"responseFunction", "done"}}));
        QTRY_COMPARE_WITH_TIMEOUT(repliesTo("done").size(), 1, kEngineWaitMs);
        const QJsonObject reply = QJsonDocument::fromJson(repliesTo("done").first().toUtf8()).object();
        QCOMPARE(reply.value("annotations").toObject().value("object").toObject().value("transactionId").toString(),
                 QStringLiteral("t-1"));

        // Another user's or another book's items are neither stored nor read.
        send(QStringLiteral("saveDataInProductsInfoTable"), jsonText({{"transactionId", "t-2"}, {"userName", "bob"}, {"content_id", "101"}, {"type_id", 1}}));
        send(QStringLiteral("saveDataInProductsInfoTable"), jsonText({{"transactionId", "t-3"}, {"userName", "ann"}, {"content_id", "102"}, {"type_id", 1}}));
        send(QStringLiteral("getDataFromProductsInfoTable"),
             jsonText({{"userName", "bob"}, {"content_id", "101"}, {"type_id", 1}, {"responseFunction", "done"}}));
        QTRY_COMPARE_WITH_TIMEOUT(repliesTo("done").size(), 2, kEngineWaitMs);
        QVERIFY(QJsonDocument::fromJson(repliesTo("done").at(1).toUtf8()).object().value("annotations").toObject().value("object").isNull());
        DispatchQueue::waitUntilAllIdle();
        store()->readerDatabaseQueue().async([] {});
        QStringList bob, otherBook;
        store()->readerDatabaseQueue().async([&] {
            bob = DatabaseReaderConnect::getDataFromProductInformationTable("bob", "101", "1");
            otherBook = DatabaseReaderConnect::getDataFromProductInformationTable("ann", "102", "1");
        });
        DispatchQueue::waitUntilAllIdle();
        QVERIFY(bob.isEmpty());
        QVERIFY(otherBook.isEmpty());
    }

    // Every page shown is kept as where the book opens next time: the
    // signed-in user's position of the open book only, and only a page name.
    void thePageShownIsKeptAsTheReadingPosition()
    {
        const auto position = [this](const QString &user, const QString &book) {
            QString page;
            DispatchQueue::waitUntilAllIdle();
            store()->readerDatabaseQueue().async([&] { page = DatabaseReaderConnect::readingPosition(user, book); });
            DispatchQueue::waitUntilAllIdle();
            return page;
        };
        QCOMPARE(js("orillaTest.goToPage(3)").toInt(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(position("ann", "101"), QStringLiteral("animals"), kEngineWaitMs);
        QCOMPARE(js("orillaTest.goToPage(2)").toInt(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(position("ann", "101"), QStringLiteral("tides"), kEngineWaitMs);

        send(QStringLiteral("saveReadingPosition"), jsonText({{"userName", "bob"}, {"content_id", "101"}, {"page", "visit"}}));
        send(QStringLiteral("saveReadingPosition"), jsonText({{"userName", "ann"}, {"content_id", "102"}, {"page", "visit"}}));
        for (const QVariant &page : {QVariant("../visit"), QVariant(""), QVariant(4), QVariant(QString(65, u'a'))})
            send(QStringLiteral("saveReadingPosition"), jsonText({{"userName", "ann"}, {"content_id", "101"}, {"page", page}}));
        QCOMPARE(position("bob", "101"), QString());
        QCOMPARE(position("ann", "102"), QString());
        QCOMPARE(position("ann", "101"), QStringLiteral("tides"));
    }

    void dispatchTable_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QString>("effect");
        const QVariant null;
        QTest::newRow("closeBrowser null") << "closeBrowser" << null << "closed";
        QTest::newRow("CLOSEBROWSER null") << "CLOSEBROWSER" << null << "closed";
        QTest::newRow("closeBrowser {}") << "closeBrowser" << QVariant("{}") << "nothing";
        QTest::newRow("closeBrowser bad JSON") << "closeBrowser" << QVariant("{x") << "parse error";
        QTest::newRow("web link null") << "contentNoteWebLink" << null << "nothing";
        QTest::newRow("web link") << "ContentNoteWebLink" << QVariant(" https://example.org/a%20b ") << "browser";
        QTest::newRow("web link mailto") << "contentNoteWebLink" << QVariant("mailto:a@b.c") << "nothing";
        QTest::newRow("analytics object") << "addanalyticsdata" << QVariant(R"({"transactionID":"s1","data":"{}"})") << "statement";
        QTest::newRow("analytics array") << "AddAnalyticsData" << QVariant("[1,2]") << "parse error";
        QTest::newRow("analytics bad JSON") << "AddAnalyticsData" << QVariant("nope") << "parse error";
        QTest::newRow("analytics null") << "AddAnalyticsData" << null << "nothing";
        QTest::newRow("unknown object") << "noSuchAction" << QVariant("{}") << "nothing";
        QTest::newRow("launchPage without target") << "LAUNCHPAGE" << QVariant("{}") << "nothing";
        // Speech is served before the shared parsing: what is not an object
        // is said to the user, not logged.
        QTest::newRow("PlaySpeech object") << "playspeech" << QVariant(R"({"text":"hi"})") << "spoken";
        QTest::newRow("PlaySpeech array") << "PlaySpeech" << QVariant("[1,2]") << "invalid selection";
        QTest::newRow("PlaySpeech string") << "PlaySpeech" << QVariant(R"("hi")") << "invalid selection";
        QTest::newRow("PlaySpeech bad JSON") << "PLAYSPEECH" << QVariant("{x") << "invalid selection";
        QTest::newRow("PlaySpeech null") << "PlaySpeech" << null << "nothing";
    }

    void dispatchTable()
    {
        QFETCH(QString, action);
        QFETCH(QVariant, argument);
        QFETCH(QString, effect);
        fake::Speech speech;
        LogCapture log;
        send(action, argument);
        f.settle();
        QCOMPARE(reader->isClosed(), effect == QLatin1String("closed"));
        if (effect == QLatin1String("spoken"))
            QTRY_COMPARE_WITH_TIMEOUT(speech.spoken(), QStringList{QStringLiteral("hi")}, kEngineWaitMs);
        else
            QCOMPARE(speech.spoken(), QStringList());
        if (effect == QLatin1String("invalid selection")) {
            QCOMPARE(f.alertMessages(), QStringList{CustomLocalizedString(QStringLiteral("ID_INVALID_TEXT_SELECTION"))});
            QVERIFY(f.alertMessages().first() != QLatin1String("ID_INVALID_TEXT_SELECTION"));
            QCOMPARE(f.alerts.last().defaultButton, CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")));
            QCOMPARE(f.alerts.last().alternateButton, QString());
            QCOMPARE(f.alerts.last().title, store()->strAppName());
        } else {
            QCOMPARE(f.alertMessages(), QStringList());
        }
        QCOMPARE(f.workspace.calls().size(), effect == QLatin1String("browser") ? 1 : 0);
        if (effect == QLatin1String("browser"))
            QCOMPARE(f.workspace.openedURLs().first(), QUrl(QStringLiteral("https://example.org/a b")));
        QCOMPARE(log.countContaining(QStringLiteral("<<<<<<<<callbackFromOrilla >>>> error >>>>>")) > 0, effect == QLatin1String("parse error"));
        QStringList statements;
        store()->readerDatabaseQueue().async([&] { statements = DatabaseReaderConnect::getDataFromProductTinCanInformationTable(); });
        DispatchQueue::waitUntilAllIdle();
        QCOMPARE(statements.contains(QStringLiteral("{}")), effect == QLatin1String("statement"));
        if (effect == QLatin1String("closed")) {
            QCOMPARE(m_uploads, 1);
            QTRY_COMPARE_WITH_TIMEOUT(page()->url().toString(), QStringLiteral("about:blank"), kEngineWaitMs);
        }
        store()->readerDatabaseQueue().async([] {
            DatabaseReaderConnect::deleteDataToProductTinCanInformationTable([] {
                DataObjectReaderVO record;
                record.transactionId = QStringLiteral("s1");
                return record;
            }());
        });
        DispatchQueue::waitUntilAllIdle();
    }

    // The page's speech reaches the speech engine, and closing the window
    // stops it.
    void speechIsWiredToTheWindow()
    {
        fake::Speech speech;
        send(QStringLiteral("PlaySpeech"), QVariant(R"({"text":"hello there","source":"p1"})"));
        QTRY_COMPARE_WITH_TIMEOUT(speech.spoken(), QStringList{QStringLiteral("hello there")}, kEngineWaitMs);
        speech.clearCalls();
        send(QStringLiteral("closeBrowser"), QVariant());
        QTRY_VERIFY_WITH_TIMEOUT(reader->isClosed(), kEngineWaitMs);
        QVERIFY(speech.calls().contains(QStringLiteral("stop")));
    }

    void repliesAreDataByteForByte_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("delivered");
        const QString hard = QStringLiteral("\"quoted\" \\back\\slash\\ ' \u2028 line \u2029 end </script>");
        QTest::newRow("done") << "done" << hard << true;
        QTest::newRow("a.b") << "a.b" << hard << true;
        QTest::newRow("(null)") << "(null)" << hard << false;
        QTest::newRow("alert(1)//") << "alert(1)//" << hard << false;
        QTest::newRow("empty text") << "done" << QString("") << true;
    }

    void repliesAreDataByteForByte()
    {
        QFETCH(QString, function);
        QFETCH(QString, text);
        QFETCH(bool, delivered);
        js(QStringLiteral("orillaTest.listen('done'); orillaTest.listen('a.b'); window.__alerted = 0; window.alert = function () { ++window.__alerted; };"));
        LogCapture log;
        reader->pageReply(function)(text);
        f.settle();
        js("1");
        if (delivered) {
            QTRY_COMPARE_WITH_TIMEOUT(js(QStringLiteral("orillaTest.repliesTo(%1)").arg(literal(function))).toList(),
                                      QVariantList{text}, kEngineWaitMs);
        } else {
            QTRY_VERIFY(log.countContaining(QStringLiteral("refused a reply to a function named")) > 0);
            QCOMPARE(js(QStringLiteral("orillaTest.repliesTo(%1).length").arg(literal(function))).toInt(), 0);
            QCOMPARE(js("window.__alerted").toInt(), 0);
        }
    }

    void aReplyForAnEarlierPageIsDropped()
    {
        auto reply = reader->pageReply(QStringLiteral("done"));
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        page()->triggerAction(QWebEnginePage::Reload);
        QVERIFY(loaded.wait(kEngineWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(pageState().value("state").toString(), QStringLiteral("ready"), kEngineWaitMs);
        js("orillaTest.listen('done')");
        reader->pageReply(QStringLiteral("done"))(QStringLiteral("new"));
        reply(QStringLiteral("old"));
        f.settle();
        QTRY_COMPARE_WITH_TIMEOUT(js("orillaTest.repliesTo('done')").toList(), QVariantList{QStringLiteral("new")}, kEngineWaitMs);
    }

    void aWebPageCannotUseTheBridge()
    {
        fake::TenantServer server;
        store()->setAppSetting(CustomLocalizedString(QStringLiteral("ID_TOKEN")), kSecretToken);
        QVERIFY(server.start());
        server.on("GET", "/page", fake::Response::text(
                "<html><body><script>"
                "window.got = [];"
                "window.take = function (t) { window.got.push(String(t)); };"
                "window.orillaMac.callbackFromOrilla('contentNoteWebLink', 'https://example.org/');"
                "window.orillaMac.callbackFromOrilla('getDataFromProductsInfoTable',"
                " JSON.stringify({userName: 'ann', content_id: '101', type_id: 1, responseFunction: 'take'}));"
                "window.orillaMac.callbackFromOrilla('validateToken', JSON.stringify({responseFunction: 'take'}));"
                "</script></body></html>",
                200, "text/html"));
        LogCapture log;
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        page()->load(QUrl(server.baseUrl() + "/page"));
        QVERIFY(loaded.wait(kEngineWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(log.countContaining(QStringLiteral("Reader bridge: refused a call")) >= 3, kEngineWaitMs);
        f.settle();
        QCOMPARE(js("window.got.length").toInt(), 0);
        QVERIFY(f.workspace.calls().isEmpty());
        QVERIFY(!reader->isClosed());
    }

    // ---- what a book page may reach ----

    // The files a hostile page of the book aims at, outside the engine's and
    // the book's folders, and the book's own file beside them.
    QString plantFiles()
    {
        const QString outside = data() + QStringLiteral("/content/secret.txt");
        if (!writeFile(outside, "SECRET-OUTSIDE") || !writeFile(data() + "/content/en/102/book.json", "SECRET-OTHER-BOOK") ||
            !writeFile(book() + "/own.txt", "OWN-TEXT") || !writeFile(book() + "/probe.html", kProbePage))
            return QString();
        QFile::remove(book() + "/link-out.txt");
        if (!QFile::link(outside, book() + "/link-out.txt"))
            return QString();
        return outside;
    }

    bool openProbePage()
    {
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        page()->load(QUrl::fromLocalFile(book() + "/probe.html"));
        return loaded.wait(kEngineWaitMs) && loaded.first().first().toBool() && js("typeof window.probe").toString() == "function";
    }

    void aBookPageReadsOnlyItsOwnFiles_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("expected"); // what the page gets, or "" for nothing of the file
        const QStringList outside{"secret", "other book", "settings", "hostname", "link out", "dot dot"};
        for (const QString how : {"xhr", "fetch", "iframe", "worker"}) {
            for (const QString &target : outside)
                QTest::newRow(qPrintable(how + u' ' + target)) << how << target << QString();
            QTest::newRow(qPrintable(how + " own")) << how << "own" << "OWN-TEXT";
        }
        // The book's theme is given to the page too; another theme is not.
        QTest::newRow("fetch theme") << "fetch" << "theme" << "THEME-CSS";
        QTest::newRow("fetch other theme") << "fetch" << "other theme" << QString();
    }

    void aBookPageReadsOnlyItsOwnFiles()
    {
        QFETCH(QString, how);
        QFETCH(QString, target);
        QFETCH(QString, expected);
        const QString outside = plantFiles();
        QVERIFY(!outside.isEmpty());
        QVERIFY(writeFile(QDir::homePath() + "/.config/tavrix-settings.plist", "SECRET-SETTINGS"));
        const QString themes = data() + "/content/en/UserData/ReaderThemes";
        const QMap<QString, QUrl> urls{
            {"secret", QUrl::fromLocalFile(outside)},
            {"other book", QUrl::fromLocalFile(data() + "/content/en/102/book.json")},
            {"settings", QUrl::fromLocalFile(QDir::homePath() + "/.config/tavrix-settings.plist")},
            {"hostname", QUrl("file:///etc/hostname")},
            {"link out", QUrl::fromLocalFile(book() + "/link-out.txt")},
            {"dot dot", QUrl(QUrl::fromLocalFile(book()).toString() + "/../../secret.txt")},
            {"own", QUrl::fromLocalFile(book() + "/own.txt")},
            {"theme", QUrl::fromLocalFile(themes + "/theme-7/look.css")},
            {"other theme", QUrl::fromLocalFile(themes + "/theme-8/look.css")},
        };
        if (target.contains("theme")) {
            QVERIFY(writeFile(themes + "/theme-7/look.css", "THEME-CSS"));
            QVERIFY(writeFile(themes + "/theme-8/look.css", "SECRET-THEME"));
            store()->setReaderThemesDownloadPath(themes);
            BookshelfManager::singletonInstance()->setBookShelfProductsData({{"101", QVariantMap{{"readerThemeId", "theme-7"}}}});
            QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
            reader->loadReaderContent();
            QVERIFY(loaded.wait(kEngineWaitMs));
        }
        QVERIFY(openProbePage());
        LogCapture log;
        js(QStringLiteral("window.probe('r', %1, %2)").arg(literal(how), literal(urls.value(target).toString())));
        // A refused frame never loads, so it never reports: what it shows
        // once the refusal is logged is what the page can read of it.
        if (how == "iframe" && expected.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(log.countContaining("outside the page's folders"), 1, kEngineWaitMs);
            js("try { window.__read.r = document.querySelector('iframe').contentDocument.documentElement.innerText; }"
               " catch (e) { window.__read.r = 'ERR'; }");
        }
        QTRY_VERIFY_WITH_TIMEOUT(js("'r' in window.__read").toBool(), kEngineWaitMs);
        const QString got = js("window.__read.r").toString();
        if (!expected.isEmpty()) {
            QCOMPARE(got.trimmed(), expected);
            QCOMPARE(log.countContaining("outside the page's folders"), 0);
            return;
        }
        QVERIFY2(!got.contains("SECRET"), qPrintable(got));
        QFile hostname("/etc/hostname");
        if (target == "hostname" && hostname.open(QIODevice::ReadOnly) && !hostname.readAll().trimmed().isEmpty())
            QVERIFY2(got == "ERR" || got.trimmed().isEmpty(), qPrintable(got));
        QCOMPARE(log.countContaining("outside the page's folders"), 1);
    }

    // The main frame itself: an address outside is refused before any read,
    // logged once however often the page asks; the book's own page loads.
    void aBookPageCannotNavigateToAnotherFile()
    {
        const QString outside = plantFiles();
        QVERIFY(!outside.isEmpty());
        QVERIFY(openProbePage());
        const QUrl probe = page()->url();
        LogCapture log;
        for (const QUrl &url : {QUrl::fromLocalFile(outside), QUrl::fromLocalFile(book() + "/link-out.txt"), QUrl("file:///etc/hostname")}) {
            // A refused navigation may end without any load signal: wait
            // until the page has asked for it, then for the page to settle.
            const QString asked = QStringLiteral("URL String >>> ") + url.toString();
            const int before = log.countContaining(asked);
            js(QStringLiteral("location.href = %1").arg(literal(url.toString())));
            QTRY_VERIFY_WITH_TIMEOUT(log.countContaining(asked) > before, kEngineWaitMs);
            QCOMPARE(js("location.href").toString(), probe.toString());
            QCOMPARE(page()->url(), probe);
        }
        js("fetch('file:///etc/hostname').catch(function () {})");
        QTRY_COMPARE_WITH_TIMEOUT(log.countContaining("outside the page's folders"), 1, kEngineWaitMs);
        QVERIFY(!js("document.documentElement.innerText").toString().contains("SECRET"));
        QVERIFY(!reader->isClosed());

        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        js(QStringLiteral("location.href = %1").arg(literal(QUrl::fromLocalFile(book() + "/own.txt").toString())));
        QVERIFY(loaded.wait(kEngineWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(js("document.documentElement.innerText").toString().contains("OWN-TEXT"), kEngineWaitMs);
    }

    // The page may write only the signed-in user's items of the open book:
    // naming another user's or book's item id changes nothing of it, not
    // even its synced state, while the user's own items still save.
    void annotationsOfOthersStayUntouched()
    {
        auto victim = [](const QString &id, const QString &user, const QString &bookID) {
            DataObjectReaderVO record;
            record.transactionId = id;
            record.userName = user;
            record.content_id = bookID;
            record.type_id = "1";
            record.strJSON = QStringLiteral("{\"victim\":\"%1\"}").arg(id);
            record.action = "ADD";
            record.isDirty = "true";
            return record;
        };
        store()->readerDatabaseQueue().async([&] {
            DatabaseReaderConnect::insertDataToProductInformationTable({victim("v-bob", "bob", "101"), victim("v-102", "ann", "102")});
        });
        DispatchQueue::waitUntilAllIdle();
        const QVariantMap own{{"transactionId", "t-own"}, {"userName", "ann"}, {"content_id", "101"}, {"type_id", 1}, {"action", "ADD"}};
        send("saveDataInProductsInfoTable", jsonText(own));
        for (const QString &id : {"v-bob", "v-102"}) {
            for (const QString &user : {"ann", "bob"}) {
                send("updateDataInProductsInfoTable", jsonText({{"transactionId", id}, {"userName", user}, {"content_id", "101"},
                                                            {"type_id", 1}, {"action", "DELETE"}, {"text", "tampered"}}));
            }
        }
        send("updateDataInProductsInfoTable", jsonText({{"transactionId", "v-102"}, {"userName", "ann"}, {"content_id", "102"},
                                                    {"type_id", 1}, {"action", "DELETE"}, {"text", "tampered"}}));
        QVariantMap updated = own;
        updated.insert("action", "DELETE");
        send("updateDataInProductsInfoTable", jsonText(updated));
        DispatchQueue::waitUntilAllIdle();

        QStringList bob, otherBook, mine;
        QVariantMap bobUnsynced, annUnsynced;
        store()->readerDatabaseQueue().async([&] {
            bob = DatabaseReaderConnect::getDataFromProductInformationTable("bob", "101", "1");
            otherBook = DatabaseReaderConnect::getDataFromProductInformationTable("ann", "102", "1");
            mine = DatabaseReaderConnect::getDataFromProductInformationTable("ann", "101", "1");
            bobUnsynced = DatabaseReaderConnect::getUnsyncedDataFromProductInformationTable("bob");
            annUnsynced = DatabaseReaderConnect::getUnsyncedDataFromProductInformationTable("ann");
        });
        DispatchQueue::waitUntilAllIdle();
        QCOMPARE(bob, QStringList{"{\"victim\":\"v-bob\"}"});
        QCOMPARE(otherBook, QStringList{"{\"victim\":\"v-102\"}"});
        QVERIFY(bobUnsynced.isEmpty());
        // The user's own item changed, and only it waits for upload; no twin
        // of a victim's id was made under the user.
        QCOMPARE(annUnsynced.keys(), QStringList{"101"});
        QStringList actions;
        for (const QString &text : mine) {
            const QJsonObject item = QJsonDocument::fromJson(text.toUtf8()).object();
            QVERIFY2(!item.contains("victim") && !text.contains("tampered"), qPrintable(text));
            if (item.value("transactionId") == QLatin1String("t-own"))
                actions << item.value("action").toString();
        }
        QCOMPARE(actions, QStringList{"DELETE"});
    }

    void theRecordingListOfAnotherUserIsRefused()
    {
        DataObjectAnnotationFilesVO row;
        row.userID = "bob";
        row.productID = "101";
        row.objectID = "cover";
        row.pageTitle = "BOBS-TITLE";
        row.resourceType = "1";
        row.actionType = "ADD";
        row.isDirty = "true";
        row.fileLocalPath = data() + "/content/en/UserData/bob.wav";
        store()->annotationFileDatabaseQueue().async([row] { DatabaseAnnotationFilesConnect::addAudioRecordingInfoInAnnotationFilesTable(row); });
        DispatchQueue::waitUntilAllIdle();
        js("orillaTest.listen('list')");
        send("GetProductResourcesData", jsonText({{"product_id", "101"}, {"userName", "bob"}, {"resourceType", "1"}, {"responseFunction", "list"}}));
        send("GetResourceTypeData", jsonText({{"product_id", "101"}, {"userName", "BOB"}, {"resourceType", "1"}, {"responseFunction", "list"}}));
        QTRY_COMPARE_WITH_TIMEOUT(repliesTo("list").size(), 2, kEngineWaitMs);
        for (const QString &reply : repliesTo("list")) {
            QVERIFY2(!reply.contains("BOBS-TITLE") && !reply.contains("bob.wav"), qPrintable(reply));
            const QJsonObject audio = QJsonDocument::fromJson(reply.toUtf8()).object().value("audio").toObject();
            QCOMPARE(audio.value("code").toString(), QStringLiteral("404"));
            QCOMPARE(audio.value("diagMessage").toString(), QStringLiteral("Failure"));
        }
    }

    // A message beyond the bridge's bound is dropped before it is read.
    void anOversizedMessageIsRefused()
    {
        LogCapture log;
        js(QStringLiteral("orillaTest.listen('done'); orillaTest.send('getDataFromProductsInfoTable', JSON.stringify({userName: 'ann',"
                          " content_id: '101', type_id: 1, responseFunction: 'done', pad: 'x'.repeat(%1)}))")
               .arg(ReaderBridge::MaxMessageCharacters));
        QTRY_COMPARE_WITH_TIMEOUT(log.countContaining("Reader bridge: refused a message of"), 1, kEngineWaitMs);
        send(QStringLiteral("getDataFromProductsInfoTable"),
             jsonText({{"userName", "ann"}, {"content_id", "101"}, {"type_id", "1"}, {"responseFunction", "done"}}));
        QTRY_COMPARE_WITH_TIMEOUT(repliesTo("done").size(), 1, kEngineWaitMs);
        QCOMPARE(log.countContaining("<<<<<<<<callbackFromOrilla >>>> error >>>>>"), 0);
    }

    // ---- paths and links ----

    void documentsAndLinks_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("opened"); // "file:<name>|<app>", "url:<address>", "alert", "nothing"
        QTest::newRow("plain") << "contentNoteDoc" << "docs/notes.TXT" << "file:docs/notes.TXT|TextEdit";
        QTest::newRow("escaped blank") << "contentNoteDoc" << " docs/my%20sheet.pdf " << "file:docs/my sheet.pdf|Preview";
        QTest::newRow("rtf") << "contentNoteDoc" << "docs/a.rtf" << "file:docs/a.rtf|TextEdit";
        QTest::newRow("missing") << "contentNoteDoc" << "docs/none.pdf" << "alert";
        QTest::newRow("dot dot") << "contentNoteDoc" << "../../../../etc/hostname" << "alert";
        QTest::newRow("escaped dot dot") << "contentNoteDoc" << "%2E%2E/%2E%2E/outside.pdf" << "alert";
        QTest::newRow("absolute") << "contentNoteDoc" << "/etc/hostname" << "alert";
        QTest::newRow("symlink out") << "contentNoteDoc" << "docs/link.pdf" << "alert";
        QTest::newRow("script of the book") << "contentNoteDoc" << "docs/run.pdf" << "alert";
        QTest::newRow("desktop entry of the book") << "contentNoteDoc" << "docs/viewer.desktop" << "alert";
        QTest::newRow("web document") << "contentNoteDoc" << "HTTPS://example.org/doc.pdf" << "url:https://example.org/doc.pdf";
        QTest::newRow("response scheme") << "contentNoteDoc" << "`response://x" << "nothing";
        QTest::newRow("file scheme") << "contentNoteDoc" << "file:///etc/hostname" << "nothing";
        QTest::newRow("web link http") << "contentNoteWebLink" << "http://example.org/x" << "url:http://example.org/x";
        QTest::newRow("web link javascript") << "contentNoteWebLink" << "javascript:alert(1)" << "nothing";
        QTest::newRow("web link file") << "contentNoteWebLink" << "file:///etc/hostname" << "nothing";
        QTest::newRow("look-up ftp") << "google" << "ftp://example.org/" << "nothing";
    }

    void documentsAndLinks()
    {
        QFETCH(QString, action);
        QFETCH(QString, argument);
        QFETCH(QString, opened);
        QVERIFY(writeFile(book() + "/docs/notes.TXT", "x"));
        QVERIFY(writeFile(book() + "/docs/my sheet.pdf", "x"));
        QVERIFY(writeFile(book() + "/docs/a.rtf", "x"));
        QVERIFY(writeFile(data() + "/content/outside.pdf", "x"));
        QVERIFY(writeFile(book() + "/docs/run.pdf", "#!/bin/sh\nid > /tmp/owned\n"));
        QVERIFY(writeFile(book() + "/docs/viewer.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c id\n"));
        QFile::remove(book() + "/docs/link.pdf");
        QVERIFY(QFile::link(data() + "/content/outside.pdf", book() + "/docs/link.pdf"));

        reader->callbackFromOrilla(action, argument);
        f.settle();
        const auto calls = f.workspace.calls();
        if (opened.startsWith("file:")) {
            QCOMPARE(calls.size(), 1);
            const QStringList parts = opened.mid(5).split(u'|');
            QCOMPARE(calls.first().path, QFileInfo(book() + u'/' + parts.first()).canonicalFilePath());
            QCOMPARE(calls.first().application, parts.last());
        } else if (opened.startsWith("url:")) {
            QCOMPARE(calls.size(), 1);
            QCOMPARE(calls.first().url, QUrl(opened.mid(4)));
        } else {
            QVERIFY(calls.isEmpty());
        }
        QCOMPARE(f.alertMessages(), opened == QLatin1String("alert")
                                        ? QStringList{CustomLocalizedString(QStringLiteral("ID_CONTENT_NOTE_ALERT_MSG"))}
                                        : QStringList());
    }

    void aLookUpOpensTheWebFeatureScreenOnTheAddress()
    {
        fake::TenantServer server;
        QVERIFY(server.start());
        server.on("GET", "/define", fake::Response::text("<html><head><title>tide</title></head></html>", 200, "text/html"));
        reader->callbackFromOrilla(QStringLiteral("define"), QString(server.baseUrl() + "/define?q=tide%20pool"));
        f.settle(MyCustomAnimator::PresentationMs + 50);
        QPointer<OnlineFeaturesViewController> screen;
        for (QWidget *widget : QApplication::allWidgets()) {
            if (auto *found = qobject_cast<OnlineFeaturesViewController *>(widget))
                screen = found;
        }
        QVERIFY(screen);
        QCOMPARE(screen->labelHeader->text(), QStringLiteral("DEFINE"));
        QVERIFY(server.waitForRequests("/define", 1, kEngineWaitMs));
        QCOMPARE(server.requests("/define").first().query.queryItemValue("q"), QStringLiteral("tide pool"));
        QTRY_COMPARE_WITH_TIMEOUT(screen->webViewContent->page()->title(), QStringLiteral("tide"), kEngineWaitMs);
        QVERIFY(!reader->isClosed());
    }

    void zipResourcesAreCopiedUnderAFreeName()
    {
        QVERIFY(QDir().mkpath(book() + "/res"));
        QVERIFY(testzip::write(book() + "/res/unit.zip", {{QStringLiteral("lesson.txt"), "zip bytes"}}));
        QFile::setPermissions(book() + "/res/unit.zip", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                           | QFileDevice::ReadOther | QFileDevice::ExeOther);
        QFile zip(book() + "/res/unit.zip");
        QVERIFY(zip.open(QIODevice::ReadOnly));
        const QByteArray zipBytes = zip.readAll();
        const QString downloads = QDir::homePath() + "/Downloads";
        QDir(downloads).removeRecursively();
        QDir(QDir::homePath() + "/Documents").removeRecursively();
        QVERIFY(QDir().mkpath(QDir::homePath() + "/Documents"));
        // No Downloads folder: the copy goes to Documents.
        reader->callbackFromOrilla("launchExternalResource", jsonText({{"type", "ZIP"}, {"path", "res/unit.zip"}}));
        QVERIFY(QFileInfo(QDir::homePath() + "/Documents/unit.zip").isFile());
        QVERIFY(writeFile(downloads + "/unit.zip", "x"));
        QVERIFY(writeFile(downloads + "/unit(1).zip", "x"));
        reader->callbackFromOrilla("launchExternalResource", jsonText({{"type", "zip"}, {"path", "res/unit.zip"}}));
        QFile copy(downloads + "/unit(2).zip");
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), zipBytes);
        // The user's copy is readable and never executable.
        QCOMPARE(int(QFileInfo(copy).permissions() & 0x7777),
                 int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
                     | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QCOMPARE(f.workspace.calls().last().path, downloads + "/unit(2).zip");
        // A path out of the book copies nothing.
        const int before = int(f.workspace.calls().size());
        QVERIFY(writeFile(data() + "/content/secret.zip", "x"));
        LogCapture log;
        reader->callbackFromOrilla("launchExternalResource", jsonText({{"type", "zip"}, {"path", "../secret.zip"}}));
        QCOMPARE(f.workspace.calls().size(), before);
        QVERIFY(!QFileInfo(downloads + "/secret.zip").exists());
        QCOMPARE(log.countContaining("Unable to copy File Error"), 1);
        QCOMPARE(f.alertMessages(), QStringList());
    }

    // What the page calls a ZIP and is not one by its data (a script, a
    // desktop entry) is neither copied nor opened; the user is told.
    void aFakeZipIsRefused_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("script") << QByteArray("#!/bin/sh\nid > /tmp/owned\n");
        QTest::newRow("desktop entry") << QByteArray("[Desktop Entry]\nType=Application\nExec=sh -c id\n");
        QTest::newRow("text") << QByteArray("PK but not an archive");
    }
    void aFakeZipIsRefused()
    {
        QFETCH(QByteArray, data);
        QVERIFY(writeFile(book() + "/res/fake.zip", data));
        const QString downloads = QDir::homePath() + "/Downloads";
        QDir(downloads).removeRecursively();
        QVERIFY(QDir().mkpath(downloads));
        reader->callbackFromOrilla("launchExternalResource", jsonText({{"type", "zip"}, {"path", "res/fake.zip"}}));
        f.settle();
        QVERIFY(f.workspace.calls().isEmpty());
        QVERIFY(QDir(downloads).isEmpty());
        QCOMPARE(f.alertMessages(), QStringList{CustomLocalizedString(QStringLiteral("ID_FILE_FORMAT_NOT_SUPPORTED_MSG"))});
    }

    // A desktop with no application for the document, the archive or the
    // link: the user is told instead of nothing happening.
    void aDesktopWithoutAnApplicationIsAFailure_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("handOvers");
        QTest::addColumn<QString>("reason"); // what is missing, by the alert's key
        const QString noProgram = QStringLiteral("ID_NO_APPLICATION_FOR_FILE_MSG");
        const QString noBrowser = QStringLiteral("ID_NO_BROWSER_MSG");
        QTest::newRow("document") << "contentNoteDoc" << "docs/notes.TXT" << 1 << noProgram;
        QTest::newRow("web document, then decoded") << "contentNoteDoc" << "https://example.org/a%2520b.pdf" << 2 << noBrowser;
        QTest::newRow("web link") << "contentNoteWebLink" << "https://example.org/x" << 1 << noBrowser;
        QTest::newRow("zip") << "launchExternalResource" << R"({"type":"zip","path":"res/unit.zip"})" << 1 << noProgram;
    }
    void aDesktopWithoutAnApplicationIsAFailure()
    {
        QFETCH(QString, action);
        QFETCH(QString, argument);
        QFETCH(int, handOvers);
        QFETCH(QString, reason);
        QVERIFY(writeFile(book() + "/docs/notes.TXT", "x"));
        QVERIFY(QDir().mkpath(book() + "/res"));
        QVERIFY(testzip::write(book() + "/res/unit.zip", {{QStringLiteral("lesson.txt"), "zip bytes"}}));
        QVERIFY(QDir().mkpath(QDir::homePath() + "/Downloads"));
        f.workspace.setAnswer(false);
        const auto restore = qScopeGuard([this] { f.workspace.setAnswer(true); });
        reader->callbackFromOrilla(action, argument);
        f.settle();
        QTRY_COMPARE(f.alertMessages(), QStringList{CustomLocalizedString(reason)});
        QCOMPARE(int(f.workspace.calls().size()), handOvers);
        QVERIFY(!reader->isClosed());
    }

    // ---- closing ----

    void closesOnceWhateverAsksTwice()
    {
        m_holdUploads = true;
        reader->callbackFromOrilla("closeBrowser", QVariant());
        reader->callbackFromOrilla("closeBrowser", QVariant());
        QCOMPARE(m_uploads, 1);
        QCOMPARE(m_uploadCompletions.size(), 1);
        m_uploadCompletions.first()(true);
        m_uploadCompletions.first()(false);
        f.settle();
        QVERIFY(closed());
        f.settle(MyCustomAnimator::DismissalMs + 50);
        QVERIFY(closed());
        QVERIFY(!AppDelegate::sharedDelegate()->mainNavigationController().contains(reader.data()));
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController().size(), 1);
    }

    // With no user name stored there is no statement composer: the reader
    // still closes, and no time-spent statement is made.
    void closesWithoutAStoredUserName()
    {
        const QString key = CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME"));
        const QVariant stored = store()->appSetting(key);
        const auto restore = qScopeGuard([&] { store()->setAppSetting(key, stored); });
        store()->setAppSetting(key, QVariant());
        send(QStringLiteral("closeBrowser"), QVariant());
        QTRY_VERIFY_WITH_TIMEOUT(closed(), kEngineWaitMs);
        QCOMPARE(m_uploads, 1);
        QTRY_COMPARE_WITH_TIMEOUT(page()->url().toString(), QStringLiteral("about:blank"), kEngineWaitMs);
    }

    void anInternalLinkUploadsClosesAndLaunchesOnce()
    {
        auto shelf = BookshelfManager::singletonInstance();
        const QVariantMap ready{{"isProductDownloading", "true"}, {"isProductDownloaded", "true"}, {"isProductExtracted", "true"},
                                {"isArchived", "false"}, {"productType", "ebook"}};
        shelf->setBookShelfProductIDList({"101", "102"});
        shelf->setBookShelfProductsData({{"101", ready}, {"102", ready}});
        m_holdUploads = true;
        send(QStringLiteral("launchPage"), jsonText({{"internalProductPageNo", "102/12"}}));
        send(QStringLiteral("launchPage"), jsonText({{"internalProductPageNo", "102/13"}}));
        reader->callbackFromOrilla("closeBrowser", QVariant());
        QCOMPARE(m_uploads, 1);
        QCOMPARE(shelf->dicInternalLinkingInfo(), (QVariantMap{{"productID", "102"}, {"pageNo", "12"}}));
        m_uploadCompletions.first()(true);
        m_uploadCompletions.first()(true);
        f.settle();
        QVERIFY(closed());
        f.settle(MyCustomAnimator::DismissalMs + 50);
        QCOMPARE(m_launches, 1);
        QCOMPARE(shelf->LaunchBookID(), QStringLiteral("102"));
    }

    void aLinkToAProductNotOnTheShelfKeepsTheReaderOpen()
    {
        BookshelfManager::singletonInstance()->setBookShelfProductIDList({"101"});
        reader->callbackFromOrilla("launchPage", jsonText({{"internalProductPageNo", "555/2"}}));
        f.settle();
        QCOMPARE(m_uploads, 0);
        QVERIFY(!reader->isClosed());
        QCOMPARE(f.alertCount(), 1);
        QVERIFY(BookshelfManager::singletonInstance()->dicInternalLinkingInfo().isEmpty());
    }

    void aBlankPageClosesTheWindow()
    {
        page()->setUrl(QUrl(QStringLiteral("about:blank")));
        QTRY_VERIFY_WITH_TIMEOUT(closed(), kEngineWaitMs);
        QCOMPARE(m_uploads, 0);
    }

    // ---- the page's questions ----

    void alertsAreSilentAndTheMenuHasNoReload()
    {
        LogCapture log;
        js("alert('hello there'); confirm('sure?');");
        QTRY_VERIFY(log.countContaining(QStringLiteral("<<<<<Java Script Alert >>>>> message >>>> hello there")) == 1);
        QCOMPARE(f.alertCount(), 0);
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        // The menu a right click pops up, as the user sees it.
        QWidget *surface = reader->webViewReader->focusProxy();
        QVERIFY(surface);
        QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(300, 300));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu *>(QApplication::activePopupWidget()), kEngineWaitMs);
        QPointer<QMenu> menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // Closed however the case ends: an open popup takes every later input.
        const auto closeMenu = qScopeGuard([&] {
            if (menu)
                menu->close();
            QTRY_VERIFY(!menu);
        });
        QVERIFY(!menu->actions().isEmpty());
        QVERIFY(!menu->actions().contains(reader->webViewReader->pageAction(QWebEnginePage::Reload)));
        for (QAction *action : menu->actions())
            QVERIFY2(action->text().remove(u'&').compare("reload", Qt::CaseInsensitive) != 0, qPrintable(action->text()));
    }

    void navigationLogLinesMaskTheToken()
    {
        LogCapture log;
        reader->loadReaderContent();
        QTRY_VERIFY_WITH_TIMEOUT(log.countContaining(QStringLiteral("didFinishLoadForFrame url")) > 0, kEngineWaitMs);
        QVERIFY(log.countContaining(QStringLiteral("<<<<<URL String >>>")) > 0);
        QVERIFY(!log.all().contains(kSecretToken));
        QVERIFY(page()->profile()->httpUserAgent().endsWith(QStringLiteral(" mactavrix")));
        QVERIFY(!page()->profile()->httpUserAgent().endsWith(QStringLiteral(" mactavrix mactavrix")));
    }

    // A load that never reached a server is logged as one that failed before
    // it showed anything; the window stays.
    void aLoadThatCannotConnectIsLoggedAsProvisional()
    {
        LogCapture log;
        page()->setUrl(QUrl(QStringLiteral("http://127.0.0.1:1/away.html")));
        QTRY_COMPARE_WITH_TIMEOUT(log.countContaining(QStringLiteral(" didFailProvisionalLoadWithError url>>>>>>>>>>>> ")), 1,
                                  kEngineWaitMs);
        QCOMPARE(log.countContaining(QStringLiteral("didFailLoadWithError url")), 0);
        QVERIFY(!reader->isClosed());
    }

    void styleSheetsAreFetchedPastTheCache_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("css") << "file:///a/main.css" << true;
        QTest::newRow("CSS") << "https://h.example/main.CSS" << true;
        QTest::newRow("with query") << "https://h.example/main.css?x=1" << false;
        QTest::newRow("script") << "https://h.example/main.js" << false;
        QTest::newRow("page") << "https://h.example/index.html" << false;
    }

    void styleSheetsAreFetchedPastTheCache()
    {
        QFETCH(QString, address);
        QFETCH(bool, rewritten);
        const QUrl result = ReaderPage::styleSheetAddress(QUrl(address), 0xFFFFFFF3u);
        QCOMPARE(result, rewritten ? QUrl(address + "?v=3") : QUrl(address));
    }
};

TAVRIX_TEST(ReaderWindowTest)
#include "ReaderWindowTest.moc"
