// The login window's company-name step: the tenant is resolved from the
// typed company name, the reader engine is checked, and the window shows the
// panel the new application id calls for.
#include "signin/LoginViewController.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TXAlert.h"
#include "server/TenantConfigurationServices.h"
#include "server/WebServices.h"
#include "signin/UserLoginServices.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QFrame>
#include <QLineEdit>
#include <QPointer>

namespace {

// The loader gets this long to show before the request starts.
constexpr qint64 kRequestDelayMs = 500;

} // namespace

void LoginViewController::btnSubmitCompanyNamePressed()
{
    if (m_companyRequestRunning)
        return;
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    const QString companyName = textfieldCompanyName->text().trimmed();
    if (companyName.isEmpty()) {
        TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(),
                              CustomLocalizedString(QStringLiteral("ID_INVALID_COMPANYNAME")),
                              CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), {});
        return;
    }
    m_companyRequestRunning = true;
    Utility::startDZLoaderInView(this);
    textfieldCompanyName->setEnabled(false);

    // The request waits up to 30 s for its answer: on the operations queue,
    // so the window stays responsive meanwhile.
    QPointer<LoginViewController> guard(this);
    Scheduler::shared().after(
        kRequestDelayMs,
        [guard, companyName] {
            TenantConfigurationServices::getTenantConfigurationDataForCompanyName(
                companyName, [guard](bool success, ServiceResponseCode code) {
                    DispatchQueue::main().async([guard, success, code] {
                        if (guard)
                            guard->companyRequestEnded(success, code);
                        else if (!success)
                            WebServices::singletonInstance()->displayMessageForErrorCode(code);
                    });
                });
        },
        &TavrixManager::singletonInstance()->operationsQueue());
}

void LoginViewController::companyRequestEnded(bool success, qint64 code)
{
    textfieldCompanyName->setEnabled(true);
    if (!success) {
        m_companyRequestRunning = false;
        Utility::stopDZLoaderInView(this);
        // A refused name is gone: the field is emptied for the next one,
        // and Next stays dimmed until something is typed.
        textfieldCompanyName->clear();
        textfieldCompanyName->setFocus(Qt::OtherFocusReason);
        performEnableDisableOperationforCurrentEditingTextfield(textfieldCompanyName);
        WebServices::singletonInstance()->displayMessageForErrorCode(code);
        return;
    }
    const UserLoginServices::ReaderUpdateCheck check = UserLoginServices::readerUpdateCheck();
    if (!check || !isStringValid(TenantConfigurationServices::applicationID())) {
        switchAfterCompanyStep();
        return;
    }
    // The window switches whatever the check finds; an update it offers is
    // asked about over the new panel.
    QPointer<LoginViewController> guard(this);
    check(UserLoginServices::readerType(), false, [guard](bool) {
        DispatchQueue::main().async([guard] {
            if (guard)
                guard->switchAfterCompanyStep();
        });
    });
}

void LoginViewController::switchAfterCompanyStep()
{
    m_companyRequestRunning = false;
    Utility::stopDZLoaderInView(this);
    viewCompanyTenant->hide();
    viewHarwickSSOForm->hide();
    setupScreenBeforeViewAppearance();
}
