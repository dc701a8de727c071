#pragma once

#include <QString>
#include <QVariant>

// Reader features of the reader configuration (the store's
// dicReaderConfigParamInfo) for the signed-in user. Class operations only.
class ReaderConfigurationHelper
{
public:
    // "enabled" read as a boolean, and the user's type in "userTypeString"
    // when that list is not empty.
    static bool isFeatureEnable(const QString &feature);
    // The feature's "theme" value, or an invalid QVariant.
    static QVariant getFeatureTheme(const QString &feature);
};
