#pragma once

#include "launch/LaunchScreens.h"
#include "ui/ViewController.h"

#include <functional>

class MediaPlayerPane;
class ProgressSpinner;
class QLabel;
class QPushButton;
class ScreenHeader;
class WebScreenView;

// The content window in which the launch opens audio, video and web-type
// products: under a header with the logo (back) button and the title, the
// product's page in a web view that reads nothing outside the product's
// folder, or the media player. Leaving it empties cookies and caches,
// reports the time spent and clears the shelf's launch state. Main thread.
class MiscProductLaunchViewController : public ViewController, public ContentWindowScreen
{
    Q_OBJECT

public:
    // Ends the product's time-spent count and records it (the learning
    // statements); none until set.
    static void setTimeSpentReporter(std::function<void()> reporter);

    explicit MiscProductLaunchViewController(QWidget *parent = nullptr);
    ~MiscProductLaunchViewController() override;

    // Set by the presenting screen before the view loads.
    QString productPath;
    void setProductPath(const QString &path) override { productPath = path; }

    // ---- outlets ----
    ScreenHeader *boxProductlaunchHeader = nullptr;
    QPushButton *btnBackLogoTavrix = nullptr;
    QLabel *labelLibraryHeaderTitle = nullptr;
    WebScreenView *webView = nullptr;
    MediaPlayerPane *mediaPlayerView = nullptr; // audio and video only, made when one loads
    ProgressSpinner *activityIndicator = nullptr;

    void viewDidLoad() override;
    void viewWillDisappear() override;

    void loadMediaPlayer();
    void loadWebView();
    void themeCustomizations();
    static void resetVCData();
    void btnBackLogoClicked();

    // Escape leaves as the back button does.
    bool escapeKeyPressed() override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool decideNavigation(const QUrl &url);
    void onLoadFinished(const QUrl &url);
    void startIndicator();
    void stopIndicator();

    bool m_goneAway = false;
    bool m_webLoaded = false;
};
