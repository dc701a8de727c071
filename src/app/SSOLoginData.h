#pragma once

#include <QString>
#include <QVariantMap>

#include <mutex>

// The provider data of the last single-sign-on sign-in and the login type
// that produced it: in memory from the provider's answer on, and, after a
// successful sign-in, kept for the automatic sign-in after a restart. A
// name-and-password sign-in and the sign-out clear it. One instance per
// process (sharedInstance()).
//
// Login types: 0 none, 1 Clever, 2 and 3 the society login, 4 Clever instant
// login, 5 Harwick.
//
// What is kept: the provider data are secrets (codes and tokens that a later
// sign-in sends again), so they go to the keychain (CredentialStore) under
// the key "SavedSSOLoginData", as a JSON object; the app settings keep only
// the entry "SavedSSOLoginData" = {"LoginType": <type>}. An entry of an older
// version that still holds the data is moved to the keychain when loaded.
//
// Any thread: the fields are guarded by a mutex and the getters return
// copies. The keychain calls may wait for the keychain.
class SSOLoginData
{
public:
    static SSOLoginData *sharedInstance();

    // The app-settings entry and the keychain key of the provider data.
    static QString savedEntryKey() { return QStringLiteral("SavedSSOLoginData"); }
    static QString loginTypeKey() { return QStringLiteral("LoginType"); }

    // The cached provider data; empty when none (an empty record counts as
    // none).
    QVariantMap dicSSOData() const;
    qint64 loginType() const;
    void setDicSSOData(const QVariantMap &data);
    void setLoginType(qint64 loginType);

    // The data and the type, read together.
    struct Cached
    {
        QVariantMap data;
        qint64 loginType = 0;
    };
    Cached cached() const;

    // Replaces the cached data and type; keeps nothing.
    void cacheSSOData(const QVariantMap &data, qint64 loginType);
    // Keeps the cached data (keychain) and type (settings, written at once).
    // Without cached data nothing is written and an earlier entry stays.
    void saveCachedSSODataToSandBox();
    // The cache from what was kept: none without a settings entry; the type
    // from the entry, the data from the keychain (or from an older entry,
    // which is moved to the keychain).
    void loadSSODataFromSandBox();
    // What is kept, as {"SavedSSOLoginData": data, "LoginType": type}
    // (the data only when the keychain holds them); empty when nothing is.
    QVariantMap retrieveSSODataFromSandBox() const;
    bool hasSSOInformation() const;

    // Empties the cache: no data, type 0.
    void clearSSOCachedData();
    // Removes what is kept; the settings file is written either way.
    void clearSSOSandBoxData();
    // The provider's sign-out (types 1, 2 and 5 delete every cookie of the
    // web profiles and the HTTP client), then both clears.
    void clearAllSSOData();

    // The member under which a token request carries the provider data:
    // "cleverSo" (1), "ostrelSO" (2, 3), "cleverinstantlogin" (4),
    // "harwickSO" (5); none for other types.
    QString loginTypeInfo() const;
    static QString loginTypeInfo(qint64 loginType);

private:
    SSOLoginData() = default;

    mutable std::mutex m_mutex;
    QVariantMap m_dicSSOData;
    qint64 m_loginType = 0;
};
