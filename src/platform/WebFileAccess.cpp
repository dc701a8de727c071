/*
 * Decides which local files a web page may read and applies that to its requests. Addresses and
 * folders are both reduced to real paths before they are compared, so the answer depends on where
 * a link leads. interceptRequest() blocks a file address that allows() turns down and hands other
 * requests to the stored next step. One mutex guards the folders, that step and the logged flag,
 * and is held just long enough to copy or swap them. The static helpers close other ways in:
 * engine flags, drops and permission requests.
 */
#include "platform/WebFileAccess.h"

#include "util/Log.h"

#include <QChildEvent>
#include <QDebug>
#include <QEvent>
#include <QWebEnginePage>
#include <QWidget>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace {

// `path` and `root` are real paths.
bool isInside(const QString &path, const QString &root)
{
    if (path.isEmpty() || root.isEmpty())
        return false;
    // The added slash keeps siblings out: with root /a/b, /a/b/c matches but /a/bc does not. A
    // root of / already ends in one and must not get a second.
    return path == root || path.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

// A file address with a host would name another path than the one read.
QString realPath(const QUrl &url)
{
    if (!url.isLocalFile() || !url.host().isEmpty())
        return QString();
    // Empty for a path that does not exist, which callers treat as not inside.
    return QFileInfo(url.toLocalFile()).canonicalFilePath();
}

// Swallows every drag over the widgets it watches, and watches the widgets
// added to them (the engine puts the page in a child widget of its own).
class DropRefusal : public QObject
{
public:
    using QObject::QObject;

    void watch(QObject *object)
    {
        object->installEventFilter(this);
        if (object->isWidgetType())
            static_cast<QWidget *>(object)->setAcceptDrops(false);
        for (QObject *child : object->children()) {
            if (child->isWidgetType())
                watch(child);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::ChildAdded:
            // Still being made: watched, its own flags left alone.
            if (QObject *child = static_cast<QChildEvent *>(event)->child(); child && child->isWidgetType())
                child->installEventFilter(this);
            // The event goes on to the widget, which still has to learn of its child.
            return false;
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            event->ignore();
            return true;
        default:
            return QObject::eventFilter(watched, event);
        }
    }
};

} // namespace

WebFileAccess::WebFileAccess(QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
{
}

void WebFileAccess::setFolders(const QStringList &folders)
{
    // Resolved before locking, so that disk lookups do not hold up a request waiting for the
    // mutex.
    QStringList resolved;
    for (const QString &folder : folders) {
        const QString real = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
        if (!real.isEmpty() && !resolved.contains(real))
            resolved << real;
    }
    std::lock_guard lock(m_mutex);
    m_folders = resolved;
}

QStringList WebFileAccess::folders() const
{
    std::lock_guard lock(m_mutex);
    return m_folders;
}

void WebFileAccess::setNext(Next next)
{
    std::lock_guard lock(m_mutex);
    m_next = std::move(next);
}

bool WebFileAccess::allows(const QUrl &url) const
{
    const QString path = realPath(url);
    if (path.isEmpty())
        return false;
    const QStringList roots = folders();
    return std::any_of(roots.cbegin(), roots.cend(), [&](const QString &root) { return isInside(path, root); });
}

void WebFileAccess::noteRefused(const QUrl &url, const char *what)
{
    {
        std::lock_guard lock(m_mutex);
        // Sets the flag and reads its old value under one lock, so of several threads refusing at
        // once a single one logs.
        if (std::exchange(m_loggedThisLoad, true))
            return;
    }
    qWarning().noquote() << QStringLiteral("Refused %1 outside the page's folders: %2 (further ones of this page load are not logged)")
                                .arg(QLatin1String(what), Log::maskSecrets(url.toDisplayString(QUrl::RemoveQuery)));
}

void WebFileAccess::newPageLoad()
{
    std::lock_guard lock(m_mutex);
    m_loggedThisLoad = false;
}

bool WebFileAccess::isFileInside(const QUrl &url, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    return isInside(realPath(url), QFileInfo(folder).canonicalFilePath());
}

QString WebFileAccess::withDisabledPageFeatures(const QString &flags, const QStringList &features)
{
    static const QString option = QStringLiteral("--disable-blink-features=");
    QStringList words = flags.split(u' ', Qt::SkipEmptyParts);
    // The engine reads one value of the option: the features join the
    // first one given, and any later one goes into it too.
    QStringList disabled;
    qsizetype at = -1;
    // The index stays put after a removal, as the next word moves into its place. With
    // SharedWorker to add, "--a --disable-blink-features=X --b --disable-blink-features=Y,X"
    // becomes "--a --disable-blink-features=X,Y,SharedWorker --b".
    for (qsizetype i = 0; i < words.size();) {
        if (!words.at(i).startsWith(option)) {
            ++i;
            continue;
        }
        for (const QString &feature : words.at(i).mid(option.size()).split(u',', Qt::SkipEmptyParts)) {
            if (!disabled.contains(feature))
                disabled << feature;
        }
        if (at < 0) {
            at = i++;
        } else {
            words.removeAt(i);
        }
    }
    for (const QString &feature : features) {
        if (!disabled.contains(feature))
            disabled << feature;
    }
    const QString word = option + disabled.join(u',');
    if (at < 0)
        words << word;
    else
        words[at] = word;
    return words.join(u' ');
}

void WebFileAccess::confineEngine()
{
    const QByteArray name = "QTWEBENGINE_CHROMIUM_FLAGS";
    const QString flags = withDisabledPageFeatures(qEnvironmentVariable(name.constData()), {QStringLiteral("SharedWorker")});
    qputenv(name.constData(), flags.toLocal8Bit());
}

void WebFileAccess::refuseDrops(QWidget *view)
{
    // Owned by the view, so the filter lasts as long as the view does.
    auto *refusal = new DropRefusal(view);
    refusal->watch(view);
}

void WebFileAccess::refusePermissions(QWebEnginePage *page)
{
    // The page is also the connection's context, so the captured pointer is not used after the
    // page is gone.
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page](const QUrl &origin, QWebEnginePage::Feature feature) {
                         qInfo().noquote() << "A page's permission request refused:" << int(feature);
                         page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                     });
}

void WebFileAccess::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QUrl url = info.requestUrl();
    // The scheme is tested first because allows() is false for web addresses too; without the test
    // they would all be blocked.
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0 && !allows(url)) {
        info.block(true);
        noteRefused(url, "a file");
        return;
    }
    Next next;
    {
        // Called on a copy after unlocking: the mutex is not recursive, so a step that calls
        // setNext() or folders() on this object would otherwise deadlock.
        std::lock_guard lock(m_mutex);
        next = m_next;
    }
    if (next)
        next(info);
}
