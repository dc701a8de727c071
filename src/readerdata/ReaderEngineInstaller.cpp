/*
 * Makes sure at start-up that an engine is unpacked and recorded, then hands over to the server's
 * update check. The store calls these functions through the table that installStoreOperations()
 * fills. The install check compares the recorded version with the bundled one, unpacks a package
 * if needed and lets setReaderVersionInDBWithCompletion() copy the unpacked version into both
 * records. Its completion runs inside the call, and from there the update check is queued on the
 * operations queue.
 */
#include "readerdata/ReaderEngineInstaller.h"

#include "addons/PlayerSupport.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "productdb/AppUpgrade.h"
#include "productdb/DatabaseConnect.h"
#include "readerdata/ReaderEngine.h"
#include "readerdata/ReaderWebServices.h"
#include "server/TenantConfigurationServices.h"
#include "ui/ScreenStack.h"
#include "util/DispatchQueue.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace {

TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

// Reduces the install result to a yes or no, because the caller only has to choose the next
// package; the reason for a failure survives in the log alone.
bool install(const QString &package)
{
    const ZipArchive::Result result = ReaderEngine::installPackage(package);
    if (!result.ok())
        qWarning().noquote() << QStringLiteral("The reader engine package %1 was not installed: %2: %3")
                                    .arg(package, ZipArchive::errorText(result.error), result.message);
    return result.ok();
}

// The screen on top of the controller stack refreshes itself.
void refreshScreenOnTop()
{
    DispatchQueue::main().async(ScreenStack::refreshTopmost);
}

} // namespace

void ReaderEngineInstaller::installStoreOperations()
{
    // The functions are matched by position, so their order here must stay that of the operations
    // the store declares.
    store()->setReaderEngineOperations({
        moveReaderToAppPathWithCompletion,
        setReaderVersionInDBWithCompletion,
        initDatabaseInstanceThroughJavaScript,
        updateAppsDatabaseVersionsSchema,
        initiateReaderUpdateProcessWithExistingData,
    });
}

void ReaderEngineInstaller::moveReaderToAppPathWithCompletion(Completion completion)
{
    const auto done = [&completion](bool inPlace) {
        if (completion)
            completion(inPlace);
    };
    const QString recorded = DatabaseConnect::getReaderVersionFromDatabase(ReaderEngine::engineName());
    // Both conditions are needed: a record without its folder, or a folder without a usable
    // record, leads to a new install. A record of "101.40" passes against "101.4", while "52.90"
    // or an empty one does not.
    if (QFileInfo(ReaderEngine::readerFolderPath()).isDir()
        && ReaderEngine::isAtLeast(recorded, ReaderEngine::resourceEngineVersion())) {
        qInfo() << "reader folder exists";
        done(true);
        return;
    }
    PlayerSupport::startLoader(text("ID_READER_UNZIP_MESSAGE"));

    // A package an engine update left behind comes first; one that does not
    // install is of no use and goes.
    const QString working = ReaderEngine::workingPackagePath();
    bool installed = false;
    if (QFile::exists(working)) {
        installed = install(working);
        // The package goes after a successful install too; otherwise the next install check that
        // gets this far would unpack it again.
        ReaderWebServices::deleteReaderZipFile(working);
    }
    if (!installed) {
        const QString resource = ReaderEngine::resourcePackagePath();
        if (!QFile::exists(resource)) {
            qWarning().noquote() << QStringLiteral("The reader engine package %1 is missing").arg(resource);
            done(false);
            return;
        }
        if (!install(resource)) {
            done(false);
            return;
        }
    }
    // The version is read from the unpacked folder instead of being taken from
    // resourceEngineVersion(), since a left-over package may hold another version than the bundled
    // one.
    setReaderVersionInDBWithCompletion(completion);
}

void ReaderEngineInstaller::setReaderVersionInDBWithCompletion(Completion completion)
{
    const QString path = ReaderEngine::versionFilePath();
    if (QFile::exists(path)) {
        const std::optional<QString> version = ReaderEngine::versionInFile(path);
        // A version file without a readable version clears the setting and puts an empty text in
        // the database. isAtLeast() then fails at the next install check, which installs again.
        // Without any version file both records are left alone, and the completion still gets
        // true.
        store()->updateAppSettingsAndWrite([&version](QVariantMap &settings) {
            if (version)
                settings.insert(ReaderEngine::versionSettingKey(), *version);
            else
                settings.remove(ReaderEngine::versionSettingKey());
        });
        DatabaseConnect::updateReaderVersionToDatabase(ReaderEngine::engineName(), version.value_or(QStringLiteral("")));
    }
    if (completion)
        completion(true);
}

void ReaderEngineInstaller::initDatabaseInstanceThroughJavaScript()
{
    qInfo() << "backgroundDBInit.html is not loaded: the client creates the reader database itself";
}

void ReaderEngineInstaller::updateAppsDatabaseVersionsSchema()
{
    AppUpgrade upgrade;
    upgrade.updateDatabaseSchema();
}

void ReaderEngineInstaller::initiateReaderUpdateProcessWithExistingData(bool existingData)
{
    // Whether the install worked or not, the check goes on.
    moveReaderToAppPathWithCompletion([existingData](bool) {
        // Before a school is named there is no tenant to ask: the sign-in
        // checks for a newer engine itself, and the school-name card shows
        // no loader meanwhile.
        if (!existingData && TenantConfigurationServices::applicationID().isEmpty()) {
            qInfo() << "Reader engine update check: no school named yet, left to the sign-in";
            PlayerSupport::stopLoader(); // the install's
            return;
        }
        if (!existingData)
            PlayerSupport::startLoader(text("ID_READER_UPDATE_CHECK_AVAILABILITY"));
        // The check is queued, so the caller does not wait for the server. With existing data the
        // configuration is not fetched again and the empty completion means that no screen is
        // refreshed.
        store()->operationsQueue().async([existingData] {
            const QString engine = ReaderEngine::engineName();
            if (existingData) {
                ReaderWebServices::sharedInstance()->getUpdatedReaderService(engine, true, {});
                return;
            }
            TenantConfigurationServices::getTenantConfigurationDataForAppID(
                TenantConfigurationServices::applicationID(), [engine](bool success, ServiceResponseCode) {
                    if (success) {
                        ReaderWebServices::sharedInstance()->getUpdatedReaderService(engine, false,
                                                                                     [](bool) { refreshScreenOnTop(); });
                        return;
                    }
                    // Without a configuration no check runs, so the loader has to be removed here;
                    // on the other branch getUpdatedReaderService() removes it before it calls the
                    // completion.
                    PlayerSupport::stopLoader();
                    refreshScreenOnTop();
                });
        });
    });
}
