#pragma once

#include <QRandomGenerator>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

class QMenu;
class WebFileAccess;

// The reader engine's page in the shared reader profile. Navigations of the
// main frame load in place (schemes that would leave the program are
// refused); a link's new window is dropped, a script's (from a click
// handler too) loads in place; the page's alerts and confirms are logged,
// never shown; file fields go through the FilePanel seam; style sheets are
// fetched past any cache.
// Local files, as pages, frames or anything a page loads, only from the
// folders the window gives (none until it does).
class ReaderPage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit ReaderPage(QObject *parent = nullptr);
    ~ReaderPage() override;

    // The named reader profile, registered with WebEngineStorage; made on first use
    // and kept for the process.
    static QWebEngineProfile *readerProfile();

    // "?v=<0..15>" appended to an address whose last path text ends in the
    // extension "css" (any case); anything else unchanged.
    static QUrl styleSheetAddress(const QUrl &url, quint32 random);

    // The folders whose files the page may read (resolved to real paths).
    void setFileFolders(const QStringList &folders);
    QStringList fileFolders() const;

signals:
    // Something the window answers by stopping its indicator.
    void indicatorStopRequested();

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles, const QStringList &acceptedMimeTypes) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue, QString *result) override;

private:
    WebFileAccess *m_fileAccess;
    // The link the engine last named as under the pointer or the keyboard
    // focus; empty over anything else.
    QUrl m_linkUnderUser;
};

// The reader's web view: its context menu never offers Reload.
class ReaderWebView : public QWebEngineView
{
    Q_OBJECT

public:
    explicit ReaderWebView(QWidget *parent = nullptr);

    // The page's standard menu for the last context-menu request, without
    // Reload. The caller owns it.
    QMenu *readerContextMenu();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
};
