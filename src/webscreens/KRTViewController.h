#pragma once

#include "webscreens/DimmedDialog.h"

#include <QSize>
#include <QUrl>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class WebScreenView;

// The dialog in which a user enters, or confirms, the credentials an
// external-tool product needs. The external-tool launch stores the user's
// stored credentials in the bookshelf manager's dicKRTData and the product
// in LaunchBookID, then performs the segue "LibraryToKRTViewIdentifier".
// Basic mode (tool type "KRT"): the stored user name is shown disabled and
// only the password is entered; advanced mode: both. Saving reports success
// and closes; it does not open the product. Main thread.
class KRTViewController : public DimmedDialog
{
    Q_OBJECT

public:
    enum DisplayMode : qint64 { NotLoaded = 0, Basic = 1, Advanced = 2 };

    // Longest texts the user may enter, in UTF-16 units.
    static constexpr qsizetype UserNameLimit = 60;
    static constexpr qsizetype PasswordLimit = 20;
    // The save's two steps: the fields are disabled, then the save runs.
    static constexpr qint64 DisableDelayMs = 300;
    static constexpr qint64 SaveDelayMs = 1000;
    static constexpr int BasicPreferredHeight = 250;

    // Saves the credentials at the server: true when accepted (the service
    // shows its own error alert otherwise). Runs on the operations queue.
    using CredentialSaver = std::function<bool(const QString &userName, const QString &password, const QString &toolID)>;
    // Opens a product (the launch routing). Main thread.
    using ProductLauncher = std::function<void(const QString &productID)>;
    static void setCredentialSaver(CredentialSaver saver);
    static void setProductLauncher(ProductLauncher launcher);

    explicit KRTViewController(QWidget *parent = nullptr);
    ~KRTViewController() override;

    // ---- outlets ----
    QPushButton *btnDismissPopUp = nullptr;
    QFrame *boxInfoExternalResources = nullptr;
    QLabel *imageViewProduct = nullptr;
    WebScreenView *webviewKRTContent = nullptr;
    QWidget *viewFormExternalResources = nullptr;
    QLabel *labelUsername = nullptr;
    QLabel *labelPassword = nullptr;
    QLineEdit *textfieldUsername = nullptr;
    QLineEdit *textfieldPassword = nullptr;
    QPushButton *btnUpdateKRTCredentials = nullptr;

    qint64 displayModeForKRT = NotLoaded;
    QSize preferredContentSize() const { return m_preferredContentSize; }
    void setPreferredContentSize(const QSize &size) { m_preferredContentSize = size; }

    void viewDidLoad() override;
    void viewWillAppear() override;
    void textLocalization();
    void setupUserInterface();
    void themeCustomizations();
    // Every edit the user makes to a field (not the dialog's own values).
    void controlTextDidChange(QLineEdit *field);
    void btnUpdateCredentialsClicked();
    void btnDismissPopupPressed();
    // Sizes the instructions and the card for the loaded page.
    void addBottomBorderOnWebViewForMoreContent();
    // The card laid out for a page `documentHeight` high.
    void layoutForDocumentHeight(float documentHeight);
    // Whether a save is under way (further clicks do nothing).
    bool isSavePending() const { return m_savePending; }

    // The instructions page as loaded.
    QString instructionsHtml() const { return m_instructionsHtml; }

protected:
    void layoutCard() override;

private:
    bool decideNavigation(const QUrl &url, int type);
    void instructionsLoaded();
    void openProductAndClose();
    QString launchToolID() const;

    QString m_instructionsHtml;
    QSize m_preferredContentSize{720, 400};
    float m_contentHeight = 0;
    bool m_savePending = false;
};
