#include "webscreens/WebScreenPage.h"

#include "app/Language.h"
#include "app/Utility.h"
#include "platform/FilePanel.h"
#include "platform/WebEngineAccessibility.h"
#include "platform/WebFileAccess.h"
#include "platform/WebEngineStorage.h"

#include <QDebug>
#include <QDir>
#include <QPointer>
#include <QFileInfo>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <utility>

const QString WebScreenPage::AgentToken = QStringLiteral(" mactavrix");

WebScreenPage::WebScreenPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
    , m_fileAccess(new WebFileAccess(this))
{
    profile->setUrlRequestInterceptor(m_fileAccess);
    WebFileAccess::refusePermissions(this);
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    // The engine's own error page speaks of sites and codes; ours says what
    // a user can do (showUnreachablePage).
    settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    connect(this, &QWebEnginePage::loadingChanged, this, &WebScreenPage::onLoadingChanged);
}

WebScreenPage::~WebScreenPage()
{
    profile()->setUrlRequestInterceptor(nullptr);
}

void WebScreenPage::setFileRoot(const QString &folder)
{
    m_fileRoot = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
    m_fileAccess->setFolders(m_fileRoot.isEmpty() ? QStringList() : QStringList{m_fileRoot});
}

bool WebScreenPage::isFileInside(const QUrl &url, const QString &root)
{
    return WebFileAccess::isFileInside(url, root);
}

bool WebScreenPage::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QString WebScreenPage::loggable(const QUrl &url)
{
    if (url.scheme() == QLatin1String("data"))
        return QStringLiteral("data:");
    return url.toDisplayString(QUrl::RemoveQuery);
}

bool WebScreenPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    const QString scheme = url.scheme().toLower();
    bool allowed = false;
    if (isWebAddress(url))
        allowed = true;
    else if (url.isLocalFile())
        allowed = m_fileAccess->allows(url);
    else if (scheme == QLatin1String("data") || scheme == QLatin1String("about"))
        allowed = type != NavigationTypeLinkClicked && type != NavigationTypeFormSubmitted;
    // A screen's policy sees every navigation (it may hand a link to the
    // browser) but cannot allow what the page refuses.
    const bool screenAllows = !m_policy || m_policy(url, type, isMainFrame);
    if (!allowed && screenAllows)
        qWarning().noquote() << "Refused a navigation to" << loggable(url);
    if (allowed && screenAllows && isMainFrame)
        m_fileAccess->newPageLoad();
    return allowed && screenAllows;
}

// Stands in for a new window just long enough to learn its address, which
// the page that asked then loads itself. (Handing the engine the asking page
// as the new window makes it adopt a second web contents, and the page
// crashes when it is deleted.)
class NewWindowCatcher : public QWebEnginePage
{
public:
    explicit NewWindowCatcher(WebScreenPage *owner)
        : QWebEnginePage(owner->profile(), owner)
        , m_owner(owner)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        if (m_owner && isMainFrame && !std::exchange(m_used, true)) {
            if (m_owner->acceptNavigationRequest(url, type, true))
                m_owner->load(url);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<WebScreenPage> m_owner;
    bool m_used = false;
};

QWebEnginePage *WebScreenPage::createWindow(WebWindowType)
{
    return new NewWindowCatcher(this);
}

QStringList WebScreenPage::chooseFiles(FileSelectionMode, const QStringList &, const QStringList &acceptedMimeTypes)
{
    // The page waits for its answer, so the panel runs modally: one file.
    const QString path =
        FilePanel::chooseFileAndWait(qobject_cast<QWidget *>(parent()), FilePanel::extensionsAccepted(acceptedMimeTypes));
    return path.isEmpty() ? QStringList() : QStringList{path};
}

QString WebScreenPage::unreachablePageHtml(const QString &messageKey)
{
    const QString title = CustomLocalizedString(QStringLiteral("ID_PAGE_NOT_REACHED_TITLE")).toHtmlEscaped();
    const QString message = CustomLocalizedString(messageKey).toHtmlEscaped();
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title><style>"
                          "body{font-family:sans-serif;color:#333;background:#f4f4f4;margin:0;display:flex;"
                          "align-items:center;justify-content:center;height:100vh}"
                          "main{max-width:32em;padding:2em;text-align:center}"
                          "h1{font-size:1.4em;font-weight:600;margin:0 0 .6em}p{font-size:1em;line-height:1.4;margin:0}"
                          "</style></head><body><main id=\"unreachable\"><h1>%1</h1><p>%2</p></main></body></html>")
        .arg(title, message);
}

void WebScreenPage::showUnreachablePage()
{
    m_loadingUnreachablePage = true;
    // With the network up, what did not answer was the server.
    if (!m_serverNotAnsweringKey.isEmpty() && Utility::checkInternetConnectivity())
        setHtml(unreachablePageHtml(m_serverNotAnsweringKey));
    else
        setHtml(unreachablePageHtml());
}

// Chromium's connection (-100 to -199) and name resolution errors: nothing
// came from the server, so there is no page of its own to show.
static bool isUnreachable(const QWebEngineLoadingInfo &info)
{
    return info.errorDomain() == QWebEngineLoadingInfo::ConnectionErrorDomain
           || info.errorDomain() == QWebEngineLoadingInfo::DnsErrorDomain;
}

void WebScreenPage::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    // Our own page's load is no event of the screen's.
    if (m_loadingUnreachablePage && info.url().scheme() == QLatin1String("data")) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus) {
            m_loadingUnreachablePage = false;
            m_showsUnreachablePage = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
        }
        return;
    }
    m_loadingUnreachablePage = false;
    m_showsUnreachablePage = false;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        emit mainFrameStarted(info.url());
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        if (m_appendsAgentToken && !profile()->httpUserAgent().endsWith(AgentToken))
            profile()->setHttpUserAgent(profile()->httpUserAgent() + AgentToken);
        emit mainFrameFinished(info.url());
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // Chromium's "aborted" (a refused or handed-over navigation, a
        // download) is a stop, not a failure.
        if (info.errorDomain() == QWebEngineLoadingInfo::InternalErrorDomain && info.errorCode() == AbortedError) {
            emit mainFrameStopped(info.url());
            break;
        }
        emit mainFrameFailed(info.url(), info.errorCode());
        if (isUnreachable(info))
            showUnreachablePage();
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        emit mainFrameStopped(info.url());
        break;
    }
}

// ---- the view ----

WebScreenView::WebScreenView(QWidget *parent)
    : QWebEngineView(parent)
    , m_profile(new QWebEngineProfile)
{
    WebEngineStorage::registerProfile(m_profile);
    m_page = new WebScreenPage(m_profile, this);
    setPage(m_page);
    WebFileAccess::refuseDrops(this);
    WebEngineAccessibility::nameAfterPage(this);
    WebEngineAccessibility::readByLines(this);
}

WebScreenView::~WebScreenView()
{
    delete m_page;
    m_page = nullptr;
    delete m_profile;
}

void WebScreenView::tearDown(QObject *screen)
{
    m_page->triggerAction(QWebEnginePage::Stop);
    QObject::disconnect(m_page, nullptr, screen, nullptr);
    QObject::disconnect(this, nullptr, screen, nullptr);
    m_page->setPolicy({});
}
