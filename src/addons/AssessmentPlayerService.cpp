/*
 * Runs one update of the installed assessment player, as a chain of asynchronous steps. The status
 * request goes out, its answer is handed to the main thread, and decide() there picks one of three
 * roads: nothing to do, download and unpack, or unpack the application's own package. Unpacking,
 * swapping the folder and recording the version happen on the operations queue. Each step captures
 * a shared pointer to the service, which keeps the object alive between callbacks. All roads meet
 * in finish(), where an atomic flag lets the first outcome through and ignores later ones.
 */
#include "addons/AssessmentPlayerService.h"

#include "addons/PackageDownload.h"
#include "addons/PlayerSupport.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "server/URLSession.h"
#include "server/WebServices.h"
#include "util/DispatchQueue.h"
#include "util/PrivateFolder.h"
#include "util/RecordHelpers.h"
#include "util/Resources.h"
#include "app/Utility.h"
#include "util/VersionCompare.h"
#include "zip/ZipArchive.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <system_error>

namespace {

TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

// Addresses go to the log without a query or user info, which may carry secrets.
QString addressForLog(const QString &address)
{
    return QUrl(address).toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

} // namespace

QString AssessmentPlayerService::applicationPackagePath()
{
    return Resources::path(QStringLiteral("AssessmentPlayer.zip"));
}

// Plain new is used because the constructor is private and out of reach for std::make_shared. The
// object must live in a shared_ptr, since the run's steps call shared_from_this().
std::shared_ptr<AssessmentPlayerService> AssessmentPlayerService::create()
{
    std::shared_ptr<AssessmentPlayerService> service(new AssessmentPlayerService);
    service->setTempDirectoryPathForDownloadAssessments();
    return service;
}

AssessmentPlayerService::~AssessmentPlayerService()
{
    // Every road ends in finish(); this only guards against a road that lost it.
    if (m_started && !m_finished)
        finish(false);
}

// A failure here is only logged and leaves the path empty. The run still starts, and the unpacking
// step is the one that turns the empty path into a failed outcome.
void AssessmentPlayerService::setTempDirectoryPathForDownloadAssessments()
{
    m_strAssessmentsTempDownloadPath.clear();
    const QString data = store()->dataDownloadPath();
    if (data.isEmpty()) {
        qWarning().noquote() << QString::fromLocal8Bit(std::make_error_code(std::errc::no_such_file_or_directory).message());
        return;
    }
    const QString path = data + QStringLiteral("/Assessment_Temp");
    // An existing folder, whatever it holds, counts as made.
    if (PrivateFolder::makeDataPath(path))
        m_strAssessmentsTempDownloadPath = path;
    else
        qWarning().noquote() << QString::fromLocal8Bit(std::error_code(errno, std::generic_category()).message());
}

QString AssessmentPlayerService::strAssessmentPlayerService()
{
    // Because the address is kept, a server change after the first read does not reach this
    // object.
    if (m_strAssessmentPlayerService.isEmpty()) {
        m_strAssessmentPlayerService = WebServices::singletonInstance()->strServerURL()
            + QStringLiteral("/services/secure/assessment/rendering/get-player-status.json");
    }
    return m_strAssessmentPlayerService;
}

ServiceRequest::Parameters AssessmentPlayerService::prepareServiceParamForAssessmentPlayer() const
{
    // Each value is encoded on its own, so a token holding "+", "/" or "="
    // reaches the server intact.
    return {{QStringLiteral("token"), ServiceRequest::storedTokenForQuery()},
            {QStringLiteral("deviceType"), store()->strDeviceType()}};
}

// The completion has no fixed thread: it runs on the caller's when there is no connection, on the
// main thread when the request or download fails or nothing is needed, and on the operations queue
// after unpacking.
void AssessmentPlayerService::getAssessmentPlayerWithCompletionBlock(Completion completion)
{
    // The exchange lets exactly one caller through even when two threads call together. The
    // refused call returns before runStarted(), so it leaves the running update's completion and
    // its start and end pairing untouched.
    if (m_started.exchange(true)) {
        qWarning() << "An assessment player update object serves one run only";
        if (completion)
            completion(false);
        return;
    }
    // Stored before the request, because a missing connection calls finish() before this method
    // returns.
    m_completion = std::move(completion);
    PlayerSupport::runStarted();
    requestToDownloadAssessmentPlayer(
        ServiceRequest::serviceURL(strAssessmentPlayerService(), prepareServiceParamForAssessmentPlayer()));
}

void AssessmentPlayerService::requestToDownloadAssessmentPlayer(const QUrl &url)
{
    if (!Utility::checkInternetConnectivity()) {
        finish(false);
        return;
    }
    auto self = shared_from_this();
    URLSession::defaultSessionConfigurationWithDelegate()->dataTask(
        ServiceRequest::makeRequest(url), [self](ServiceResponseInfo info) {
            // The answer moves to the main thread, where decide() and the progress bookkeeping
            // run.
            DispatchQueue::main().async([self, info = std::move(info)] {
                const int status = ServiceRequest::httpStatus(info);
                if (info.error || status < 200 || status > 299) {
                    self->finish(false);
                    return;
                }
                const QVariant answer = ServiceRequest::parseJSON(info.data);
                if (answer.typeId() != QMetaType::QVariantMap) {
                    self->finish(false);
                    return;
                }
                const QVariantMap object = answer.toMap().value(QStringLiteral("object")).toMap();
                // A good HTTP status is not enough: the service also reports its own outcome as a
                // code inside "object".
                const qint64 code = ServiceCode::read(object.value(QStringLiteral("code")));
                qInfo().noquote() << QStringLiteral("responseCode::: %1").arg(code);
                if (code == ServiceCode::Success)
                    self->decide(object);
                else
                    self->finish(false);
            });
        });
}

// Chooses between the server's package, the bundled one and no work. With 48414 bundled and 48414
// recorded, a server version of 48500 is newest and gets downloaded; a server version of 48414 is
// a tie, so the bundled version is compared with the recorded one, found equal, and the run ends.
void AssessmentPlayerService::decide(const QVariantMap &object)
{
    const QVariant serverValue = object.value(QStringLiteral("playerVersion"));
    // A missing version becomes text that is not a number, so the choice below falls to the
    // bundled package.
    const QString server = isAbsent(serverValue) ? QStringLiteral("(null)") : serverValue.toString();
    const QString recorded = validStringValue(store()->appSetting(versionSettingKey()));
    const QString bundled = QString::number(kApplicationPlayerVersion);

    // The newest of the server's package and our own is the one to have; on
    // a tie our own needs no download. It is installed unless the recorded
    // version is already as new.
    const bool serverIsNewest = VersionCompare::isNumeric(server) && VersionCompare::compare(server, bundled) > 0;
    const QString newest = serverIsNewest ? server : bundled;
    // A recorded version that is empty or not numeric counts as none, so a package is installed
    // again.
    const bool hasRecorded = isStringValid(recorded) && VersionCompare::isNumeric(recorded);
    if (hasRecorded && VersionCompare::compare(newest, recorded) <= 0) {
        // False here means that nothing was installed, not that something went wrong.
        finish(false);
        return;
    }
    if (!serverIsNewest) {
        unZipAssessmentPlayerWithPlayerVersion(std::nullopt);
        return;
    }
    PlayerSupport::startLoader(text("ID_ASSESSMENT_DOWNLOAD_MESSAGE"));
    const QString playerPath = validStringValue(object.value(QStringLiteral("playerPath")));
    qInfo().noquote() << QStringLiteral("downloadPath= %1 \n\n playerVersion = %2").arg(addressForLog(playerPath), server);
    downloadAssessmentPlayer(playerPath, server);
}

// The archive is placed inside the player folder itself, the same folder that the unpacked package
// later replaces.
QString AssessmentPlayerService::downloadedPackagePath() const
{
    const QString folder = store()->assessmentsDownloadPath();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/Assessment.zip");
}

void AssessmentPlayerService::downloadAssessmentPlayer(const QString &playerPath, const QString &playerVersion)
{
    const QString destination = downloadedPackagePath();
    // Without an address or a player folder nothing is requested, and the run ends like any failed
    // download.
    if (!isStringValid(playerPath) || destination.isEmpty()) {
        downloadOperationFailed(QString());
        return;
    }
    const QUrl url = ServiceRequest::serviceURL(playerPath);
    auto self = shared_from_this();
    // Both callbacks arrive on the main thread, so the progress fields need no lock.
    PackageDownload::start(
        url, destination, [self](qint64 written, qint64 expected) { self->downloadProgress(written, expected); },
        [self, playerVersion, playerPath](const PackageDownload::Result &result) {
            if (result.ok) {
                self->unZipAssessmentPlayerWithPlayerVersion(playerVersion);
            } else {
                qWarning().noquote() << result.error;
                self->downloadOperationFailed(playerPath);
            }
        });
}

void AssessmentPlayerService::downloadProgress(qint64 written, qint64 expected)
{
    // Skips reports after the run has ended, which would otherwise touch a loader already removed,
    // and reports without a known total, where Qt passes -1 and no percentage exists.
    if (m_finished || expected <= 0 || written == m_lastWritten)
        return;
    // The cast cuts the fraction off: 1000 of 3000 bytes gives 33, and 1010 of 3000 gives 33
    // again, so that second report is dropped. The last report passes even when its percentage was
    // already shown.
    const int percentage = int(100.0f * (float(written) / float(expected)));
    // One log line and one loader change per percent, not per network chunk.
    if (percentage == m_lastPercentage && written != expected)
        return;
    m_lastPercentage = percentage;
    m_lastWritten = written;
    qInfo().noquote() << QStringLiteral("Progress\u2026 %1").arg(written);
    const QString progress = QString::number(percentage);
    PlayerSupport::updateLoader(text("ID_ASSESSMENT_DOWNLOAD_MESSAGE"), progress);
    // The loader changes to the unpacking text as soon as the last byte is counted, ahead of the
    // download's completion.
    if (written == expected)
        PlayerSupport::updateLoader(text("ID_ASSESSMENT_PLAYER_UNZIP_MESSAGE"), progress);
}

void AssessmentPlayerService::downloadOperationFailed(const QString &requestURL)
{
    qInfo().noquote() << QStringLiteral("requestFailed:::::%1").arg(addressForLog(requestURL));
    finish(false);
}

void AssessmentPlayerService::unZipAssessmentPlayerWithPlayerVersion(const std::optional<QString> &version)
{
    PlayerSupport::startLoader(text("ID_ASSESSMENT_PLAYER_UNZIP_MESSAGE"));
    const QString downloaded = downloadedPackagePath();
    const QString archive = version ? downloaded : applicationPackagePath();
    auto self = shared_from_this();
    // Unpacking and folder replacement are slow disk work, so they leave the main thread. The
    // lambda copies the paths and the version because this method has returned by the time it
    // runs.
    store()->operationsQueue().async([self, version, archive, downloaded] {
        // Common exit for the failures below. It removes the archive only when it was downloaded;
        // the application's own package is never deleted.
        const auto fail = [&](const QString &why) {
            qWarning().noquote() << QStringLiteral("The assessment player was not installed: %1").arg(why);
            if (version)
                self->deleteAssessmentPlayerZipFile(downloaded);
            self->finish(false);
        };
        const QString temp = self->m_strAssessmentsTempDownloadPath;
        if (temp.isEmpty())
            return fail(QStringLiteral("no temporary folder"));
        // The package lands whole in the temporary folder, or not at all.
        const ZipArchive::Result unpacked = ZipArchive::unpackAtomically(archive, temp);
        if (!unpacked.ok())
            return fail(unpacked.message);
        // The folder is swapped before the version is recorded. In the opposite order, a failed
        // swap would leave a version on record that is not installed, and the next run would see
        // nothing to do.
        if (!self->setAssessmentPlayerDataAfterUnzipped(temp))
            return fail(QStringLiteral("the player folder could not be replaced"));
        const QString recorded = version ? *version : QString::number(kApplicationPlayerVersion);
        store()->updateAppSettingsAndWrite([&recorded](QVariantMap &settings) {
            settings.insert(versionSettingKey(), recorded);
        });
        // The swap may already have taken the archive away with the old folder; the deletion
        // accepts a missing file.
        if (version)
            self->deleteAssessmentPlayerZipFile(downloaded);
        self->finish(true);
    });
}

bool AssessmentPlayerService::setAssessmentPlayerDataAfterUnzipped(const QString &tempPath)
{
    const QString player = store()->assessmentsDownloadPath();
    if (player.isEmpty())
        return false;
    QString message;
    if (PlayerSupport::replaceFolder(tempPath, player, &message) != PlayerSupport::ReplaceError::None) {
        qWarning().noquote() << message;
        return false;
    }
    return true;
}

// A file that cannot be removed is only logged and does not change the run's outcome.
void AssessmentPlayerService::deleteAssessmentPlayerZipFile(const QString &path)
{
    QFile file(path);
    if (!path.isEmpty() && file.exists() && !file.remove())
        qWarning().noquote() << QStringLiteral("<<<Assessment zip remove error = %1").arg(file.errorString());
}

void AssessmentPlayerService::finish(bool success)
{
    // The exchange decides which caller reports, since the destructor and several queues may
    // arrive here.
    if (m_finished.exchange(true))
        return;
    if (m_completion)
        m_completion(success);
    // Dropping the function releases whatever it captured, even if the service itself lives on.
    m_completion = nullptr;
    PlayerSupport::stopLoader();
    // Balances the runStarted() call made when the run was accepted.
    PlayerSupport::runEnded();
}
