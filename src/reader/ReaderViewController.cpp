#include "reader/ReaderViewController.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/ReaderConfigurationHelper.h"
#include "app/TavrixManager.h"
#include "downloads/BookshelfDownloads.h"
#include "productdb/DatabaseReaderConnect.h"
#include "platform/WebEngineAccessibility.h"
#include "reader/AnnotationHandler.h"
#include "reader/ReaderBridge.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderPaths.h"
#include "shelf/BookshelfManager.h"
#include "themes/ReaderThemeManager.h"
#include "ui/ProgressSpinner.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>

namespace {

constexpr int kSpinnerSize = 40;
// The engine page's desk colour: what the window shows until the page has
// painted, so opening a book goes from the library to the page without a
// black or white frame between.
constexpr QRgb kPageDesk = 0xe7e1d4;

bool recordingFeatureOn()
{
    return ReaderConfigurationHelper::isFeatureEnable(QStringLiteral("AudioRecording")) ||
           ReaderConfigurationHelper::isFeatureEnable(QStringLiteral("PageLevelAudioRecording"));
}

} // namespace

ReaderViewController::ReaderViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("ReaderViewController"));
    resize(1024, 768);
    QPalette desk = palette();
    desk.setColor(QPalette::Window, QColor(kPageDesk));
    setPalette(desk);
    setAutoFillBackground(true);
    webViewReader = new ReaderWebView(this);
    webViewReader->setObjectName(QStringLiteral("webViewReader"));
    m_page = new ReaderPage(webViewReader);
    m_page->setBackgroundColor(QColor(kPageDesk));
    webViewReader->setPage(m_page);
    // A screen reader names the view, as the keyboard enters it, by the book.
    WebEngineAccessibility::nameAfterPage(webViewReader);
    // Shown once the page's first load has finished: before that the view's
    // surface is black.
    webViewReader->hide();
    activityIndicatorReader = new ProgressSpinner(this);
    activityIndicatorReader->setObjectName(QStringLiteral("activityIndicatorReader"));

    m_bridge = new ReaderBridge(m_page);
    m_bridge->setGate([this](const QUrl &url) { return isReaderPage(url); });
    m_bridge->setHandler([this](const QString &action, const QVariant &text) { callbackFromOrilla(action, text); });

    connect(m_page, &QWebEnginePage::loadStarted, this, [this] {
        qInfo().noquote() << QStringLiteral("didStartProvisionalLoadForFrame url>>>>>>>>>>>> %1").arg(ReaderPaths::loggable(m_page->requestedUrl()));
    });
    connect(m_page, &QWebEnginePage::loadFinished, this, &ReaderViewController::loadFinished);
    connect(m_page, &QWebEnginePage::loadingChanged, this, &ReaderViewController::loadingChanged);
    connect(m_page, &ReaderPage::indicatorStopRequested, this, &ReaderViewController::stopIndicator);
    registerActions();
}

ReaderViewController::~ReaderViewController()
{
    if (m_bridge)
        m_bridge->detach();
    // The page goes while the window is whole: it reads the view's screen as
    // it ends.
    delete webViewReader.data();
}

void ReaderViewController::viewDidLoad()
{
    // Until the page has a title, a screen reader hears the book's own (never
    // the page's address, whose query carries the session's token).
    auto shelf = BookshelfManager::singletonInstance();
    WebEngineAccessibility::setUntitledName(
        webViewReader, validStringValue(shelf->productRecord(shelf->LaunchBookID()).value(QStringLiteral("title"))));
    Utility::presentViewController(this);
    loadReaderContent();
}

void ReaderViewController::loadReaderContent()
{
    Utility::removeCacheDataFromWebView();
    if (!webViewReader)
        return;
    m_page->setFileFolders(readableFolders());
    // The load ignores cached copies: the profile keeps no HTTP cache.
    webViewReader->load(QWebEngineHttpRequest(orillaLaunchURL));
    activityIndicatorReader->show();
    activityIndicatorReader->startAnimation();
}

void ReaderViewController::viewDidAppear()
{
    if (std::exchange(m_isViewDidAppearInvoked, true))
        return;
    if (Utility::checkInternetConnectivity() && recordingFeatureOn())
        syncAudioRecordings();
}

void ReaderViewController::viewDidDisappear()
{
    const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    if (!stack.isEmpty())
        stack.last()->viewWillAppear();
}

void ReaderViewController::stopIndicator()
{
    activityIndicatorReader->stopAnimation();
}

void ReaderViewController::loadingChanged(const QWebEngineLoadingInfo &info)
{
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return;
    // Only an answer with an HTTP status got as far as a page of its own;
    // every other failure ended before anything of the load was shown.
    const QString line = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain
        ? QStringLiteral("didFailLoadWithError url>>>>>>>>>>>> %1")
        : QStringLiteral(" didFailProvisionalLoadWithError url>>>>>>>>>>>> %1");
    qInfo().noquote() << line.arg(ReaderPaths::loggable(m_page->url()));
    stopIndicator();
}

void ReaderViewController::loadFinished(bool ok)
{
    const QUrl url = m_page->url();
    showPage();
    if (!ok) {
        // Logged by loadingChanged, which tells how far the load got.
        stopIndicator();
        return;
    }
    qInfo().noquote() << QStringLiteral("didFinishLoadForFrame url>>>>>>>>>>>> %1").arg(ReaderPaths::loggable(url));
    // The profile's agent, once, with our token.
    QWebEngineProfile *profile = m_page->profile();
    const QString token = QStringLiteral(" mactavrix");
    if (!profile->httpUserAgent().endsWith(token))
        profile->setHttpUserAgent(profile->httpUserAgent() + token);
    stopIndicator();
    if (url.toString().compare(QLatin1String("about:blank"), Qt::CaseInsensitive) == 0)
        resetVCData();
}

void ReaderViewController::showPage()
{
    if (!webViewReader || m_closed)
        return;
    webViewReader->show();
    activityIndicatorReader->raise();
    // The keys turn pages and select from the start, without a click or Tab
    // first.
    if (isVisible() && !webViewReader->hasFocus())
        webViewReader->setFocus(Qt::OtherFocusReason);
}

void ReaderViewController::resetVCData()
{
    if (std::exchange(m_closed, true))
        return;
    m_bridge->detach();
    Utility::removeCacheDataFromWebView();
    Utility::dismissViewController(this);
    const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    if (!stack.isEmpty())
        stack.last()->viewWillAppear();
}

void ReaderViewController::resizeEvent(QResizeEvent *event)
{
    ViewController::resizeEvent(event);
    if (webViewReader)
        webViewReader->setGeometry(rect());
    activityIndicatorReader->setGeometry((width() - kSpinnerSize) / 2, (height() - kSpinnerSize) / 2, kSpinnerSize,
                                         kSpinnerSize);
    activityIndicatorReader->raise();
}

// ---- the bridge ----

QString ReaderViewController::bookFolderPath() const
{
    return BookshelfDownloads::productFolderPath(BookshelfManager::singletonInstance()->LaunchBookID());
}

QString ReaderViewController::engineFolderPath()
{
    return TavrixManager::singletonInstance()->dataDownloadPath() + QStringLiteral("/orilla");
}

QStringList ReaderViewController::readableFolders() const
{
    QStringList folders{engineFolderPath(), bookFolderPath()};
    // The book's theme style sheet (and what it refers to) lies in the
    // theme's own folder.
    auto shelf = BookshelfManager::singletonInstance();
    const QString theme = validStringValue(shelf->productRecord(shelf->LaunchBookID()).value(QStringLiteral("readerThemeId")));
    const QString themeFolder = ReaderThemeManager::readerThemeFolderPath(theme);
    if (!themeFolder.isEmpty())
        folders << themeFolder;
    // The signed-in user's recordings of this book play in it; the folder
    // holds nobody else's and no other book's.
    const QString book = shelf->LaunchBookID();
    const QString recordings =
        book.isEmpty() ? QString() : TavrixManager::singletonInstance()->setDirectoryPathForUserDataForProduct(book);
    if (!recordings.isEmpty())
        folders << recordings;
    return folders;
}

bool ReaderViewController::isReaderPage(const QUrl &url) const
{
    return ReaderPaths::isFileInside(url, engineFolderPath()) || ReaderPaths::isFileInside(url, bookFolderPath());
}

void ReaderViewController::callbackFromOrilla(const QString &methodName, const QVariant &jsonData)
{
    if (m_closed)
        return;
    m_dispatcher.dispatch(methodName, jsonData);
}

std::function<void(const QVariant &text)> ReaderViewController::pageReply(const QVariant &function) const
{
    QPointer<ReaderBridge> bridge = m_bridge;
    const quint64 generation = m_bridge ? m_bridge->generation() : 0;
    const QString name = function.isValid() && !function.isNull() ? function.toString() : QStringLiteral("(null)");
    return [bridge, generation, name](const QVariant &text) {
        DispatchQueue::main().async([bridge, generation, name, text] {
            if (bridge)
                bridge->reply(generation, name, text);
        });
    };
}

QString ReaderViewController::createJSONObjectWithCode(const QString &code, const QString &message)
{
    QJsonObject inner;
    inner.insert(QStringLiteral("code"), code);
    inner.insert(QStringLiteral("diagMessage"), message);
    QJsonObject outer;
    outer.insert(QStringLiteral("object"), inner);
    const QByteArray data = QJsonDocument(outer).toJson(QJsonDocument::Indented);
    if (data.isEmpty()) {
        qWarning() << "<<<<error in creating json object>>>>>";
        return QStringLiteral("{\"object\":{\"diagMessage\":\"Failure\",\"code\":\"404\"}}");
    }
    return QString::fromUtf8(data);
}

// ---- annotations ----

bool ReaderViewController::isOwnAnnotationRequest(const QVariantMap &request, const char *what) const
{
    const QString user = TavrixManager::singletonInstance()->strUserName();
    const QString book = BookshelfManager::singletonInstance()->LaunchBookID();
    const QVariant requestUser = request.value(QStringLiteral("userName"));
    const QVariant requestBook = request.value(QStringLiteral("content_id"));
    const bool own = isStringValid(user) && isStringValid(book) && requestUser.metaType().id() == QMetaType::QString &&
                     requestUser.toString().compare(user, Qt::CaseInsensitive) == 0 &&
                     requestBook.toString() == book;
    if (!own)
        qWarning().noquote() << QStringLiteral("Reader: refused an annotation %1 for another user or book").arg(QLatin1String(what));
    return own;
}

// The items are always the signed-in user's of the open book: the request
// only has to agree, and the database is asked for those two.
void ReaderViewController::saveDataInProductsInfoTable(const QVariantMap &request)
{
    if (!isOwnAnnotationRequest(request, "save"))
        return;
    const QString user = TavrixManager::singletonInstance()->strUserName();
    const QString book = BookshelfManager::singletonInstance()->LaunchBookID();
    TavrixManager::singletonInstance()->readerDatabaseQueue().async([request, user, book] {
        AnnotationHandler().insertAnnotationDataToDB(request, user, book);
    });
}

void ReaderViewController::updateDataInProductsInfoTable(const QVariantMap &request)
{
    if (!isOwnAnnotationRequest(request, "update"))
        return;
    const QString user = TavrixManager::singletonInstance()->strUserName();
    const QString book = BookshelfManager::singletonInstance()->LaunchBookID();
    TavrixManager::singletonInstance()->readerDatabaseQueue().async([request, user, book] {
        AnnotationHandler().updateAnnotationDataToDB(request, user, book);
    });
}

void ReaderViewController::getDataFromProductsInfoTable(const QVariantMap &request)
{
    auto reply = pageReply(request.value(QStringLiteral("responseFunction")));
    if (!isOwnAnnotationRequest(request, "read")) {
        reply(AnnotationHandler::annotationsReply({}));
        return;
    }
    const QString user = TavrixManager::singletonInstance()->strUserName();
    const QString book = BookshelfManager::singletonInstance()->LaunchBookID();
    TavrixManager::singletonInstance()->readerDatabaseQueue().async([request, reply, user, book] {
        reply(AnnotationHandler::annotationsReply(AnnotationHandler().getAnnotationDataFromDB(request, user, book)));
    });
}

void ReaderViewController::saveReadingPosition(const QVariantMap &request)
{
    if (!isOwnAnnotationRequest(request, "position"))
        return;
    // A page id or number of the book: what the launch hands back as it is.
    static const QRegularExpression pageName(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    const QVariant page = request.value(QStringLiteral("page"));
    if (page.metaType().id() != QMetaType::QString || !pageName.match(page.toString()).hasMatch()) {
        qWarning().noquote() << "Reader: refused a reading position that names no page";
        return;
    }
    const QString user = TavrixManager::singletonInstance()->strUserName();
    const QString book = BookshelfManager::singletonInstance()->LaunchBookID();
    TavrixManager::singletonInstance()->readerDatabaseQueue().async([user, book, page = page.toString()] {
        DatabaseReaderConnect::saveReadingPosition(user, book, page);
    });
}

// ---- recordings around the book ----

void ReaderViewController::syncAudioRecordings()
{
    // The loader has its own animation: one spinner at a time. The page's
    // load after the sync shows the reader's again.
    stopIndicator();
    activityIndicatorReader->hide();
    Utility::startDZLoaderInView(this, CustomLocalizedString(QStringLiteral("ID_AUDIO_FILE_SYNC_MESSAGE")), QStringLiteral(""));
    QPointer<ReaderViewController> guarded(this);
    Scheduler::shared().after(100, [guarded] {
        if (guarded)
            RecordingsSync::current().startSyncForBookActivity(1, BookshelfManager::singletonInstance()->LaunchBookID(), guarded);
    });
}

void ReaderViewController::audioRecordingsSyncingCompletedForBookActivity(quint64 bookActivity)
{
    if (bookActivity == 1) {
        Utility::stopDZLoaderInView(this);
        if (m_closed || m_closeRequested)
            return;
        loadReaderContent();
    } else if (bookActivity == 2) {
        uploadThenClose();
    }
}
