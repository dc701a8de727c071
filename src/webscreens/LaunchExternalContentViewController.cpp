/*
 * Shows one resource in an embedded web view under a spinner, with a time-out guarding the start
 * of the load. Loading the view clears caches and cookies, resolves the path to an address, arms
 * the timer and starts the page. A finished, failed or stopped load cancels that timer and puts
 * the spinner away, except that a failure of a non-zero resource type first raises an alert, whose
 * answer closes the window. Closing, that answer and destruction share one teardown, which leaves
 * the web view pointer null, so later code tests it.
 */
#include "webscreens/LaunchExternalContentViewController.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "platform/PrintPanel.h"
#include "app/TXAlert.h"
#include "platform/WebStorage.h"
#include "ui/ProgressSpinner.h"
#include "webscreens/ScreenTexts.h"
#include "webscreens/WebScreenPage.h"

#include <QCloseEvent>
#include <QDebug>
#include <QPointer>
#include <QWebEngineHistory>

namespace {

constexpr int kSpinnerSize = 40;

} // namespace

LaunchExternalContentViewController::LaunchExternalContentViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("LaunchExternalContentViewController"));
    resize(1024, 720);
    launchResourceWebView = new WebScreenView(this);
    launchResourceWebView->setObjectName(QStringLiteral("launchResourceWebView"));
    resourceLaunchProgressIndicator = new ProgressSpinner(this);
    resourceLaunchProgressIndicator->setObjectName(QStringLiteral("resourceLaunchProgressIndicator"));

    WebScreenPage *page = launchResourceWebView->screenPage();
    page->setAppendsAgentToken(true);
    // Returns true whatever the address, so this hook serves only to log where the page goes.
    page->setPolicy([](const QUrl &url, QWebEnginePage::NavigationType, bool) {
        qInfo().noquote() << QStringLiteral("<<<<<URL String >>> %1").arg(WebScreenPage::loggable(url));
        return true;
    });
    connect(page, &WebScreenPage::mainFrameFinished, this, &LaunchExternalContentViewController::loadFinished);
    connect(page, &WebScreenPage::mainFrameFailed, this, [this] { loadFailed(); });
    // A load stopped (a link served as a download, a refused navigation)
    // is no failure, and no longer a load the time-out waits for.
    connect(page, &WebScreenPage::mainFrameStopped, this, [this] {
        cancelTimeout();
        webViewFinishedRenderingContent();
    });
    connect(page, &QWebEnginePage::printRequested, this, [this] {
        PrintPanel::current().printView(launchResourceWebView, AppDelegate::sharedDelegate()->mainWindow());
    });
}

LaunchExternalContentViewController::~LaunchExternalContentViewController()
{
    // Covers a window deleted without a close event; after a close the view is already null and
    // little is left to do.
    tearDown();
}

void LaunchExternalContentViewController::viewDidLoad()
{
    launchResource();
}

void LaunchExternalContentViewController::viewDidAppear()
{
    window()->setWindowTitle(QString());
}

void LaunchExternalContentViewController::removeCacheDataFromWebView()
{
    WebStorage::clearHttpCaches();
    WebStorage::deleteAllCookies();
}

void LaunchExternalContentViewController::launchResource()
{
    removeCacheDataFromWebView();
    const ScreenTexts::ResourceAddress address =
        ScreenTexts::resourceAddress(resourcePath, isFileURL, launchResourceType, bookFolderPath);
    // The resolved path replaces the one the caller set, so later readers of the property see the
    // stored form.
    resourcePath = address.storedPath;
    // An empty address means refusal. It is handled before the spinner and the timer start, so
    // nothing needs undoing here.
    if (address.url.isEmpty()) {
        qWarning().noquote() << "Refused an external resource that is neither a web address nor a file of the book";
        loadFailed();
        return;
    }
    if (address.url.isLocalFile())
        launchResourceWebView->screenPage()->setFileRoot(bookFolderPath);
    resourceLaunchProgressIndicator->show();
    resourceLaunchProgressIndicator->startAnimation();
    // The time-out is the request's: a load whose page has not begun to
    // show after it fails. A page that shows while a part of it (an image)
    // is still coming has answered.
    QPointer<LaunchExternalContentViewController> guarded(this);
    // The timer can fire after the window is gone, hence the guarded pointer; the second test
    // covers a window that is still there but already torn down.
    m_timeout = Scheduler::shared().after(LoadTimeoutMs, [guarded] {
        if (!guarded || !guarded->launchResourceWebView)
            return;
        // This timer is spent, so its id is dropped before loadFailed() would try to cancel it.
        guarded->m_timeout = 0;
        // After 30000 ms, a history count of 1 only hides the spinner and lets the load go on; a
        // count of 0 stops the load and fails it.
        if (guarded->pageHasBegun()) {
            guarded->webViewFinishedRenderingContent();
            return;
        }
        guarded->launchResourceWebView->stop();
        guarded->loadFailed();
    });
    launchResourceWebView->load(address.url);
}

// Only puts the spinner away, so failed and stopped loads use it as well as finished ones.
void LaunchExternalContentViewController::webViewFinishedRenderingContent()
{
    resourceLaunchProgressIndicator->hide();
    resourceLaunchProgressIndicator->stopAnimation();
}

void LaunchExternalContentViewController::loadFinished(const QUrl &url)
{
    cancelTimeout();
    qInfo().noquote() << QStringLiteral("didFinishLoadForFrame url>>>>>>>>>>>> %1").arg(WebScreenPage::loggable(url));
    webViewFinishedRenderingContent();
}

void LaunchExternalContentViewController::loadFailed()
{
    cancelTimeout();
    // Type 0 fails quietly: the spinner goes, no alert appears and the window stays open.
    if (launchResourceType == 0) {
        webViewFinishedRenderingContent();
        return;
    }
    // One alert and one close, however many loads fail meanwhile.
    if (std::exchange(m_failureShown, true))
        return;
    QPointer<LaunchExternalContentViewController> guarded(this);
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(),
                          CustomLocalizedString(QStringLiteral("ID_OPERATION_COULDN'T_COMPLETED")),
                          CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), [guarded](int) {
                              // The window may have been closed while the alert was waiting for
                              // its answer.
                              if (!guarded)
                                  return;
                              guarded->webViewFinishedRenderingContent();
                              // The page ends before the window is dismissed; the teardown in
                              // closeEvent() then finds no view and returns early.
                              guarded->tearDown();
                              guarded->dismissController();
                          });
}

bool LaunchExternalContentViewController::pageHasBegun() const
{
    // The history holds a page once its main frame has committed: its
    // answer came and the page is showing.
    return launchResourceWebView && launchResourceWebView->history()->count() > 0;
}

void LaunchExternalContentViewController::cancelTimeout()
{
    // Zero means no timer is pending. Swapping it in makes a repeated call harmless.
    if (m_timeout)
        Scheduler::shared().cancel(std::exchange(m_timeout, 0));
}

void LaunchExternalContentViewController::tearDown()
{
    // May run several times for one window. The timer is cancelled ahead of the null test, so it
    // goes even when the view is already deleted.
    cancelTimeout();
    if (!launchResourceWebView)
        return;
    launchResourceWebView->tearDown(this);
    WebStorage::clearHttpCaches();
    // The page goes now, while the window is whole: it measures the view's
    // screen as it ends.
    delete std::exchange(launchResourceWebView, nullptr);
}

void LaunchExternalContentViewController::closeEvent(QCloseEvent *event)
{
    tearDown();
    // Deletion waits for the event loop because this object is still handling its own event.
    event->accept();
    // Closed by the user or dismissed: the window is done either way.
    deleteLater();
}

void LaunchExternalContentViewController::resizeEvent(QResizeEvent *event)
{
    ViewController::resizeEvent(event);
    // A resize can still arrive after the teardown has deleted the view.
    if (launchResourceWebView)
        launchResourceWebView->setGeometry(rect());
    // Centres the spinner: in a 1024 by 720 window its corner lands at 492, 340.
    resourceLaunchProgressIndicator->setGeometry((width() - kSpinnerSize) / 2, (height() - kSpinnerSize) / 2,
                                                 kSpinnerSize, kSpinnerSize);
    // The web view fills the whole window, so the spinner has to lie above it to be seen.
    resourceLaunchProgressIndicator->raise();
}
