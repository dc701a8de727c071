/*
 * Builds the window for one launched product and sends it to one of two bodies: the media player
 * when the shelf's type is audio or video, otherwise the web view. The constructor lays out the
 * widgets and wires the page's signals without loading anything; viewDidLoad picks the body and
 * starts the load. Load signals from either body drive one shared spinner. On leaving,
 * viewWillDisappear shuts the page down before cookies are deleted and the time is reported, and
 * the destructor frees the view while this object is still whole.
 */
#include "webscreens/MiscProductLaunchViewController.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "platform/WebLibrary.h"
#include "platform/WebStorage.h"
#include "shelf/BookshelfManager.h"
#include "ui/ProgressSpinner.h"
#include "util/Allocator.h"
#include "util/DispatchQueue.h"
#include "app/Utility.h"
#include "webscreens/MediaPlayerPane.h"
#include "webscreens/ScreenHeader.h"
#include "webscreens/WebScreenPage.h"

#include <QDebug>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int kSpinnerSize = 40;

} // namespace

void MiscProductLaunchViewController::setTimeSpentReporter(std::function<void()> reporter)
{
    WebScreenHooks::timeSpentReporter.set(std::move(reporter));
}

MiscProductLaunchViewController::MiscProductLaunchViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("MiscProductLaunchViewController"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    boxProductlaunchHeader = new ScreenHeader(this);
    btnBackLogoTavrix = boxProductlaunchHeader->backLogoButton();
    btnBackLogoTavrix->setObjectName(QStringLiteral("btnBackLogoTavrix"));
    labelLibraryHeaderTitle = boxProductlaunchHeader->titleLabel();
    labelLibraryHeaderTitle->setObjectName(QStringLiteral("labelLibraryHeaderTitle"));
    webView = new WebScreenView(this);
    webView->setObjectName(QStringLiteral("webView"));
    // Kept out of the layout so it can float over the body; resizeEvent places it.
    activityIndicator = new ProgressSpinner(this);
    activityIndicator->setObjectName(QStringLiteral("activityIndicator"));
    activityIndicator->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(boxProductlaunchHeader);
    layout->addWidget(webView, 1);

    WebScreenPage *page = webView->screenPage();
    page->setAppendsAgentToken(true);
    // The type and frame flag are dropped, so a frame inside the page is judged by the same rule
    // as the page itself.
    page->setPolicy([this](const QUrl &url, QWebEnginePage::NavigationType, bool) { return decideNavigation(url); });
    connect(page, &WebScreenPage::mainFrameStarted, this, [this](const QUrl &url) {
        qInfo().noquote() << QStringLiteral("url>>>>>>>>>>>> %1").arg(WebScreenPage::loggable(url));
        startIndicator();
    });
    connect(page, &WebScreenPage::mainFrameFinished, this, &MiscProductLaunchViewController::onLoadFinished);
    // Finished, stopped and failed must each end the spinner, or it would keep turning over a page
    // that is no longer loading.
    connect(page, &WebScreenPage::mainFrameStopped, this, [this] { stopIndicator(); });
    connect(page, &WebScreenPage::mainFrameFailed, this, [this](const QUrl &url) {
        qInfo().noquote() << QStringLiteral("url>>>>>>>>>>>> %1").arg(WebScreenPage::loggable(url));
        stopIndicator();
    });
    connect(btnBackLogoTavrix, &QPushButton::clicked, this, [this] { btnBackLogoClicked(); });
}

MiscProductLaunchViewController::~MiscProductLaunchViewController()
{
    // The page goes while the windows above its view are whole. A page
    // that never loaded is left alone: touching it would start the engine's
    // side of it now, in a window half taken down.
    if (m_webLoaded)
        webView->tearDown(this);
    // Deleted here rather than left to the parent widget, which frees its children only after this
    // class's own part is gone, while the page's policy still captures this object.
    delete webView;
    // Once the window's pieces and the page's own are freed.
    DispatchQueue::main().async([] { Allocator::releaseFreeMemory(); });
}

void MiscProductLaunchViewController::viewDidLoad()
{
    Utility::presentViewController(this);
    // A path set by the presenting screen wins; the shelf's path is only the fallback.
    if (productPath.isEmpty())
        productPath = BookshelfManager::singletonInstance()->launchedProductPath();
    // The match is exact and case-sensitive: "audio" opens the player, "Audio" would open the web
    // view.
    const QString type = BookshelfManager::singletonInstance()->launchedProductType();
    if (type == QLatin1String("audio") || type == QLatin1String("video"))
        loadMediaPlayer();
    else
        loadWebView();
    themeCustomizations();
}

void MiscProductLaunchViewController::loadMediaPlayer()
{
    // Made for audio and video only: a player holds a media pipeline, which
    // a web product's window would carry for nothing.
    if (!mediaPlayerView) {
        mediaPlayerView = new MediaPlayerPane(this);
        // The cast holds because the constructor installed a QVBoxLayout; changing the layout
        // there means changing this line.
        static_cast<QVBoxLayout *>(layout())->addWidget(mediaPlayerView, 1);
        connect(mediaPlayerView, &MediaPlayerPane::ready, this, [this] { stopIndicator(); });
        connect(mediaPlayerView, &MediaPlayerPane::failed, this, [this] { stopIndicator(); });
    }
    webView->hide();
    mediaPlayerView->show();
    // Started before open, so a ready or failed signal sent during that call still finds a spinner
    // to stop.
    startIndicator();
    mediaPlayerView->open(QUrl::fromLocalFile(productPath),
                          BookshelfManager::singletonInstance()->launchedProductType() == QLatin1String("audio"),
                          BookshelfManager::singletonInstance()->LaunchBookTitle());
}

void MiscProductLaunchViewController::loadWebView()
{
    if (mediaPlayerView)
        mediaPlayerView->hide();
    webView->show();
    // From here on, viewWillDisappear and the destructor tear the page down.
    m_webLoaded = true;
    // The page reads its own folder only: a product holds no key to the
    // rest of the disk (the settings hold the token).
    webView->screenPage()->setFileRoot(QFileInfo(productPath).absolutePath());
    // Loaded after the root is set: for /books/12/index.html the root is /books/12.
    webView->load(QUrl::fromLocalFile(productPath));
    startIndicator();
}

void MiscProductLaunchViewController::themeCustomizations()
{
    labelLibraryHeaderTitle->setText(BookshelfManager::singletonInstance()->LaunchBookTitle());
}

void MiscProductLaunchViewController::resetVCData()
{
    WebStorage::clearHttpCaches();
    WebStorage::deleteAllCookies();
}

void MiscProductLaunchViewController::btnBackLogoClicked()
{
    Utility::dismissViewController(this);
    const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    if (!stack.isEmpty())
        stack.last()->viewWillAppear();
}

void MiscProductLaunchViewController::viewWillDisappear()
{
    // The exchange returns the old value, so the first call runs and later ones return, and the
    // time is reported once.
    if (std::exchange(m_goneAway, true))
        return;
    ViewController::viewWillDisappear();
    if (m_webLoaded)
        webView->tearDown(this);
    resetVCData();
    if (mediaPlayerView)
        mediaPlayerView->clear();
    TavrixManager *store = TavrixManager::singletonInstance();
    if (store->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME"))).isValid()) {
        WebScreenHooks::timeSpentReporter();
    }
    // Comes last so that the launch state is still there while the reporter runs.
    BookshelfManager::singletonInstance()->cleanLaunchProductID();
}

// Refuses addresses containing the search result page followed by "#"; without the "#" the same
// page passes. HTTP caches are cleared whichever way it decides.
bool MiscProductLaunchViewController::decideNavigation(const QUrl &url)
{
    const QString text = url.toString();
    qInfo().noquote() << QStringLiteral("<<<<<URL String >>> %1").arg(WebScreenPage::loggable(url));
    const bool allowed = !text.contains(QLatin1String("admin/product/searchresult.htm#"));
    WebStorage::clearHttpCaches();
    return allowed;
}

void MiscProductLaunchViewController::onLoadFinished(const QUrl &url)
{
    qInfo().noquote() << QStringLiteral("didFinishLoadForFrame url>>>>>>>>>>>> %1").arg(WebScreenPage::loggable(url));
    stopIndicator();
    if (url.toString().compare(QLatin1String("about:blank"), Qt::CaseInsensitive) == 0)
        resetVCData();
}

void MiscProductLaunchViewController::startIndicator()
{
    activityIndicator->show();
    // The player is created after the spinner and would otherwise be stacked above it.
    activityIndicator->raise();
    activityIndicator->startAnimation();
}

void MiscProductLaunchViewController::stopIndicator()
{
    activityIndicator->stopAnimation();
    activityIndicator->hide();
}

void MiscProductLaunchViewController::resizeEvent(QResizeEvent *event)
{
    ViewController::resizeEvent(event);
    // Centred in the area below the header. With a width of 1000, x is (1000 - 40) / 2 = 480; were
    // the header 60 high in a window of 700, y would be 60 + (700 - 60 - 40) / 2 = 360.
    activityIndicator->setGeometry((width() - kSpinnerSize) / 2,
                                   ScreenHeader::Height + (height() - ScreenHeader::Height - kSpinnerSize) / 2, kSpinnerSize,
                                   kSpinnerSize);
    activityIndicator->raise();
}

bool MiscProductLaunchViewController::escapeKeyPressed()
{
    // Goes through the button's clicked signal, so both ways out share one path.
    btnBackLogoTavrix->click();
    return true;
}
