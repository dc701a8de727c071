/*
 * Answers a client's requests for module releases, packages, domain refreshes, bucket uploads and
 * the assessment player's status from state that a test sets. The constructors register route
 * handlers that share a State block with their object, so the handlers keep working after the
 * object is gone. Setters and handlers lock the same mutex, so a change applies from the next
 * request on. A preset answer goes ahead of the computed one until clearFaults() drops it.
 */
#include "FakePlayerService.h"

#include "FakeTenant.h"

#include "util/Resources.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace fake {

// Goes through a file because testzip::write() works on a path. Failing to create the directory,
// write the archive or open it again all end in an empty array.
QByteArray zipPackage(const QList<testzip::Entry> &entries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("package.zip"));
    if (!dir.isValid() || !testzip::write(path, entries))
        return QByteArray();
    // Declared after dir, so the file is closed before the directory is deleted on return.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ---- player service ----

struct PlayerService::State
{
    // Guards the fields below, since handlers can run while a test changes or reads them.
    std::mutex mutex;
    QList<Module> modules;
    // Unset means the records are built from modules; a set but empty list serves a release with
    // no modules.
    std::optional<QVariantList> records;
    std::optional<Response> releaseAnswer;
    // Keyed by request path, which need not belong to a listed module.
    QMap<QString, Response> packageAnswers;
    std::optional<Response> refreshAnswer;
    QList<QMap<QString, QString>> refreshForms;
    std::optional<Response> uploadAnswer;
    QList<BucketUpload> uploads;
};

PlayerService::PlayerService(TenantServer &server)
    : m_server(&server)
    , m_state(std::make_shared<State>())
{
    // Handlers capture this pointer and not the object, which keeps State alive as long as a route
    // exists.
    std::shared_ptr<State> state = m_state;
    // Packages: any path of a listed module.
    server.on(QStringLiteral("GET"), QStringLiteral("^/"), [state](const Request &request) {
        std::lock_guard lock(state->mutex);
        // Looked up before the modules, so a preset answer can replace a real package or stand at
        // a path no module has.
        if (state->packageAnswers.contains(request.path))
            return state->packageAnswers.value(request.path);
        for (const Module &module : state->modules) {
            // Compares the same derived path that the release announces. If two modules share a
            // path, the first in the list is served.
            if (packagePath(module) == request.path)
                return Response::file(module.package, "application/zip");
        }
        return Response::text("no such package", 404);
    });
    // The "^/" route above would match this path too. Later routes win, so this one has to be
    // registered after it, or release requests would end in the package handler's 404.
    server.on(QStringLiteral("GET"), releasePath(), [state](const Request &) {
        std::lock_guard lock(state->mutex);
        if (state->releaseAnswer)
            return *state->releaseAnswer;
        QVariantList records;
        if (state->records) {
            records = *state->records;
        } else {
            for (const Module &module : state->modules) {
                records << QVariantMap{{"name", module.name},
                                       {"path", packagePath(module)},
                                       {"structure", module.structure},
                                       {"version", module.version}};
            }
        }
        return Response::json(QVariantMap{{"id", "release-1"}, {"module", records}});
    });
    server.on(QStringLiteral("POST"), refreshPath(), [state](const Request &request) {
        std::lock_guard lock(state->mutex);
        // Recorded before the answer is chosen, so a refresh that is refused by a preset answer
        // still shows up in refreshForms().
        state->refreshForms << decodedForm(request.body);
        return state->refreshAnswer.value_or(Response::json(QVariantMap{}));
    });
    server.on(QStringLiteral("POST"), uploadPath(), [state](const Request &request) {
        BucketUpload upload;
        upload.rawQuery = request.query.toString(QUrl::FullyEncoded);
        upload.query = request.query;
        // Keeps the first part that has a file name and skips plain form fields. Without such a
        // part the upload is still recorded, with empty names and no bytes.
        for (const FilePart &part : request.files) {
            if (!part.filename.isEmpty()) {
                upload.partName = part.name;
                upload.fileName = part.filename;
                upload.bytes = part.content;
                break;
            }
        }
        // Works on the local upload only, so hashing a large file does not hold up other handlers;
        // the lock is taken afterwards.
        const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(upload.bytes, QCryptographicHash::Sha256).toHex());
        const QVariantMap answer{{"code", 200}, {"diagMessage", "Success"}, {"fileName", upload.fileName},
                                 {"size", upload.bytes.size()}, {"sha256", sha256}};
        std::lock_guard lock(state->mutex);
        // Stored whatever the answer will be, so bucketUploads() also lists uploads that a preset
        // answer refuses.
        state->uploads << upload;
        return state->uploadAnswer.value_or(Response::json(answer));
    });
}

void PlayerService::setUploadAnswer(const Response &answer)
{
    std::lock_guard lock(m_state->mutex);
    m_state->uploadAnswer = answer;
}

QList<PlayerService::BucketUpload> PlayerService::bucketUploads() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->uploads;
}

QString PlayerService::domain() const
{
    return m_server->baseUrl();
}

void PlayerService::setModules(const QList<Module> &modules)
{
    std::lock_guard lock(m_state->mutex);
    m_state->modules = modules;
}

void PlayerService::setReleaseRecords(const QVariantList &records)
{
    std::lock_guard lock(m_state->mutex);
    m_state->records = records;
}

void PlayerService::setReleaseAnswer(const Response &answer)
{
    std::lock_guard lock(m_state->mutex);
    m_state->releaseAnswer = answer;
}

void PlayerService::setPackageAnswer(const QString &path, const Response &answer)
{
    std::lock_guard lock(m_state->mutex);
    m_state->packageAnswers.insert(path, answer);
}

void PlayerService::setRefreshAnswer(const Response &answer)
{
    std::lock_guard lock(m_state->mutex);
    m_state->refreshAnswer = answer;
}

QList<QMap<QString, QString>> PlayerService::refreshForms() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->refreshForms;
}

// Brings back the computed answers, release records included. The modules, recorded refresh forms
// and uploads stay.
void PlayerService::clearFaults()
{
    std::lock_guard lock(m_state->mutex);
    m_state->refreshAnswer.reset();
    m_state->uploadAnswer.reset();
    m_state->records.reset();
    m_state->releaseAnswer.reset();
    m_state->packageAnswers.clear();
}

// Both the release and the package route use this, so the announced and the served path agree. A
// module "quiz" with an empty path gives "/packages/quiz.zip".
QString PlayerService::packagePath(const Module &module)
{
    return module.path.isEmpty() ? QStringLiteral("/packages/%1.zip").arg(module.name) : module.path;
}

// The JSON keeps the type of the version, while the script gets its text without quotes: the
// number 7 and the string "7" differ in version.json, yet both give "window.moduleVersion = 7;".
QByteArray PlayerService::modulePackage(const QVariant &version, const QString &scriptName)
{
    QVariantMap versionFile{{"build", "test"}};
    if (version.isValid())
        versionFile.insert(QStringLiteral("version"), version);
    return zipPackage({{QStringLiteral("version.json"), QJsonDocument::fromVariant(versionFile).toJson()},
                       {scriptName, QByteArray("window.moduleVersion = ") + version.toString().toUtf8() + ";\n"}});
}

// A name without a bundled file gives an empty array, not an error, so a caller should check the
// result.
QByteArray PlayerService::bundledModulePackage(const QString &name)
{
    QFile file(Resources::path(QStringLiteral("ZenthoModules/%1.zip").arg(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ---- assessment player status ----

struct AssessmentPlayerStatus::State
{
    std::mutex mutex;
    QVariant version = QStringLiteral("48414");
    QByteArray package;
    // Has two kinds of absence: unset serves the package's own address, while a set but invalid
    // QVariant leaves "playerPath" out of the answer.
    std::optional<QVariant> playerPath;
    QVariant code = 200;
    std::optional<Response> statusAnswer;
    std::optional<Response> packageAnswer;
    std::function<bool(const QString &)> acceptsToken;
};

AssessmentPlayerStatus::AssessmentPlayerStatus(TenantServer &tenantServer,
                                               std::function<bool(const QString &token)> acceptsToken)
    : m_server(&tenantServer)
    , m_state(std::make_shared<State>())
{
    // Set before the routes are registered and not changed later, so the first request already
    // meets the token check.
    m_state->acceptsToken = std::move(acceptsToken);
    std::shared_ptr<State> state = m_state;
    // Worked out once, so the handler needs no access to the server object.
    const QString packageUrl = tenantServer.url(packagePath()).toString();
    tenantServer.on(QStringLiteral("GET"), statusPath(), [state, packageUrl](const Request &request) {
        std::lock_guard lock(state->mutex);
        // Comes before the token check, so a preset answer is sent even for a token that would be
        // refused.
        if (state->statusAnswer)
            return *state->statusAnswer;
        // The callback runs with the mutex held. It must not call this object's setters, which
        // would wait for the same lock.
        if (state->acceptsToken && !state->acceptsToken(formValue(request, QStringLiteral("token"))))
            return Response::json(QVariantMap{{"object", QVariantMap{{"code", 403}}}});
        QVariantMap object{{"code", state->code}};
        if (state->version.isValid())
            object.insert(QStringLiteral("playerVersion"), state->version);
        const QVariant path = state->playerPath ? *state->playerPath : QVariant(packageUrl);
        if (path.isValid())
            object.insert(QStringLiteral("playerPath"), path);
        return Response::json(QVariantMap{{"object", object}});
    });
    tenantServer.on(QStringLiteral("GET"), packagePath(), [state](const Request &) {
        std::lock_guard lock(state->mutex);
        if (state->packageAnswer)
            return *state->packageAnswer;
        // No token is asked for here, and the body is empty until setPlayer() has supplied a
        // package.
        return Response::file(state->package, "application/zip");
    });
}

// Both values change under one lock, so no handler sees a new version beside the old package.
void AssessmentPlayerStatus::setPlayer(const QVariant &version, const QByteArray &package)
{
    std::lock_guard lock(m_state->mutex);
    m_state->version = version;
    m_state->package = package;
}

void AssessmentPlayerStatus::setPlayerPath(const QVariant &playerPath)
{
    std::lock_guard lock(m_state->mutex);
    m_state->playerPath = playerPath;
}

void AssessmentPlayerStatus::setStatusCode(const QVariant &code)
{
    std::lock_guard lock(m_state->mutex);
    m_state->code = code;
}

void AssessmentPlayerStatus::setStatusAnswer(const Response &answer)
{
    std::lock_guard lock(m_state->mutex);
    m_state->statusAnswer = answer;
}

void AssessmentPlayerStatus::setPackageAnswer(const Response &answer)
{
    std::lock_guard lock(m_state->mutex);
    m_state->packageAnswer = answer;
}

// Puts the status code back to 200 and drops the presets. The version, package and token check
// stay as they were.
void AssessmentPlayerStatus::clearFaults()
{
    std::lock_guard lock(m_state->mutex);
    m_state->playerPath.reset();
    m_state->code = 200;
    m_state->statusAnswer.reset();
    m_state->packageAnswer.reset();
}

} // namespace fake
