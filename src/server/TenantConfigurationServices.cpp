/*
 * Asks the configuration endpoint for a tenant's configuration, by application id or company name,
 * and passes the answer to the tenant settings. Both queries run through request(), which blocks
 * until the answer is there and logs it. An answer, a transport failure and a missing endpoint all
 * end in manageTenantConfigurationData, the one place that calls the completion.
 */
#include "server/TenantConfigurationServices.h"

#include "app/TavrixManager.h"
#include "app/TenantSettingsManager.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "util/RecordHelpers.h"

#include <QDebug>

namespace {

const QString kPath = QStringLiteral("/services/configuration/getDeviceConfigInfo.json");

// Fields of the answer that must never reach the log.
const QStringList kSecretFields{QStringLiteral("consumerKey"), QStringLiteral("zenthoPass")};

void request(const ServiceRequest::Parameters &parameters, const TenantConfigurationServices::Completion &completion)
{
    const QString endpoint = WebServices::configurationEndpointURL();
    if (endpoint.isEmpty()) {
        qWarning() << "Tenant configuration: no configuration endpoint is set";
        ServiceResponseInfo none;
        // An answer with neither response nor data takes the normal path, so the completion gets
        // its code from the same check as for a failed request.
        TenantConfigurationServices::manageTenantConfigurationData(none, completion);
        return;
    }
    const URLRequest req = ServiceRequest::makeRequest(ServiceRequest::serviceURL(endpoint + kPath, parameters));
    const ServiceResponseInfo info = ServiceRequest::send(req);
    // Logged before the answer is checked, so rejected answers appear too. With a transport error
    // only the error text is logged, not the body.
    qInfo().noquote() << QStringLiteral("Tenant configuration answer: status %1, %2")
                             .arg(ServiceRequest::httpStatus(info))
                             .arg(info.error ? ServiceRequest::errorForLog(info)
                                             : ServiceRequest::recordForLog(ServiceRequest::parseJSON(info.data), kSecretFields));
    TenantConfigurationServices::manageTenantConfigurationData(info, completion);
}

} // namespace

QString TenantConfigurationServices::applicationID()
{
    const QString embedded = TavrixManager::singletonInstance()->strEmbeddedAppID();
    return isStringValid(embedded) ? embedded : WebServices::singletonInstance()->strAppID();
}

void TenantConfigurationServices::getTenantConfigurationDataForAppID(const QString &appID, const Completion &completion)
{
    request({{QStringLiteral("appId"), appID}}, completion);
}

void TenantConfigurationServices::getTenantConfigurationDataForCompanyName(const QString &companyName,
                                                                           const Completion &completion)
{
    request({{QStringLiteral("deviceType"), QStringLiteral("Mac")}, {QStringLiteral("companyName"), companyName}},
            completion);
}

void TenantConfigurationServices::manageTenantConfigurationData(const ServiceResponseInfo &info,
                                                                const Completion &completion)
{
    const ServiceResponseCode code = WebServices::singletonInstance()->checkServiceResponseValidityWithInformation(info);
    if (code != ServiceCode::Success) {
        // The completion may be empty; calling an empty std::function would throw.
        if (completion)
            completion(false, code);
        return;
    }
    // The settings can turn down an answer that passed the check. That is no service error, so the
    // completion below gets false with a code of its own, by which the caller can tell the two
    // apart.
    const bool accepted = TenantSettingsManager::setTenantConfigurationInformation(ServiceRequest::parseJSON(info.data));
    if (!accepted)
        qInfo() << "Tenant configuration changed while signed in: this sign-in stops, a new one has started";
    if (completion)
        completion(accepted, accepted ? ServiceCode::Success : ServiceCode::TenantConfigurationChanged);
}
