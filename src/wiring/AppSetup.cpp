#include "wiring/AppSetup.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/SSOLoginData.h"
#include "app/TavrixManager.h"
#include "downloads/LeftoverSweep.h"
#include "platform/CredentialStore.h"
#include "platform/HangWatchdog.h"
#include "productdb/AppUpgrade.h"
#include "productdb/UpgradeGate.h"
#include "recordings/UserDataMigration.h"
#include "server/ReaderConfigurationServices.h"
#include "server/TokenServices.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "wiring/MainStoryboard.h"
#include "util/DispatchQueue.h"
#include "util/PropertyList.h"
#include "util/RecordHelpers.h"
#include "wiring/CrashReportingSetup.h"
#include "wiring/StartupHooks.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QPointer>

#include <memory>

namespace {

std::function<void(const QString &)> &stepObserver()
{
    static std::function<void(const QString &)> observer;
    return observer;
}

std::unique_ptr<HangWatchdog> &keptWatchdog()
{
    static std::unique_ptr<HangWatchdog> watchdog;
    return watchdog;
}

TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

QString settingKey(const char *localisationKey)
{
    return CustomLocalizedString(QString::fromLatin1(localisationKey));
}

void loadPathConfiguration()
{
    TavrixManager *s = store();
    s->parsePathConfig();
    const QVariantMap xml = s->dicParseXMLElements();
    s->setStrAppName(xml.value(QStringLiteral("AppName")).toString());
    s->setStrDeviceType(xml.value(QStringLiteral("DeviceType")).toString());
    const QVariant appID = xml.value(QStringLiteral("AppID"));
    if (isStringValid(appID))
        s->setStrEmbeddedAppID(appID.toString());
}

void loadSettingsFiles()
{
    TavrixManager *s = store();
    s->createSettingsPlistFile();
    s->createTenantServerConfigPlistFile();
    s->createTenantModuleConfigPlistFile();
    // Older versions kept the password in the settings file.
    TokenServices::moveStoredPasswordToKeychain();
}

void createFolders()
{
    TavrixManager *s = store();
    s->setDirectoryPathForUserData();
    s->setDirectoryPathForDownloadProducts();
    s->setDirectoryPathForDownloadReaderThemes();
    s->setDirectoryPathForDownloadZentho();
    s->setDirectoryPathForReaderData();
}

void configureBookshelfDefaults()
{
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    shelf->configureDefaultSortTypeForMultiTenant();
    shelf->configureDefaultResourceTypeForMultiTenant();
    shelf->setBookShelfDataDisplayMode(QStringLiteral("All Books"));
}

void storeTileDisplayDefault()
{
    const QString key = QStringLiteral("HideTitleAndAuthorInfo");
    if (store()->appSetting(key).isValid())
        return;
    store()->updateAppSettingsAndWrite([&key](QVariantMap &settings) { settings.insert(key, QStringLiteral("0")); });
}

void loadFilterDefinition()
{
    const QString folder = store()->dataDownloadPath();
    if (folder.isEmpty())
        return;
    const QString path = QDir(folder).filePath(QStringLiteral("filterData.json"));
    if (!QFile::exists(path))
        return;
    // One that is not a property-list dictionary leaves the definition unset.
    const PropertyList::DictionaryFile file = PropertyList::readDictionary(path);
    if (file.status == PropertyList::ReadStatus::Ok)
        store()->setDicFilterInfo(file.dictionary);
}

void loadReaderConfiguration()
{
    const QString path = ReaderConfigurationServices::readerConfigFilePath();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        return;
    ReaderConfigurationServices::saveDataFromJson(file.readAll());
}

using StepObserver = std::function<void(const QString &)>;

struct Step
{
    const char *name;
    void (*run)();
};

const Step kSteps[] = {
    {"storyboard", [] { AppDelegate::sharedDelegate()->setMainStoryboard(MainStoryboard::load()); }},
    {"path configuration", loadPathConfiguration},
    {"tenant feature data", [] { store()->setMultiTenantData(QVariant()); }},
    {"data folder", [] { store()->setDirectoryPathForDownloadedData(); }},
    {"settings files", loadSettingsFiles},
    {"language", Language::initializeLocalization},
    {"folders", createFolders},
    {"leftovers", LeftoverSweep::queueAtStart},
    {"bookshelf defaults", configureBookshelfDefaults},
    {"tile display default", storeTileDisplayDefault},
    {"server configuration", [] { WebServices::singletonInstance()->webServicesConfigurationWithData(); }},
    {"single-sign-on data", [] { SSOLoginData::sharedInstance()->loadSSODataFromSandBox(); }},
    // Nothing may open a database before it is upgraded; the steps after it
    // wait for it.
    {"schema upgrade", nullptr},
    // Only the library's filters show it: read after the first paint.
    {"filter definition", loadFilterDefinition},
    // Older versions kept recordings inside product folders; moved before
    // anything reads, shows or syncs one, and after the sweep has put back
    // what an interrupted unpack kept aside (a few renames to wait for).
    {"users' data folders", [] {
         TavrixManager::singletonInstance()->autoUnzipQueue().waitUntilIdle();
         UserDataMigration::run();
     }},
    {"reader configuration", loadReaderConfiguration},
    {"reader database page", [] { StartupHooks::run(StartupHooks::Step::ReaderDatabasePage); }},
    {"crash reporting", CrashReportingSetup::setupCrashReporting},
    {"session values", AppSetup::getUserInformationFromUserDefaults},
    {"hang watchdog", [] { AppSetup::startHangWatchdog(); }},
    {"learning statements", [] { StartupHooks::run(StartupHooks::Step::LearningStatementTimer); }},
};

void runSteps(std::size_t from, const StepObserver &observer);

// The upgrade copies and syncs database files: it runs on the database
// queue while the first window shows, and the routine goes on after it on
// the main thread. Every other open waits at the gate meanwhile.
void upgradeThenRunSteps(std::size_t next, const StepObserver &observer)
{
    UpgradeGate::close();
    store()->databaseQueue().async([next, observer] {
        auto upgrade = std::make_shared<AppUpgrade>();
        {
            UpgradeGate::Upgrading upgrading;
            upgrade->upgradeDatabases();
        }
        UpgradeGate::open();
        DispatchQueue::main().async([upgrade, next, observer] {
            upgrade->finishOnMainThread();
            runSteps(next, observer);
        });
    });
}

void runSteps(std::size_t from, const StepObserver &observer)
{
    for (std::size_t i = from; i < std::size(kSteps); ++i) {
        const Step &step = kSteps[i];
        if (observer)
            observer(QString::fromLatin1(step.name));
        if (!step.run) {
            upgradeThenRunSteps(i + 1, observer);
            return;
        }
        step.run();
    }
    AppDelegate::sharedDelegate()->startupRoutineDidEnd();
}

} // namespace

void AppSetup::initializeApp()
{
    AppDelegate::sharedDelegate()->startupRoutineWillEndLater();
    // The observer in place now sees every step, including those that run
    // after the upgrade.
    runSteps(0, stepObserver());
}

void AppSetup::getUserInformationFromUserDefaults()
{
    TavrixManager *s = store();
    const QVariantMap settings = s->dicAppSettings();
    s->setStrToken(validStringValue(settings.value(settingKey("ID_TOKEN"))));
    s->setStrUserName(validStringValue(settings.value(settingKey("ID_USERDETAIL_USER_NAME"))));
    // The keychain first opens a bus connection, which can take longer than
    // building the first window: it is asked on the queue, not waited for.
    s->operationsQueue().async([s] {
        const std::optional<QString> password = CredentialStore::password();
        s->setStrPassword(password ? validStringValue(*password) : QString());
    });
}

HangWatchdog *AppSetup::startHangWatchdog()
{
    std::unique_ptr<HangWatchdog> &kept = keptWatchdog();
    const int seconds = HangWatchdog::leadingInteger(qgetenv("WatchdogThresholdValue"));
    // A threshold of 0 or less would report a hang at every heartbeat.
    kept.reset();
    if (seconds <= 0)
        return nullptr;
    kept = std::make_unique<HangWatchdog>(double(seconds));
    qInfo().noquote() << kept->description();
    static bool stopOnQuit = false;
    if (!stopOnQuit && QCoreApplication::instance()) {
        stopOnQuit = true;
        // Before the application object goes, while heartbeats can still be posted.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { keptWatchdog().reset(); });
    }
    return kept.get();
}

void AppSetup::setStepObserver(std::function<void(const QString &)> observer)
{
    stepObserver() = std::move(observer);
}
