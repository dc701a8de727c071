#pragma once

#include "webscreens/DimmedDialog.h"

class QLabel;
class QPushButton;
class QWidget;

// The About dialog, opened from the main menu over the screen on top: the
// application's name and version, the reader engine's version and, when the
// path configuration switches it on, a powered-by line whose link opens the
// product's web site. Main thread.
class AboutUsViewController : public DimmedDialog
{
    Q_OBJECT

public:
    static constexpr int CardWidth = 420;
    static constexpr int CardHeight = 320;

    explicit AboutUsViewController(QWidget *parent = nullptr);

    // ---- outlets ----
    QPushButton *btnDismiss = nullptr;
    QPushButton *btnClose = nullptr; // the card's own close button
    QFrame *boxContent = nullptr;
    QLabel *labelAboutUsHeader = nullptr;
    QLabel *imageViewAppIcon = nullptr;
    QLabel *labelAppName = nullptr;
    QLabel *labelOrillaVersion = nullptr;
    QWidget *viewPoweredBy = nullptr;
    QPushButton *btnPoweredBy = nullptr;
    QPushButton *btnTavrixLink = nullptr;

    void viewDidLoad() override;
    void viewWillAppear() override;
    void themeCustomizations();
    void setUpInformation();
    void btnDismissClicked();
    void btnTavrixLinkClicked();

    // The address the link opens: the server's scheme, the site's host, "/";
    // empty when no host is configured.
    static QString productSiteAddress();

protected:
    void layoutCard() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The dialog read by ↓ and ↑, round: its texts, then its controls.
    QList<QWidget *> readingOrder() const;
};
