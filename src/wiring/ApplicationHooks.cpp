#include "wiring/ApplicationHooks.h"

#include "account/BrowseMediaPopover.h"
#include "account/BrowseMedia_VC.h"
#include "account/CaptureManagerDelegate.h"
#include "account/ProfileImageServices.h"
#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/SSOLoginData.h"
#include "app/TXAlert.h"
#include "app/TavrixManager.h"
#include "downloads/BookshelfDownloads.h"
#include "downloads/PendingUnzips.h"
#include "header/HeaderView.h"
#include "launch/BookshelfLaunch.h"
#include "net/CurlLibrary.h"
#include "notifications/NotificationDataManager.h"
#include "notifications/NotificationServices.h"
#include "platform/WebLibrary.h"
#include "productdb/DatabaseConnect.h"
#include "readerdata/ReaderDataSync.h"
#include "readerdata/ReaderEngineInstaller.h"
#include "readerdata/ReaderWebServices.h"
#include "server/KRTServices.h"
#include "server/TenantModuleConfigurationServices.h"
#include "server/TinCanWebServices.h"
#include "server/TokenServices.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "shelf/SyncManager.h"
#include "signin/AssignedProductsService.h"
#include "signin/AutoLogin.h"
#include "signin/SessionRestore.h"
#include "signin/SignInScreens.h"
#include "signin/UserLogin.h"
#include "signin/UserLoginServices.h"
#include "themes/ReaderThemeManager.h"
#include "ui/ScreenSeams.h"
#include "ui/ViewController.h"
#include "util/DispatchQueue.h"
#include "util/DateAndTimeSettings.h"
#include "util/Device.h"
#include "app/Utility.h"
#include "wiring/AppSetup.h"
#include "wiring/StartupHooks.h"

#include <QHash>
#include <QLocale>
#include <QPointer>

#include <mutex>

namespace {

// Texts of the application's main localisation: the language the system
// chooses, not the one selected in the program.
QString mainLocalizationText(const QString &key)
{
    static std::once_flag once;
    static QHash<QString, QString> table;
    std::call_once(once, [] {
        QString code = QLocale::system().name().section(u'_', 0, 0);
        if (!Language::supportedLanguageCodes().contains(code))
            code = QStringLiteral("en");
        table = Language::loadTable(code);
    });
    return table.value(key, key);
}

void unwindScreensForSignOut()
{
    if (SignInScreens::dismissToLogin())
        return;
    Utility::dismissToRootViewController();
    const auto &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    if (!stack.isEmpty())
        stack.last()->performSegueWithIdentifier(QStringLiteral("splashToLoginIdentifier"), nullptr);
}

SSOLoginData::Cached singleSignOn()
{
    return SSOLoginData::sharedInstance()->cached();
}

// The single-sign-on data reach the token request, the user record, the
// resync, the save after a sign-in and the sign-out.
void wireSingleSignOnData()
{
    TavrixManager::singletonInstance()->setSSOLoginTypeProvider([] {
        const SSOLoginData::Cached sso = singleSignOn();
        return sso.data.isEmpty() ? 0 : int(sso.loginType);
    });
    TokenServices::setSingleSignOnDataProvider([] {
        const SSOLoginData::Cached sso = singleSignOn();
        return TokenServices::SingleSignOnData{sso.data, int(sso.loginType)};
    });
    SyncManager::setSingleSignOnLookup([] {
        const SSOLoginData::Cached sso = singleSignOn();
        return SyncManager::SingleSignOn{sso.loginType, sso.data.value(QStringLiteral("accessToken")).toString()};
    });
    AssignedProductsService::setSingleSignOnCacheSaver([] { SSOLoginData::sharedInstance()->saveCachedSSODataToSandBox(); });
    TavrixManager::singletonInstance()->addSignOutStep(TavrixManager::SignOutStage::ClearSingleSignOnData,
                                                       QStringLiteral("single-sign-on data"),
                                                       [] { SSOLoginData::sharedInstance()->clearAllSSOData(); });
}

// Hands the chooser's cropped picture to the header button that asked for
// it; it goes with that button.
class ProfilePictureChoice : public QObject, public CaptureManagerDelegate
{
public:
    ProfilePictureChoice(std::function<void(const QImage &)> deliver, QObject *parent)
        : QObject(parent)
        , m_deliver(std::move(deliver))
    {
    }
    void captureManagerToCaptureImage(const QImage &image) override
    {
        if (m_deliver)
            m_deliver(image);
    }

private:
    std::function<void(const QImage &)> m_deliver;
};

void openProfilePictureChooser(QWidget *anchor, std::function<void(const QImage &)> deliver)
{
    // One asker at a time: a new press replaces the previous one's hand-off.
    static QPointer<ProfilePictureChoice> current;
    delete current.data();
    current = new ProfilePictureChoice(std::move(deliver), anchor);
    BrowseMedia_VC::sharedInstance()->setDelegate(current);
    BrowseMediaPopover::initWithLocation(anchor);
}

// The learning-statement composer of the web components (loaded for it).
LearningStatementComposer *statementComposer()
{
    WebComponents *web = WebLibrary::components();
    return web ? web->statementComposer() : nullptr;
}

} // namespace

namespace ApplicationHooks {

void install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ScreenSeams::install();
        // Without its network library the program still shows what it has
        // on disk; the user hears why nothing comes from the server at once
        // (the log has the loader's words), and again with each request that
        // then gets no answer (the service alerts).
        CurlLibrary::setUnavailableHandler([](const QString &) { TXAlert::showNetworkLibraryMessage(); });
        auto *store = TavrixManager::singletonInstance();
        store->addSignOutStep(TavrixManager::SignOutStage::UnwindScreens, QStringLiteral("unwind screens"), unwindScreensForSignOut);
        store->addSignOutStep(TavrixManager::SignOutStage::EmptyNotificationTable, QStringLiteral("notification table"),
                              [] { DatabaseConnect::deleteDataFromNotificationTable(); });
        // On the same queue as the list's fills, so no earlier fill lands after it.
        store->addSignOutStep(TavrixManager::SignOutStage::EmptyNotificationTable, QStringLiteral("notification list"),
                              NotificationDataManager::deleteAllNotifications);
        store->addSignOutStep(TavrixManager::SignOutStage::CloseDatabases, QStringLiteral("product database"),
                              DatabaseConnect::releaseKeptConnections);
        store->addSignOutStep(TavrixManager::SignOutStage::StopUserWork, QStringLiteral("shelf downloads"),
                              BookshelfManager::cancelPreviousUserDownloads);
        store->addSignOutStep(TavrixManager::SignOutStage::ClearShelfState, QStringLiteral("shelf records"),
                              BookshelfManager::clearPreviousUserShelf);
        store->addSignOutStep(TavrixManager::SignOutStage::ReleaseShelfManager, QStringLiteral("shelf manager"),
                              BookshelfManager::releaseSingletonInstance);
        TenantModuleConfigurationServices::setDefaultResourceTypeConfigurator(
            [] { BookshelfManager::singletonInstance()->configureDefaultResourceTypeForMultiTenant(); });
        WebServices::setProductTitleLookup([](const QString &productID) {
            return BookshelfManager::singletonInstance()->productRecord(productID).value(QStringLiteral("title")).toString();
        });
        Utility::setSyncFinishCheck(SyncManager::checkForSyncFinish);
        // The shelf's cancels reach the product and theme downloads; the
        // free-space test asks what the queued downloads still need.
        BookshelfManager::setDownloadControl({
            [](BookshelfManager &shelf, const QString &productID, const QString &cancelType) {
                BookshelfDownloads(shelf.shared_from_this()).cancelDownloadZipFile(productID, cancelType);
            },
            ReaderThemeManager::cancelDownloadReaderThemeZipFile,
        });
        Device::setMinimumSpaceRequiredForDownload([] { return BookshelfDownloads().getMinimumSpaceRequiredForDownload(); });
        DateAndTimeSettings::setMainLocalizationLookup(mainLocalizationText);
        TokenServices::installApplicationHooks();
        // A freshly unpacked book without its theme fetches it.
        BookshelfDownloads::setReaderThemeDownloadStarter([](const QString &readerThemeID) {
            ReaderThemeManager::startReaderThemeDownloadingProcessWithProductData(*BookshelfManager::singletonInstance(),
                                                                                  readerThemeID);
        });
        // Pending unzips resume through the unpacking; a product with neither
        // package nor folder goes back to not downloaded through the archive's
        // record reset.
        PendingUnzips::setOperations({
            [](const QString &productID) { BookshelfDownloads().unZipEBook(productID); },
            [](const QString &productID) { BookshelfDownloads().setProductsDataAfterUnzipped(productID); },
            [](const QStringList &productIDs) { BookshelfDownloads().resetProductsData(productIDs); },
        });
        // The sign-in chain: the resync signs in again through it, and its
        // end resumes pending unzips and fetches the themes the shelf needs.
        SyncManager::setReLogin([](const QString &userName, const QString &password, int mode,
                                   std::function<void(bool)> finished) {
            UserLogin::loginWithUsername(userName, password, quint64(mode), std::move(finished));
        });
        UserLogin::setPendingUnzipResumer(PendingUnzips::startUnzippingProcess);
        UserLogin::setReaderThemeSync(ReaderThemeManager::startReaderThemeSyncProcess);
        // After every sign-in: the badge counts and the first notification page.
        AssignedProductsService::setNotificationServices(NotificationServices::getAssessmentHomeworkCount,
                                                         NotificationServices::getAllNotifications);
        wireSingleSignOnData();
        // The splash screen's session restore refills the notification list
        // in one step; the upgrade and a tenant change sign in again.
        SessionRestore::setNotificationReload(NotificationDataManager::replaceListFromDatabase);
        AutoLogin::install();
        // The reader engine: the store's install and update operations, the
        // start-up's reader database page, and the update check at the end
        // of a resync.
        ReaderEngineInstaller::installStoreOperations();
        StartupHooks::set(StartupHooks::Step::ReaderDatabasePage,
                          [] { TavrixManager::singletonInstance()->initDatabaseInstanceThroughJavaScript(); });
        SessionRestore::setReaderInstall(ReaderEngineInstaller::moveReaderToAppPathWithCompletion);
        SessionRestore::setReaderUpdateCheck(ReaderEngineInstaller::initiateReaderUpdateProcessWithExistingData);
        UserLoginServices::setReaderUpdateCheck([](const QString &readerType, bool existingData, UserLoginServices::Completion done) {
            ReaderWebServices::sharedInstance()->getUpdatedReaderService(readerType, existingData, std::move(done));
        });
        // The profile picture: fetched after every sign-in, deleted (with
        // any picture still waiting for its upload) at sign-out.
        AssignedProductsService::setProfileImageService([] { ProfileImageServices().getProfileImage(); });
        store->addSignOutStep(TavrixManager::SignOutStage::DeleteProfilePicture, QStringLiteral("profile picture"),
                              ProfileImageServices::deleteProfilePictures);
        // Learning statements: the store's timer runs the upload, which from
        // now on follows the server configuration; a library resync starts
        // the timer again once its reader-data upload is done.
        store->setLearningStatementUpload([] { TinCanWebServices::sharedInstance()->syncStoredStatements(); });
        TinCanWebServices::sharedInstance();
        SyncManager::setLearningStatementUploadStart([] { TavrixManager::singletonInstance()->syncTinCanInit(); });
        // The reader-data sync: before a book opens, and the upload alone
        // after a library resync (which then restarts the statement timer).
        ReaderDataSync::install();
        // The product launch: a book's sync ends in its launch; sign-out
        // clears the launch state.
        BookshelfLaunch::install();
        ReaderDataSync::setProductLauncher([](const QString &productID) { BookshelfLaunch().launchProduct(productID); });
        // The web screens: the credentials dialog opens a product that needs
        // no entry and saves at the server; the content window ends the
        // product's time-spent count; the web feature screen refreshes the
        // homework and assessment counts.
        WebScreenHooks::productLauncher.set([](const QString &productID) { BookshelfLaunch().launchProduct(productID); });
        WebScreenHooks::credentialSaver.set(KRTServices::saveKRTUsername);
        WebScreenHooks::timeSpentReporter.set([] {
            if (LearningStatementComposer *composer = statementComposer())
                composer->setTinCanForTimeSpentOnProduct();
        });
        WebScreenHooks::countRefresher.set(NotificationServices::getAssessmentHomeworkCount);
        BookshelfLaunch::setHooks({{},
                                   [](const QString &productID) {
                                       if (LearningStatementComposer *composer = statementComposer())
                                           composer->setTinCanForAttemptingProduct(productID);
                                   },
                                   [] {
                                       if (LearningStatementComposer *composer = statementComposer())
                                           composer->initializeTinCanForTimeSpentOnProduct();
                                   },
                                   {}});
        SyncManager::setReaderDataSync([](std::function<void()> completion) {
            TavrixManager::singletonInstance()->syncReaderDataWithServerWithCompletion([completion](bool) { completion(); });
        });
        // The sign-in statement after a sign-in; the sign-out statement while
        // the user's record is still stored.
        TokenServices::setLearningStatementRecorder([](const QString &action) {
            if (LearningStatementComposer *composer = statementComposer())
                composer->setTinCanForUserLoginAndLogout(action);
        });
        store->addSignOutStep(TavrixManager::SignOutStage::RecordSignOut, QStringLiteral("sign-out statement"), [] {
            if (LearningStatementComposer *composer = statementComposer())
                composer->setTinCanForUserLogout();
        });
        // The start-up routine ends by starting the learning-statement timer.
        StartupHooks::set(StartupHooks::Step::LearningStatementTimer,
                          [] { TavrixManager::singletonInstance()->syncTinCanInit(); });
        // The library window's header bar.
        setLibraryHeaderMaker([](QWidget *parent) -> LibraryHeader * { return new HeaderView(parent); });
        // Its profile button: the picture chooser, then the upload of the
        // cropped picture.
        HeaderView::setMediaChooser(openProfilePictureChooser);
        HeaderView::setProfileImageUpload([](const QString &path) { ProfileImageServices().uploadProfileImage(path); });
        AppDelegate::sharedDelegate()->setStartupRoutine(AppSetup::initializeApp);
    });
}

} // namespace ApplicationHooks
