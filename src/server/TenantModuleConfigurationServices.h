#pragma once

#include "server/URLSession.h"

#include <QString>

#include <functional>

// The tenant's module configuration (its feature switches) from the tenant
// server, kept by the tenant settings. Class operations only; synchronous,
// with the completion called once on the calling thread before returning:
// (true, 200) stored, or (false, code) with the response check's code.
class TenantModuleConfigurationServices
{
public:
    using Completion = std::function<void(bool success, ServiceResponseCode responseCode)>;

    static void getTenantModuleConfigurationForAppID(const QString &appID, const Completion &completion);
    static void manageTenantModuleConfigurationData(const ServiceResponseInfo &info, const Completion &completion);

    // Runs after every stored module configuration, before the completion:
    // the bookshelf picks its default resource type from the new switches.
    static void setDefaultResourceTypeConfigurator(std::function<void()> configure);
};
