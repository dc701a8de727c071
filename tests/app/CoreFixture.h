#pragma once

#include "CoreStart.h"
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
    // Far above what a loaded machine takes: only work that never ends fails it.
    QVERIFY(IdleRegistry::waitForAll(120000));
}

inline TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

using ::startCore;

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
