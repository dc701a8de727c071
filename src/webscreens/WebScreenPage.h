#pragma once

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>

class QWebEngineProfile;
class WebFileAccess;
class NewWindowCatcher;

// The page of every web screen of this folder: a private off-the-record
// profile of its own (no HTTP cache, registered with WebEngineStorage so cookies
// can be cleared), no native bridge, pages that ask for a new window load in
// place, file fields go through the FilePanel seam.
//
// Navigation: http(s) is allowed; file:// only inside the file root (none
// by default: no file page at all); the page's own HTML (data:, about:)
// only when the program loads it. Everything else is refused before any
// request leaves. A screen narrows this further with its own policy.
//
// Load events are reported for the main frame only; a stopped load (a
// refused navigation ends so) is neither a finish nor a failure. A page that
// could not be reached at all (no connection, no name, no answer) is
// reported as failed and then replaced by a page of our own that says what
// failed: the computer seems to be offline or, with the network up and a
// server named (setServerNotAnsweringKey), that server does not answer;
// that page's own load reports nothing.
class WebScreenPage : public QWebEnginePage
{
    Q_OBJECT

public:
    // What a screen decides of a navigation the page itself allows.
    using Policy = std::function<bool(const QUrl &url, NavigationType type, bool isMainFrame)>;

    WebScreenPage(QWebEngineProfile *profile, QObject *parent = nullptr);
    ~WebScreenPage() override;

    void setPolicy(Policy policy) { m_policy = std::move(policy); }
    // The folder (resolved to its real path) whose files pages may load;
    // empty: none.
    void setFileRoot(const QString &folder);
    QString fileRoot() const { return m_fileRoot; }
    // After each finished load the agent gets the token " mactavrix", once.
    void setAppendsAgentToken(bool appends) { m_appendsAgentToken = appends; }

    // Whether `url` is a file inside `root` (both resolved to real paths).
    static bool isFileInside(const QUrl &url, const QString &root);
    // Whether links may go to the browser: http(s) with a host.
    static bool isWebAddress(const QUrl &url);
    // An address for the log: no query (it may hold a token), and a page
    // given as text only by its scheme.
    static QString loggable(const QUrl &url);

    static const QString AgentToken;
    // Chromium's codes.
    static constexpr int AbortedError = -3;
    static constexpr int FileNotFoundError = -6;

    // The sentence of the unreachable page while the network is up: the key
    // names what did not answer (the school's server, for the web
    // features). Empty (the default): the page speaks of the network only.
    void setServerNotAnsweringKey(const QString &key) { m_serverNotAnsweringKey = key; }

    // The page shown in place of one that could not be reached, saying
    // `messageKey`'s text.
    static QString unreachablePageHtml(const QString &messageKey = QStringLiteral("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG"));
    // Whether the view shows that page now.
    bool showsUnreachablePage() const { return m_showsUnreachablePage; }

signals:
    void mainFrameStarted(const QUrl &url);
    void mainFrameFinished(const QUrl &url);
    // Chromium's error code (negative) or an HTTP status.
    void mainFrameFailed(const QUrl &url, int errorCode);
    // A load that ended without page or failure (refused, stopped).
    void mainFrameStopped(const QUrl &url);

protected:
    friend class NewWindowCatcher;
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles, const QStringList &acceptedMimeTypes) override;

private:
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void showUnreachablePage();

    Policy m_policy;
    QString m_fileRoot;
    QString m_serverNotAnsweringKey;
    bool m_appendsAgentToken = false;
    bool m_loadingUnreachablePage = false;
    bool m_showsUnreachablePage = false;
    WebFileAccess *m_fileAccess = nullptr;
};

// A web view with its WebScreenPage and the page's private profile; the page
// goes before the profile. Delete the view while its window is whole (from
// the screen's destructor, not with the window's children): its page reads
// the view's screen as it ends.
class WebScreenView : public QWebEngineView
{
    Q_OBJECT

public:
    explicit WebScreenView(QWidget *parent = nullptr);
    ~WebScreenView() override;

    WebScreenPage *screenPage() const { return m_page; }
    QWebEngineProfile *profile() const { return m_profile; }

    // Stops loading, cuts the page's signals to `screen` and drops the
    // screen's policy.
    void tearDown(QObject *screen);

private:
    QWebEngineProfile *m_profile = nullptr;
    WebScreenPage *m_page = nullptr;
};
