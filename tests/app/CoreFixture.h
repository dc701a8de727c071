#pragma once

#include "LogCapture.h"

// Shared helpers of the application-core tests.

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "util/DispatchQueue.h"
#include "util/IdleRegistry.h"
#include "util/PropertyList.h"
#include "util/Resources.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTest>

#include <mutex>

namespace core {

// Runs every queue (operations queue, main queue, …) until nothing is left.
inline void drain()
{
    QVERIFY(IdleRegistry::waitForAll(10000));
}

inline TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

// The start-up steps of the core, in their order: path configuration, sign-in
// switches, data folder, the three settings files, language, folders.
inline void startCore()
{
    TavrixManager *s = store();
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

inline QVariantMap readPlist(const QString &path)
{
    const PropertyList::DictionaryFile file = PropertyList::readDictionary(path);
    return file.dictionary;
}

inline QString settingsPath()
{
    return store()->strAppSettingsPath();
}


} // namespace core
