#pragma once

#include "ui/ViewController.h"
#include "util/Scheduler.h"

#include <QUrl>

class ProgressSpinner;
class WebScreenView;

// The window in which a book's page shows an external resource: a web
// address, or a file inside the open book's folder. The reader presents it as
// a modal window after setting the properties below; loading the view starts
// the load. It keeps no cache and starts without cookies, lets the page
// navigate within http(s) and the book's folder, prints on the page's
// request, and tears its page down when it closes. Main thread.
class LaunchExternalContentViewController : public ViewController
{
    Q_OBJECT

public:
    static constexpr qint64 LoadTimeoutMs = 30000;

    explicit LaunchExternalContentViewController(QWidget *parent = nullptr);
    ~LaunchExternalContentViewController() override;

    // ---- set before the view loads ----
    QString resourcePath;
    bool isFileURL = false;
    // 0, or non-zero (the reader sets 2): a non-zero type takes the escaped
    // fragment mark back and turns a failed load into an alert.
    quint64 launchResourceType = 0;
    QString resourceType;
    // The open book's folder: files load only from inside it.
    QString bookFolderPath;

    // ---- outlets ----
    WebScreenView *launchResourceWebView = nullptr;
    ProgressSpinner *resourceLaunchProgressIndicator = nullptr;

    void viewDidLoad() override;
    void viewDidAppear() override;

    void launchResource();
    static void removeCacheDataFromWebView();
    void webViewFinishedRenderingContent();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void loadFinished(const QUrl &url);
    void loadFailed();
    // Stops the page and deletes it with its view; nothing is cached after.
    void tearDown();
    void cancelTimeout();
    // Whether the main frame of the load has committed (the page shows).
    bool pageHasBegun() const;

    Scheduler::TimerId m_timeout = 0;
    bool m_failureShown = false;
};
