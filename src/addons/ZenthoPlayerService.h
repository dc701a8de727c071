#pragma once

#include "addons/PackageDownload.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

// Keeps the modules of the interactive-content player in the player folder
// ("content/en/UserData/Zentho" of the data folder) equal to the current
// release of the player service.
//
// One object serves one run; the caller may drop its reference at once, the
// run keeps the object alive until its completion has been called, exactly
// once. A run asks for the current release, tests every listed module
// against its installed "version.json", and downloads, unpacks and tests the
// changed ones one after another in the temporary folder "Zentho_Temp". Only
// when every changed module passed are they moved into the player folder, so
// the installed modules always belong to one release. The module work runs
// on the operations queue, whose requests are synchronous.
class ZenthoPlayerService : public std::enable_shared_from_this<ZenthoPlayerService>
{
public:
    using Completion = std::function<void(bool)>;

    // A module of the release answer, checked before it is used.
    struct Module
    {
        QString name;      // package name: "<name>.zip"
        QString path;      // the package's path on the player service, from "/"
        QString structure; // folder under the player folder, levels joined by "/"
        QString version;
        QUrl url;          // the player domain followed by `path`
    };

    // A new service with its temporary folder prepared.
    static std::shared_ptr<ZenthoPlayerService> create();

    // Starts the run. The completion gets true when the release answer was
    // obtained and processed (whether or not every changed module could be
    // installed), false when it was not obtained. Any thread.
    void getZenthoPlayerWithCompletionBlock(Completion completion);

    // The release address: the player domain followed by
    // "/api/Releases/current", built on the first read and then kept.
    QString strZenthoPlayerService();
    // The player domain, read at each call, followed by `path`, encoded.
    QUrl prepareServiceParamForZenthoPlayer(const QString &path) const;
    // "<data folder>/Zentho_Temp", or "" when it could not be created.
    QString strZenthoTempDownloadPath() const { return m_strZenthoTempDownloadPath; }
    bool errorInZenthoDownloadProcess() const { return m_errorInZenthoDownloadProcess; }

    // ---- module operations; synchronous, on the calling thread ----
    // The module record as a Module, or false (and logged) when a member is
    // missing, not text, or would lead outside its folder or server.
    bool moduleFromRecord(const QVariant &record, Module *module) const;
    // True unless the installed "version.json" of the module holds the
    // release's version as the same text (letter case and blanks count).
    bool packageDownloadRequired(const Module &module) const;
    void createDirectoryStructureForZenthoFolder(const QString &subPath);
    // Downloads the package, stores, unpacks and tests it; a failure sets the
    // error flag.
    void downloadZenthoPlayer(const QUrl &url, const QString &packageName, const QString &folder);
    void downloadRequestFinished(const PackageDownload::Result &result, const QString &fileName, const QString &folder);
    void unZipZenthoFile(const QString &zipPath, const QString &zenthoPath);
    void validateJSONVersionInNewContent(const QString &path);
    // Puts the module's new content in place of the installed one; a failure
    // leaves the installed module as it was.
    bool moveContentsToZenthoFolder(const QString &structure);
    // Empties the temporary folder; false when an entry could not be removed
    // or the folder is unknown (then nothing is touched).
    bool cleanTempFolderData();

    ZenthoPlayerService(const ZenthoPlayerService &) = delete;
    ZenthoPlayerService &operator=(const ZenthoPlayerService &) = delete;
    ~ZenthoPlayerService();

private:
    ZenthoPlayerService() = default;

    void setTempDirectoryPathForDownloadZentho();
    void requestToDownloadZenthoPlayer(const QUrl &url);
    void runModules(const QVariantMap &answer);
    // Calls the completion (only the first call counts); `stopLoader` then
    // removes the loader.
    void finish(bool success, bool stopLoader);

    QString m_strZenthoPlayerService;
    QString m_strZenthoTempDownloadPath;
    bool m_errorInZenthoDownloadProcess = false; // operations queue
    Completion m_completion;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_finished{false};
};
