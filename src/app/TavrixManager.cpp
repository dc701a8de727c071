#include "app/TavrixManager.h"

#include "app/Language.h"
#include "util/RecordHelpers.h"
#include "util/Utility.h"

#include <QDebug>
#include <QStringList>

TavrixManager *TavrixManager::singletonInstance()
{
    // Never destroyed: queued work may still run while the program exits.
    static TavrixManager *instance = new TavrixManager;
    return instance;
}

TavrixManager::TavrixManager() = default;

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

GUARDED_STRING(strAppName, setStrAppName, m_strAppName)
GUARDED_STRING(strUserName, setStrUserName, m_strUserName)
GUARDED_STRING(strToken, setStrToken, m_strToken)
GUARDED_STRING(dataDownloadPath, setDataDownloadPath, m_dataDownloadPath)
GUARDED_STRING(productDownloadPath, setProductDownloadPath, m_productDownloadPath)
GUARDED_STRING(readerThemesDownloadPath, setReaderThemesDownloadPath, m_readerThemesDownloadPath)
GUARDED_STRING(zenthoDownloadPath, setZenthoDownloadPath, m_zenthoDownloadPath)
GUARDED_STRING(userDataPath, setUserDataPath, m_userDataPath)
GUARDED_STRING(readerDataPath, setReaderDataPath, m_readerDataPath)

#undef GUARDED_STRING

QVariantMap TavrixManager::dicAppSettings() const
{
    std::lock_guard lock(m_mutex);
    return m_dicAppSettings;
}

QVariant TavrixManager::appSetting(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_dicAppSettings.value(key);
}

void TavrixManager::setAppSetting(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_mutex);
    if (isAbsent(value))
        m_dicAppSettings.remove(key);
    else
        m_dicAppSettings.insert(key, value);
}

void TavrixManager::updateAppSettings(const std::function<void(QVariantMap &)> &change)
{
    std::lock_guard lock(m_mutex);
    change(m_dicAppSettings);
}

QVariantMap TavrixManager::dicFilterForSQLQuery() const
{
    std::lock_guard lock(m_mutex);
    return m_dicFilterForSQLQuery;
}

void TavrixManager::updateDicFilterForSQLQuery(const std::function<void(QVariantMap &)> &change)
{
    std::lock_guard lock(m_mutex);
    change(m_dicFilterForSQLQuery);
}

quint64 TavrixManager::getUserTypeForLoggedInUser() const
{
    static const QStringList roles{
        "LEARNER", "IND_LEARNER", "TEACHER", "IND_TEACHER", "SCHOOL_ADMIN", "IND_USER", "ECOM_USER", "DISTRICT_ADMIN",
        "PUBLISHER", "SUP_ADMIN", "VORLAN_SUPER_ADMIN", "SUP_PUBLISHER", "REPORT_VIEWER", "CUSTOMER_CARE",
        "CONTENT_AUTHOR", "UNKNOWN"};
    const QVariant type = appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TYPE")));
    if (isAbsent(type))
        return Utility::NSNotFound;
    const qsizetype index = roles.indexOf(type.toString());
    return index < 0 ? Utility::NSNotFound : quint64(index);
}

void TavrixManager::logOutUser()
{
    qInfo() << "logOutUser";
}

void TavrixManager::logOutUserWithUpgrade(bool isAppUpdating)
{
    setIsAppUpdatingProcess(isAppUpdating);
    if (isStringValid(appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME")))))
        logOutUser();
    else
        qInfo() << "userType is null, not need to logout";
}
