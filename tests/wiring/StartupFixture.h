#pragma once

// Shared helpers of the start-up routine's tests.

#include "LocalizedKey.h"
#include "TestFiles.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "util/IdleRegistry.h"
#include "util/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTest>

namespace startuptest {

inline TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

// Runs every queue (settings writes included) until nothing is left.
inline void drain()
{
    // Far above what a loaded machine takes: only work that never ends fails it.
    QVERIFY(IdleRegistry::waitForAll(120000));
}

inline QString dataFolder()
{
    return TavrixManager::applicationDataRoot() + QStringLiteral("/Downloaded_Data");
}

inline QString settingsFile()
{
    return dataFolder() + QStringLiteral("/.Settings.plist");
}

inline QVariantMap readSettingsFile()
{
    return PropertyList::readDictionary(settingsFile()).dictionary;
}

// Replaces the settings file, as a previous run of the program left it.
inline void writeSettingsFile(const QVariantMap &settings)
{
    QDir().mkpath(dataFolder());
    QVERIFY(PropertyList::writeAtomically(settingsFile(), settings));
}

// The steps of the routine, in their order.
inline const QStringList &expectedSteps()
{
    static const QStringList steps{
        "storyboard",           "path configuration",   "tenant feature data", "data folder",
        "settings files",       "language",             "folders",             "leftovers",
        "bookshelf defaults",
        "tile display default", "server configuration", "single-sign-on data",
        "schema upgrade",       "filter definition",    "users' data folders",  "reader configuration", "reader database page", "crash reporting",
        "session values",       "hang watchdog",        "learning statements"};
    return steps;
}

} // namespace startuptest
