#pragma once

// Benchmarks that run against the fake tenant: the application core started
// in the benchmark's home, with the tenant's configuration in use.

#include "CoreStart.h"
#include "FakeTenant.h"

#include "server/TenantConfigurationServices.h"

namespace bench {

// False when the tenant's configuration could not be fetched.
inline bool startCoreWithTenant(const fake::Tenant &tenant)
{
    qputenv("TAVRIX_CONFIG_ENDPOINT", tenant.configurationEndpointUrl().toUtf8());
    startCore();
    bool configured = false;
    TenantConfigurationServices::getTenantConfigurationDataForAppID(tenant.appId(),
                                                                   [&](bool ok, ServiceResponseCode) { configured = ok; });
    return configured;
}

} // namespace bench
