#pragma once

#include "launch/LaunchScreens.h"
#include "reader/ReaderActionDispatcher.h"
#include "reader/ReaderAttachments.h"
#include "reader/ReaderRecordings.h"
#include "reader/ReaderSpeech.h"
#include "recordings/RecordingsSync.h"
#include "ui/ViewController.h"

#include <QPointer>
#include <QUrl>
#include <QVariant>

#include <memory>

class ProgressSpinner;
class QWebEngineLoadingInfo;
class ReaderBridge;
class ReaderPage;
class ReaderWebView;

// The window in which a book is read: the installed reader engine page (or
// the book's own page) in a web view, reachable from the page's scripts as
// window.orillaMac with the one method callbackFromOrilla(action, text).
//
// The launch makes it from the storyboard ("ReaderViewController"), sets the
// launch URL and presents it. The page loads as the view loads; a finished
// load on "about:blank" closes the window. The page's requests are decided
// by the action table (registerActions); replies go back on the main queue
// to the page that asked, as long as it is still shown.
//
// It closes once: closeBrowser records the time spent, detaches and blanks
// the page, leaves the controller stack and, after an accepted internal
// link, opens the linked product from the library. Main thread.
class ReaderViewController : public ViewController, public ReaderLaunchScreen, public AnnotationDataServicesDelegate
{
    Q_OBJECT

public:
    explicit ReaderViewController(QWidget *parent = nullptr);
    ~ReaderViewController() override;

    // ---- set by the launch ----
    QUrl orillaLaunchURL;
    void setOrillaLaunchURL(const QUrl &url) override { orillaLaunchURL = url; }

    // ---- outlets ----
    QPointer<ReaderWebView> webViewReader;
    ProgressSpinner *activityIndicatorReader = nullptr;

    void viewDidLoad() override;
    void viewDidAppear() override;
    void viewDidDisappear() override;

    void loadReaderContent();
    // The page went blank: clears the web caches and leaves.
    void resetVCData();

    // ---- the page's requests ----
    // What the page calls (through the bridge, which has checked the page).
    void callbackFromOrilla(const QString &methodName, const QVariant &jsonData);
    ReaderActionDispatcher &dispatcher() { return m_dispatcher; }
    // {"object": {"code", "diagMessage"}}, indented.
    static QString createJSONObjectWithCode(const QString &code, const QString &message);
    // Sends `text` (null: no argument) to the page function named
    // `function`, from the main queue, if the page that made the current
    // request is still shown. Any thread once made; make it on the main
    // thread while serving the request.
    std::function<void(const QVariant &text)> pageReply(const QVariant &function) const;

    // ---- annotations ----
    void saveDataInProductsInfoTable(const QVariantMap &request);
    void updateDataInProductsInfoTable(const QVariantMap &request);
    void getDataFromProductsInfoTable(const QVariantMap &request);
    // The page shown, kept as where the book opens next time.
    void saveReadingPosition(const QVariantMap &request);

    // ---- leaving the book ----
    void closeBrowser();
    void openProductInternalLinkWithProductID(const QString &productID, const QString &pageNo);
    void handleZipFileWithlaunchExternalResourceWithPath(const QString &path);
    bool isClosed() const { return m_closed; }
    bool isInternalLinkingActivated() const { return m_isInternalLinkingActivated; }

    // ---- recordings around the book ----
    void syncAudioRecordings();
    void audioRecordingsSyncingCompletedForBookActivity(quint64 bookActivity) override;

    // The engine's folder and the open book's folder: the only pages the
    // bridge serves.
    bool isReaderPage(const QUrl &url) const;
    QString bookFolderPath() const;
    static QString engineFolderPath();
    // What the page may read: the engine's folder, the book's, its theme's
    // and the signed-in user's recordings of the book.
    QStringList readableFolders() const;

    ReaderBridge *bridge() const { return m_bridge; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void registerActions();
    void loadFinished(bool ok);
    // The page as the load ends: shown, with the keyboard.
    void showPage();
    void loadingChanged(const QWebEngineLoadingInfo &info);
    void stopIndicator();

    // Actions served here.
    void openWebLink(const QString &text);
    void openLookUp(const QString &action, const QString &text);
    void openNoteDocument(const QString &text);
    void validateToken(const QString &text);
    void addAnalyticsData(const QVariantMap &request);
    void launchExternalResource(const QVariantMap &request);
    void launchPage(const QVariantMap &request);
    void requestClose();
    // Uploads the reader data, then closes on the main queue.
    void uploadThenClose();
    // Whether an annotation request names the signed-in user and the open book.
    bool isOwnAnnotationRequest(const QVariantMap &request, const char *what) const;

    ReaderPage *m_page = nullptr;
    ReaderBridge *m_bridge = nullptr;
    ReaderActionDispatcher m_dispatcher;
    // Speech, page recordings and attachments answer through pageReply().
    std::unique_ptr<ReaderSpeech> m_speech;
    std::unique_ptr<ReaderRecordings> m_recordings;
    ReaderAttachments *m_attachments = nullptr;
    bool m_isViewDidAppearInvoked = false;
    bool m_isInternalLinkingActivated = false;
    bool m_closeRequested = false;
    bool m_closed = false;
};
