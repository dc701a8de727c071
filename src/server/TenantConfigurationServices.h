#pragma once

#include "server/URLSession.h"

#include <QString>

#include <functional>

// The tenant configuration from the configuration endpoint, by application id
// or by company name, taken into use by the tenant settings. Class operations
// only; each runs synchronously and calls its completion once, on the calling
// thread, before it returns.
//
// Completion: (true, 200) taken into use; (false, 110) it differs from the
// stored one while a user is signed in, so a new sign-in has started and the
// caller stops quietly; (false, code) the response check's code otherwise.
class TenantConfigurationServices
{
public:
    using Completion = std::function<void(bool success, ServiceResponseCode responseCode)>;

    static void getTenantConfigurationDataForAppID(const QString &appID, const Completion &completion);
    // Device type "Mac" and the company name the user typed.
    static void getTenantConfigurationDataForCompanyName(const QString &companyName, const Completion &completion);
    static void manageTenantConfigurationData(const ServiceResponseInfo &info, const Completion &completion);

    // The application id the configuration requests send: the embedded one
    // of the path configuration when valid, else the configured strAppID.
    static QString applicationID();
};
