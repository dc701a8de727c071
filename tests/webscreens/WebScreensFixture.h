#pragma once

// Shared set-up of the web feature screen tests: the manual clock, the real
// "Main" scenes with a stand-in library to present from, the seams' fakes,
// and helpers that wait for a real web page.

#include "../ui/UiTestHelpers.h"
#include "FakeAlertPresenter.h"
#include "FakePrintPanel.h"
#include "FakeReachability.h"
#include "FakeWorkspace.h"
#include "ScriptAnswer.h"
#include "TestMain.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "shelf/BookshelfManager.h"
#include "wiring/MainStoryboard.h"
#include "ui/Storyboard.h"
#include "ui/ViewController.h"
#include "util/DispatchQueue.h"
#include "util/Scheduler.h"
#include "ui/ProgressSpinner.h"
#include "webscreens/WebScreenPage.h"

#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <memory>

namespace webtest {

// How long a wait for the web engine may take: it shares the machine with
// other tests.
constexpr int kEngineWaitMs = 20000;

// Stands in for the library: the screen the dialogs are presented over.
class DialogHostScreen : public ViewController
{
    Q_OBJECT
public:
    using ViewController::ViewController;
};

class Fixture
{
public:
    fake::AlertPresenter alerts;
    FakeWorkspace workspace;
    FakeReachability reachability{true};
    FakePrintPanel printPanel;
    Storyboard board{QStringLiteral("Main")};

    // Pages go before the web engine shuts down with the application.
    ~Fixture() { uitest::deleteAllWindows(); }

    void start()
    {
        Scheduler::shared().useManualClock();
        MainStoryboard::registerScenes(board);
        board.registerController(QStringLiteral("LibraryViewController"), [] { return new DialogHostScreen; });
        AppDelegate::sharedDelegate()->setMainStoryboard(&board);
        TavrixManager *store = TavrixManager::singletonInstance();
        const QString data = testsupport::isolatedHome() + QStringLiteral("/Downloaded_Data");
        QDir().mkpath(data);
        store->setDataDownloadPath(data);
        store->parsePathConfig();
        Language::setLanguage(QStringLiteral("en"));
        store->setStrAppName(QStringLiteral("Tavrix"));
    }

    void reset()
    {
        settle();
        uitest::deleteAllWindows();
        AppDelegate::sharedDelegate()->mainNavigationController().clear();
        auto shelf = BookshelfManager::singletonInstance();
        shelf->cleanLaunchProductID();
        shelf->setDicKRTData({});
        shelf->setBookShelfProductsData({});
        workspace.clear();
        reachability.setOnline(true);
        alerts.setAutoAnswer(std::nullopt);
        while (alerts.press(1000)) {
        }
        printPanel.views.clear();
        printPanel.windows.clear();
        settle();
        m_alertBase = alerts.count();
    }

    // The stand-in library in a window of its own, as the main window and
    // the bottom of the controller stack.
    DialogHostScreen *showHost()
    {
        auto *host = qobject_cast<DialogHostScreen *>(board.instantiateControllerWithIdentifier(QStringLiteral("LibraryViewController")));
        host->resize(1200, 800);
        host->show();
        AppDelegate::sharedDelegate()->setMainWindow(host);
        AppDelegate::sharedDelegate()->mainNavigationController().append(host);
        return host;
    }

    // Runs what is queued on the main thread and the operations queue, and
    // moves the manual clock on.
    void settle(qint64 ms = 0)
    {
        for (int i = 0; i < 3; ++i) {
            DispatchQueue::waitUntilAllIdle(10000);
            QCoreApplication::processEvents();
        }
        if (ms > 0)
            Scheduler::shared().advance(ms);
        for (int i = 0; i < 3; ++i) {
            DispatchQueue::waitUntilAllIdle(10000);
            QCoreApplication::processEvents();
        }
    }

    // The alerts shown since the case began.
    int alertCount() const { return alerts.count() - m_alertBase; }
    QStringList alertMessages() const
    {
        QStringList messages;
        for (const auto &shown : alerts.shown().mid(m_alertBase))
            messages << shown.alert.message;
        return messages;
    }

private:
    int m_alertBase = 0;
};

} // namespace webtest
