/*
 * Turns alert requests from different threads into blocks on the main queue, where the presenter
 * is looked up and the alert shown. The ready-made messages choose their text there too and then
 * go through displayAlert, which queues once more, so they appear a further turn later.
 */
#include "app/TXAlert.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/AlertPresenter.h"
#include "app/Utility.h"
#include "net/CurlLibrary.h"
#include "util/DispatchQueue.h"

#include <QDebug>

void TXAlert::displayAlert(const QString &title, const QString &message, const QString &defaultButton,
                           const QString &alternateButton, std::function<void(int)> completion, int cancelButton)
{
    AlertRequest alert{title, message, defaultButton, alternateButton, cancelButton};
    // Title, texts and completion are moved into the block because the caller's may be gone when
    // it runs. The presenter is looked up only then; without one the alert is logged and the
    // completion is not called.
    DispatchQueue::main().async([alert = std::move(alert), completion = std::move(completion)] {
        if (AlertPresenter *presenter = AlertPresenter::current())
            presenter->present(alert, completion);
        else
            qCritical().noquote() << QStringLiteral("Alert \"%1\" not shown: no alert presenter is installed").arg(alert.title);
    });
}

void TXAlert::showNetworkErrorMessage()
{
    DispatchQueue::main().async([] {
        displayAlert(TavrixManager::singletonInstance()->strAppName(),
                     CustomLocalizedString(QStringLiteral("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG")),
                     CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
    });
}

void TXAlert::showNetworkLibraryMessage()
{
    DispatchQueue::main().async([] {
        const QString message = CustomLocalizedString(QStringLiteral("ID_ERROR_NETWORK_LIBRARY"));
        qWarning().noquote() << "Alert:" << message;
        displayAlert(TavrixManager::singletonInstance()->strAppName(), message,
                     CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
    });
}

void TXAlert::showNoAnswerMessage()
{
    // The order decides which cause is named: with the network down and the library unusable, only
    // the network message appears. Both checks run on the calling thread.
    if (!Utility::checkInternetConnectivity()) {
        showNetworkErrorMessage();
        return;
    }
    if (!CurlLibrary::isLoaded()) {
        showNetworkLibraryMessage();
        return;
    }
    DispatchQueue::main().async([] {
        displayAlert(TavrixManager::singletonInstance()->strAppName(),
                     CustomLocalizedString(QStringLiteral("ID_SCHOOL_SERVER_NOT_ANSWERING_MSG")),
                     CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
    });
}
