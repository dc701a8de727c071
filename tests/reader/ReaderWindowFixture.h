#pragma once

// The reader window with a real web view on our engine page and the demo
// book, opened afresh for every test function: what the reader window test
// classes share (the bridge, what a book page may reach, links and closing).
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


namespace readerwindowtest {

using namespace webtest;

inline const QString kSecretToken = QStringLiteral("SeCrEt-tk-4711");

// A script's literal of the value.
inline QString literal(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("null");
    return QString::fromUtf8(QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// A book page that reads addresses the way a hostile page would and keeps
// what each read gave in window.__read[name]: the text, or "ERR".
inline const char *const kProbePage =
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

inline QString jsonText(const QVariantMap &map)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

// Set up once per class with startReaderWindow(), then openForTest() before
// each test function: the reader presented on a host screen, its page ready.
class ReaderWindowFixture
{
protected:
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

    bool startReaderWindow()
    {
        f.start();
        if (const QString laidOut = layOutDemoBook(); !laidOut.isEmpty()) {
            qWarning().noquote() << "The demo book was not laid out:" << laidOut;
            return false;
        }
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
        return true;
    }

    bool openForTest()
    {
        f.reset();
        m_uploads = m_launches = 0;
        m_holdUploads = false;
        m_uploadCompletions.clear();
        auto shelf = BookshelfManager::singletonInstance();
        shelf->setLaunchBookID(QStringLiteral("101"));
        shelf->setDicInternalLinkingInfo({});
        return openReader();
    }
};

} // namespace readerwindowtest
