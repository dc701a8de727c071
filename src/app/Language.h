#pragma once

#include <QString>

// The language tables. Placeholder: the core-state issue loads the
// <code>.lproj string tables and keeps the selection in the app settings.
class Language
{
public:
    static void initializeLocalization();
    static void setLanguage(const QString &code);
    static QString getLocalizedString(const QString &key, const QString &alternate = QString());
};

// The text of a localisation key ("ID_…") in the selected language; a key
// missing from the table yields the alternate when given, else the key.
QString CustomLocalizedString(const QString &key, const QString &alternate = QString());
