#pragma once

#include "signin/SignInLook.h"
#include "ui/ViewController.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// The reset-password screen, opened from the login window's reset link and
// closed only by its Cancel button (or Escape, which presses it). It refreshes the tenant configuration by
// the application id in force, then asks the tenant server to send the user
// a password e-mail and shows the server's verdict; the screen stays open
// after every answer with the field emptied. Main thread, except where noted.
class ForgotPasswordViewController : public ViewController
{
    Q_OBJECT

public:
    // The card: its width, and its height with and without the powered-by row.
    static constexpr int CardWidth = SignInLook::CardWidth;
    static constexpr int CardHeight = 300;
    static constexpr int CardHeightWithoutPoweredBy = 258;
    // Longest user name, in UTF-16 units.
    static constexpr qsizetype UserNameLimit = 60;
    // The wait after a failed tenant request before the screen resets.
    static constexpr qint64 FailureDelayMs = 1000;

    explicit ForgotPasswordViewController(QWidget *parent = nullptr);
    ~ForgotPasswordViewController() override;

    // ---- outlets (made with the scene) ----
    QFrame *separatorPoweredBy = nullptr;
    QPushButton *btnTavrixPoweredBy = nullptr;
    QPushButton *btnPoweredByPlaceholder = nullptr;
    QFrame *viewUserForm = nullptr;
    QFrame *viewForgotPassword = nullptr;
    QFrame *boxForgotPassword = nullptr;
    QPushButton *btnSubmitForgotPassword = nullptr;
    QPushButton *btnCancelForgotPassword = nullptr;
    QLineEdit *textfieldUsername = nullptr;
    QLabel *labelForgotPassword = nullptr;
    QLabel *imageViewForgotPasswordLogo = nullptr;

    void viewDidLoad() override;
    void viewWillAppear() override;
    // Shows or hides the powered-by row.
    void setTenantBasedFeatures();
    void applyViewCustomizations();

    void btnSubmitForgotPasswordPressed();
    // Every edit of the field: the submit button follows it, then the limit.
    void controlTextDidChange(QLineEdit *field);
    // Active while the field holds any text, blanks included.
    void performEnableDisableOperationforCurrentEditingTextfield(QLineEdit *field);
    void btnTavrixPoweredByLinkPressed();
    void btnCancelForgotPasswordPressed();

    // The user name as sent: blanks and tabs cut from both ends first, then
    // line breaks, so "\n \n" keeps its blank.
    static QString userNameFromText(const QString &text);

    // Escape is the Cancel button.
    bool escapeKeyPressed() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void makeScene();
    void layoutViews();
    // The state after an answer: no loader, the field empty, submit dimmed.
    void resetAfterRequest();

    int m_cardHeight = CardHeight;
};
