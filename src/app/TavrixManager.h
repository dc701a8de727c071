#pragma once

#include "productdb/NotificationVO.h"
#include "util/DispatchQueue.h"

#include <QPointer>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class DateFormatters;

// The app-wide state store. One instance per process (singletonInstance()),
// owning the five serial queues, the session flags, the signed-in user, the
// path configuration, the folder paths, the settings dictionaries with their
// property-list files, the library filters and the pending counts.
//
// Shared members are guarded by one mutex: getters return copies (Qt's
// containers are implicitly shared, so a copy is cheap), and dictionaries are
// changed with update…(), which applies the change under the lock (so the
// change itself must not call back into the store). A string
// member that holds no value reads as a null QString ("none"); the members
// that are created on first read read as "" instead.
//
// Settings dictionaries hold property-list values only: JSON null and other
// values a property list cannot hold are dropped as they come in, so one bad
// server value never makes every later settings write fail.
//
// The implementation is spread over app/TavrixManager.cpp (members),
// PathConfig.cpp, DataFolders.cpp, SettingsFiles.cpp, UserSession.cpp,
// UpdateCounts.cpp and ReaderEngineHooks.cpp.
class TavrixManager
{
public:
    static TavrixManager *singletonInstance();

    // ---- serial queues, created with the store ----
    DispatchQueue &operationsQueue() { return m_operationsQueue; }
    DispatchQueue &databaseQueue() { return m_databaseQueue; }
    DispatchQueue &autoUnzipQueue() { return m_autoUnzipQueue; }
    DispatchQueue &readerDatabaseQueue() { return m_readerDatabaseQueue; }
    DispatchQueue &annotationFileDatabaseQueue() { return m_annotationFileDatabaseQueue; }

    // The repeating learning-statement upload timer (a Scheduler id, 0: none).
    quint64 tinCantimer() const { return m_tinCantimer; }
    void setTinCantimer(quint64 timerId) { m_tinCantimer = timerId; }
    // Starts the learning-statement uploads (any thread; returns at once):
    // five seconds later the running timer stops, one upload pass runs, and
    // a new timer repeats the pass every 120 seconds. Called at the end of
    // the start-up and after a library resync's reader-data upload.
    void syncTinCanInit();
    // One upload pass when the network is reachable (main thread).
    void syncTinCanDataWithServer();
    // What a pass runs (the statement upload supplies it).
    void setLearningStatementUpload(std::function<void()> upload);

    // ---- reader-data sync (the reader data supplies both) ----
    // Between the click on a book and its window (main thread): uploads the
    // signed-in user's unsynchronised reader items, downloads the items of
    // LaunchBookID and then launches it; offline it launches at once.
    void syncAndGetReaderDataWithServer();
    // The upload alone; `completion` is called once, on any thread.
    void syncReaderDataWithServerWithCompletion(std::function<void(bool)> completion);
    struct ReaderDataSync
    {
        std::function<void()> syncAndGet;
        std::function<void(std::function<void(bool)>)> syncOnly;
    };
    void setReaderDataSync(ReaderDataSync sync);

    // ---- session flags ----
    bool isUserLoggedIn() const { return m_isUserLoggedIn; }
    void setIsUserLoggedIn(bool value) { m_isUserLoggedIn = value; }
    bool isSynchingInProgress() const { return m_isSynchingInProgress; }
    void setIsSynchingInProgress(bool value) { m_isSynchingInProgress = value; }
    bool isSyncOnly() const { return m_isSyncOnly; }
    void setIsSyncOnly(bool value) { m_isSyncOnly = value; }
    bool isProductBeingClosed() const { return m_isProductBeingClosed; }
    void setIsProductBeingClosed(bool value) { m_isProductBeingClosed = value; }
    bool isAppUpdatingProcess() const { return m_isAppUpdatingProcess; }
    void setIsAppUpdatingProcess(bool value) { m_isAppUpdatingProcess = value; }

    // ---- signed-in user ----
    QString strUserName() const; // none until set
    void setStrUserName(const QString &value);
    QString strPassword() const; // none until set; never logged
    void setStrPassword(const QString &value);
    QString strToken() const;    // "" when none
    void setStrToken(const QString &value);

    // ---- identity and sign-in switches of the path configuration ----
    QVariantMap dicParseXMLElements() const;
    void setDicParseXMLElements(const QVariantMap &value);
    QString strAppName() const;
    void setStrAppName(const QString &value);
    QString strDeviceType() const;
    void setStrDeviceType(const QString &value);
    QString strEmbeddedAppID() const;
    void setStrEmbeddedAppID(const QString &value);
    QString strLoginViewVisibilty() const;
    void setStrLoginViewVisibilty(const QString &value);
    QString strRegisterUserVisibilty() const;
    void setStrRegisterUserVisibilty(const QString &value);
    QString strForgotPasswordVisibilty() const;
    void setStrForgotPasswordVisibilty(const QString &value);
    QString strLoginWithCleverVisibility() const;
    void setStrLoginWithCleverVisibility(const QString &value);
    QString strLoginWithOstrelVisibility() const;
    void setStrLoginWithOstrelVisibility(const QString &value);
    QString strPoweredByLinkVisibility() const;
    void setStrPoweredByLinkVisibility(const QString &value);
    QString strLoginWithHarwickSSOVisibility() const;
    void setStrLoginWithHarwickSSOVisibility(const QString &value);

    // Reads "PathConfig.xml" of the resources (or `path`) into
    // dicParseXMLElements: "AppName", "DeviceType", "AppID", the eight sign-in
    // switches, "ConfigEndpoint", "PoweredByLinkHost" (the maker's web site),
    // the single-sign-on providers' hosts (see the providers in src/signin),
    // the player-service defaults and the service answer limit
    // ("ServiceAnswerLimitMB").
    void parsePathConfig();
    void parsePathConfig(const QString &path);
    // Copies the seven sign-in switches into the store; with a module
    // configuration document (an invalid QVariant is "none") its
    // "AppSettings"/"APP_OBJECT" table becomes dicBookshelfConfigParamInfo
    // and is written to ".TenantModuleConfig.plist".
    void setMultiTenantData(const QVariant &document);

    // A switch shown by the sign-in screens: "TRUE" in any letter case.
    static bool isSwitchOn(const QString &text);
    // A value read as a boolean: a bool; a number other than 0; a text that,
    // after leading blanks, a sign and leading zeros, begins with Y, T (any
    // case) or a digit 1-9. Anything else, absent included, is false.
    static bool boolValue(const QVariant &value);

    // ---- server scheme and device ----
    // "http://" whenever the held value is not a valid string.
    QString domainProtocolType();
    void setDomainProtocolType(const QString &value);
    // The hardware address of the primary network interface; none while it
    // cannot be read (every read tries again).
    QString deviceUniqueID();
    // The IPv4 address of the primary interface, or "192.168.2.2".
    QString getIPAddress() const;

    // ---- folders ----
    QString dataDownloadPath() const;
    void setDataDownloadPath(const QString &path);
    QString productDownloadPath() const;
    void setProductDownloadPath(const QString &path);
    QString readerThemesDownloadPath() const;
    void setReaderThemesDownloadPath(const QString &path);
    QString zenthoDownloadPath() const;
    void setZenthoDownloadPath(const QString &path);
    QString userDataPath() const;
    void setUserDataPath(const QString &path);
    QString readerDataPath() const;
    void setReaderDataPath(const QString &path);
    // Creates "<data folder>/Assessment" on first use; none while it cannot.
    QString assessmentsDownloadPath();
    void setAssessmentsDownloadPath(const QString &path);

    // The folder of `appendPathComponent` in the standard location (created
    // with its parents), or none with `error` set.
    QString findOrCreateDirectory(QStandardPaths::StandardLocation location, const QString &appendPathComponent,
                                  QString *error = nullptr);
    // "<location>/<app name>/WebKit/Databases/<component>", created.
    QString findOrCreateDirectoryForReader(QStandardPaths::StandardLocation location,
                                           const QString &appendPathComponent, QString *error = nullptr);
    // "<data location>/<app name>", the root of the data folder and the
    // reader web-database folder.
    static QString applicationDataRoot();

    void setDirectoryPathForDownloadedData();
    void setDirectoryPathForUserData();
    void setDirectoryPathForDownloadProducts();
    void setDirectoryPathForDownloadReaderThemes();
    void setDirectoryPathForDownloadZentho();
    void setDirectoryPathForReaderData();
    // "content/en/UserData", replacing a file that stands there; "" on failure.
    // It holds what is not a product: reader themes, players, the reader
    // configuration and every user's data. No product may take its name.
    QString setDirectoryPathForUserDataTavrix();
    // "UserData"
    static QString sharedUserDataName();
    // True when a product id may name a folder (and a package) in the
    // content folder: a safe name that is not the shared user-data folder's.
    static bool isProductFolderName(const QString &productID);
    // "<content folder>/UserData/Users": the users' own folders, outside
    // every product's folder.
    static QString usersDataFolder(const QString &contentFolder);
    // "<users' folder>/<user name>/<product id>/AudioRecordings"; "" when a
    // name is not a safe name. Makes nothing.
    static QString recordingsFolderPath(const QString &contentFolder, const QString &userName, const QString &productID);
    // The recordings folder of the signed-in user for one product, made when
    // missing (recordingsFolderPath in the content folder). The one source
    // of that path: the reader, the recordings sync and the page's readable
    // folders all take it from here. "" when the user name or the id is not
    // a safe name or the folder cannot be made.
    QString setDirectoryPathForUserDataForProduct(const QString &productID);

    // ---- app settings (mirrored in ".Settings.plist") ----
    // The assigned product ids (thousands on a used data folder) are kept in
    // ".AssignedProducts.plist": the start reads it on the operations queue,
    // after the first window when the start holds that queue, and it joins
    // the settings when they are first asked for whole or for those ids.
    static inline const QString kAssignedProductsKey = QStringLiteral("ASSIGNED_PRODUCTS");
    QVariantMap dicAppSettings() const;
    QVariant appSetting(const QString &key) const;
    // An absent value (invalid QVariant or JSON null) removes the entry.
    void setAppSetting(const QString &key, const QVariant &value);
    void updateAppSettings(const std::function<void(QVariantMap &)> &change);
    // Applies the change and queues the write of the result in one step, so
    // writes reach the file in the order of the changes.
    void updateAppSettingsAndWrite(const std::function<void(QVariantMap &)> &change);
    // Queues a write of the settings as they are now.
    void writeAppSettings();
    QString strAppSettingsPath() const; // "" until the file is created or loaded
    void setStrAppSettingsPath(const QString &path);

    // ---- tenant configuration (".TenantConfig.plist") ----
    QVariantMap dicTenantConfigSettings() const;
    void setDicTenantConfigSettings(const QVariantMap &value);
    // True while the held configuration is the one the file gave back (a
    // text there may have lost a NUL or a lone surrogate); false once an
    // answer was kept.
    bool tenantConfigIsReadBack() const;
    void writeTenantConfigSettings();
    QString strTenantConfigSettingsPath() const;
    void setStrTenantConfigSettingsPath(const QString &path);

    // ---- tenant module configuration (".TenantModuleConfig.plist") ----
    QVariantMap dicBookshelfConfigParamInfo() const;
    void setDicBookshelfConfigParamInfo(const QVariantMap &value);
    void writeTenantModuleConfigSettings();
    QString strTenantModuleConfigSettingsPath() const;
    void setStrTenantModuleConfigSettingsPath(const QString &path);

    // Creates the file empty when missing, else loads it. A damaged file is
    // renamed aside (".damaged-<time>") and its dictionary starts empty.
    void createSettingsPlistFile();
    void createTenantServerConfigPlistFile();
    void createTenantModuleConfigPlistFile();
    // Starts reading the three files of the data folder under
    // applicationDataRoot() on the operations queue, for the calls above to
    // take (SettingsReadAhead). The application name is set; called before
    // the application object, on the thread that makes it.
    static void readSettingsFilesAhead();
    // Queues on the operations queue an atomic write of `fileObject` (a
    // property-list dictionary; values a property list cannot hold are
    // dropped) to `path`, and returns at once. The object is taken as it is
    // now; writes take effect in the order they were queued.
    void writeToFilePath(const QString &path, const QVariant &fileObject);

    // ---- languages ----
    QVariantMap dicLangaugeName() const;
    void updateDicLangaugeName(const std::function<void(QVariantMap &)> &change);

    // ---- library filters ----
    QVariantMap dicFilterInfo() const; // empty when none
    void setDicFilterInfo(const QVariantMap &value);
    QVariantMap dicFilterSelectionInfo() const;
    void setDicFilterSelectionInfo(const QVariantMap &value);
    void updateDicFilterSelectionInfo(const std::function<void(QVariantMap &)> &change);
    QVariantList arrFilterSelectionOrder() const;
    void setArrFilterSelectionOrder(const QVariantList &value);
    void updateArrFilterSelectionOrder(const std::function<void(QVariantList &)> &change);
    QVariantMap dicFilterForSQLQuery() const;
    void setDicFilterForSQLQuery(const QVariantMap &value);
    void updateDicFilterForSQLQuery(const std::function<void(QVariantMap &)> &change);

    // ---- reader ----
    QVariantMap dicReaderConfigParamInfo() const; // empty when none
    void setDicReaderConfigParamInfo(const QVariantMap &value);
    QVariantMap dicReaderVersion() const;
    void setDicReaderVersion(const QVariantMap &value);
    void updateDicReaderVersion(const std::function<void(QVariantMap &)> &change);
    QString strReaderUpdateVersion() const;
    void setStrReaderUpdateVersion(const QString &value);
    // The hidden page that creates the reader database; the store keeps it
    // (and deletes the one it replaces). Main thread.
    QObject *appBgWebView() const;
    void setAppBgWebView(QObject *view);

    // ---- reader engine (supplied by the reader-data subsystem) ----
    // The engine's install check and version record, the hidden reader-
    // database page, the schema upgrade of the databases and the engine
    // update check. Each runs as its owner describes; while no owner is set
    // a call logs and calls its completion at once with false.
    struct ReaderEngineOperations
    {
        std::function<void(std::function<void(bool)>)> moveReaderToAppPath;
        std::function<void(std::function<void(bool)>)> setReaderVersionInDB;
        std::function<void()> initDatabaseInstanceThroughJavaScript;
        std::function<void()> updateAppsDatabaseVersionsSchema;
        std::function<void(bool existingData)> initiateReaderUpdateProcess;
    };
    void setReaderEngineOperations(ReaderEngineOperations operations);
    void moveReaderToAppPathWithCompletion(std::function<void(bool)> completion);
    void setReaderVersionInDBWithCompletion(std::function<void(bool)> completion);
    void initDatabaseInstanceThroughJavaScript();
    void updateAppsDatabaseVersionsSchema();
    void initiateReaderUpdateProcessWithExistingData(bool existingData);

    // ---- other records ----
    QVariantMap dicExternalLinkInfo() const; // empty when none
    void setDicExternalLinkInfo(const QVariantMap &value);
    // The in-memory notification list, reached through NotificationDataManager.
    NotificationList arrNotificationObjects() const;
    void setArrNotificationObjects(const NotificationList &value);
    void updateArrNotificationObjects(const std::function<void(NotificationList &)> &change);
    QVariantMap cleverResponseData() const;
    void setCleverResponseData(const QVariantMap &value);
    QVariantMap salesForceResponseData() const;
    void setSalesForceResponseData(const QVariantMap &value);
    // The sixteen server roles, "LEARNER" (0) to "UNKNOWN" (15).
    static const QStringList &arrUserRolesList();
    // The nine shared date formats, each made on first read.
    DateFormatters &dateFormat();

    // Index of the stored user type in the role list, or Utility::NSNotFound.
    quint64 getUserTypeForLoggedInUser() const;

    // ---- signed-in user record and sign-out ----
    // Records "userdetail" of the token answer's "object" in the settings and
    // queues their write.
    void recordUserInformation(const QVariantMap &answer);
    // Removes the user's keys, the token and the per-user settings, and
    // empties the badge counts (the count signal follows on the main
    // queue).
    void clearUserInformation();
    void logOutUser();
    void logOutUserWithUpgrade(bool isAppUpdating);
    // The automatic sign-in that an upgrade or a tenant change started has
    // ended, well or not: a later sign-out clears the user again.
    void automaticSignInDidEnd(bool succeeded);

    // Sign-out steps of other subsystems, run by logOutUser() in this order
    // (steps of one stage in the order they were added).
    enum class SignOutStage {
        ClearLaunchState,      // the shelf's launch state
        UnwindScreens,         // unwind the controller stack to the login screen
        DeleteProfilePicture,  // the profile picture file
        RecordSignOut,         // after the signed-in flag drops: the sign-out statement
        StopUserWork,          // next: cancelling downloads
        ClearSingleSignOnData, // inside clearUserInformation(): the cached single-sign-on data and cookies
        ClearShelfState,       // after the user record and filters: shelf records, preprocessing state
        ReleaseShelfManager,   // drop the shelf manager
        EmptyNotificationTable, // queued on the database queue
        CloseDatabases          // next on the database queue: the kept connections
    };
    // Adds (or, with the same name, replaces) a step.
    void addSignOutStep(SignOutStage stage, const QString &name, std::function<void()> step);
    void removeSignOutStep(const QString &name);

    // The single-sign-on login type when single-sign-on data is cached, else
    // 0 (supplied by the single-sign-on data once it exists).
    void setSSOLoginTypeProvider(std::function<int()> provider);
    // What that provider gives now; 0 without one.
    int ssoLoginType() const;
    // The automatic sign-in of the stored user (supplied by the sign-in
    // subsystem); autoLoginWithDelay() only logs while none is set.
    void setAutoLoginHandler(std::function<void(bool withDelay)> handler);
    void autoLoginWithDelay(bool withDelay);

    // ---- update counts ----
    QVariantMap dicCurrentUpdatesCountData() const;
    void initializeCurrentUpdatesCount();
    // Sets one count at once (an absent count removes the kind); the settings
    // write and the count signal follow on the main queue.
    void updateCurrentUpdatesCountWithData(const QVariant &count, const QString &kind);
    // Merges the counts on the main queue (a null value removes its kind),
    // then writes the settings and emits the count signal.
    void updateCurrentUpdatesCountWithData(const QVariantMap &counts);
    // Emits CountsSignal's updateNotificationCount on the main thread (from
    // another thread, queued there).
    void updateNotificationCount();

    TavrixManager(const TavrixManager &) = delete;
    TavrixManager &operator=(const TavrixManager &) = delete;

private:
    TavrixManager();
    ~TavrixManager();

    struct Hooks;
    void loadSettingsFile(const QString &fileName, QString TavrixManager::*pathMember,
                          QVariantMap TavrixManager::*dictionaryMember);
    void queueWriteLocked(const QString &path, const QVariantMap &snapshot);
    void completeAppSettings();
    void runSignOutStage(SignOutStage stage);
    void clearPreviousUserSettings();
    void storeCountsAndNotify();
    QString ensureStartupFolder(const QString &suffix);
    static QString replaceNonFolderAndCreate(const QString &path, const QString &root);
    static void sanitizeInPlace(QVariantMap &dictionary, const char *what);

    DispatchQueue m_operationsQueue{QStringLiteral("com.Kestovine.OperationQueue")};
    DispatchQueue m_databaseQueue{QStringLiteral("com.Kestovine.DatabaseQueue")};
    DispatchQueue m_autoUnzipQueue{QStringLiteral("com.Kestovine.AutoUnzipQueue")};
    DispatchQueue m_readerDatabaseQueue{QStringLiteral("com.Kestovine.ReaderDataBaseQueue")};
    DispatchQueue m_annotationFileDatabaseQueue{QStringLiteral("com.Kestovine.AnnotationFileDataBaseQueue")};

    std::atomic<bool> m_isUserLoggedIn{false};
    std::atomic<bool> m_isSynchingInProgress{false};
    std::atomic<bool> m_isSyncOnly{false};
    std::atomic<bool> m_isProductBeingClosed{false};
    std::atomic<bool> m_isAppUpdatingProcess{false};
    std::atomic<quint64> m_tinCantimer{0};

    mutable std::mutex m_mutex;
    QString m_strUserName;
    QString m_strPassword;
    QString m_strToken;
    QVariantMap m_dicParseXMLElements;
    QString m_strAppName;
    QString m_strDeviceType;
    QString m_strEmbeddedAppID;
    QString m_strLoginViewVisibilty;
    QString m_strRegisterUserVisibilty;
    QString m_strForgotPasswordVisibilty;
    QString m_strLoginWithCleverVisibility;
    QString m_strLoginWithOstrelVisibility;
    QString m_strPoweredByLinkVisibility;
    QString m_strLoginWithHarwickSSOVisibility;
    QString m_domainProtocolType;
    QString m_deviceUniqueID;
    QString m_dataDownloadPath;
    QString m_productDownloadPath;
    QString m_readerThemesDownloadPath;
    QString m_zenthoDownloadPath;
    QString m_userDataPath;
    QString m_readerDataPath;
    QString m_assessmentsDownloadPath;
    QVariantMap m_dicAppSettings;
    QString m_strAppSettingsPath;
    bool m_assignedProductsToRead = false; // their file is not joined in yet
    QVariantMap m_dicTenantConfigSettings;
    bool m_tenantConfigIsReadBack = false;
    QString m_strTenantConfigSettingsPath;
    QVariantMap m_dicBookshelfConfigParamInfo;
    QString m_strTenantModuleConfigSettingsPath;
    QVariantMap m_dicLangaugeName;
    QVariantMap m_dicFilterInfo;
    QVariantMap m_dicFilterSelectionInfo;
    QVariantList m_arrFilterSelectionOrder;
    QVariantMap m_dicFilterForSQLQuery;
    QVariantMap m_dicReaderConfigParamInfo;
    QVariantMap m_dicReaderVersion;
    QString m_strReaderUpdateVersion;
    QPointer<QObject> m_appBgWebView;
    QVariantMap m_dicExternalLinkInfo;
    QVariantMap m_dicCurrentUpdatesCountData;
    NotificationList m_arrNotificationObjects;
    QVariantMap m_cleverResponseData;
    QVariantMap m_salesForceResponseData;
    std::unique_ptr<DateFormatters> m_dateFormat;
    std::unique_ptr<Hooks> m_hooks;
};
