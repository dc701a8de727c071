#pragma once

#include "server/ServiceRequest.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Keeps the assessment player, a ZIP package of the tenant server or the one
// among the application's resources, unpacked in the player folder
// "Assessment" of the data folder.
//
// One object serves one run. The caller creates it and may drop its
// reference at once: the run's pending callbacks keep it alive until the
// completion has been called, which happens exactly once per run.
//
// A run asks the tenant server for the player's current version and address,
// compares that version with the recorded one and with the application's
// own package, and then downloads the server's package, unpacks the
// application's own, or does nothing. Versions compare as numbers, component
// by component. A package is unpacked whole into "Assessment_Temp" and then
// swapped in for the player folder; a package that does not unpack whole
// leaves the installed player and the recorded version as they were.
class AssessmentPlayerService : public std::enable_shared_from_this<AssessmentPlayerService>
{
public:
    using Completion = std::function<void(bool)>;

    // The version of the application's own package "AssessmentPlayer.zip".
    static constexpr int kApplicationPlayerVersion = 48414;
    // The settings key of the recorded version.
    static QString versionSettingKey() { return QStringLiteral("AssessmentPlayerVersion"); }
    // The application's own package among the resources.
    static QString applicationPackagePath();

    // A new service with its temporary folder prepared.
    static std::shared_ptr<AssessmentPlayerService> create();

    // Starts the run. The completion gets true once a package was unpacked
    // and its version recorded, false on every other outcome. Any thread.
    void getAssessmentPlayerWithCompletionBlock(Completion completion);

    // The status service's address without its query: the tenant server
    // followed by the status path, built on the first read and then kept.
    QString strAssessmentPlayerService();
    // "<data folder>/Assessment_Temp", or "" when it could not be created.
    QString strAssessmentsTempDownloadPath() const { return m_strAssessmentsTempDownloadPath; }
    // The status request's query: the stored token and the device type.
    ServiceRequest::Parameters prepareServiceParamForAssessmentPlayer() const;

    AssessmentPlayerService(const AssessmentPlayerService &) = delete;
    AssessmentPlayerService &operator=(const AssessmentPlayerService &) = delete;
    ~AssessmentPlayerService();

private:
    AssessmentPlayerService() = default;

    void setTempDirectoryPathForDownloadAssessments();
    void requestToDownloadAssessmentPlayer(const QUrl &url);
    void decide(const QVariantMap &object);
    void downloadAssessmentPlayer(const QString &playerPath, const QString &playerVersion);
    void downloadProgress(qint64 written, qint64 expected);
    void downloadOperationFailed(const QString &requestURL);
    // Unpacks the downloaded package (a version given) or the application's
    // own (none), on the operations queue.
    void unZipAssessmentPlayerWithPlayerVersion(const std::optional<QString> &version);
    bool setAssessmentPlayerDataAfterUnzipped(const QString &tempPath);
    void deleteAssessmentPlayerZipFile(const QString &path);
    QString downloadedPackagePath() const;
    // Calls the completion, then removes the loader; only the first call counts.
    void finish(bool success);

    QString m_strAssessmentPlayerService;
    QString m_strAssessmentsTempDownloadPath;
    Completion m_completion;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_finished{false};
    int m_lastPercentage = -1; // main thread
    qint64 m_lastWritten = -1;
};
