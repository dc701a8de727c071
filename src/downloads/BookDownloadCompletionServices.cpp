/*
 * Turns the end of a product download into a JSON report and posts it from a background queue.
 * bookDownloadCompleted() builds the body and the request on the calling thread, then
 * sendBookDownloadInfo() queues the connectivity check and the transfer. From before the queueing
 * until the report is dropped or its answer logged, it is counted in gReportsInFlight, which the
 * idle check reads. Failures end in a log line or silently, so the caller learns nothing of the
 * outcome.
 */
#include "downloads/BookDownloadCompletionServices.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "util/IdleRegistry.h"
#include "util/JsonVariant.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <atomic>
#include <mutex>

const QString BookDownloadCompletionServices::ServicePath = QStringLiteral("/services/catalog/downloadContentStatus.json");

namespace {

const QString kSendError = QStringLiteral("Error in sending - Download Completion Service data");

// Reports queued or on their way; the process is not idle while one is.
std::atomic<int> gReportsInFlight{0};

// The idle check is registered with the first report; the once flag keeps reports started together
// on several threads from registering it twice. Each call must be matched by exactly one
// decrement, or the process never counts as idle again.
void reportStarted()
{
    static std::once_flag once;
    std::call_once(once, [] { IdleRegistry::add(&gReportsInFlight, [] { return gReportsInFlight.load() == 0; }); });
    ++gReportsInFlight;
}

void logAnswer(const ServiceResponseInfo &info)
{
    if (info.error || !info.data || !isValid(*info.data)) {
        qWarning().noquote() << kSendError;
        return;
    }
    const QJsonDocument document = JsonVariant::parse(*info.data, "Download completion answer");
    if (!document.isObject() || document.object().isEmpty()) {
        qWarning().noquote() << kSendError;
        return;
    }
    // Success is judged by the code inside the body. A missing level gives an empty map and then
    // an invalid value, so an answer of another shape reaches the comparison without checks of its
    // own.
    const QVariant code = document.object().toVariantMap().value(QStringLiteral("productServiceResponse")).toMap().value(QStringLiteral("code"));
    if (ServiceCode::read(code) == 200)
        qInfo().noquote() << QStringLiteral("Download Completion Service data send successfully");
    else
        qWarning().noquote() << kSendError;
}

} // namespace

void BookDownloadCompletionServices::bookDownloadCompleted(const QString &productID)
{
    const std::optional<QByteArray> body = preparePOSTDataForProductDownloadCompletion(productID);
    // The endpoint's own scheme: the report carries the token, so it never
    // goes out in the clear when the endpoint is reached over https.
    const QString endpoint = WebServices::configurationEndpointURL();
    const QUrl url(endpoint + ServicePath, QUrl::TolerantMode);
    // The empty endpoint needs its own test: the service path alone still parses as a valid
    // relative URL, which names no host.
    if (endpoint.isEmpty() || !url.isValid()) {
        qWarning().noquote() << kSendError << QStringLiteral("(no configuration endpoint)");
        return;
    }
    URLRequest request = ServiceRequest::makeRequest(url, "POST");
    request.setValue("application/json", "Content-Type");
    if (body)
        request.body = *body;
    sendBookDownloadInfo(request);
}

std::optional<QByteArray> BookDownloadCompletionServices::preparePOSTDataForProductDownloadCompletion(const QString &productID)
{
    TavrixManager *store = TavrixManager::singletonInstance();
    WebServices *web = WebServices::singletonInstance();
    const QString embeddedAppID = store->strEmbeddedAppID();
    const QVariant token = store->appSetting(CustomLocalizedString(QStringLiteral("ID_TOKEN")));
    // An absent token is sent as an empty string, so the object has the same seven keys in every
    // report.
    const QVariantMap object{
        {QStringLiteral("downloadStatus"), QStringLiteral("COMPLETED")},
        {QStringLiteral("deviceType"), QStringLiteral("mac")},
        {QStringLiteral("appId"), isStringValid(embeddedAppID) ? embeddedAppID : web->strAppID()},
        {QStringLiteral("productId"), productID},
        {QStringLiteral("token"), isAbsent(token) ? QString() : token.toString()},
        {QStringLiteral("uuid"), store->deviceUniqueID()},
        {QStringLiteral("tenantName"), web->strTenantID()},
    };
    const QJsonDocument document(QJsonObject::fromVariantMap(QVariantMap{{QStringLiteral("object"), object}}));
    const QByteArray body = document.toJson(QJsonDocument::Compact);
    if (body.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Content Download Completion service POST data error");
        return std::nullopt;
    }
    // The body holds the token: the log names the product only.
    qInfo().noquote() << QStringLiteral("Download Completion Service data for product %1").arg(productID);
    return body;
}

void BookDownloadCompletionServices::sendBookDownloadInfo(const URLRequest &request)
{
    // Counted before the work is queued, so a report still waiting in the queue already keeps the
    // process from looking idle. The offline return and the answer handler each take it back once.
    reportStarted();
    TavrixManager::singletonInstance()->operationsQueue().async([request] {
        if (!Utility::checkInternetConnectivity()) {
            --gReportsInFlight;
            return;
        }
        URLSession::defaultSessionConfigurationWithDelegate()->dataTask(request, [](const ServiceResponseInfo &info) {
            logAnswer(info);
            --gReportsInFlight;
        });
    });
}
