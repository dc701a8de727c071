#pragma once

// Shared set-up of the reader-engine tests: the core with its hooks in the
// test's own data folder, a configured fake tenant with the engine update
// service, a main window that carries the loader, and alerts answered by the
// test.

#include "../addons/AddonsFixture.h"
#include "FakeAlertPresenter.h"
#include "FakeReaderEngine.h"

#include "addons/PlayerSupport.h"
#include "app/TXAlert.h"
#include "productdb/DatabaseConnect.h"
#include "readerdata/ReaderEngine.h"
#include "wiring/ApplicationHooks.h"

namespace readerenginetest {

using namespace addonstest;

inline QString engineFolder()
{
    return ReaderEngine::readerFolderPath();
}

inline QString workingPackage()
{
    return ReaderEngine::workingPackagePath();
}

inline QString recordedInDatabase()
{
    return DatabaseConnect::getReaderVersionFromDatabase(QStringLiteral("orilla"));
}

// The version in the store's settings and in the settings file (read after
// the queued writes).
inline QString recordedInSettings()
{
    return store()->appSetting(QStringLiteral("ReaderVersion")).toString();
}

inline QString recordedInSettingsFile()
{
    drain();
    return readPlist(settingsPath()).value(QStringLiteral("ReaderVersion")).toString();
}

// What the engine folder holds: "resource <version>" for our own page,
// "package <version>" for a test package, "old" for the marker engine, or ""
// when there is none.
inline QString installedEngine()
{
    const QString folder = engineFolder();
    if (QFile::exists(folder + "/old-engine.txt"))
        return QStringLiteral("old");
    const QString version = ReaderEngine::versionInFile(folder + "/version.xml").value_or(QString());
    if (QFile::exists(folder + "/web/build/reader.js"))
        return "resource " + version;
    if (QFile::exists(folder + "/web/build/index.html"))
        return "package " + version;
    return QString();
}

// Puts an engine into place as an earlier install would have left it, and
// records `recorded` (none: no record) in both places.
inline void placeOldEngine(const QString &recorded)
{
    PlayerSupport::removeItem(engineFolder());
    QVERIFY(writeFile(engineFolder() + "/old-engine.txt", "old"));
    QVERIFY(writeFile(engineFolder() + "/version.xml", "<orilla><VERSION>100.0</VERSION></orilla>"));
    if (!recorded.isNull()) {
        DatabaseConnect::updateReaderVersionToDatabase(QStringLiteral("orilla"), recorded);
        store()->updateAppSettingsAndWrite([&](QVariantMap &s) { s.insert(QStringLiteral("ReaderVersion"), recorded); });
    }
    drain();
}

class ReaderEngineFixture : public AddonsFixture
{
public:
    fake::AlertPresenter alerts;
    std::unique_ptr<fake::ReaderEngine> engine;

    void startAll()
    {
        AddonsFixture::startAll();
        ApplicationHooks::install();
        engine = std::make_unique<fake::ReaderEngine>(server);
    }

    // No engine, no records, no package and no loader left from a case before.
    void reset()
    {
        drain();
        Utility::stopDZLoaderInView(window.get());
        PlayerSupport::removeItem(engineFolder());
        QFile::remove(workingPackage());
        DatabaseConnect::updateReaderVersionToDatabase(QStringLiteral("orilla"), QString());
        store()->updateAppSettingsAndWrite([](QVariantMap &s) { s.remove(QStringLiteral("ReaderVersion")); });
        store()->setStrReaderUpdateVersion(QStringLiteral("untouched"));
        engine.reset(); // its successor's routes must come last
        engine = std::make_unique<fake::ReaderEngine>(server);
        server.clearRequests();
        drain();
    }
};

} // namespace readerenginetest
