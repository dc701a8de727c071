// External resources: the launch page of the tenant server in the browser,
// after the tool credentials and the token are checked, and the way into the
// credentials dialog. The blocking requests run on the operations queue; the
// loader, alerts, dialog and browser stay on the main thread.
#include "launch/BookshelfLaunch.h"
#include "launch/LaunchSupport.h"

#include "app/Language.h"
#include "app/LoaderOverlay.h"
#include "app/TavrixManager.h"
#include "app/TXAlert.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/TextForm.h"
#include "server/KRTServices.h"
#include "server/ServiceRequest.h"
#include "server/TokenServices.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "ui/ScreenStack.h"
#include "util/DateAndTimeSettings.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QDebug>

using namespace launchsupport;

namespace {

// Opens an external product's launch page in the browser once its tool credentials and the token
// have passed their checks. Setup fetches the credentials and either launches directly or shows
// the dialog, while a launch with validation makes its own credentials check and may turn to the
// dialog instead. Both start the loader, and each way out has to stop it. Work moves from the main
// thread to the operations queue for the requests and back again, carrying the shelf pointer and
// copied values. The dialog gets its product and credentials through the shelf.
constexpr qint64 kPauseMs = 1000;

void startLoader()
{
    LoaderOverlay::start();
}

void serviceError()
{
    WebServices::singletonInstance()->displayServicesErrorMessage();
}

// The comparison ignores letter case, and a missing toolType becomes an empty text that matches
// neither tool type.
bool isToolType(const QVariantMap &credentials, const char *type)
{
    return equalsIgnoringCase(credentials.value(QStringLiteral("toolType")).toString(), type);
}

bool hasUserName(const QVariantMap &credentials)
{
    return isStringValid(credentials.value(QStringLiteral("username")).toString());
}

// The tenant's launch page for the product. The token may hold "+", "/" and
// "=", so both values are encoded as query values.
QString launchPageURL(const QString &productID)
{
    const QString token =
        validStringValue(TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QStringLiteral("ID_TOKEN"))));
    return ServiceRequest::serviceURL(WebServices::singletonInstance()->strServerURL() + QStringLiteral("/product/launchProduct.htm"),
                                      {{QStringLiteral("token"), token}, {QStringLiteral("productid"), productID}})
        .toString(QUrl::FullyEncoded);
}

// The failed token check, on the main thread.
void tokenRefused(quint64 code)
{
    // A lost network has its own alert. The other codes are put into one line, for example code 7
    // with the text "No data" gives "COD 7 : No data".
    if (code == quint64(ServiceCode::NoNetwork)) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    // The system language's text, not the selected one's.
    const QString key = QStringLiteral("ID_NO_INFO_RECEIVE_FROM_SERVER_MSG");
    QString message = DateAndTimeSettings::mainLocalizedString(key);
    // A lookup that finds no text hands back the key itself. It is blanked so that the user sees
    // the code alone and not the key name.
    if (message == key)
        message = QStringLiteral("");
    const QString line = QStringLiteral("COD %1 : %2").arg(code).arg(message);
    // Without a stored token the line goes to the log only and no alert appears.
    if (code == quint64(ServiceCode::NoStoredToken)) {
        qInfo().noquote() << line;
        return;
    }
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), line,
                          CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
}

} // namespace

// The entry that looks at the credentials before launching. Offline it ends before the loader
// starts, so there is nothing to stop.
void BookshelfLaunch::setupKRTDialogWorkflowForProduct(const QString &productID)
{
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    startLoader();
    const std::shared_ptr<BookshelfManager> shelf = m_shelf;
    TavrixManager::singletonInstance()->operationsQueue().async([shelf, productID] {
        const QString toolID = text(shelf->productRecord(productID), "launchToolId");
        const QVariantMap credentials = KRTServices::getKRTUserInfo(toolID, true);
        // The pause begins after the credentials have arrived, so it adds a full second to the
        // time of the request.
        Scheduler::shared().after(kPauseMs, [shelf, productID, credentials] {
            if (credentials.isEmpty()) {
                stopLoader();
                // This tool type without a user name has nothing to ask in the dialog. The launch
                // skips validation because the credentials were fetched a moment ago. Every other
                // non-empty answer, including an unknown tool type, goes to the dialog.
                serviceError();
            } else if (isToolType(credentials, "KRT") && !hasUserName(credentials)) {
                BookshelfLaunch(shelf).launchKRTExternalResource(productID, false);
            } else {
                BookshelfLaunch(shelf).showKRTDialogForProduct(productID, credentials);
            }
        });
    });
}

// With shouldValidate the credentials are checked before the token; without it only the token is
// checked. The loader may already be running when setup calls this, which is why the offline exit
// stops it.
void BookshelfLaunch::launchKRTExternalResource(const QString &productID, bool shouldValidate)
{
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        stopLoader();
        return;
    }
    startLoader();
    const std::shared_ptr<BookshelfManager> shelf = m_shelf;
    Scheduler::shared().after(kPauseMs, [shelf, productID, shouldValidate] {
        // launchProduct sets the type, the title and the modified date itself before or after it
        // comes here with validation on. The direct way from setup bypasses it, so the same state
        // is set here.
        if (!shouldValidate) {
            const QVariantMap record = shelf->productRecord(productID);
            shelf->setLaunchedProductType(text(record, "productType"));
            shelf->setLaunchBookTitle(text(record, "title"));
            TavrixManager::singletonInstance()->databaseQueue().async(
                [productID] { DatabaseConnect::updateModifiedDateForProduct(productID); });
        }
        TavrixManager::singletonInstance()->operationsQueue().async([shelf, productID, shouldValidate] {
            // On refusal the check has already shown its alert or queued the dialog, so only the
            // loader is left to stop.
            if (shouldValidate && !BookshelfLaunch(shelf).shouldLaunchExternalResource(productID)) {
                DispatchQueue::main().async(stopLoader);
                return;
            }
            // The block writes into these locals by reference, so it must run before
            // validateTokenWithBlock returns. If it reports nothing, the token counts as refused
            // with code 0.
            bool valid = false;
            quint64 code = 0;
            TokenServices::validateTokenWithBlock([&valid, &code](bool isValid, quint64 errorCode) {
                valid = isValid;
                code = errorCode;
            });
            // The result is copied for the main thread. The page address is built there, so it
            // uses the token stored after the check.
            DispatchQueue::main().async([shelf, productID, valid, code] {
                stopLoader();
                if (valid)
                    Utility::openSafariControllerWithURL(launchPageURL(productID), BookshelfLaunch(shelf).handOverAnswer(productID));
                else
                    tokenRefused(code);
            });
        });
    });
}

// Makes blocking requests and must stay off the main thread. True lets the launch go on to the
// token check; false means that the user is being told why or is being sent to the dialog, so the
// caller adds no message.
bool BookshelfLaunch::shouldLaunchExternalResource(const QString &productID)
{
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return false;
    }
    const QString toolID = text(m_shelf->productRecord(productID), "launchToolId");
    if (!isStringValid(toolID)) {
        serviceError();
        return false;
    }
    const QVariantMap validation = KRTServices::validateKRTUserInfo(toolID);
    if (validation.isEmpty()) {
        serviceError();
        return false;
    }
    // When the service already holds the information, the credentials need not be fetched.
    if (TextForm::readsAsTrue(validation.value(QStringLiteral("infoAvailable"))))
        return true;
    const QVariantMap credentials = KRTServices::getKRTUserInfo(toolID, true);
    if (credentials.isEmpty()) {
        serviceError();
        return false;
    }
    const bool basic = isToolType(credentials, "KRT");
    // No user name is expected for this tool type, so the missing information does not block the
    // launch.
    if (basic && !hasUserName(credentials))
        return true;
    if (basic || isToolType(credentials, "KRTX")) {
        const std::shared_ptr<BookshelfManager> shelf = m_shelf;
        // The dialog belongs to the main thread, and this runs on the operations queue. Returning
        // false ends the present launch while the dialog takes over.
        DispatchQueue::main().async(
            [shelf, productID, credentials] { BookshelfLaunch(shelf).showKRTDialogForProduct(productID, credentials); });
        return false;
    }
    serviceError();
    return false;
}

void BookshelfLaunch::showKRTDialogForProduct(const QString &productID, const QVariantMap &record)
{
    if (Utility::checkInternetConnectivity()) {
        // The segue passes no arguments, so the credentials and the launch ID must be on the shelf
        // before it is performed.
        m_shelf->setDicKRTData(record);
        preserveLaunchProductID(productID);
        if (!ScreenStack::performSegueOnTopmost(QStringLiteral("LibraryToKRTViewIdentifier")))
            qWarning() << "Launch: no screen on top to open the credentials dialog";
    } else {
        TXAlert::showNetworkErrorMessage();
    }
    // Reached on each path, also when offline or when no screen could open the dialog, so the
    // loader does not stay up.
    stopLoader();
}
