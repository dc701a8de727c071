#pragma once

#include "app/Language.h"
#include "app/TavrixManager.h"

#include <QVariant>
#include <QVariantMap>

// The core steps of the program's start-up, in their order, for tests and
// benchmarks: path configuration, its switches, data folder, the three
// settings files, language, the remaining folders.
inline void startCore()
{
    TavrixManager *s = TavrixManager::singletonInstance();
    s->parsePathConfig();
    const QVariantMap xml = s->dicParseXMLElements();
    s->setStrAppName(xml.value(QStringLiteral("AppName")).toString());
    s->setStrDeviceType(xml.value(QStringLiteral("DeviceType")).toString());
    s->setMultiTenantData(QVariant());
    s->setDirectoryPathForDownloadedData();
    s->createSettingsPlistFile();
    s->createTenantServerConfigPlistFile();
    s->createTenantModuleConfigPlistFile();
    Language::initializeLocalization();
    s->setDirectoryPathForUserData();
    s->setDirectoryPathForDownloadProducts();
    s->setDirectoryPathForDownloadReaderThemes();
    s->setDirectoryPathForDownloadZentho();
    s->setDirectoryPathForReaderData();
}
