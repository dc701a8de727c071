#include "TestMain.h"

#include "CoreFixture.h"
#include "FakeAlertPresenter.h"

#include <QDirIterator>

#include <thread>

using namespace core;

namespace {

QStringList settingsFileNames()
{
    return {".Settings.plist", ".TenantConfig.plist", ".TenantModuleConfig.plist"};
}

} // namespace

// First start on a fresh account, then a second start in the same process.
class SettingsFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void firstStartCreatesEmptyFiles()
    {
        LogCapture log;
        store()->setDirectoryPathForDownloadedData();
        store()->createSettingsPlistFile();
        store()->createTenantServerConfigPlistFile();
        store()->createTenantModuleConfigPlistFile();
        QCOMPARE(log.countContaining("<<<<file created successfully...>>>>"), 3);
        const QString data = store()->dataDownloadPath();
        for (const QString &name : settingsFileNames()) {
            QFileInfo info(data + "/" + name);
            QVERIFY(info.exists());
            QCOMPARE(info.size(), 0);
        }
        QCOMPARE(store()->strAppSettingsPath(), data + "/.Settings.plist");
        QCOMPARE(store()->strTenantConfigSettingsPath(), data + "/.TenantConfig.plist");
        QCOMPARE(store()->strTenantModuleConfigSettingsPath(), data + "/.TenantModuleConfig.plist");
        QVERIFY(store()->dicAppSettings().isEmpty());

        // Next start: the empty files load as empty dictionaries, silently.
        LogCapture again;
        store()->createSettingsPlistFile();
        QCOMPARE(again.countContaining("file created"), 0);
        QCOMPARE(again.countContaining("damaged"), 0);
        QVERIFY(store()->dicAppSettings().isEmpty());
    }

    void validFileLoadsExactly()
    {
        const QVariantMap content{{"AppleLanguage", "de"}, {"HideTitleAndAuthorInfo", "1"}, {"n", 3}};
        QVERIFY(PropertyList::writeAtomically(settingsPath(), content));
        store()->setAppSetting("leftover", "x");
        store()->createSettingsPlistFile();
        QCOMPARE(store()->dicAppSettings(), (QVariantMap{{"AppleLanguage", "de"}, {"HideTitleAndAuthorInfo", "1"}, {"n", qlonglong(3)}}));
    }

    // A damaged file is kept aside with a log line, the settings start empty
    // and the next write makes a good file.
    void damagedFileIsKeptAside()
    {
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<?xml version=\"1.0\"?><plist><dict><key>token</key><string>abc");
        file.close();
        LogCapture log;
        store()->createSettingsPlistFile();
        QVERIFY(store()->dicAppSettings().isEmpty());
        QCOMPARE(log.countContaining("damaged"), 1);
        const QStringList aside = QDir(store()->dataDownloadPath()).entryList({".Settings.plist.damaged-*"}, QDir::Files | QDir::Hidden);
        QCOMPARE(aside.size(), 1);
        QFile kept(store()->dataDownloadPath() + "/" + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll().contains("<key>token</key>"));

        store()->updateAppSettingsAndWrite([](QVariantMap &s) { s.insert("AppleLanguage", "en"); });
        drain();
        QCOMPARE(readPlist(settingsPath()), (QVariantMap{{"AppleLanguage", "en"}}));
    }

    // One null in the settings never stops a write.
    void nullValuesAreDroppedNotFatal()
    {
        store()->updateAppSettingsAndWrite([](QVariantMap &s) {
            s.insert("NOTIFICATION_RESPONSE", QVariantMap{{"code", 200}, {"message", QVariant::fromValue(nullptr)}});
            s.insert("plain", "kept");
        });
        drain();
        const QVariantMap onDisk = readPlist(settingsPath());
        QCOMPARE(onDisk.value("plain").toString(), QStringLiteral("kept"));
        QCOMPARE(onDisk.value("NOTIFICATION_RESPONSE").toMap(), (QVariantMap{{"code", qlonglong(200)}}));

        // Also through the plain writer, with any caller's dictionary.
        store()->writeToFilePath(settingsPath(), QVariantMap{{"a", QVariant::fromValue(nullptr)}, {"b", "2"}});
        drain();
        QCOMPARE(readPlist(settingsPath()), (QVariantMap{{"b", "2"}}));
    }

    void writeOfNothingIsLogged()
    {
        const QVariantMap before = readPlist(settingsPath());
        LogCapture log;
        store()->writeToFilePath(settingsPath(), QVariant());
        store()->writeToFilePath(QString(), QVariantMap{{"x", 1}});
        drain();
        QCOMPARE(log.countContaining("<<<<writeToFilePath>>>> error in writing at file path::::"), 2);
        QCOMPARE(readPlist(settingsPath()), before);
    }

    // A write that cannot reach its file leaves it alone, says why in the
    // log each time, and tells the user once in the run.
    void failedWriteIsLoggedAndToldOnce()
    {
        const QString missingFolder = QFileInfo(settingsPath()).path() + "/no-such-folder/.Settings.plist";
        LogCapture log;
        fake::AlertPresenter alerts;
        store()->writeToFilePath(missingFolder, QVariantMap{{"x", 1}});
        store()->writeToFilePath(missingFolder, QVariantMap{{"x", 2}});
        drain();
        QVERIFY(!QFile::exists(missingFolder));
        QCOMPARE(log.countContaining("Settings could not be saved to " + missingFolder + ": "), 2);
        QCOMPARE(alerts.count(), 1);
        QCOMPARE(alerts.last().message, CustomLocalizedString("ID_SETTINGS_NOT_SAVED_MSG"));
    }

    // What a queued write carries is the dictionary as it was when queued.
    void writeTakesASnapshot()
    {
        store()->operationsQueue().async([] { QThread::msleep(50); }); // hold the queue
        store()->updateAppSettingsAndWrite([](QVariantMap &s) {
            s.clear();
            s.insert("v", 1);
        });
        store()->updateAppSettings([](QVariantMap &s) { s.insert("v", 2); });
        QVariantMap seen;
        store()->operationsQueue().async([&] { seen = readPlist(settingsPath()); });
        drain();
        QCOMPARE(seen.value("v").toInt(), 1);
        store()->writeAppSettings();
        drain();
        QCOMPARE(readPlist(settingsPath()).value("v").toInt(), 2);
    }

    // Writers on several threads: the file ends with the last change, never
    // with an older snapshot.
    void lastChangeWins()
    {
        std::vector<std::thread> threads;
        std::atomic<int> counter{0};
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 50; ++i)
                    store()->updateAppSettingsAndWrite([&](QVariantMap &s) { s.insert("counter", ++counter); });
            });
        for (auto &t : threads)
            t.join();
        drain();
        QCOMPARE(readPlist(settingsPath()).value("counter").toInt(), 200);
        QCOMPARE(store()->appSetting("counter").toInt(), 200);
        // No temporary files are left behind.
        const QStringList leftovers = QDir(store()->dataDownloadPath()).entryList({"*.plist.*"}, QDir::Files | QDir::Hidden);
        for (const QString &name : leftovers)
            QVERIFY2(name.contains(".damaged-"), qPrintable(name));
    }

    // The assigned ids (thousands on a used data folder) stay out of the file
    // the start reads before its first window, in a file of their own that
    // joins the settings when they are asked for.
    void assignedProductsHaveTheirOwnFile()
    {
        const QString idsPath = store()->dataDownloadPath() + "/.AssignedProducts.plist";
        const QVariantList ids{"p1", "p2", "p3"};
        store()->updateAppSettingsAndWrite([&](QVariantMap &s) {
            s.clear();
            s.insert("ASSIGNED_PRODUCTS", ids);
            s.insert("token", "t1");
        });
        drain();
        QCOMPARE(readPlist(settingsPath()), (QVariantMap{{"token", "t1"}}));
        QCOMPARE(readPlist(idsPath), (QVariantMap{{"ASSIGNED_PRODUCTS", ids}}));

        // The next start: asked for whole or by their key, the ids are there.
        store()->createSettingsPlistFile();
        QCOMPARE(store()->appSetting("ASSIGNED_PRODUCTS").toList(), ids);
        store()->createSettingsPlistFile();
        QCOMPARE(store()->dicAppSettings(), (QVariantMap{{"token", "t1"}, {"ASSIGNED_PRODUCTS", ids}}));

        // A change of another setting, the first after a start, keeps them.
        store()->createSettingsPlistFile();
        store()->updateAppSettingsAndWrite([](QVariantMap &s) { s.insert("token", "t2"); });
        drain();
        QCOMPARE(readPlist(idsPath), (QVariantMap{{"ASSIGNED_PRODUCTS", ids}}));
        store()->createSettingsPlistFile();
        QCOMPARE(store()->dicAppSettings(), (QVariantMap{{"token", "t2"}, {"ASSIGNED_PRODUCTS", ids}}));

        // Removed with the user (a sign-out): the file goes once the
        // settings without them are written.
        store()->updateAppSettingsAndWrite([](QVariantMap &s) { s.remove("ASSIGNED_PRODUCTS"); });
        drain();
        QVERIFY(!QFile::exists(idsPath));
        store()->createSettingsPlistFile();
        QCOMPARE(store()->dicAppSettings(), (QVariantMap{{"token", "t2"}}));
    }

    // A write of the settings that leaves the ids as they were does not write
    // their file again; one that changes them does.
    void unchangedIdsAreNotWrittenAgain()
    {
        const QString idsPath = store()->dataDownloadPath() + "/.AssignedProducts.plist";
        store()->updateAppSettingsAndWrite([](QVariantMap &s) { s.insert("ASSIGNED_PRODUCTS", QVariantList{"x1", "x2"}); });
        drain();
        const QVariantMap marked{{"ASSIGNED_PRODUCTS", QVariantList{"x1", "x2"}}, {"marker", "not written since"}};
        QVERIFY(PropertyList::writeAtomically(idsPath, marked));
        store()->updateAppSettingsAndWrite([](QVariantMap &s) { s.insert("token", "t9"); });
        drain();
        QCOMPARE(readPlist(idsPath), marked);
        QCOMPARE(readPlist(settingsPath()).value("token").toString(), QStringLiteral("t9"));

        store()->updateAppSettingsAndWrite([](QVariantMap &s) { s.insert("ASSIGNED_PRODUCTS", QVariantList{"x1"}); });
        drain();
        QCOMPARE(readPlist(idsPath), (QVariantMap{{"ASSIGNED_PRODUCTS", QVariantList{"x1"}}}));

        // A file gone meanwhile is written again.
        QVERIFY(QFile::remove(idsPath));
        store()->updateAppSettingsAndWrite([](QVariantMap &s) { s.insert("token", "t10"); });
        drain();
        QCOMPARE(readPlist(idsPath), (QVariantMap{{"ASSIGNED_PRODUCTS", QVariantList{"x1"}}}));
    }

    // A settings file of an earlier version holds the ids itself: read as it
    // is, and the next write moves them to their own file.
    void earlierSettingsFileWithTheIds()
    {
        const QString idsPath = store()->dataDownloadPath() + "/.AssignedProducts.plist";
        QFile::remove(idsPath);
        const QVariantMap earlier{{"ASSIGNED_PRODUCTS", QVariantList{"a", "b"}}, {"token", "old"}};
        QVERIFY(PropertyList::writeAtomically(settingsPath(), earlier));
        store()->createSettingsPlistFile();
        QCOMPARE(store()->dicAppSettings(), earlier);
        store()->writeAppSettings();
        drain();
        QCOMPARE(readPlist(settingsPath()), (QVariantMap{{"token", "old"}}));
        QCOMPARE(readPlist(idsPath), (QVariantMap{{"ASSIGNED_PRODUCTS", QVariantList{"a", "b"}}}));
        store()->createSettingsPlistFile();
        QCOMPARE(store()->dicAppSettings(), earlier);
    }

    // A damaged file of ids is kept aside; the other settings load.
    void damagedAssignedProductsFileIsKeptAside()
    {
        const QString idsPath = store()->dataDownloadPath() + "/.AssignedProducts.plist";
        QVERIFY(PropertyList::writeAtomically(settingsPath(), QVariantMap{{"token", "t3"}}));
        QFile file(idsPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<?xml version=\"1.0\"?><plist><dict><key>ASSIGNED_PRODUCTS</key><array><string>p");
        file.close();
        LogCapture log;
        store()->createSettingsPlistFile();
        QCOMPARE(store()->dicAppSettings(), (QVariantMap{{"token", "t3"}}));
        QCOMPARE(log.countContaining("damaged"), 1);
        QCOMPARE(QDir(store()->dataDownloadPath()).entryList({".AssignedProducts.plist.damaged-*"}, QDir::Files | QDir::Hidden).size(), 1);
    }

    void missingDataFolderLeavesPathUnset()
    {
        const QString data = store()->dataDownloadPath();
        store()->setStrTenantModuleConfigSettingsPath(QString());
        store()->setDataDownloadPath(data + "/not-there/deeper");
        LogCapture log;
        store()->createTenantModuleConfigPlistFile();
        QCOMPARE(log.countContaining("<<<<file creation failed...>>>>>"), 1);
        QCOMPARE(store()->strTenantModuleConfigSettingsPath(), QStringLiteral(""));
        store()->setDataDownloadPath(data);
    }
};

TAVRIX_TEST(SettingsFilesTest)
#include "SettingsFilesTest.moc"
