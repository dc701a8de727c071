// The reader window's handling of the page's script messages: a real window
// (web view, bridge, action table, database) with no page loaded. Each input
// is one call of window.orillaMac.callbackFromOrilla(action, text): a JSON
// array [action, text] as the web channel delivers it, or else the bytes as
// "action\ntext". The desktop, network state, alerts and speech
// are the test fakes, and the network is reported offline, so nothing leaves
// the process.
#include "FuzzSupport.h"

#include "FakeAlertPresenter.h"
#include "FakeReachability.h"
#include "FakeSpeech.h"
#include "FakeWorkspace.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "launch/BookshelfLaunch.h"
#include "reader/ReaderBridge.h"
#include "reader/ReaderViewController.h"
#include "shelf/BookshelfManager.h"
#include "util/DispatchQueue.h"
#include "util/Scheduler.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QPointer>

namespace {

struct Seams
{
    fake::AlertPresenter alerts;
    FakeWorkspace workspace;
    FakeReachability reachability{false};
    fake::Speech speech;
};

QPointer<ReaderViewController> gReader;

ReaderViewController *reader()
{
    if (gReader && gReader->isClosed())
        delete gReader.data();
    if (!gReader) {
        gReader = new ReaderViewController;
        // No page is shown: the gate would refuse every call.
        gReader->bridge()->setGate([](const QUrl &) { return true; });
    }
    return gReader;
}

void setUp()
{
    // Anything that still tries the network meets a closed loopback port.
    qputenv("TAVRIX_CONFIG_ENDPOINT", "http://127.0.0.1:9");
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9));
    static Seams *seams = new Seams;
    Q_UNUSED(seams);
    Scheduler::shared().useManualClock();

    TavrixManager *store = TavrixManager::singletonInstance();
    const QString data = fuzz::home() + QStringLiteral("/Downloaded_Data");
    QDir().mkpath(data + QStringLiteral("/content/en/101"));
    store->setDataDownloadPath(data);
    store->setProductDownloadPath(data + QStringLiteral("/content/en"));
    const QString readerData = fuzz::home() + QStringLiteral("/ReaderData/file__0");
    QDir().mkpath(readerData);
    store->setReaderDataPath(readerData);
    store->parsePathConfig();
    Language::setLanguage(QStringLiteral("en"));
    store->setStrAppName(QStringLiteral("Tavrix"));
    store->setStrUserName(QStringLiteral("ann"));
    store->setIsUserLoggedIn(true);
    store->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME")), QStringLiteral("ann"));
    store->setReaderDataSync({{}, [](std::function<void(bool)> completion) { completion(true); }});
    BookshelfLaunch::Hooks hooks;
    hooks.readerDataSync = [] {};
    hooks.externalResourceLaunch = [](const QString &, bool) {};
    BookshelfLaunch::setHooks(hooks);
    BookshelfManager::singletonInstance()->setLaunchBookID(QStringLiteral("101"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    fuzz::start(argc, argv, fuzz::App::Widgets);
    setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    QVariant action;
    QVariant text;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(input, &error);
    if (error.error == QJsonParseError::NoError && document.isArray()) {
        // The web channel hands over JSON values converted to QVariant.
        const QJsonArray call = document.array();
        action = call.at(0).toVariant();
        text = call.at(1).toVariant();
    } else {
        const qsizetype newline = input.indexOf('\n');
        action = QString::fromUtf8(input.left(newline < 0 ? input.size() : newline));
        if (newline >= 0)
            text = QString::fromUtf8(input.mid(newline + 1));
    }
    reader()->bridge()->callbackFromOrilla(action, text);
    // What the call queued (database work, replies, timers) runs before the next.
    Scheduler::shared().advance(60 * 1000);
    DispatchQueue::waitUntilAllIdle(10000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
