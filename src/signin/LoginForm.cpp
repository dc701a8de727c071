// The login window's name-and-password form: the sign-in press, the submit
// buttons that follow the fields, the length limits, the failure state the
// sign-in chain sets, the clearing before a segue and the two links.
#include "signin/LoginViewController.h"

#include "app/Language.h"
#include "app/SSOLoginData.h"
#include "app/TavrixManager.h"
#include "app/TXAlert.h"
#include "signin/SignInLook.h"
#include "signin/UserLogin.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QEvent>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

namespace {

// The sign-in chain's code for a missing connection, and a locked account.
constexpr qint64 kNoConnection = 111;
constexpr qint64 kAccountLocked = 3003;

void showAlert(const char *messageKey)
{
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), CustomLocalizedString(QString::fromLatin1(messageKey)),
                          CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), {});
}

} // namespace

void LoginViewController::btnLoginPressed()
{
    // A disabled name field means a sign-in is running.
    if (!textfieldUsername->isEnabled())
        return;
    if (textfieldUsername->text().trimmed().isEmpty()) {
        showAlert("ID_ENTER_USERNAME_MSG");
        return;
    }
    if (textfieldPassword->text().trimmed().isEmpty()) {
        showAlert("ID_ENTER_PASSWORD_MSG");
        return;
    }
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    Utility::startDZLoaderInView(this);
    SSOLoginData::sharedInstance()->clearAllSSOData();
    disableCredentialFields();
    // The texts go as typed: trimming only decides whether a field is empty.
    UserLogin::loginWithUsername(textfieldUsername->text(), textfieldPassword->text(), 1);
}

void LoginViewController::performEnableDisableOperationforCurrentEditingTextfield(QLineEdit *field)
{
    const bool filled = field && !field->text().trimmed().isEmpty();
    // The panel on screen decides which button follows.
    if (!viewCompanyTenant->isHidden()) {
        SignInLook::setSubmitButtonActive(btnSubmitCompanyName, filled);
        return;
    }
    if (!viewHarwickSSOForm->isHidden()) {
        SignInLook::setSubmitButtonActive(btnSubmitHarwickSSO, filled);
        return;
    }
    const bool nameFilled = !textfieldUsername->text().trimmed().isEmpty();
    const bool passwordFilled = !textfieldPassword->text().trimmed().isEmpty();
    const bool active = filled && ((field == textfieldPassword && nameFilled) || (field == textfieldUsername && passwordFilled));
    SignInLook::setSubmitButtonActive(btnLogin, active);
}

void LoginViewController::controlTextDidChange(QLineEdit *field)
{
    performEnableDisableOperationforCurrentEditingTextfield(field);
    qsizetype limit = 0;
    if (field == textfieldUsername)
        limit = UserNameLimit;
    else if (field == textfieldPassword)
        limit = PasswordLimit;
    if (limit == 0 || field->text().size() <= limit)
        return;
    // The shortened text is not an edit of its own.
    const QSignalBlocker quiet(field);
    field->setText(SignInLook::cutToLimit(field->text(), limit));
}

void LoginViewController::updateUIOnLoginFailureWithCode(qint64 code)
{
    QPointer<LoginViewController> guard(this);
    DispatchQueue::main().async([guard, code] {
        if (!guard)
            return;
        guard->textfieldUsername->setEnabled(true);
        guard->textfieldPassword->setEnabled(true);
        if (code != kNoConnection) {
            guard->textfieldPassword->clear();
            if (code == kAccountLocked)
                guard->textfieldUsername->clear();
            SignInLook::setSubmitButtonActive(guard->btnLogin, false);
        }
        // The keys go where the password is typed again, however the
        // sign-in was started: a click or Space leaves the focus on the
        // sign-in button, which the refusal disables, and it would move on
        // to the reset link. A locked account, which empties both fields,
        // starts again at the name. On another panel (the Harwick one,
        // whose sign-in the form's hidden fields carry) nothing moves.
        if (guard->firstFieldOfShownPanel() == guard->textfieldUsername) {
            QLineEdit *next = code == kAccountLocked ? guard->textfieldUsername : guard->textfieldPassword;
            if (next->isVisible())
                next->setFocus(Qt::OtherFocusReason);
        }
        Utility::stopDZLoaderInView(guard);
    });
}

void LoginViewController::fillAndDisableCredentials(const QString &userName, const QString &password)
{
    textfieldUsername->setText(userName);
    textfieldPassword->setText(password);
    disableCredentialFields();
}

void LoginViewController::disableCredentialFields()
{
    textfieldUsername->setEnabled(false);
    textfieldPassword->setEnabled(false);
}

QLineEdit *LoginViewController::firstFieldOfShownPanel() const
{
    // The same precedence as the submit buttons follow.
    if (!viewCompanyTenant->isHidden())
        return textfieldCompanyName;
    if (!viewHarwickSSOForm->isHidden())
        return textfieldHarwickSSO;
    return textfieldUsername;
}

void LoginViewController::prepareForSegue(StoryboardSegue *, QObject *)
{
    // Every segue leaves an empty form behind, the reset screen's too.
    textfieldUsername->clear();
    textfieldPassword->clear();
    textfieldHarwickSSO->clear();
    Utility::stopDZLoaderInView(this);
    QLineEdit *first = firstFieldOfShownPanel();
    first->setFocus();
    // A disabled field takes no focus now; the panel's first field does when
    // the window comes back (at sign-out) and the form is enabled again.
    m_panelTakesFocus = !first->isEnabled() || !textfieldUsername->isEnabled();
    performEnableDisableOperationforCurrentEditingTextfield(textfieldUsername);
    performEnableDisableOperationforCurrentEditingTextfield(textfieldPassword);
}

bool LoginViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == textfieldUsername && event->type() == QEvent::EnabledChange && m_panelTakesFocus
        && textfieldUsername->isEnabled()) {
        m_panelTakesFocus = false;
        firstFieldOfShownPanel()->setFocus(Qt::OtherFocusReason);
    }
    return ViewController::eventFilter(watched, event);
}

void LoginViewController::btnForgotPasswordPressed()
{
    performSegueWithIdentifier(QStringLiteral("LoginToForgotPasswordIdentifier"), this);
}

void LoginViewController::btnTavrixPoweredByLinkPressed()
{
    SignInLook::openPoweredByLink();
}
