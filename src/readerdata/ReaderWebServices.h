#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

// The reader services of the tenant server. It keeps the addresses of the
// annotation services and of the reader-engine update, rebuilt whenever the
// server configuration changes, and runs the engine update: the check, the
// user's consent, the download and the install. One instance per process
// (sharedInstance()); every member may be used from any thread.
//
// An update check asks the server for the newest engine, remembers the
// version it offers and, when the package may be downloaded, asks the user.
// On a yes the package is downloaded beside the data folder's "reader.zip"
// (which it becomes only once it arrived whole) and installed in place of
// the engine folder, and the accepted version is recorded in the settings
// and in the product database. Installs run one at a time, in the order the
// user accepted them; a failed one leaves the installed engine and both
// records as they were.
class ReaderWebServices
{
public:
    using Completion = std::function<void(bool)>;

    static ReaderWebServices *sharedInstance();

    // ---- the engine update address ("" until a server is configured; the
    // annotation addresses are AnnotationSyncServices') ----
    QString strUpdatedReaderService() const;
    void setStrUpdatedReaderService(const QString &value);
    // Sets the address from the tenant server's address; runs after
    // every applied server configuration.
    void getServerConfig();

    // The existing-data flag of the last update check; nothing reads it back.
    bool isExistingDataUpdate() const { return m_isExistingDataUpdate; }
    void setIsExistingDataUpdate(bool value) { m_isExistingDataUpdate = value; }

    // ---- update check ----
    // Asks the server for a newer engine than the one recorded for
    // `readerName` ("orilla" when empty). Returns at once. The completion is
    // called exactly once, on the main thread and always with false, once
    // the check is over: after the main window's loaders are removed and
    // before any question to the user.
    void getUpdatedReaderService(const QString &readerName, bool existingData, Completion completion);
    // The request body for the installed version text.
    static QVariantMap prepareServiceParamToUpdateReader(const QString &readerName, const QString &readerVersion);
    // Handles a parsed answer; main thread.
    void manageResponseOfReaderUpdate(const QVariantMap &dicReaderData, Completion completion);

    // ---- download and install ----
    // Downloads the package at the address and installs it, recording
    // `readerVersion` (the version of the answer the user accepted). Only
    // http and https addresses are fetched. Returns at once.
    void callToGetReaderPath(const QString &strReaderPath, const QString &readerVersion);
    // The end of an install that callToGetReaderPath() started: installs the
    // downloaded "reader.zip" on the operations queue, records the version
    // and deletes the package.
    void unZipOrillaReader(const QString &readerVersion);
    // Removes the file when it exists; a failure is logged.
    static void deleteReaderZipFile(const QString &zipFilePath);
    // The loader's progress text for a download: the whole percentage of
    // the bytes written, or "" while the length is unknown or zero.
    static QString downloadPercentage(qint64 written, qint64 expected);
    // Removes the loaders of the main window; shows nothing.
    static void displayDownloadFailMessage();
    // The address as it is requested: escapes already in it are kept, other
    // characters that may not stand in an address are escaped. Invalid when
    // it is not an http or https address with a host.
    static QUrl packageURL(const QString &strReaderPath);

    ReaderWebServices(const ReaderWebServices &) = delete;
    ReaderWebServices &operator=(const ReaderWebServices &) = delete;

private:
    ReaderWebServices();

    void startInstall(const QString &strReaderPath, const QString &readerVersion);
    void installEnded();

    mutable std::mutex m_mutex;
    QString m_strUpdatedReaderService;
    std::atomic<bool> m_isExistingDataUpdate{false};
    bool m_installing = false;
    std::deque<std::pair<QString, QString>> m_pendingInstalls; // (address, version)
};
