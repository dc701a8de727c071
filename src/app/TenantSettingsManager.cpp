#include "app/LoaderOverlay.h"
#include "app/TenantSettingsManager.h"

#include "app/TavrixManager.h"
#include "server/WebServices.h"
#include "util/JsonVariant.h"
#include "util/PropertyList.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

void configureServices(const QVariant &configuration)
{
    WebServices::singletonInstance()->webServicesConfigurationWithData(configuration);
}

void resetForChangedTenant()
{
    TavrixManager *store = TavrixManager::singletonInstance();
    store->setDicTenantConfigSettings(QVariantMap());
    store->writeTenantConfigSettings();
    LoaderOverlay::stop(LoaderOverlay::Host::Window);
    store->logOutUserWithUpgrade(true);
    store->autoLoginWithDelay(true);
}

// A configuration as the file gives it back: a NUL ends a text there and a
// lone surrogate becomes U+FFFD.
QVariantMap asReadBack(const QVariantMap &configuration)
{
    return PropertyList::fromData(PropertyList::toXml(configuration)).toMap();
}

// Texts are compared code unit for code unit, so a change after a NUL or
// between lone surrogates counts. A held configuration that the file gave
// back cannot show such a change any more: it is compared with the new one
// in the form the file would give that one back, so that an unchanged
// answer is no change after a restart.
bool differs(const QVariantMap &held, bool heldIsReadBack, const QVariantMap &next)
{
    if (heldIsReadBack)
        return asReadBack(held) != asReadBack(next);
    return held != next;
}

} // namespace

bool TenantSettingsManager::setTenantConfigurationInformation(const QVariant &answer)
{
    if (answer.typeId() != QMetaType::QVariantMap) {
        configureServices(QVariant());
        return true;
    }
    // Values a property list cannot hold never reach the file, so they must
    // not count as a change either.
    const QVariantMap configuration = PropertyList::sanitized(answer.toMap());
    TavrixManager *store = TavrixManager::singletonInstance();
    const QVariantMap held = store->dicTenantConfigSettings();

    if (held.isEmpty()) {
        store->setDicTenantConfigSettings(configuration);
        store->writeTenantConfigSettings();
    } else if (differs(held, store->tenantConfigIsReadBack(), configuration) && store->isUserLoggedIn()) {
        qInfo() << "Tenant configuration changed under a signed-in user: signing in again";
        DispatchQueue::main().async(resetForChangedTenant);
        return false;
    }
    configureServices(configuration);
    return true;
}

void TenantSettingsManager::setTenantModuleConfigurationInformation(const QVariantMap &answer)
{
    const QVariant text = answer.value(QStringLiteral("object")).toMap().value(QStringLiteral("configDeviceJson"));
    if (text.typeId() != QMetaType::QString) {
        qWarning() << "Module configuration without a configuration text; feature switches unchanged";
        return;
    }
    QString error;
    const QJsonDocument document = JsonVariant::parse(text.toString().toUtf8(), &error);
    if (!document.isObject()) {
        qWarning() << "Module configuration text is not a JSON object; feature switches unchanged";
        return;
    }
    const QVariantMap parsed = document.object().toVariantMap();
    qInfo().noquote() << parsed.value(QStringLiteral("AppSettings")).toMap().value(QStringLiteral("APP_OBJECT"));
    TavrixManager::singletonInstance()->setMultiTenantData(parsed);
}

bool TenantSettingsManager::isFeatureAvailable(const QString &featureId)
{
    const QVariant entry = TavrixManager::singletonInstance()->dicBookshelfConfigParamInfo().value(featureId);
    if (entry.typeId() != QMetaType::QVariantMap)
        return false;
    return TavrixManager::boolValue(entry.toMap().value(QStringLiteral("visibilty")));
}

bool TenantSettingsManager::areConfigurationsAvailableForFeature(const QString &)
{
    return true;
}
