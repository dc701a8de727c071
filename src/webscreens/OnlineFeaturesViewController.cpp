#include "webscreens/OnlineFeaturesViewController.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "platform/CredentialStore.h"
#include "platform/Workspace.h"
#include "app/TXAlert.h"
#include "platform/WebLibrary.h"
#include "platform/WebStorage.h"
#include "platform/Workspace.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "ui/ProgressSpinner.h"
#include "ui/ViewCustom.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "util/Resources.h"
#include "util/Scheduler.h"
#include "app/Utility.h"
#include "webscreens/FeatureSignIn.h"
#include "webscreens/ScreenHeader.h"
#include "webscreens/WebScreenPage.h"

#include <QDebug>
#include <QFile>
#include <QWebEngineSettings>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineHttpRequest>

#include <utility>


// Callers outside this folder name the plain web page by the interface's value.
static_assert(quint64(FeatureSignIn::Miscellaneous) == quint64(OnlineFeatureScreen::FeatureTypeLaunchPath));

namespace {

constexpr int kSpinnerSize = 40;
// The privacy page's script runs once the page has had time to start.
constexpr qint64 kPrivacyScriptDelayMs = 200;

FeatureSignIn::Values signInValues()
{
    TavrixManager *store = TavrixManager::singletonInstance();
    WebServices *services = WebServices::singletonInstance();
    FeatureSignIn::Values values;
    values.formUserName =
        validStringValue(store->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME"))));
    values.password = validStringValue(CredentialStore::password().value_or(QString()));
    values.language = store->appSetting(QStringLiteral("AppleLanguage")).toString();
    values.signedInUserName = store->strUserName();
    values.schemePrefix = store->domainProtocolType();
    values.adminURL = services->strAdminURL();
    values.tenantID = services->strTenantID();
    values.configurationEndpoint = WebServices::configurationEndpointURL();
    values.loginType = store->ssoLoginType();
    values.learner = Utility::isUserTypeStudent();
    return values;
}

} // namespace

void OnlineFeaturesViewController::setCountRefresher(std::function<void()> refresher)
{
    WebScreenHooks::countRefresher.set(std::move(refresher));
}

OnlineFeaturesViewController::OnlineFeaturesViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("OnlineFeaturesViewController"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    boxHeader = new ScreenHeader(this);
    labelHeader = boxHeader->titleLabel();
    labelHeader->setObjectName(QStringLiteral("labelHeader"));
    btnBackLogo = boxHeader->backLogoButton();
    btnBackNavigation = boxHeader->addToolButton(QStringLiteral("btnBackNavigation"), QStringLiteral("back_navigation.png"),
                                                 CustomLocalizedString(QStringLiteral("ID_WEB_BACK")));
    btnForwardNavigation =
        boxHeader->addToolButton(QStringLiteral("btnForwardNavigation"), QStringLiteral("forward_navigation.png"),
                                 CustomLocalizedString(QStringLiteral("ID_WEB_FORWARD")));
    btnHome = boxHeader->addToolButton(QStringLiteral("btnHome"), QStringLiteral("home_navigation.png"),
                                       CustomLocalizedString(QStringLiteral("ID_WEB_HOME")));
    btnBrowser = boxHeader->addToolButton(QStringLiteral("btnBrowser"), QStringLiteral("open_in_browser.png"),
                                          CustomLocalizedString(QStringLiteral("ID_WEB_OPEN_IN_BROWSER")));

    webViewContent = new WebScreenView(this);
    webViewContent->setObjectName(QStringLiteral("webViewContent"));
    activityIndicator = new ProgressSpinner(this);
    activityIndicator->setObjectName(QStringLiteral("activityIndicator"));
    activityIndicator->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(boxHeader);
    layout->addWidget(webViewContent, 1);

    WebScreenPage *page = webViewContent->screenPage();
    page->setAppendsAgentToken(true);
    // The privacy page's relative references reach the resources, and only them.
    page->setFileRoot(Resources::directory());
    page->setPolicy([this](const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) {
        return decideNavigation(url, type, isMainFrame);
    });
    connect(page, &WebScreenPage::mainFrameStarted, this, [this] { startIndicator(); });
    connect(page, &WebScreenPage::mainFrameFinished, this, &OnlineFeaturesViewController::onLoadFinished);
    connect(page, &WebScreenPage::mainFrameStopped, this, [this] { stopIndicator(); });
    connect(page, &WebScreenPage::mainFrameFailed, this, [this] {
        stopIndicator();
        changeStatesOfWebViewControls();
    });

    connect(btnBackLogo, &QPushButton::clicked, this, [this] { btnBackLogoClicked(); });
    connect(btnBackNavigation, &QPushButton::clicked, this, [this] { onBackBtnClick(); });
    connect(btnForwardNavigation, &QPushButton::clicked, this, [this] { onForwardBtnClick(); });
    connect(btnHome, &QPushButton::clicked, this, [this] { btnHomeClicked(); });
    connect(btnBrowser, &QPushButton::clicked, this, [this] { onBrowserBtnClick(); });
}

OnlineFeaturesViewController::~OnlineFeaturesViewController()
{
    // The page goes while the windows above its view are whole.
    webViewContent->tearDown(this);
    delete webViewContent;
}

void OnlineFeaturesViewController::viewDidLoad()
{
    Utility::presentViewController(this);
    themeConfigurations();
    loadWebViewContent();
}

void OnlineFeaturesViewController::themeConfigurations()
{
    // The header's colours and font are its own (ScreenHeader).
    boxHeader->setLineWidth(0);
}

void OnlineFeaturesViewController::loadWebViewContent()
{
    btnBackNavigation->hide();
    btnForwardNavigation->hide();
    // A page that cannot be reached says whether the network or the server
    // failed: the school's for its features, the site's for a look-up.
    webViewContent->screenPage()->setServerNotAnsweringKey(featureType == FeatureSignIn::Miscellaneous
                                                               ? QStringLiteral("ID_SITE_NOT_ANSWERING_MSG")
                                                               : QStringLiteral("ID_SCHOOL_SERVER_NOT_ANSWERING_MSG"));
    switch (featureType) {
    case FeatureSignIn::Miscellaneous:
        launchMiscellaneousTypeFeature();
        break;
    case FeatureSignIn::Homework:
        launchHomeworkWithHomeworkID(launchID);
        break;
    case FeatureSignIn::Assessment:
        launchAssessmentWithAssessmentID(launchID);
        break;
    case FeatureSignIn::Administration:
        loadAdminFeature();
        break;
    case FeatureSignIn::Account:
        launchAccounts();
        break;
    case FeatureSignIn::PrivacyPolicy:
        loadPrivacyPolicy();
        break;
    default: // nothing to load
        break;
    }
    const QString headerKey = FeatureSignIn::headerKey(featureType);
    if (!headerKey.isEmpty())
        headerTitle = CustomLocalizedString(headerKey).toUpper();
    labelHeader->setText(headerTitle);
    // Without an address (the privacy page, nothing loaded) there is nothing
    // to hand to the browser.
    btnBrowser->setVisible(!launchPath.isEmpty() && featureType != FeatureSignIn::PrivacyPolicy);
    // The privacy page never leaves itself: home would lead back to where the user is.
    btnHome->setVisible(featureType != FeatureSignIn::PrivacyPolicy);
}

void OnlineFeaturesViewController::launchHomeworkWithHomeworkID(const QString &homeworkID)
{
    launchID = homeworkID;
    postFeature(FeatureSignIn::Homework);
}

void OnlineFeaturesViewController::launchAssessmentWithAssessmentID(const QString &assessmentID)
{
    launchID = assessmentID;
    postFeature(FeatureSignIn::Assessment);
}

void OnlineFeaturesViewController::launchAccounts()
{
    postFeature(FeatureSignIn::Account);
}

void OnlineFeaturesViewController::loadAdminFeature()
{
    postFeature(FeatureSignIn::Administration);
}

void OnlineFeaturesViewController::postFeature(quint64 type)
{
    const FeatureSignIn::Post post = FeatureSignIn::post(signInValues(), type, launchID);
    launchPath = post.address;
    makePostRequestWithURL(post.address, post.body);
}

void OnlineFeaturesViewController::makePostRequestWithURL(const QString &address, const QByteArray &postData)
{
    const QUrl url(address);
    if (!WebScreenPage::isWebAddress(url)) {
        qWarning() << "Web feature: no sign-in address to post to";
        return;
    }
    // The form carries the user's password: never to a service of this
    // machine the tenant may not reach (the check logs it).
    if (ServiceRequest::refusesOnThisMachine(url))
        return;
    QWebEngineHttpRequest request(url, QWebEngineHttpRequest::Post);
    // The engine sets no content type of its own.
    request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setPostData(postData);
    m_credentialPostAddress = url;
    webViewContent->load(request);
    startIndicator();
}

void OnlineFeaturesViewController::loadPrivacyPolicy()
{
    // The language's own copy, as Help reads it.
    QFile file(Resources::localizedPath(QStringLiteral("privacy-policy.html"), Language::selectedLanguage()));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "The privacy page is missing from the resources";
        return;
    }
    // A clicked mail link reaches the navigation decision, which hands it to
    // the mail program; the page itself still refuses every unknown scheme.
    webViewContent->page()->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
    webViewContent->setHtml(QString::fromUtf8(file.readAll()), QUrl::fromLocalFile(Resources::directory() + u'/'));
    startIndicator();
    // The script needs the privacy page itself: on a cold engine 0.2 s may
    // pass before it is there, and a script run earlier is lost with the
    // empty page it ran in.
    m_privacyPageLoaded = false;
    m_pendingPrivacyScript.clear();
    const QString script =
        FeatureSignIn::privacyScript(TavrixManager::singletonInstance()->appSetting(QStringLiteral("AppleLanguage")).toString());
    QPointer<OnlineFeaturesViewController> guarded(this);
    Scheduler::shared().after(kPrivacyScriptDelayMs, [guarded, script] {
        if (!guarded || guarded->m_goneAway)
            return;
        if (guarded->m_privacyPageLoaded)
            guarded->webViewContent->page()->runJavaScript(script);
        else
            guarded->m_pendingPrivacyScript = script;
    });
}

void OnlineFeaturesViewController::launchMiscellaneousTypeFeature()
{
    const QUrl url = FeatureSignIn::miscellaneousAddress(launchPath);
    if (url.isEmpty()) {
        qWarning() << "Web feature: refused a page that is not a web address";
        return;
    }
    webViewContent->load(url);
    startIndicator();
}

void OnlineFeaturesViewController::resetVCData()
{
    if (std::exchange(m_closing, true))
        return;
    webViewContent->stop();
    Utility::removeCacheDataFromWebView();
    Utility::dismissViewController(this);
    const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    if (!stack.isEmpty())
        stack.last()->viewWillAppear();
}

void OnlineFeaturesViewController::viewWillDisappear()
{
    if (std::exchange(m_goneAway, true))
        return;
    if (featureType == FeatureSignIn::Homework || featureType == FeatureSignIn::Assessment) {
        WebScreenHooks::countRefresher();
    }
    ViewController::viewWillDisappear();
    // Cut the page off first: the empty page below reads "about:blank",
    // which would close the screen again.
    webViewContent->tearDown(this);
    webViewContent->setHtml(QString());
    Utility::removeCacheDataFromWebView();
}

// ---- buttons ----

void OnlineFeaturesViewController::btnBackLogoClicked()
{
    resetVCData();
}

bool OnlineFeaturesViewController::escapeKeyPressed()
{
    btnBackLogo->click();
    return true;
}

void OnlineFeaturesViewController::onBackBtnClick()
{
    if (webViewContent->history()->canGoBack())
        webViewContent->back();
}

void OnlineFeaturesViewController::onForwardBtnClick()
{
    if (webViewContent->history()->canGoForward())
        webViewContent->forward();
}

void OnlineFeaturesViewController::onBrowserBtnClick()
{
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    Utility::openSafariControllerWithURL(launchPath);
}

void OnlineFeaturesViewController::btnHomeClicked()
{
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    // The user asked: a refused sign-in may be tried once more.
    m_signedInAgain = false;
    m_signInRefusedShown = false;
    loadWebViewContent();
}

void OnlineFeaturesViewController::changeStatesOfWebViewControls()
{
    const bool back = webViewContent->history()->canGoBack();
    const bool forward = webViewContent->history()->canGoForward();
    btnBackNavigation->setIcon(QIcon(Custom::imageNamed(back ? QStringLiteral("back_navigation.png")
                                                            : QStringLiteral("back_navigation_disabled.png"))));
    btnForwardNavigation->setIcon(QIcon(Custom::imageNamed(forward ? QStringLiteral("forward_navigation.png")
                                                                   : QStringLiteral("forward_navigation_disabled.png"))));
}

// ---- the page ----

namespace {

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto defaultPort = [](const QUrl &url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80; };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

} // namespace

bool OnlineFeaturesViewController::decideNavigation(const QUrl &url, int type, bool isMainFrame)
{
    // The engine does not say which redirect it is: a 307 or 308 would
    // send the password along, so no redirect of the sign-in leaves its origin.
    if (isMainFrame && type == QWebEnginePage::NavigationTypeRedirect && !m_credentialPostAddress.isEmpty()
        && !sameOrigin(url, m_credentialPostAddress)) {
        refuseCredentialRedirect(url);
        return false;
    }
    if (type == QWebEnginePage::NavigationTypeLinkClicked && featureType == FeatureSignIn::PrivacyPolicy) {
        // Links of our own page leave for the browser; the page stays.
        if (WebScreenPage::isWebAddress(url) || url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0)
            Workspace::current().openURL(url, &Utility::showOpenFailure); // says when no browser or mail program is set up
        else
            qWarning().noquote() << "Refused a link of the privacy page:" << url.scheme();
        WebStorage::clearHttpCaches();
        return false;
    }
    if (FeatureSignIn::isSignOutMarker(url)) {
        qInfo().noquote() << "Web feature: signed out by the web application;" << WebScreenPage::loggable(url);
        // Not from inside the engine's decision.
        QPointer<OnlineFeaturesViewController> guarded(this);
        DispatchQueue::main().async([guarded] {
            if (guarded && !guarded->m_goneAway)
                guarded->signInAgain();
        });
        return false;
    }
    WebStorage::clearHttpCaches();
    return true;
}

void OnlineFeaturesViewController::refuseCredentialRedirect(const QUrl &url)
{
    qWarning().noquote() << "Web feature: refused a redirect of the sign-in to another site;" << WebScreenPage::loggable(url);
    m_credentialPostAddress.clear();
    // Not from inside the engine's decision.
    QPointer<OnlineFeaturesViewController> guarded(this);
    DispatchQueue::main().async([guarded] {
        if (!guarded || guarded->m_goneAway)
            return;
        guarded->stopIndicator();
        WebServices::singletonInstance()->displayServicesErrorMessage();
    });
}

void OnlineFeaturesViewController::signInAgain()
{
    // A stored password the server refuses would be posted for ever, and
    // the account locked: one automatic sign-in until a page has loaded.
    if (m_signedInAgain) {
        stopIndicator();
        if (!std::exchange(m_signInRefusedShown, true)) {
            qWarning() << "Web feature: the web application refused the stored sign-in again";
            WebServices::singletonInstance()->displayServicesErrorMessage();
        }
        return;
    }
    m_signedInAgain = true;
    loadWebViewContent();
}

void OnlineFeaturesViewController::onLoadFinished(const QUrl &url)
{
    qInfo().noquote() << QStringLiteral("didFinishLoadForFrame url>>>>>>>>>>>> %1").arg(WebScreenPage::loggable(url));
    stopIndicator();
    changeStatesOfWebViewControls();
    if (url.toString().compare(QLatin1String("about:blank"), Qt::CaseInsensitive) == 0) {
        resetVCData();
        return;
    }
    m_signedInAgain = false;
    m_signInRefusedShown = false;
    m_credentialPostAddress.clear();
    if (featureType == FeatureSignIn::PrivacyPolicy) {
        m_privacyPageLoaded = true;
        if (!m_pendingPrivacyScript.isEmpty())
            webViewContent->page()->runJavaScript(std::exchange(m_pendingPrivacyScript, QString()));
    }
}

void OnlineFeaturesViewController::startIndicator()
{
    activityIndicator->show();
    activityIndicator->raise();
    activityIndicator->startAnimation();
}

void OnlineFeaturesViewController::stopIndicator()
{
    activityIndicator->stopAnimation();
    activityIndicator->hide();
}

void OnlineFeaturesViewController::resizeEvent(QResizeEvent *event)
{
    ViewController::resizeEvent(event);
    activityIndicator->setGeometry((width() - kSpinnerSize) / 2,
                                   ScreenHeader::Height + (height() - ScreenHeader::Height - kSpinnerSize) / 2, kSpinnerSize,
                                   kSpinnerSize);
    activityIndicator->raise();
}
