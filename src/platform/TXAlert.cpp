/*
 * Queues an alert to the main dispatch queue, where its title, message and button labels are
 * logged; the network error alert takes the same route with localized texts.
 */
#include "platform/TXAlert.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "util/DispatchQueue.h"

#include <QDebug>

void TXAlert::displayAlert(const QString &title, const QString &message, const QString &defaultButton,
                           const QString &alternateButton, std::function<void(int)> completion)
{
    // Captured by value: the block runs later, when the caller's strings may be gone.
    DispatchQueue::main().async([=] {
        qInfo().noquote() << "Alert:" << title << "|" << message << "|" << defaultButton << "|" << alternateButton;
        Q_UNUSED(completion);
    });
}

void TXAlert::showNetworkErrorMessage()
{
    displayAlert(TavrixManager::singletonInstance()->strAppName(),
                 CustomLocalizedString(QStringLiteral("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG")),
                 CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
}
