#pragma once

#include "signin/SignInLook.h"
#include "signin/SignInScreens.h"
#include "ui/ViewController.h"

#include <QPointer>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// The login window. It shows one of three panels: the company-name step
// (when the build knows no application id), the Harwick single-sign-on panel
// (when the path configuration switches it on), or the name-and-password
// form with the optional single-sign-on buttons. The sign-in chain reaches it
// as the login screen; the single-sign-on providers as their target.
//
// Its work is split by concern: the scene, set-up, panel choice and layout
// (LoginViewController.cpp), the look (LoginAppearance.cpp), the
// name-and-password form (LoginForm.cpp), the company-name step
// (LoginCompanyStep.cpp) and the single-sign-on entry points
// (LoginSingleSignOn.cpp). Main thread, except where noted.
class LoginViewController : public ViewController, public LoginScreen, public SingleSignOnTarget
{
    Q_OBJECT

public:
    // The form card: 330 points high, 25 less without the powered-by row,
    // 55 more with a Clever or society button.
    static constexpr int CardHeight = 330;
    static constexpr int PoweredByRowHeight = SignInLook::PoweredByRowHeight;
    static constexpr int SingleSignOnRowHeight = 55;
    static constexpr int CardWidth = SignInLook::CardWidth;
    // Longest name and password, in UTF-16 units.
    static constexpr qsizetype UserNameLimit = 60;
    static constexpr qsizetype PasswordLimit = 30;

    explicit LoginViewController(QWidget *parent = nullptr);
    ~LoginViewController() override;

    // ---- outlets (made with the scene) ----
    QFrame *boxUsername = nullptr;
    QFrame *boxPassword = nullptr;
    QFrame *viewUserForm = nullptr;
    QFrame *viewLoginBox = nullptr;
    QLineEdit *textfieldUsername = nullptr;
    QLineEdit *textfieldPassword = nullptr;
    QPushButton *btnLogin = nullptr;
    QPushButton *btnForgotPassword = nullptr;
    QFrame *separatorPoweredBy = nullptr;
    QPushButton *btnTavrixPoweredBy = nullptr;
    QPushButton *btnPoweredByPlaceholder = nullptr;
    QFrame *viewCompanyTenant = nullptr;
    QFrame *boxCompanyName = nullptr;
    QPushButton *btnSubmitCompanyName = nullptr;
    QLineEdit *textfieldCompanyName = nullptr;
    QLabel *labelCompanyName = nullptr;
    QFrame *viewHarwickSSOForm = nullptr;
    QFrame *viewHarwickSSO = nullptr;
    QFrame *boxHarwickSSO = nullptr;
    QPushButton *btnSubmitHarwickSSO = nullptr;
    QLineEdit *textfieldHarwickSSO = nullptr;
    QLabel *imageViewCompanyLogo = nullptr;
    QLabel *imageViewSSOCompanyLogo = nullptr;
    QPushButton *btnLoginviaClever = nullptr;
    QPushButton *btnLoginviaOstrel = nullptr;
    QPushButton *btnLoginviaGoogleClassroom = nullptr;

    // ---- set-up and panels ----
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    // Chooses the panel and shows it, with its focused field.
    void setupScreenBeforeViewAppearance();
    // The powered-by row, the single-sign-on buttons and the card's height
    // and vertical centre.
    void setTenantBasedFeatures();
    void applyViewCustomizations();
    bool harwickSSOInvalidUser() const { return m_harwickSSOInvalidUser; }
    void setHarwickSSOInvalidUser(bool value) { m_harwickSSOInvalidUser = value; }
    bool isViewDidLoadInvoked() const { return m_isViewDidLoadInvoked; }

    // ---- the form ----
    void btnLoginPressed();
    // The submit button of the panel on screen follows the edited field.
    void performEnableDisableOperationforCurrentEditingTextfield(QLineEdit *field);
    // Every edit of the four fields: the rule above, then the name and
    // password limits.
    void controlTextDidChange(QLineEdit *field);
    void btnForgotPasswordPressed();
    void btnTavrixPoweredByLinkPressed();
    // Empties the form before every segue that leaves the window.
    void prepareForSegue(StoryboardSegue *segue, QObject *sender) override;

    // ---- the company-name step ----
    // Resolves the tenant from the typed company name, then shows the panel
    // the new application id calls for. A press while a request runs does
    // nothing.
    void btnSubmitCompanyNamePressed();

    // ---- LoginScreen ----
    // Any thread: the work is always queued on the main queue.
    void updateUIOnLoginFailureWithCode(qint64 code) override;
    void fillAndDisableCredentials(const QString &userName, const QString &password) override;

    // ---- SingleSignOnTarget ----
    // A provider's answer: the single-sign-on sign-in starts (mode 4) with
    // the form in its signing-in state, unless one already runs or the
    // device is offline (the network alert then).
    void logInWithSSOData(const QVariantMap &signInData) override;
    void harwickSSOInvalidUserShowVorlanLogin() override;
    bool isSigningIn() const override;

    // ---- single-sign-on buttons ----
    void btnLoginCleverClicked();
    void btnLoginOstrelClicked();
    // No provider exists for it: the button stays hidden and starts nothing.
    void btnLoginGoogleClassroomClicked();
    // The Harwick panel's next button: a name that is not blank goes to the
    // Harwick user check.
    void onLoginWithHarwickSSOButtonTap();
    // Offline: the network alert. Clever (1) and society (2) open the web
    // window; Harwick (5) asks the user check first (blocking) and opens the
    // web window on the page it names, or shows why not.
    void onClickLoginWithSSOWithType(qint64 loginType);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void makeScene();
    void makeForm();
    void makeCompanyStep();
    void makeHarwickPanel();
    void showContainers(bool userForm, bool loginBox, bool companyTenant, bool harwickSSOForm);
    void layoutViews();
    void layoutCard();
    void companyRequestEnded(bool success, qint64 code);
    void switchAfterCompanyStep();
    // The field a user types into first on the panel shown: the company
    // name, the Harwick user name or the form's user name.
    QLineEdit *firstFieldOfShownPanel() const;
    // The form's fields while a sign-in runs.
    void disableCredentialFields();
    void openLoginWebWindow(qint64 loginType, const QString &redirectUrl, const QString &redirectUri);

    bool m_isViewDidLoadInvoked = false;
    bool m_harwickSSOInvalidUser = false;
    int m_cardHeight = CardHeight;
    bool m_companyRequestRunning = false;
    // The segue gave the focus to the panel's first field while a sign-in
    // had the form disabled: that field (of the panel shown by then) takes
    // it once the form is enabled again.
    bool m_panelTakesFocus = false;
};
