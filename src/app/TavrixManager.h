#pragma once

#include "util/DispatchQueue.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <mutex>

// The app-wide state store. One instance per process (singletonInstance()),
// owning the five serial queues, the session flags, the folder paths and the
// settings dictionaries.
//
// Shared members are guarded by one mutex: getters return copies (Qt's
// containers are implicitly shared, so a copy is cheap), and dictionaries are
// changed with update…(), which applies the change under the lock.
//
// Placeholder holding what other subsystems need first; the core-state issue
// completes the members, defaults, settings files and sign-out.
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

    // ---- session flags ----
    bool isUserLoggedIn() const { return m_isUserLoggedIn; }
    void setIsUserLoggedIn(bool value) { m_isUserLoggedIn = value; }
    bool isSynchingInProgress() const { return m_isSynchingInProgress; }
    void setIsSynchingInProgress(bool value) { m_isSynchingInProgress = value; }
    bool isSyncOnly() const { return m_isSyncOnly; }
    void setIsSyncOnly(bool value) { m_isSyncOnly = value; }
    bool isAppUpdatingProcess() const { return m_isAppUpdatingProcess; }
    void setIsAppUpdatingProcess(bool value) { m_isAppUpdatingProcess = value; }

    // ---- identity ----
    QString strAppName() const;
    void setStrAppName(const QString &value);
    QString strUserName() const;
    void setStrUserName(const QString &value);
    QString strToken() const;
    void setStrToken(const QString &value);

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

    // ---- app settings (mirrored in ".Settings.plist") ----
    QVariantMap dicAppSettings() const;
    QVariant appSetting(const QString &key) const;
    // An absent value (invalid QVariant or JSON null) removes the entry.
    void setAppSetting(const QString &key, const QVariant &value);
    void updateAppSettings(const std::function<void(QVariantMap &)> &change);

    // ---- library filters ----
    QVariantMap dicFilterForSQLQuery() const;
    void updateDicFilterForSQLQuery(const std::function<void(QVariantMap &)> &change);

    // Index of the stored user type in the role list, or Utility::NSNotFound.
    quint64 getUserTypeForLoggedInUser() const;

    void logOutUser();
    void logOutUserWithUpgrade(bool isAppUpdating);

    TavrixManager(const TavrixManager &) = delete;
    TavrixManager &operator=(const TavrixManager &) = delete;

private:
    TavrixManager();

    DispatchQueue m_operationsQueue{QStringLiteral("com.Kestovine.OperationQueue")};
    DispatchQueue m_databaseQueue{QStringLiteral("com.Kestovine.DatabaseQueue")};
    DispatchQueue m_autoUnzipQueue{QStringLiteral("com.Kestovine.AutoUnzipQueue")};
    DispatchQueue m_readerDatabaseQueue{QStringLiteral("com.Kestovine.ReaderDataBaseQueue")};
    DispatchQueue m_annotationFileDatabaseQueue{QStringLiteral("com.Kestovine.AnnotationFileDataBaseQueue")};

    std::atomic<bool> m_isUserLoggedIn{false};
    std::atomic<bool> m_isSynchingInProgress{false};
    std::atomic<bool> m_isSyncOnly{false};
    std::atomic<bool> m_isAppUpdatingProcess{false};

    mutable std::mutex m_mutex;
    QString m_strAppName;
    QString m_strUserName;
    QString m_strToken;
    QString m_dataDownloadPath;
    QString m_productDownloadPath;
    QString m_readerThemesDownloadPath;
    QString m_zenthoDownloadPath;
    QString m_userDataPath;
    QString m_readerDataPath;
    QVariantMap m_dicAppSettings;
    QVariantMap m_dicFilterForSQLQuery;
};
