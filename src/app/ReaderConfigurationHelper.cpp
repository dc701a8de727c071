#include "app/ReaderConfigurationHelper.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "util/RecordHelpers.h"

namespace {

QVariantMap featureRecord(const QString &feature)
{
    return TavrixManager::singletonInstance()->dicReaderConfigParamInfo().value(feature).toMap();
}

} // namespace

bool ReaderConfigurationHelper::isFeatureEnable(const QString &feature)
{
    const QVariantMap record = featureRecord(feature);
    if (!TavrixManager::boolValue(record.value(QStringLiteral("enabled"))))
        return false;
    const QVariantList userTypes = record.value(QStringLiteral("userTypeString")).toList();
    if (userTypes.isEmpty())
        return true;
    const QVariant type = TavrixManager::singletonInstance()->appSetting(
        CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TYPE")));
    if (type.typeId() != QMetaType::QString)
        return false;
    for (const QVariant &entry : userTypes) {
        if (entry.typeId() == QMetaType::QString && entry.toString() == type.toString())
            return true;
    }
    return false;
}

QVariant ReaderConfigurationHelper::getFeatureTheme(const QString &feature)
{
    const QVariant theme = featureRecord(feature).value(QStringLiteral("theme"));
    return isAbsent(theme) ? QVariant() : theme;
}
