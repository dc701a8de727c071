#pragma once

#include <QStringList>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

class QWebEnginePage;
class QWidget;

#include <functional>
#include <mutex>

// The local files a web page may read: those inside the folders it was
// given, compared by real path, so neither a link nor ".." leads out. The
// engine lets a file: page read every local file by default; this closes
// that for the page's sub-resources, XHR and fetch (as the page's or its
// profile's request interceptor) and, through allows(), for its
// navigations, which the page decides itself.
//
// A refusal is logged once per page load (newPageLoad() starts the next),
// so a page that asks in a loop does not flood the log. Any thread.
class WebFileAccess : public QWebEngineUrlRequestInterceptor
{
public:
    // Runs for the requests the rule lets through (it may redirect them).
    using Next = std::function<void(QWebEngineUrlRequestInfo &info)>;

    explicit WebFileAccess(QObject *parent = nullptr);

    // Resolved to real paths; folders that do not exist are left out. None:
    // no file at all.
    void setFolders(const QStringList &folders);
    QStringList folders() const;
    void setNext(Next next);

    // Whether `url` is a file: address of an existing file or folder inside
    // one of the folders. Anything that is not a file: address is not this
    // rule's business and reads as false too.
    bool allows(const QUrl &url) const;
    // Logs that `url` was refused, unless a refusal was logged already
    // during this page load.
    void noteRefused(const QUrl &url, const char *what);
    void newPageLoad();

    // Whether `url` is a file (links resolved) in `folder` or the folder
    // itself.
    static bool isFileInside(const QUrl &url, const QString &folder);

    // Turns off, for every page of the process, the web APIs whose requests
    // reach no request interceptor, so that this rule sees every read: shared
    // workers (the engine fetches their scripts and loads past both the
    // page's and the profile's interceptor). Adds to the engine's flags,
    // keeping any given; call before the engine starts (the first profile).
    static void confineEngine();
    // The engine's flags (as QTWEBENGINE_CHROMIUM_FLAGS) with `features`
    // added to the disabled page features, without duplicates.
    static QString withDisabledPageFeatures(const QString &flags, const QStringList &features);

    // A file dropped on a web view is a local file handed to its page: the
    // view and the widgets it shows the page in take no drop (a page gets a
    // file only from the file panel, chosen by the user).
    static void refuseDrops(QWidget *view);
    // The page's own requests for a device (microphone, camera, screen) or
    // another permission are refused at once; the reader records through
    // its bridge, not through the page.
    static void refusePermissions(QWebEnginePage *page);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    mutable std::mutex m_mutex;
    QStringList m_folders; // real paths
    Next m_next;
    bool m_loggedThisLoad = false;
};
