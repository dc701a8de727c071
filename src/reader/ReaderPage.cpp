#include "reader/ReaderPage.h"
#include "reader/ReaderPaths.h"

#include "platform/FilePanel.h"
#include "platform/WebFileAccess.h"
#include "platform/WebEngineStorage.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QMenu>
#include <QPointer>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>


ReaderPage::ReaderPage(QObject *parent)
    : QWebEnginePage(readerProfile(), parent)
    , m_fileAccess(new WebFileAccess(this))
{
    // Style sheets are fetched with a throw-away query so no cached copy is
    // used.
    m_fileAccess->setNext([](QWebEngineUrlRequestInfo &info) {
        const QUrl rewritten = styleSheetAddress(info.requestUrl(), QRandomGenerator::global()->generate());
        if (rewritten != info.requestUrl())
            info.redirect(rewritten);
    });
    setUrlRequestInterceptor(m_fileAccess);
    WebFileAccess::refusePermissions(this);
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    // The engine page reads the book by XHR of file: addresses, so local
    // pages keep file access, confined by m_fileAccess to the page's folders.
    // What a page may still do on the network (load web style sheets and
    // pictures, open a WebSocket) carries nothing it could not read; reading
    // web answers across origins stays off.
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // A link's new window is dropped, a script's window is this page. The
    // navigation the engine reports is a clicked link's for both, and a
    // click handler's window.open comes from a user's gesture too; what
    // tells them apart is the link the engine names as under the pointer or
    // the keyboard focus: a window asked for by a gesture for exactly that
    // address is the link's.
    connect(this, &QWebEnginePage::linkHovered, this, [this](const QString &url) { m_linkUnderUser = QUrl(url); });
    // Qt asks createWindow first and hands the request over only here,
    // after createWindow gave no page.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest &request) {
        if (request.isUserInitiated() && !m_linkUnderUser.isEmpty() && request.requestedUrl() == m_linkUnderUser) {
            qInfo().noquote() << QStringLiteral("<<<<<URL String >>> %1").arg(ReaderPaths::loggable(request.requestedUrl()));
            qInfo() << "Reader: a link asked for a new window; nothing opens";
            return;
        }
        request.openIn(this);
    });
}

ReaderPage::~ReaderPage()
{
    setUrlRequestInterceptor(nullptr);
}

QWebEngineProfile *ReaderPage::readerProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = new QWebEngineProfile(QStringLiteral("Reader"), QCoreApplication::instance());
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        WebEngineStorage::registerProfile(profile);
    }
    return profile;
}

QUrl ReaderPage::styleSheetAddress(const QUrl &url, quint32 random)
{
    const QString text = url.toString();
    const QString last = text.section(u'/', -1);
    const qsizetype dot = last.lastIndexOf(u'.');
    if (dot < 0 || last.mid(dot + 1).compare(QLatin1String("css"), Qt::CaseInsensitive) != 0)
        return url;
    return QUrl(text + QStringLiteral("?v=%1").arg(random & 0xF));
}

void ReaderPage::setFileFolders(const QStringList &folders)
{
    m_fileAccess->setFolders(folders);
}

QStringList ReaderPage::fileFolders() const
{
    return m_fileAccess->folders();
}

bool ReaderPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame)
{
    qInfo().noquote() << QStringLiteral("<<<<<URL String >>> %1").arg(ReaderPaths::loggable(url));
    const QString scheme = url.scheme().toLower();
    static const QStringList inPlace = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                                        QStringLiteral("about"), QStringLiteral("data"), QStringLiteral("blob")};
    if (!inPlace.contains(scheme)) {
        // Another scheme would hand the address to the desktop.
        qWarning().noquote() << "Reader: refused a navigation to the scheme" << scheme;
        return false;
    }
    // Frames and the main frame alike: a file page only from the page's
    // folders.
    if (scheme == QLatin1String("file") && !m_fileAccess->allows(url)) {
        m_fileAccess->noteRefused(url, "a navigation");
        return false;
    }
    // A refused navigation is no new page load: a page that keeps asking is
    // logged once.
    if (isMainFrame)
        m_fileAccess->newPageLoad();
    return true;
}

QWebEnginePage *ReaderPage::createWindow(WebWindowType)
{
    emit indicatorStopRequested();
    // No page here: the new-window request that follows decides.
    return nullptr;
}

QStringList ReaderPage::chooseFiles(FileSelectionMode, const QStringList &, const QStringList &acceptedMimeTypes)
{
    emit indicatorStopRequested();
    // The page waits for its answer, so the panel runs modally: one file.
    const QString path =
        FilePanel::chooseFileAndWait(qobject_cast<QWidget *>(parent()), FilePanel::extensionsAccepted(acceptedMimeTypes));
    return path.isEmpty() ? QStringList() : QStringList{path};
}

void ReaderPage::javaScriptAlert(const QUrl &, const QString &msg)
{
    emit indicatorStopRequested();
    qInfo().noquote() << QStringLiteral("<<<<<Java Script Alert >>>>> message >>>> %1").arg(msg);
}

bool ReaderPage::javaScriptConfirm(const QUrl &, const QString &msg)
{
    qInfo().noquote() << QStringLiteral("<<<<<Java Script Confirm >>>>> message >>>> %1").arg(msg);
    return false;
}

bool ReaderPage::javaScriptPrompt(const QUrl &, const QString &msg, const QString &, QString *)
{
    qInfo().noquote() << QStringLiteral("<<<<<Java Script Prompt >>>>> message >>>> %1").arg(msg);
    return false;
}

// ---- the view ----

ReaderWebView::ReaderWebView(QWidget *parent)
    : QWebEngineView(parent)
{
    WebFileAccess::refuseDrops(this);
}

QMenu *ReaderWebView::readerContextMenu()
{
    // Qt builds the menu from the page's last request; none yet, no items.
    if (!lastContextMenuRequest())
        return new QMenu;
    QMenu *menu = createStandardContextMenu();
    const QAction *reload = pageAction(QWebEnginePage::Reload);
    for (QAction *action : menu->actions()) {
        QString title = action->text();
        title.remove(u'&');
        if (action == reload || title.trimmed().compare(QLatin1String("reload"), Qt::CaseInsensitive) == 0)
            menu->removeAction(action);
    }
    return menu;
}

void ReaderWebView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = readerContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    menu->popup(event->globalPos());
}
