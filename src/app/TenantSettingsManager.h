#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The tenant's configuration and feature switches. Class operations only; the
// state lives in the store (dicTenantConfigSettings, dicBookshelfConfigParamInfo).
class TenantSettingsManager
{
public:
    // Takes a tenant configuration answer (an invalid QVariant is "none") into
    // use. Answers false only when it differs from the stored one while a
    // user is signed in: then the main queue empties the stored configuration,
    // signs the user out for an upgrade and starts the automatic sign-in.
    static bool setTenantConfigurationInformation(const QVariant &answer);
    // Keeps the feature table of a module configuration answer (its
    // "object"/"configDeviceJson" JSON text); anything else changes nothing.
    static void setTenantModuleConfigurationInformation(const QVariantMap &answer);
    // The feature's "visibilty" read as a boolean; a missing feature is off.
    static bool isFeatureAvailable(const QString &featureId);
    // Every feature has its configuration.
    static bool areConfigurationsAvailableForFeature(const QString &featureId);
};
