#pragma once

#include "ui/OnlineFeatureScreen.h"
#include "ui/ViewController.h"

#include <QUrl>

#include <functional>

class QLabel;
class QPushButton;
class ProgressSpinner;
class ScreenHeader;
class WebScreenView;

// The screen that shows one of the tenant's web features signed in as the
// current user (homework, assessment, administration, account), the privacy
// page that comes with the program, or a web page a caller names. It posts
// the stored user name and password with the landing page's parameters, so
// the user never sees the web sign-in. A web application that signs the
// user out, or refuses the stored password, gets one automatic sign-in until
// a page has loaded; a second refusal in a row ends in the service-error
// alert. A page that goes to "about:blank" closes the screen. Main thread.
class OnlineFeaturesViewController : public ViewController, public OnlineFeatureScreen
{
    Q_OBJECT

public:
    // Refreshes the pending homework and assessment counts (the
    // notification service); none until set.
    static void setCountRefresher(std::function<void()> refresher);

    explicit OnlineFeaturesViewController(QWidget *parent = nullptr);
    ~OnlineFeaturesViewController() override;

    // ---- set before the view loads ----
    quint64 featureType = 0;
    QString launchID;
    // Type 0: the page to load. Types 1, 2, 4, 5: the address signed in at.
    QString launchPath;
    QString headerTitle;

    void setLaunchID(const QString &id) override { launchID = id; }
    void setFeatureType(quint64 type) override { featureType = type; }
    void setLaunchPath(const QString &path) override { launchPath = path; }
    void setHeaderTitle(const QString &title) override { headerTitle = title; }

    // ---- outlets ----
    ScreenHeader *boxHeader = nullptr;
    QLabel *labelHeader = nullptr;
    WebScreenView *webViewContent = nullptr;
    ProgressSpinner *activityIndicator = nullptr;
    QPushButton *btnBackLogo = nullptr;
    QPushButton *btnBackNavigation = nullptr;
    QPushButton *btnForwardNavigation = nullptr;
    QPushButton *btnHome = nullptr;
    QPushButton *btnBrowser = nullptr;

    void viewDidLoad() override;
    void viewWillDisappear() override;

    void themeConfigurations();
    void loadWebViewContent();
    void launchHomeworkWithHomeworkID(const QString &homeworkID);
    void launchAssessmentWithAssessmentID(const QString &assessmentID);
    void launchAccounts();
    void loadAdminFeature();
    void makePostRequestWithURL(const QString &address, const QByteArray &postData);
    void loadPrivacyPolicy();
    void launchMiscellaneousTypeFeature();
    void resetVCData();

    void btnBackLogoClicked();
    void onBackBtnClick();
    void onForwardBtnClick();
    void onBrowserBtnClick();
    void btnHomeClicked();
    // Escape leaves as the logo does, from the page as from the bar.
    bool escapeKeyPressed() override;
    void changeStatesOfWebViewControls();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool decideNavigation(const QUrl &url, int type, bool isMainFrame);
    void refuseCredentialRedirect(const QUrl &url);
    void signInAgain();
    void postFeature(quint64 type);
    void startIndicator();
    void stopIndicator();
    void onLoadFinished(const QUrl &url);

    // An automatic sign-in ran and no feature page has loaded since.
    bool m_signedInAgain = false;
    bool m_signInRefusedShown = false;
    bool m_closing = false;
    bool m_goneAway = false;
    bool m_privacyPageLoaded = false;
    // Where the stored credentials were last posted, until a page has
    // loaded: a redirect of that POST to another origin would repeat them
    // there.
    QUrl m_credentialPostAddress;
    QString m_pendingPrivacyScript;
};
