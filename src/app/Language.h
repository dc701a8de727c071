#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// The language tables: one "<code>.lproj/Localizable.strings" per language
// among the resources, in the classic strings format (`"KEY" = "text";`,
// UTF-8, C and C++ comments, backslash escapes). The selected code is kept in
// the app settings under "AppleLanguage".
class Language
{
public:
    // Fills the store's language-name table and selects the stored language
    // ("en" when none is stored). Main thread, after the settings are loaded.
    static void initializeLocalization();
    // Stores the code, selects its table and queues a write of the settings;
    // on the main thread also Qt's own texts and the locale of dates and
    // numbers follow a supported code.
    // A code without a table is stored all the same; lookups then answer from
    // the "en" table, so the settings keys never collapse into one.
    static void setLanguage(const QString &code);
    // The key's text in the selected language; a missing key yields the
    // alternate when it is not empty, else the key ("" for no key). Before a
    // language is selected every lookup yields "(null)". Any thread.
    static QString getLocalizedString(const QString &key, const QString &alternate = QString());

    // Loads Qt's own translations ("qtbase_<code>") for the code, in place of
    // the ones loaded before; main thread. False for English and when the
    // system has no translation for the code.
    static bool useQtTranslations(const QString &code);

    // The selected code, or an empty string before the first selection.
    static QString selectedLanguage();
    // The supported codes in menu order: en, fr, de, es.
    static QStringList supportedLanguageCodes();

    // Parses one table. Malformed entries are skipped; `errors` (when given)
    // receives one line per skipped entry.
    static QHash<QString, QString> parseStringsTable(const QByteArray &bytes, QStringList *errors = nullptr);
    // The table of a language folder, read from the resources; empty when the
    // folder or its file is missing.
    static QHash<QString, QString> loadTable(const QString &code, bool *exists = nullptr);
};

// The text of a localisation key ("ID_…") in the selected language; a key
// missing from the table yields the alternate when given, else the key.
QString CustomLocalizedString(const QString &key, const QString &alternate = QString());
