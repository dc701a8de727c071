#include "app/ReaderConfigurationHelper.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "util/RecordHelpers.h"

namespace {

QVariantMap featureRecord(const QString &feature)
{
    return TavrixManager::singletonInstance()->dicReaderConfigParamInfo().value(feature).toMap();
}

// A feature's "enabled": a text is on when, after leading blanks, it begins
// with Y or T (either case) or a digit 1-9. Unlike the general reading, no
// sign or leading zero is skipped: "01", "+1" and "-1" are off.
bool isSwitchedOn(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QByteArray)
        return TavrixManager::boolValue(value);
    const QString text = value.toString();
    qsizetype i = 0;
    while (i < text.size() && (text.at(i) == u' ' || text.at(i) == u'\t' || text.at(i) == u'\n' || text.at(i) == u'\r'))
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

} // namespace

bool ReaderConfigurationHelper::isFeatureEnable(const QString &feature)
{
    const QVariantMap record = featureRecord(feature);
    if (!isSwitchedOn(record.value(QStringLiteral("enabled"))))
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
