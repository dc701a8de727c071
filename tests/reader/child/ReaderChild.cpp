// The program with book 101 open in the reader window on our engine page, for
// the tests that kill it: it uses the data folder of the test that started it
// (the same HOME), which has already put the engine and the book in place.
//
// reader_child note <text>  writes a note through the page's own editor,
//                           prints "saved" once the save returned, and stays
//                           open until it is killed;
// reader_child show         prints what the opened page shows (one JSON
//                           line) and quits.
#include "LinkedLibraries.h"
#include "../webscreens/WebScreensFixture.h"
#include "CoreStart.h"
#include "FakeKeychain.h"

#include "app/AppDelegate.h"
#include "app/TavrixManager.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderViewController.h"
#include "shelf/BookshelfManager.h"
#include "wiring/MainStoryboard.h"
#include "ui/PresentationAnimator.h"
#include "ui/Storyboard.h"
#include "ui/ViewController.h"
#include "util/DispatchQueue.h"
#include "util/Log.h"

#include "ui/ScreenSeams.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTest>
#include <QUrl>
#include <QWebEngineView>

#include <cstdio>

namespace {

const QString kUser = QStringLiteral("ann");

int fail(const char *why)
{
    std::fprintf(stderr, "reader_child: %s\n", why);
    return 3;
}

} // namespace

int main(int argc, char *argv[])
{
    Log::install();
    QApplication app(argc, argv);
    // The web code is linked in: no library is loaded.
    useLinkedLibraries();
    app.setApplicationName(QStringLiteral("Tavrix"));
    ScreenSeams::install();
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (!(mode == QLatin1String("note") && args.size() == 3) && !(mode == QLatin1String("show") && args.size() == 2))
        return fail("usage: reader_child note <text> | show");
    // No desktop keychain in tests.
    fake::Keychain keychain;

    startCore();
    TavrixManager *store = TavrixManager::singletonInstance();
    store->setStrUserName(kUser);
    store->setIsUserLoggedIn(true);
    store->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME")), kUser);
    BookshelfManager::singletonInstance()->setLaunchBookID(QStringLiteral("101"));

    Storyboard board(QStringLiteral("Main"));
    MainStoryboard::registerScenes(board);
    AppDelegate *delegate = AppDelegate::sharedDelegate();
    delegate->setMainStoryboard(&board);
    auto *host = new webtest::DialogHostScreen;
    host->resize(1200, 800);
    host->show();
    delegate->setMainWindow(host);
    delegate->mainNavigationController().append(host);

    QPointer<ReaderViewController> reader =
        qobject_cast<ReaderViewController *>(board.instantiateControllerWithIdentifier(QStringLiteral("ReaderViewController")));
    if (!reader)
        return fail("no reader window");
    const QString data = store->dataDownloadPath();
    QUrl url = QUrl::fromLocalFile(data + QStringLiteral("/orilla/web/build/index.html"));
    url.setFragment(QStringLiteral("/reader?id=101&username=%1&lang=en&productAbsPath=%2")
                        .arg(kUser, QString::fromLatin1(QUrl::toPercentEncoding(store->productDownloadPath() + u'/', "/"))),
                    QUrl::TolerantMode);
    static_cast<ReaderLaunchScreen *>(reader.data())->setOrillaLaunchURL(url);
    host->presentViewController(reader, std::make_shared<MyCustomAnimator>());

    QWebEnginePage *page = reader->webViewReader->page();
    const auto pageState = [&] { return webtest::evaluate(page, QStringLiteral("orillaTest.state()")).toMap(); };
    // Ready with the annotations it asked for on opening.
    if (!QTest::qWaitFor([&] { return reader && pageState().value("state") == QLatin1String("ready"); }, webtest::kEngineWaitMs))
        return fail("the page did not open the book");
    webtest::evaluate(page, QStringLiteral("1"));
    DispatchQueue::waitUntilAllIdle(webtest::kEngineWaitMs);
    QCoreApplication::processEvents();

    if (mode == QLatin1String("show")) {
        const QVariant shown = webtest::evaluate(page, QStringLiteral(
            "(function () {"
            "  var texts = function (selector, read) { return Array.prototype.map.call(document.querySelectorAll(selector), read); };"
            "  return { annotations: orillaTest.state().annotations,"
            "           notes: texts('#notes-list li', function (li) { return li.textContent; }),"
            "           markers: texts('#page .note-marker', function (m) { return m.title; }) };"
            "})()"));
        std::printf("%s\n", QJsonDocument::fromVariant(shown).toJson(QJsonDocument::Compact).constData());
        // The page goes before the web engine shuts down with the application.
        QList<QPointer<QWidget>> windows;
        for (QWidget *window : QApplication::topLevelWidgets())
            windows << window;
        for (const QPointer<QWidget> &window : windows)
            delete window.data();
        return 0;
    }

    // The user selects words of the first paragraph and writes a note on them.
    if (webtest::evaluate(page, QStringLiteral("orillaTest.select(1, 0, 9)")).toString() != QLatin1String("Twice a d"))
        return fail("the selection was not made");
    webtest::evaluate(page, QStringLiteral("orillaTest.command('note')"));
    webtest::evaluate(page, QStringLiteral("document.getElementById('note-text').value = %1;"
                                  "document.getElementById('note-editor').requestSubmit(); orillaTest.state().annotations")
                       .arg(QString::fromUtf8(QJsonDocument(QJsonArray{args.at(2)}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)));
    // The bridge call crossed the channel once a round trip behind it came
    // back; its write runs on the reader-database queue.
    webtest::evaluate(page, QStringLiteral("1"));
    QCoreApplication::processEvents();
    DispatchQueue::waitUntilAllIdle(webtest::kEngineWaitMs);
    std::printf("saved\n");
    std::fflush(stdout);
    return app.exec();
}
