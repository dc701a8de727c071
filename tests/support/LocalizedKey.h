#pragma once

#include "app/Language.h"

#include <QString>

// The text the program stores or shows for a localisation key (settings are
// stored under their key's text).
inline QString settingKey(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}
