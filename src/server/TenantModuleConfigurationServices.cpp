/*
 * Fetches the module configuration for an application id from the tenant's server and stores it in
 * the tenant settings. The calling thread waits for the answer; then the settings are stored, the
 * default resource type hook runs and the completion is called, in that order. An answer that
 * fails the check goes straight to the completion and changes no settings.
 */
#include "server/TenantModuleConfigurationServices.h"

#include "app/TenantSettingsManager.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"

#include <QDebug>

#include <mutex>
#include "util/Hook.h"

namespace {

Hook<void()> gDefaultResourceTypeConfigurator("TenantModuleConfigurationServices default resource type");

} // namespace

void TenantModuleConfigurationServices::getTenantModuleConfigurationForAppID(const QString &appID,
                                                                             const Completion &completion)
{
    // The server address is read at each call, so it must be set before the first one.
    const QString base = WebServices::singletonInstance()->strServerURL()
        + QStringLiteral("/services/configuration/getDeviceConfigAppInfo.json");
    const URLRequest req = ServiceRequest::makeRequest(ServiceRequest::serviceURL(base, {{QStringLiteral("appId"), appID}}));
    manageTenantModuleConfigurationData(ServiceRequest::send(req), completion);
}

void TenantModuleConfigurationServices::manageTenantModuleConfigurationData(const ServiceResponseInfo &info,
                                                                            const Completion &completion)
{
    const ServiceResponseCode code = WebServices::singletonInstance()->checkServiceResponseValidityWithInformation(info);
    if (code != ServiceCode::Success) {
        if (completion)
            completion(false, code);
        return;
    }
    const QVariantMap answer = ServiceRequest::parseJSON(info.data).toMap();
    qInfo().noquote() << "Module configuration:" << ServiceRequest::recordForLog(answer, {});
    TenantSettingsManager::setTenantModuleConfigurationInformation(answer);
    // Runs after the new settings are stored, so the configurator can rely on them, and before the
    // completion, whose caller finds both steps done.
    gDefaultResourceTypeConfigurator();
    if (completion)
        completion(true, ServiceCode::Success);
}

void TenantModuleConfigurationServices::setDefaultResourceTypeConfigurator(std::function<void()> configure)
{
    gDefaultResourceTypeConfigurator.set(std::move(configure));
}
