#include "app/Language.h"

void Language::initializeLocalization() {}
void Language::setLanguage(const QString &) {}

QString Language::getLocalizedString(const QString &key, const QString &alternate)
{
    if (!alternate.isEmpty())
        return alternate;
    return key.isNull() ? QStringLiteral("") : key;
}

QString CustomLocalizedString(const QString &key, const QString &alternate)
{
    return Language::getLocalizedString(key, alternate);
}
