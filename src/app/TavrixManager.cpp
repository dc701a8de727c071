/*
 * Holds the program's shared state in one object: the user's details, paths, filters, reader data
 * and settings dictionaries. Threads read and change the members under m_mutex, and getters hand
 * out copies, so a change reaches the store only through a setter or an update function. The
 * settings dictionaries are also cleaned to what a property list can hold before they are stored,
 * and their write functions queue the current contents under the same lock. App settings are
 * completed with values read later before they are used as a whole.
 */
#include "app/TavrixManager.h"

#include "util/Allocator.h"
#include "util/Device.h"

#include "app/DateFormatters.h"
#include "app/Language.h"
#include "app/TavrixManagerHooks.h"
#include "util/PrivateFolder.h"
#include "util/PropertyList.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

TavrixManager *TavrixManager::singletonInstance()
{
    // Never destroyed: queued work may still run while the program exits.
    // A function-local static is initialised once, also under concurrent
    // first calls.
    static TavrixManager *instance = new TavrixManager;
    return instance;
}

TavrixManager::TavrixManager()
    : m_dateFormat(std::make_unique<DateFormatters>())
    , m_hooks(std::make_unique<Hooks>())
{
    // The store is the first thing the program and its core start make.
    Allocator::limitArenas();
}

// Defined here, where DateFormatters and Hooks are complete types, as destroying the unique_ptrs
// to them requires.
TavrixManager::~TavrixManager() = default;

// The getter returns a copy made under the lock, so it stays valid when another thread sets the
// member afterwards. A member never set reads as a null string.
#define GUARDED_STRING(getter, setter, member)          \
    QString TavrixManager::getter() const               \
    {                                                   \
        std::lock_guard lock(m_mutex);                  \
        return member;                                  \
    }                                                   \
    void TavrixManager::setter(const QString &value)    \
    {                                                   \
        std::lock_guard lock(m_mutex);                  \
        member = value;                                 \
    }

// Members created on first read: never none, "" until set.
#define GUARDED_TEXT(getter, setter, member)                          \
    QString TavrixManager::getter() const                             \
    {                                                                 \
        std::lock_guard lock(m_mutex);                                \
        return member.isNull() ? QStringLiteral("") : member;         \
    }                                                                 \
    void TavrixManager::setter(const QString &value)                  \
    {                                                                 \
        std::lock_guard lock(m_mutex);                                \
        member = value;                                               \
    }

// Changing the returned copy leaves the member alone. A getter followed by a setter takes the lock
// twice, and a change made by another thread in between would be lost; GUARDED_UPDATE avoids that.
#define GUARDED_VALUE(Type, getter, setter, member)     \
    Type TavrixManager::getter() const                  \
    {                                                   \
        std::lock_guard lock(m_mutex);                  \
        return member;                                  \
    }                                                   \
    void TavrixManager::setter(const Type &value)       \
    {                                                   \
        std::lock_guard lock(m_mutex);                  \
        member = value;                                 \
    }

// Reads and changes the member in one hold of the lock. The callback gets the member itself, not a
// copy, and must not keep the reference after it returns. Other threads' accessors wait while it
// runs, so it should be short.
#define GUARDED_UPDATE(Type, updater, member)                               \
    void TavrixManager::updater(const std::function<void(Type &)> &change) \
    {                                                                       \
        std::lock_guard lock(m_mutex);                                      \
        change(member);                                                     \
    }

// The macro chosen decides what an unset member gives: strUserName reads as null, strToken as an
// empty string that is not null. Changing one for the other alters what callers testing isNull
// see.
GUARDED_STRING(strUserName, setStrUserName, m_strUserName)
GUARDED_STRING(strPassword, setStrPassword, m_strPassword)
GUARDED_TEXT(strToken, setStrToken, m_strToken)

GUARDED_VALUE(QVariantMap, dicParseXMLElements, setDicParseXMLElements, m_dicParseXMLElements)
GUARDED_TEXT(strAppName, setStrAppName, m_strAppName)
GUARDED_TEXT(strDeviceType, setStrDeviceType, m_strDeviceType)
GUARDED_TEXT(strEmbeddedAppID, setStrEmbeddedAppID, m_strEmbeddedAppID)
GUARDED_TEXT(strLoginViewVisibilty, setStrLoginViewVisibilty, m_strLoginViewVisibilty)
GUARDED_TEXT(strRegisterUserVisibilty, setStrRegisterUserVisibilty, m_strRegisterUserVisibilty)
GUARDED_TEXT(strForgotPasswordVisibilty, setStrForgotPasswordVisibilty, m_strForgotPasswordVisibilty)
GUARDED_TEXT(strLoginWithCleverVisibility, setStrLoginWithCleverVisibility, m_strLoginWithCleverVisibility)
GUARDED_TEXT(strLoginWithOstrelVisibility, setStrLoginWithOstrelVisibility, m_strLoginWithOstrelVisibility)
GUARDED_TEXT(strPoweredByLinkVisibility, setStrPoweredByLinkVisibility, m_strPoweredByLinkVisibility)
GUARDED_TEXT(strLoginWithHarwickSSOVisibility, setStrLoginWithHarwickSSOVisibility, m_strLoginWithHarwickSSOVisibility)

QString TavrixManager::dataDownloadPath() const
{
    std::lock_guard lock(m_mutex);
    return m_dataDownloadPath;
}

// Besides storing the path, this passes it on to Device and PrivateFolder, so the data folder must
// be changed through here for the three to agree. The lock covers only the member and is released
// before the other two are called. An empty path clears the private root as well. For
// /srv/app/data/ the cleaned path is /srv/app/data and the root becomes /srv/app; without the
// cleaning, the trailing slash would make the root the data folder itself.
void TavrixManager::setDataDownloadPath(const QString &value)
{
    {
        std::lock_guard lock(m_mutex);
        m_dataDownloadPath = value;
    }
    // The free-space test looks at the file system of the data folder.
    Device::setDataFolder(value);
    // Folders for data are made through real folders only, from the folder
    // that holds the data folder, its reader storage and crash reports down.
    PrivateFolder::setDataRoot(value.isEmpty() ? QString() : QFileInfo(QDir::cleanPath(value)).path());
}
GUARDED_STRING(productDownloadPath, setProductDownloadPath, m_productDownloadPath)
GUARDED_STRING(readerThemesDownloadPath, setReaderThemesDownloadPath, m_readerThemesDownloadPath)
GUARDED_STRING(zenthoDownloadPath, setZenthoDownloadPath, m_zenthoDownloadPath)
GUARDED_STRING(userDataPath, setUserDataPath, m_userDataPath)
GUARDED_STRING(readerDataPath, setReaderDataPath, m_readerDataPath)
GUARDED_STRING(strReaderUpdateVersion, setStrReaderUpdateVersion, m_strReaderUpdateVersion)

GUARDED_TEXT(strAppSettingsPath, setStrAppSettingsPath, m_strAppSettingsPath)
GUARDED_TEXT(strTenantConfigSettingsPath, setStrTenantConfigSettingsPath, m_strTenantConfigSettingsPath)
GUARDED_TEXT(strTenantModuleConfigSettingsPath, setStrTenantModuleConfigSettingsPath, m_strTenantModuleConfigSettingsPath)

QVariantMap TavrixManager::dicLangaugeName() const
{
    std::lock_guard lock(m_mutex);
    return m_dicLangaugeName;
}
GUARDED_UPDATE(QVariantMap, updateDicLangaugeName, m_dicLangaugeName)

GUARDED_VALUE(QVariantMap, dicFilterInfo, setDicFilterInfo, m_dicFilterInfo)
GUARDED_VALUE(QVariantMap, dicFilterSelectionInfo, setDicFilterSelectionInfo, m_dicFilterSelectionInfo)
GUARDED_UPDATE(QVariantMap, updateDicFilterSelectionInfo, m_dicFilterSelectionInfo)
GUARDED_VALUE(QVariantList, arrFilterSelectionOrder, setArrFilterSelectionOrder, m_arrFilterSelectionOrder)
GUARDED_UPDATE(QVariantList, updateArrFilterSelectionOrder, m_arrFilterSelectionOrder)
GUARDED_VALUE(QVariantMap, dicFilterForSQLQuery, setDicFilterForSQLQuery, m_dicFilterForSQLQuery)
GUARDED_UPDATE(QVariantMap, updateDicFilterForSQLQuery, m_dicFilterForSQLQuery)

GUARDED_VALUE(QVariantMap, dicReaderConfigParamInfo, setDicReaderConfigParamInfo, m_dicReaderConfigParamInfo)
GUARDED_VALUE(QVariantMap, dicReaderVersion, setDicReaderVersion, m_dicReaderVersion)
GUARDED_UPDATE(QVariantMap, updateDicReaderVersion, m_dicReaderVersion)

GUARDED_VALUE(QVariantMap, dicExternalLinkInfo, setDicExternalLinkInfo, m_dicExternalLinkInfo)
GUARDED_VALUE(NotificationList, arrNotificationObjects, setArrNotificationObjects, m_arrNotificationObjects)
GUARDED_UPDATE(NotificationList, updateArrNotificationObjects, m_arrNotificationObjects)
GUARDED_VALUE(QVariantMap, cleverResponseData, setCleverResponseData, m_cleverResponseData)
GUARDED_VALUE(QVariantMap, salesForceResponseData, setSalesForceResponseData, m_salesForceResponseData)

#undef GUARDED_STRING
#undef GUARDED_TEXT
#undef GUARDED_VALUE
#undef GUARDED_UPDATE

// ---- settings dictionaries ----

void TavrixManager::sanitizeInPlace(QVariantMap &dictionary, const char *what)
{
    // The usual case ends here without rebuilding the map or logging. Callers pass either their
    // own copy or a member whose lock they hold.
    if (PropertyList::isPropertyListValue(dictionary))
        return;
    dictionary = PropertyList::sanitized(dictionary);
    qInfo() << "Dropped values a property list cannot hold (null) from" << what;
}

QVariantMap TavrixManager::dicAppSettings() const
{
    // Joining in the ids read later completes the value asked for.
    const_cast<TavrixManager *>(this)->completeAppSettings();
    // The lock is taken only after completeAppSettings has returned, the order each user of the
    // app settings here keeps.
    std::lock_guard lock(m_mutex);
    return m_dicAppSettings;
}

QVariant TavrixManager::appSetting(const QString &key) const
{
    // Only this key can depend on the ids read later, so reading another one does not set off the
    // completion. A missing key gives an invalid QVariant.
    if (key == kAssignedProductsKey)
        const_cast<TavrixManager *>(this)->completeAppSettings();
    std::lock_guard lock(m_mutex);
    return m_dicAppSettings.value(key);
}

void TavrixManager::setAppSetting(const QString &key, const QVariant &value)
{
    // Cleaned before the lock is taken, as only the caller's value is involved. What comes out
    // invalid removes the key instead of storing an empty entry, so setting a null value is a way
    // to delete a setting.
    const QVariant clean = PropertyList::sanitized(value);
    if (key == kAssignedProductsKey)
        completeAppSettings();
    std::lock_guard lock(m_mutex);
    if (!clean.isValid())
        m_dicAppSettings.remove(key);
    else
        m_dicAppSettings.insert(key, clean);
}

void TavrixManager::updateAppSettings(const std::function<void(QVariantMap &)> &change)
{
    // The callback must see the whole settings, joined ids included, since it may read or replace
    // any key.
    completeAppSettings();
    std::lock_guard lock(m_mutex);
    change(m_dicAppSettings);
    // Cleaned after the callback, which can put in anything, and before the lock is released, so
    // other threads never read the uncleaned map.
    sanitizeInPlace(m_dicAppSettings, "the app settings");
}

void TavrixManager::updateAppSettingsAndWrite(const std::function<void(QVariantMap &)> &change)
{
    // What is written is the whole of the settings.
    completeAppSettings();
    std::lock_guard lock(m_mutex);
    change(m_dicAppSettings);
    sanitizeInPlace(m_dicAppSettings, "the app settings");
    // Queued in the same hold of the lock as the change, so no other thread can alter the settings
    // between the two. Calling updateAppSettings and then writeAppSettings would leave such a gap.
    queueWriteLocked(m_strAppSettingsPath, m_dicAppSettings);
}

void TavrixManager::writeAppSettings()
{
    // Without this, a write before the ids were joined in would queue settings that lack them.
    completeAppSettings();
    std::lock_guard lock(m_mutex);
    queueWriteLocked(m_strAppSettingsPath, m_dicAppSettings);
}

QVariantMap TavrixManager::dicTenantConfigSettings() const
{
    std::lock_guard lock(m_mutex);
    return m_dicTenantConfigSettings;
}

void TavrixManager::setDicTenantConfigSettings(const QVariantMap &value)
{
    // The copy is cleaned outside the lock, so other threads do not wait for the walk through the
    // map.
    QVariantMap clean = value;
    sanitizeInPlace(clean, "the tenant configuration");
    std::lock_guard lock(m_mutex);
    m_dicTenantConfigSettings = clean;
    // Reset together with the value: a configuration set through here does not count as read back,
    // even when it equals the former one.
    m_tenantConfigIsReadBack = false;
}

bool TavrixManager::tenantConfigIsReadBack() const
{
    std::lock_guard lock(m_mutex);
    return m_tenantConfigIsReadBack;
}

void TavrixManager::writeTenantConfigSettings()
{
    std::lock_guard lock(m_mutex);
    // Queues whatever configuration is stored at this moment; setting one does not write it by
    // itself.
    queueWriteLocked(m_strTenantConfigSettingsPath, m_dicTenantConfigSettings);
}

QVariantMap TavrixManager::dicBookshelfConfigParamInfo() const
{
    std::lock_guard lock(m_mutex);
    return m_dicBookshelfConfigParamInfo;
}

void TavrixManager::setDicBookshelfConfigParamInfo(const QVariantMap &value)
{
    // Cleaned as a local copy first, like the tenant configuration, but there is no read-back flag
    // to reset here.
    QVariantMap clean = value;
    sanitizeInPlace(clean, "the tenant module configuration");
    std::lock_guard lock(m_mutex);
    m_dicBookshelfConfigParamInfo = clean;
}

void TavrixManager::writeTenantModuleConfigSettings()
{
    std::lock_guard lock(m_mutex);
    queueWriteLocked(m_strTenantModuleConfigSettingsPath, m_dicBookshelfConfigParamInfo);
}

// ---- scheme and device ----

QString TavrixManager::domainProtocolType()
{
    std::lock_guard lock(m_mutex);
    if (!isStringValid(m_domainProtocolType))
        m_domainProtocolType = QStringLiteral("http://");
    return m_domainProtocolType;
}

void TavrixManager::setDomainProtocolType(const QString &value)
{
    std::lock_guard lock(m_mutex);
    m_domainProtocolType = value;
}

// Looked up at first use and then kept. The lock is let go during the lookup so that other
// accessors need not wait for it.
QString TavrixManager::deviceUniqueID()
{
    {
        std::lock_guard lock(m_mutex);
        if (isStringValid(m_deviceUniqueID))
            return m_deviceUniqueID;
    }
    const QString address = Device::getMacAddress();
    std::lock_guard lock(m_mutex);
    // Two threads may both have looked the address up. The first to get here stores its result and
    // the second returns that one, so both report the same id. A result that isStringValid refuses
    // is looked up again at the next call.
    if (!isStringValid(m_deviceUniqueID))
        m_deviceUniqueID = address;
    return m_deviceUniqueID;
}

QString TavrixManager::getIPAddress() const
{
    return Device::getIPAddress();
}

// ---- reader and records ----

QObject *TavrixManager::appBgWebView() const
{
    std::lock_guard lock(m_mutex);
    // The QPointer gives null once the view has been destroyed elsewhere. The lock protects the
    // pointer, not the view's life after the return.
    return m_appBgWebView.data();
}

void TavrixManager::setAppBgWebView(QObject *view)
{
    // Takes over the old view so that it can be disposed of after the lock is released. It is also
    // a QPointer, so a view already destroyed is not touched.
    QPointer<QObject> previous;
    {
        std::lock_guard lock(m_mutex);
        previous = m_appBgWebView;
        m_appBgWebView = view;
    }
    // Setting the view already held must not delete it. deleteLater leaves the deletion to the
    // event loop of the view's own thread, so this can be called from another one.
    if (previous && previous != view)
        previous->deleteLater();
}

const QStringList &TavrixManager::arrUserRolesList()
{
    // The position is the user type's number, counted from 0: LEARNER is 0, TEACHER 2 and UNKNOWN
    // 15. Inserting or reordering names changes the number of the roles behind them.
    static const QStringList roles{
        "LEARNER", "IND_LEARNER", "TEACHER", "IND_TEACHER", "SCHOOL_ADMIN", "IND_USER", "ECOM_USER", "DISTRICT_ADMIN",
        "PUBLISHER", "SUP_ADMIN", "VORLAN_SUPER_ADMIN", "SUP_PUBLISHER", "REPORT_VIEWER", "CUSTOMER_CARE",
        "CONTENT_AUTHOR", "UNKNOWN"};
    return roles;
}

DateFormatters &TavrixManager::dateFormat()
{
    // Handed out by reference and without m_mutex, which does not guard what callers do with the
    // formatters.
    return *m_dateFormat;
}

quint64 TavrixManager::getUserTypeForLoggedInUser() const
{
    // The settings key is itself the text CustomLocalizedString returns for this id, so the type
    // must be stored under that same text.
    const QVariant type = appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TYPE")));
    // A value of another type is not converted: a stored number 2 gives NSNotFound, not TEACHER.
    if (isAbsent(type) || type.typeId() != QMetaType::QString)
        return Utility::NSNotFound;
    const qsizetype index = arrUserRolesList().indexOf(type.toString());
    // indexOf gives -1 for a role not in the list, which must be caught before the cast to
    // unsigned. The match is exact: "TEACHER" gives 2, "teacher" gives NSNotFound, and "UNKNOWN"
    // is a listed role with its own number.
    return index < 0 ? Utility::NSNotFound : quint64(index);
}
