#include "signin/LoginWebVC.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TXAlert.h"
#include "platform/WebEngineStorage.h"
#include "platform/WebEngineAccessibility.h"
#include "platform/WebFileAccess.h"
#include "signin/CleverSSO.h"
#include "signin/HarwickSSO.h"
#include "signin/LoginViewController.h"
#include "signin/SalesforceSSO.h"
#include "signin/SingleSignOn.h"
#include "ui/ProgressSpinner.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QCloseEvent>
#include <QDebug>
#include <QPushButton>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

const QString LoginWebVC::AgentToken = QStringLiteral(" mactavrix");

namespace {

constexpr int kSpinnerSize = 40;
constexpr int kBarHeight = 52;
constexpr int kCancelWidth = 110;
constexpr int kCancelHeight = 32;
// Chromium's "aborted": how a refused navigation ends.
constexpr int kAbortedError = -3;

// Schemes a provider's pages may use; anything else (files, mail, other
// programs' schemes) is refused.
bool isPageScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("about");
}

} // namespace

// The window's page: every navigation of every frame goes to the window's
// decision, and no page gets a window of its own.
class LoginWebPage : public QWebEnginePage
{
public:
    LoginWebPage(QWebEngineProfile *profile, LoginWebVC *window)
        : QWebEnginePage(profile)
        , m_window(window)
    {
        settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
        WebFileAccess::refusePermissions(this);
    }

    void detach() { m_window = nullptr; }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        return m_window && m_window->decidePolicyForNavigation(url, isMainFrame);
    }

    QWebEnginePage *createWindow(WebWindowType) override
    {
        qInfo() << "Single sign-on: a page asked for a new window; refused";
        return nullptr;
    }

private:
    QPointer<LoginWebVC> m_window;
};

LoginWebVC::LoginWebVC(QWidget *parent)
    : ViewController(parent)
    , m_profile(new QWebEngineProfile)
{
    setObjectName(QStringLiteral("LoginWebVC"));
    resize(1024, 720);
    setStyleSheet(QStringLiteral("LoginWebVC { background: #f4f5f7; }"));
    setAttribute(Qt::WA_StyledBackground);

    // A private profile for this attempt alone; WebStorage's clears reach it.
    WebEngineStorage::registerProfile(m_profile);
    m_page = new LoginWebPage(m_profile, this);

    loginScreenWebView = new QWebEngineView(this);
    loginScreenWebView->setObjectName(QStringLiteral("loginScreenWebView"));
    loginScreenWebView->setPage(m_page);
    WebFileAccess::refuseDrops(loginScreenWebView);
    WebEngineAccessibility::nameAfterPage(loginScreenWebView);
    otlLoaderView = new ProgressSpinner(this);
    otlLoaderView->setObjectName(QStringLiteral("otlLoaderView"));
    otlLoaderView->hide();
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setText(CustomLocalizedString(QStringLiteral("ID_BUTTON_CANCEL")));
    btnCancel->setCursor(Qt::PointingHandCursor);
    btnCancel->setStyleSheet(QStringLiteral(
        "QPushButton { background: white; color: #333b44; border: 1px solid #c5cad1; border-radius: 4px; padding: 0 12px; }"
        "QPushButton:hover { background: #eef0f3; }"
        "QPushButton:pressed { background: #e1e4e8; }"));

    connect(btnCancel, &QPushButton::clicked, this, [this] { onCancelButtonTap(); });
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            loadStarted();
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            loadFinished();
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            // A refused navigation ends as "aborted": a stop, not a failure.
            if (info.errorDomain() == QWebEngineLoadingInfo::InternalErrorDomain && info.errorCode() == kAbortedError)
                showSpinner(false);
            else
                loadFailed();
            break;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            showSpinner(false);
            break;
        }
    });
    connect(m_page, &QWebEnginePage::urlChanged, this, &LoginWebVC::urlDidChange);
}

void LoginWebVC::setLogin(qint64 type, const QString &pageUrl, const QString &answerPrefix, LoginViewController *opener)
{
    loginType = type;
    if (type == SingleSignOn::HarwickLoginType) {
        redirectUrl = pageUrl;
        redirectUri = answerPrefix;
    }
    loginVCRef = opener;
}

LoginWebVC::~LoginWebVC()
{
    cancelTimeout();
    // The page goes first, while the window is whole (it reads its view's
    // screen as it ends), then the view, then their profile.
    m_page->detach();
    delete std::exchange(m_page, nullptr);
    delete std::exchange(loginScreenWebView, nullptr);
    delete std::exchange(m_profile, nullptr);
}

// ---- start ----

void LoginWebVC::viewDidLoad()
{
    Utility::presentViewController(this);
    viewSetup();
}

void LoginWebVC::viewSetup()
{
    setWindowTitle(TavrixManager::singletonInstance()->strAppName());
    // Nothing of an earlier sign-in with a provider reaches the page.
    Utility::clearWebviewCacheWithCookies(true);
    loadSSOLoginPage();
}

QString LoginWebVC::strLoginPagePath()
{
    if (m_loginPagePathSet)
        return m_loginPagePath;
    m_loginPagePathSet = true;
    switch (loginType) {
    case SingleSignOn::CleverLoginType:
        m_loginPagePath = CleverSSO().setupLoginPagePath();
        break;
    case SingleSignOn::SocietyLoginType:
        m_loginPagePath = SalesforceSSO().setupLoginPagePath();
        break;
    case SingleSignOn::HarwickLoginType:
        m_loginPagePath = redirectUrl;
        break;
    default:
        break;
    }
    return m_loginPagePath;
}

void LoginWebVC::loadSSOLoginPage()
{
    const QUrl url(strLoginPagePath());
    if (!url.isValid() || !SingleSignOn::isWebAddress(url.toString())) {
        // Nothing to show: the window closes as after a failed load, once
        // its opener has presented it.
        qWarning() << "Single sign-on: no login page for login type" << loginType;
        QMetaObject::invokeMethod(this, &LoginWebVC::loadFailed, Qt::QueuedConnection);
        return;
    }
    // A load that has not ended in time fails.
    QPointer<LoginWebVC> guarded(this);
    m_timeout = Scheduler::shared().after(LoadTimeoutMs, [guarded] {
        if (!guarded || guarded->m_done)
            return;
        guarded->m_timeout = 0;
        qInfo() << "Single sign-on: the login page did not load in time";
        guarded->m_page->triggerAction(QWebEnginePage::Stop);
        guarded->loadFailed();
    });
    loginScreenWebView->load(QWebEngineHttpRequest(url));
}

// ---- navigation ----

bool LoginWebVC::decidePolicyForNavigation(const QUrl &url, bool)
{
    const QString address = url.toString(QUrl::FullyEncoded);
    // The query and fragment carry the provider's codes: never logged.
    qInfo().noquote() << QStringLiteral("<<<<<URL String >>> %1").arg(SingleSignOn::addressForLog(url));
    if (m_done)
        return false;
    if (!isStringValid(address)) {
        TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(),
                              CustomLocalizedString(QStringLiteral("ID_USER_NOT_EXISTS_HARWICK_SSO")),
                              CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), {});
        Utility::clearWebviewCacheWithCookies(true);
        dismissView();
        // Not refused: the window is closing, and its page stops with it.
        return true;
    }
    if (!isPageScheme(url)) {
        qWarning().noquote() << "Single sign-on: refused a navigation to a" << url.scheme() << "address";
        return false;
    }
    const Answer answer = answerIn(address);
    if (answer == Answer::None)
        return true;
    handleAnswer(answer, url);
    return false;
}

void LoginWebVC::urlDidChange(const QUrl &url)
{
    // Navigations were decided already; only a same-document change (a new
    // fragment) can bring an answer here unseen.
    if (m_done)
        return;
    const Answer answer = answerIn(url.toString(QUrl::FullyEncoded));
    if (answer == Answer::None)
        return;
    qInfo().noquote() << QStringLiteral("<<<<<URL String >>> %1").arg(SingleSignOn::addressForLog(url));
    handleAnswer(answer, url);
}

LoginWebVC::Answer LoginWebVC::answerIn(const QString &address) const
{
    switch (loginType) {
    case SingleSignOn::CleverLoginType:
        if (!address.contains(CleverSSO::redirectURI()))
            return Answer::None;
        // The token flow answers in the fragment, the code flow in the query.
        if (CleverSSO::isTokenFlow())
            return QUrl(address).fragment(QUrl::FullyEncoded).contains(QLatin1String("access_token=")) ? Answer::Clever
                                                                                                        : Answer::None;
        return address.contains(QLatin1String("code=")) ? Answer::Clever : Answer::None;
    case SingleSignOn::SocietyLoginType:
        return address.contains(SalesforceSSO::redirectPage()) ? Answer::Society : Answer::None;
    case SingleSignOn::HarwickLoginType:
        switch (HarwickSSO().manageLoginResponse(QUrl(address), redirectUri)) {
        case HarwickSSO::CodeRedirect:
            return Answer::HarwickCode;
        case HarwickSSO::UserNameRedirect:
            return Answer::HarwickUserName;
        case HarwickSSO::NotTheRedirect:
            break;
        }
        return Answer::None;
    default:
        return Answer::None;
    }
}

void LoginWebVC::handleAnswer(Answer answer, const QUrl &url)
{
    // One answer per window: a second redirect or a frame's answer must not
    // start a second sign-in.
    m_done = true;
    qInfo() << "Single sign-on: the provider answered; handing the answer over";
    const QPointer<LoginWebVC> guarded(this);
    const auto close = [guarded](bool) {
        if (guarded)
            guarded->dismissView();
    };
    switch (answer) {
    case Answer::Clever:
        CleverSSO().manageLoginResponse(url, close);
        break;
    case Answer::Society:
        SalesforceSSO().manageLoginResponse(url, close);
        break;
    case Answer::HarwickCode:
        // Closed first: the sign-in starts on the login window, which must be
        // on top again.
        Utility::clearWebviewCacheWithCookies(true);
        dismissView();
        HarwickSSO().processData(HarwickSSO::queryText(url));
        break;
    case Answer::HarwickUserName: {
        Utility::clearWebviewCacheWithCookies(true);
        dismissView();
        const QPointer<LoginViewController> login = loginVCRef;
        Scheduler::shared().after(HarwickFormDelayMs, [login] {
            if (login)
                login->harwickSSOInvalidUserShowVorlanLogin();
        });
        break;
    }
    case Answer::None:
        break;
    }
}

// ---- load progress ----

void LoginWebVC::loadStarted()
{
    qInfo().noquote() << QStringLiteral("url>>>>>>>>>>>> %1").arg(SingleSignOn::addressForLog(m_page->url()));
    showSpinner(true);
}

void LoginWebVC::loadFinished()
{
    cancelTimeout();
    qInfo().noquote() << QStringLiteral("didFinishLoadForFrame url>>>>>>>>>>>> %1").arg(SingleSignOn::addressForLog(m_page->url()));
    // The token goes on once: the agent must not grow with every page.
    if (!m_profile->httpUserAgent().endsWith(AgentToken))
        m_profile->setHttpUserAgent(m_profile->httpUserAgent() + AgentToken);
    showSpinner(false);
}

void LoginWebVC::loadFailed()
{
    cancelTimeout();
    if (m_done)
        return;
    qInfo().noquote() << QStringLiteral("url>>>>>>>>>>>> %1").arg(SingleSignOn::addressForLog(m_page->url()));
    showSpinner(false);
    Utility::clearWebviewCacheWithCookies(true);
    dismissView();
}

void LoginWebVC::showSpinner(bool shown)
{
    otlLoaderView->setVisible(shown);
    if (shown) {
        otlLoaderView->raise();
        otlLoaderView->startAnimation();
    } else {
        otlLoaderView->stopAnimation();
    }
}

void LoginWebVC::cancelTimeout()
{
    if (m_timeout)
        Scheduler::shared().cancel(std::exchange(m_timeout, 0));
}

// ---- closing ----

void LoginWebVC::onCancelButtonTap()
{
    dismissView();
}

void LoginWebVC::dismissView()
{
    Utility::dismissViewController(this);
}

void LoginWebVC::closeEvent(QCloseEvent *event)
{
    // The window's close button: leave the controller stack as the cancel
    // button does. A dismissal closes the window too, after it left.
    Utility::dismissViewController(this);
    tearDown();
    event->accept();
}

void LoginWebVC::viewWillDisappear()
{
    tearDown();
    Utility::removeCacheDataFromWebView();
}

void LoginWebVC::tearDown()
{
    m_done = true;
    cancelTimeout();
    showSpinner(false);
    // Possibly inside one of the page's own callbacks: the stop is queued,
    // and the page is deleted with the window later.
    QMetaObject::invokeMethod(m_page, [page = m_page] { page->triggerAction(QWebEnginePage::Stop); }, Qt::QueuedConnection);
}

void LoginWebVC::resizeEvent(QResizeEvent *event)
{
    ViewController::resizeEvent(event);
    const int barTop = height() - kBarHeight;
    loginScreenWebView->setGeometry(0, 0, width(), barTop);
    otlLoaderView->setGeometry((width() - kSpinnerSize) / 2, (barTop - kSpinnerSize) / 2, kSpinnerSize, kSpinnerSize);
    btnCancel->setGeometry(width() - kCancelWidth - 16, barTop + (kBarHeight - kCancelHeight) / 2, kCancelWidth, kCancelHeight);
}
