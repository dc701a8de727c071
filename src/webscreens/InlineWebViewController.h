#pragma once

#include "ui/InlineWebScreen.h"
#include "webscreens/DimmedDialog.h"

#include <QUrl>

class ProgressSpinner;
class QLabel;
class QPushButton;
class WebScreenView;

// The help window, opened from the main menu over the screen on top: our
// support page filled in with the signed-in user's names and the customer
// name. Links open in the default browser (http and https only); the page
// may ask for a file through the open panel. Main thread.
class InlineWebViewController : public DimmedDialog, public InlineWebScreen
{
    Q_OBJECT

public:
    explicit InlineWebViewController(QWidget *parent = nullptr);
    ~InlineWebViewController() override;

    // ---- outlets ----
    QPushButton *btnDismiss = nullptr;
    QPushButton *btnClose = nullptr; // on the card, does what btnDismiss does
    QFrame *boxContent = nullptr;
    QLabel *labelHeader = nullptr;
    WebScreenView *webView = nullptr;
    ProgressSpinner *activityIndicator = nullptr;

    // Set before the view loads; only WindowTypeHelp loads anything.
    quint64 launchWindowType = 0;
    void setLaunchWindowType(quint64 windowType) override { launchWindowType = windowType; }

    void viewDidLoad() override;
    void viewWillAppear() override;
    void themeCustomizations();
    void setUpInformation();
    void loadCustomerSupportHelp();
    void btnDismissClicked();

protected:
    void layoutCard() override;

private:
    bool decideNavigation(const QUrl &url, int type);
    void startIndicator();
    void stopIndicator();
    void onLoadFailed(const QUrl &url, int errorCode);

    bool m_ownLoadStarting = false;
};
