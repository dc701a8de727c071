/*
 * Holds the provider data and login type of a single sign-on in memory and carries them to and
 * from two places that outlast the process: the data in the credential store, the type in an
 * app-settings entry. The settings entry decides whether anything counts as kept; the credential
 * store is read only once that entry was found. Saving copies the cache out and loading replaces
 * it. The mutex covers the two cached fields, not the settings or credential calls.
 */
#include "app/SSOLoginData.h"

#include "app/TavrixManager.h"
#include "platform/CredentialStore.h"
#include "platform/WebStorage.h"
#include "util/JsonVariant.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

QVariantMap savedEntry()
{
    return store()->appSetting(SSOLoginData::savedEntryKey()).toMap();
}

// The settings entry, without the provider data.
void writeSavedEntry(qint64 loginType)
{
    // The whole entry is replaced, which also drops provider data that an older entry still held.
    store()->updateAppSettingsAndWrite([loginType](QVariantMap &settings) {
        settings.insert(SSOLoginData::savedEntryKey(), QVariantMap{{SSOLoginData::loginTypeKey(), loginType}});
    });
}

void keepData(const QVariantMap &data)
{
    CredentialStore::setSecret(SSOLoginData::savedEntryKey(),
                               QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(data)).toJson(QJsonDocument::Compact)));
}

QVariantMap keptData()
{
    const std::optional<QString> text = CredentialStore::secret(SSOLoginData::savedEntryKey());
    if (!text)
        return {};
    // Anything but a JSON object counts as no data, so callers see a missing secret and an
    // unreadable one alike; only the log tells them apart.
    const QJsonDocument document = JsonVariant::parse(text->toUtf8(), "Single-sign-on data");
    if (!document.isObject()) {
        qWarning() << "Single-sign-on data: the keychain entry is not readable and is ignored";
        return {};
    }
    return document.object().toVariantMap();
}

} // namespace

SSOLoginData *SSOLoginData::sharedInstance()
{
    // Never deleted, so the instance stays usable while other statics are destroyed at exit.
    static SSOLoginData *instance = new SSOLoginData;
    return instance;
}

QVariantMap SSOLoginData::dicSSOData() const
{
    std::lock_guard lock(m_mutex);
    return m_dicSSOData;
}

qint64 SSOLoginData::loginType() const
{
    std::lock_guard lock(m_mutex);
    return m_loginType;
}

void SSOLoginData::setDicSSOData(const QVariantMap &data)
{
    std::lock_guard lock(m_mutex);
    m_dicSSOData = data;
}

void SSOLoginData::setLoginType(qint64 loginType)
{
    std::lock_guard lock(m_mutex);
    m_loginType = loginType;
}

SSOLoginData::Cached SSOLoginData::cached() const
{
    std::lock_guard lock(m_mutex);
    // One lock for both: two separate getter calls could pair the data of one sign-in with the
    // type of the next.
    return Cached{m_dicSSOData, m_loginType};
}

void SSOLoginData::cacheSSOData(const QVariantMap &data, qint64 loginType)
{
    std::lock_guard lock(m_mutex);
    m_dicSSOData = data;
    m_loginType = loginType;
}

void SSOLoginData::saveCachedSSODataToSandBox()
{
    const Cached now = cached();
    if (now.data.isEmpty())
        return;
    keepData(now.data);
    writeSavedEntry(now.loginType);
    qInfo() << "Single-sign-on data kept, login type" << now.loginType;
}

void SSOLoginData::loadSSODataFromSandBox()
{
    // Cleared first, so the return for a missing entry leaves no earlier sign-in in the cache.
    clearSSOCachedData();
    const QVariantMap entry = savedEntry();
    if (entry.isEmpty())
        return;
    const qint64 type = entry.value(loginTypeKey()).toLongLong();
    QVariantMap data = entry.value(savedEntryKey()).toMap();
    if (!data.isEmpty()) {
        // An older version kept the data in the settings file.
        keepData(data);
        // Has to follow keepData, because this write removes the data from the settings.
        writeSavedEntry(type);
        qInfo() << "The single-sign-on data were moved from the settings file to the keychain";
    } else {
        data = keptData();
    }
    cacheSSOData(data, type);
}

QVariantMap SSOLoginData::retrieveSSODataFromSandBox() const
{
    QVariantMap entry = savedEntry();
    if (entry.isEmpty())
        return entry;
    const QVariantMap data = keptData();
    if (!data.isEmpty())
        entry.insert(savedEntryKey(), data);
    return entry;
}

bool SSOLoginData::hasSSOInformation() const
{
    // Looks at the settings entry alone; true does not promise that the keychain still holds data.
    return !savedEntry().isEmpty();
}

void SSOLoginData::clearSSOCachedData()
{
    cacheSSOData({}, 0);
}

void SSOLoginData::clearSSOSandBoxData()
{
    store()->updateAppSettingsAndWrite([](QVariantMap &settings) { settings.remove(savedEntryKey()); });
    CredentialStore::removeSecret(savedEntryKey());
}

void SSOLoginData::clearAllSSOData()
{
    // The type comes from the cache, so it is read before clearSSOCachedData sets it to 0. Types 3
    // and 4 leave the cookies alone.
    switch (loginType()) {
    case 1: // Clever
    case 2: // the society login
    case 5: // Harwick
        // The provider's session lives in cookies, whatever their domain.
        WebStorage::deleteAllCookies();
        break;
    default:
        break;
    }
    clearSSOCachedData();
    clearSSOSandBoxData();
}

QString SSOLoginData::loginTypeInfo() const
{
    return loginTypeInfo(loginType());
}

QString SSOLoginData::loginTypeInfo(qint64 loginType)
{
    switch (loginType) {
    case 1:
        return QStringLiteral("cleverSo");
    case 2:
    case 3:
        return QStringLiteral("ostrelSO");
    case 4:
        return QStringLiteral("cleverinstantlogin");
    case 5:
        return QStringLiteral("harwickSO");
    default:
        return QString();
    }
}
