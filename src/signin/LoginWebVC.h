#pragma once

#include "signin/SingleSignOnWindow.h"
#include "ui/ViewController.h"
#include "util/Scheduler.h"

#include <QPointer>
#include <QString>
#include <QUrl>

class LoginViewController;
class LoginWebPage;
class ProgressSpinner;
class QPushButton;
class QWebEngineProfile;
class QWebEngineView;

// The single-sign-on web window: a modal window that shows a provider's
// login page and watches every navigation of every frame for the
// provider's answer. The answer's navigation is refused before any request
// leaves, handed to the provider once, and the window closes; every later
// navigation is refused. Each window has a private off-the-record profile
// of its own, so no cookie of one attempt reaches the next; pages cannot
// open other windows.
//
// The opener calls setLogin (the login type, for Harwick its page and
// answer prefix, and the login screen), then touches the view, which starts
// the page load, then presents the window modally. Main thread only.
class LoginWebVC : public ViewController, public SingleSignOnWindow
{
    Q_OBJECT

public:
    // A page load that has not ended after this long counts as failed.
    static constexpr qint64 LoadTimeoutMs = 30000;
    // The Harwick password form comes back this long after its answer.
    static constexpr qint64 HarwickFormDelayMs = 500;
    static const QString AgentToken;

    explicit LoginWebVC(QWidget *parent = nullptr);
    ~LoginWebVC() override;

    // 1 Clever, 2 society, 5 Harwick; any other gives no page.
    qint64 loginType = 0;
    // Harwick only: the login page and the prefix of its answer.
    QString redirectUrl;
    QString redirectUri;
    QPointer<LoginViewController> loginVCRef;
    void setLogin(qint64 type, const QString &pageUrl, const QString &answerPrefix, LoginViewController *opener) override;

    // ---- outlets ----
    QWebEngineView *loginScreenWebView = nullptr;
    ProgressSpinner *otlLoaderView = nullptr;
    QPushButton *btnCancel = nullptr;

    void viewDidLoad() override;
    void viewWillDisappear() override;
    void viewSetup();
    void loadSSOLoginPage();
    // The login page's address, worked out once and then kept; empty for a
    // login type without a page.
    QString strLoginPagePath();
    void onCancelButtonTap();
    void dismissView();

    // The navigation decision: false refuses it. Public for the page.
    bool decidePolicyForNavigation(const QUrl &url, bool isMainFrame);
    // A same-document change of the address (a new fragment) that carries
    // an answer is handled as a navigation would be.
    void urlDidChange(const QUrl &url);

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Answer { None, Clever, Society, HarwickCode, HarwickUserName };
    Answer answerIn(const QString &address) const;
    void handleAnswer(Answer answer, const QUrl &url);
    void loadStarted();
    void loadFinished();
    void loadFailed();
    void showSpinner(bool shown);
    void cancelTimeout();
    // Stops the page and cuts it off from this window; the page itself goes
    // with the window, after the callback that closed it has returned.
    void tearDown();

    QWebEngineProfile *m_profile = nullptr;
    LoginWebPage *m_page = nullptr;
    QString m_loginPagePath;
    bool m_loginPagePathSet = false;
    // Set once an answer was handed over or the window closes: from then on
    // every navigation is refused and no provider is asked again.
    bool m_done = false;
    Scheduler::TimerId m_timeout = 0;
};
