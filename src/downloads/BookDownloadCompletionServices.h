#pragma once

#include "server/URLSession.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Tells the configuration endpoint that a product now lies on this device:
// a JSON POST to "/services/catalog/downloadContentStatus.json". Sent in the
// background and only logged; nothing waits for it or retries it.
class BookDownloadCompletionServices
{
public:
    static const QString ServicePath;

    // Builds the report and hands it to sendBookDownloadInfo(). Any thread.
    void bookDownloadCompleted(const QString &productID);
    // {"object": {downloadStatus, deviceType, appId, productId, token, uuid,
    // tenantName}}, compact JSON; none when it cannot be built.
    std::optional<QByteArray> preparePOSTDataForProductDownloadCompletion(const QString &productID);
    // On the operations queue: dropped while offline, else sent; the answer
    // is logged from the session's callback queue.
    void sendBookDownloadInfo(const URLRequest &request);
};
