/*
 * Runs one player update as a chain: getZenthoPlayerWithCompletionBlock asks for the release, the
 * answer is judged on the main queue, and runModules does the blocking work on the operations
 * queue. Each changed module passes through download, unpacking and a version test in the
 * temporary folder. These steps report failure through the shared flag
 * m_errorInZenthoDownloadProcess, which is not cleared again, so one failure stops later downloads
 * and keeps all modules from being moved in. The chain ends in finish(), which lets just one call
 * through to the completion.
 */
#include "addons/ZenthoPlayerService.h"

#include "addons/PlayerSupport.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "util/DispatchQueue.h"
#include "util/JsonVariant.h"
#include "util/PrivateFolder.h"
#include "util/RecordHelpers.h"
#include "util/SafePath.h"
#include "app/Utility.h"
#include "zip/ZipArchive.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace {

TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

// A version member as text: JSON strings, and numbers by their text.
std::optional<QString> versionText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toString();
    default:
        return std::nullopt;
    }
}

// `readable` tells only whether the file opened. A file that opens but holds no usable version
// gives an invalid value with `readable` true, and packageDownloadRequired treats that differently
// from a file that does not open.
QVariant readVersionMember(const QString &versionFile, bool *readable)
{
    QFile file(versionFile);
    *readable = file.open(QIODevice::ReadOnly);
    if (!*readable)
        return QVariant();
    const QByteArray data = file.readAll();
    if (!isValid(data))
        return QVariant();
    return JsonVariant::parse(data, "Player version file").object().toVariantMap().value(QStringLiteral("version"));
}

// Tests each level by itself, so "en/lib" is accepted only if both "en" and "lib" are safe names;
// the result is later joined into paths below the temporary and the player folder.
bool isSafeStructure(const QString &structure)
{
    const QStringList levels = structure.split(u'/');
    for (const QString &level : levels) {
        if (!SafePath::isSafeName(level))
            return false;
    }
    return !levels.isEmpty();
}

bool sameServer(const QUrl &a, const QUrl &b)
{
    // Ports are compared as written, -1 standing for none: an address naming port 443 does not
    // match one that leaves the https default unsaid. User data in `a` is refused even when the
    // host matches.
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1) && a.userInfo().isEmpty();
}

} // namespace

std::shared_ptr<ZenthoPlayerService> ZenthoPlayerService::create()
{
    std::shared_ptr<ZenthoPlayerService> service(new ZenthoPlayerService);
    // An empty path from this step does not stop creation; cleanTempFolderData later returns false
    // for it and runModules then downloads nothing.
    service->setTempDirectoryPathForDownloadZentho();
    return service;
}

ZenthoPlayerService::~ZenthoPlayerService()
{
    // Every road ends in finish(); this only guards against a road that lost it.
    if (m_started && !m_finished)
        finish(false, true);
}

void ZenthoPlayerService::setTempDirectoryPathForDownloadZentho()
{
    m_strZenthoTempDownloadPath = PlayerSupport::dataSubfolder(QStringLiteral("Zentho_Temp"));
}

QString ZenthoPlayerService::strZenthoPlayerService()
{
    if (m_strZenthoPlayerService.isEmpty())
        m_strZenthoPlayerService = WebServices::singletonInstance()->strZenthoDomain() + QStringLiteral("/api/Releases/current");
    return m_strZenthoPlayerService;
}

QUrl ZenthoPlayerService::prepareServiceParamForZenthoPlayer(const QString &path) const
{
    return ServiceRequest::serviceURL(WebServices::singletonInstance()->strZenthoDomain() + path);
}

void ZenthoPlayerService::getZenthoPlayerWithCompletionBlock(Completion completion)
{
    // The exchange lets one of several simultaneous callers through. A refused call gets its false
    // at once and is not counted by runStarted, so the first run's completion and count stay
    // untouched.
    if (m_started.exchange(true)) {
        qWarning() << "A player module update object serves one run only";
        if (completion)
            completion(false);
        return;
    }
    // Stored before the request starts, because without a connection finish() runs before this
    // method returns.
    m_completion = std::move(completion);
    PlayerSupport::runStarted();
    requestToDownloadZenthoPlayer(ServiceRequest::serviceURL(strZenthoPlayerService()));
}

void ZenthoPlayerService::requestToDownloadZenthoPlayer(const QUrl &url)
{
    if (!Utility::checkInternetConnectivity()) {
        finish(false, true);
        return;
    }
    // The callbacks hold this reference, so the object outlives a caller that drops its own.
    auto self = shared_from_this();
    // No token, password or realm goes with the release request.
    URLSession::defaultSessionConfigurationWithDelegate()->dataTask(
        ServiceRequest::makeRequest(url), [self](ServiceResponseInfo info) {
            DispatchQueue::main().async([self, info = std::move(info)] {
                const int status = ServiceRequest::httpStatus(info);
                const bool hasBody = info.data && !info.data->isEmpty();
                const QVariant answer = ServiceRequest::parseJSON(info.data);
                // An empty body is let through to the next test: a 204 without content ends with
                // the loader left up, while a 200 whose body does not parse ends here and removes
                // it.
                if (info.error || status < 200 || status > 299 || (hasBody && !answer.isValid())) {
                    self->finish(false, true);
                    return;
                }
                if (answer.typeId() != QMetaType::QVariantMap) {
                    // No answer, or JSON that is not an object: the loader stays.
                    self->finish(false, false);
                    return;
                }
                const QVariantMap release = answer.toMap();
                // The module work leaves the main thread because PackageDownload::fetch blocks and
                // must not be called there.
                store()->operationsQueue().async([self, release] { self->runModules(release); });
            });
        });
}

void ZenthoPlayerService::runModules(const QVariantMap &answer)
{
    // Every module is tested before anything is downloaded.
    QList<Module> downloads;
    const QVariant list = answer.value(QStringLiteral("module"));
    const bool isList = list.typeId() == QMetaType::QVariantList;
    // An absent list means no modules and is no error; any other type, such as a single object,
    // sets the flag and blocks the run's installs.
    if (!isAbsent(list) && !isList) {
        qWarning() << "Player release refused: its module list is not a list";
        m_errorInZenthoDownloadProcess = true;
    }
    for (const QVariant &record : isList ? list.toList() : QVariantList()) {
        Module module;
        // A refused record does not end the loop, so later records are still tested and their
        // refusals logged. The flag then keeps even the good modules from being downloaded.
        if (!moduleFromRecord(record, &module))
            m_errorInZenthoDownloadProcess = true;
        else if (packageDownloadRequired(module))
            downloads << module;
    }

    // Counts fetched modules because a failed cleaning does not set the error flag: with two
    // modules waiting and a temporary folder that cannot be emptied, the count stays 0 and nothing
    // is moved.
    qsizetype downloaded = 0;
    // Leftovers of an earlier run must go first, or they could be mistaken for new content.
    if (cleanTempFolderData()) {
        PlayerSupport::updateLoader(CustomLocalizedString(QStringLiteral("ID_ZENTHO_DOWNLOAD_MESSAGE")));
        for (const Module &module : downloads) {
            if (m_errorInZenthoDownloadProcess)
                break;
            createDirectoryStructureForZenthoFolder(QStringLiteral("/") + module.structure);
            downloadZenthoPlayer(module.url, module.name, module.structure);
            if (!m_errorInZenthoDownloadProcess)
                ++downloaded;
        }
    }
    // Modules move in only when all of them passed, and only those whose new
    // content was fetched in this run.
    if (!m_errorInZenthoDownloadProcess) {
        for (qsizetype i = 0; i < downloaded; ++i)
            moveContentsToZenthoFolder(downloads.at(i).structure);
    }
    cleanTempFolderData();
    // True means the release was processed, even if a module failed;
    // errorInZenthoDownloadProcess() tells that apart. The loader is left up.
    finish(true, false);
}

bool ZenthoPlayerService::moduleFromRecord(const QVariant &record, Module *module) const
{
    // Logs the reason and returns false, so each test can refuse in one statement. `module` is
    // written only after the last test and stays unchanged on refusal.
    const auto refuse = [](const QString &why) {
        qWarning().noquote() << QStringLiteral("Player module refused: %1").arg(why);
        return false;
    };
    if (record.typeId() != QMetaType::QVariantMap)
        return refuse(QStringLiteral("not a record"));
    const QVariantMap map = record.toMap();
    const QVariant name = map.value(QStringLiteral("name"));
    const QVariant path = map.value(QStringLiteral("path"));
    const QVariant structure = map.value(QStringLiteral("structure"));
    const std::optional<QString> version = versionText(map.value(QStringLiteral("version")));
    if (name.typeId() != QMetaType::QString || !SafePath::isSafeName(name.toString()))
        return refuse(QStringLiteral("unusable name"));
    if (structure.typeId() != QMetaType::QString || !isSafeStructure(structure.toString()))
        return refuse(QStringLiteral("unusable structure of %1").arg(name.toString()));
    // The path is appended directly to the domain, so without the leading "/" a text like ".b/x"
    // would extend the host name.
    if (path.typeId() != QMetaType::QString || !path.toString().startsWith(u'/'))
        return refuse(QStringLiteral("unusable path of %1").arg(name.toString()));
    if (!version)
        return refuse(QStringLiteral("no version text for %1").arg(name.toString()));
    // The package must come from the player service itself.
    const QUrl url = prepareServiceParamForZenthoPlayer(path.toString());
    if (!url.isValid() || !sameServer(url, QUrl(WebServices::singletonInstance()->strZenthoDomain())))
        return refuse(QStringLiteral("the path of %1 leads to another server").arg(name.toString()));
    *module = Module{name.toString(), path.toString(), structure.toString(), *version, url};
    return true;
}

bool ZenthoPlayerService::packageDownloadRequired(const Module &module) const
{
    const QString player = store()->zenthoDownloadPath();
    // With no player folder known there is no installed version to compare, so the module counts
    // as changed.
    if (player.isEmpty())
        return true;
    // No version file reads as the empty version; one that cannot be read
    // as a version means a download. Any difference in the text counts,
    // letter case and blanks included: at worst a needless download, never
    // a release that stays uninstalled because it reads as the same number.
    std::optional<QString> installed = QString(QLatin1String(""));
    bool readable = false;
    const QVariant member = readVersionMember(player + u'/' + module.structure + QStringLiteral("/version.json"), &readable);
    if (readable)
        installed = versionText(member);
    if (!installed)
        return true;
    return *installed != module.version;
}

// `subPath` must begin with "/" because it is appended as it stands. A failure is logged here
// without setting the error flag.
void ZenthoPlayerService::createDirectoryStructureForZenthoFolder(const QString &subPath)
{
    if (m_strZenthoTempDownloadPath.isEmpty())
        return;
    const QString path = m_strZenthoTempDownloadPath + subPath;
    const bool existed = QFileInfo::exists(path);
    if (!PrivateFolder::makeDataPath(path))
        qWarning().noquote() << QStringLiteral("Cannot create the folder %1").arg(path);
    else if (!existed)
        qInfo() << "<<<<Path Created successfully>>>>";
}

void ZenthoPlayerService::downloadZenthoPlayer(const QUrl &url, const QString &packageName, const QString &folder)
{
    if (m_strZenthoTempDownloadPath.isEmpty()) {
        m_errorInZenthoDownloadProcess = true;
        return;
    }
    // Streamed into the work folder: a module of any size never sits in memory.
    const QString package = m_strZenthoTempDownloadPath + u'/' + folder + u'/' + packageName + QStringLiteral(".zip");
    downloadRequestFinished(PackageDownload::fetch(url, package, ServiceRequest::requestTimeoutMs()), packageName, folder);
}

void ZenthoPlayerService::downloadRequestFinished(const PackageDownload::Result &result, const QString &fileName,
                                                  const QString &folder)
{
    // Stricter than PackageDownload, whose `ok` also covers 206: a partial answer is refused here
    // even if it was stored.
    if (result.statusCode != 200) {
        if (result.statusCode == 0)
            qWarning().noquote() << QStringLiteral("Player module %1 not fetched: %2").arg(fileName, result.error);
        m_errorInZenthoDownloadProcess = true;
        return;
    }
    if (!result.ok) {
        qWarning().noquote() << QStringLiteral("Player module %1 arrived incomplete: %2").arg(fileName, result.error);
        m_errorInZenthoDownloadProcess = true;
        return;
    }
    qInfo().noquote() << QStringLiteral("<<<Zentho File:%1 write operation successful>>>>").arg(fileName);
    const QString work = m_strZenthoTempDownloadPath + u'/' + folder;
    unZipZenthoFile(work + u'/' + fileName + QStringLiteral(".zip"), work);
}

void ZenthoPlayerService::unZipZenthoFile(const QString &zipPath, const QString &zenthoPath)
{
    qInfo() << "<<<Unzipping of Zentho started..>>>>";
    // The work folder becomes exactly the package's content, or stays as it was.
    const ZipArchive::Result result = ZipArchive::unpackAtomically(zipPath, zenthoPath);
    if (!result.ok()) {
        qWarning().noquote() << QStringLiteral("<<<Unzipping of Zentho failed: %1>>>>").arg(result.message);
        m_errorInZenthoDownloadProcess = true;
        return;
    }
    qInfo() << "<<<Unzipping of Zentho Finished successful..>>>>";
    // The package must not travel into the player folder with the content. If unpacking has
    // already replaced it, exists() is false and nothing is removed; a failed removal is only
    // logged.
    QFile package(zipPath);
    if (package.exists() && !package.remove())
        qWarning().noquote() << QStringLiteral("<<<Zentho zip remove error = %1").arg(package.errorString());
    validateJSONVersionInNewContent(zenthoPath);
}

void ZenthoPlayerService::validateJSONVersionInNewContent(const QString &path)
{
    bool readable = false;
    const QVariant version = readVersionMember(path + QStringLiteral("/version.json"), &readable);
    // `readable` needs no test of its own: a file that did not open gives an invalid value, for
    // which versionText has no text.
    if (!isStringValid(version) || !versionText(version))
        m_errorInZenthoDownloadProcess = true;
}

bool ZenthoPlayerService::moveContentsToZenthoFolder(const QString &structure)
{
    const QString player = store()->zenthoDownloadPath();
    if (player.isEmpty() || m_strZenthoTempDownloadPath.isEmpty() || !isSafeStructure(structure))
        return false;
    const QString destination = player + u'/' + structure;
    const QString source = m_strZenthoTempDownloadPath + u'/' + structure;
    // Tested before the installed folder is touched, so a missing source cannot cause it to be
    // moved aside.
    if (!QFileInfo(source).isDir()) {
        qWarning().noquote() << QStringLiteral("<<<Error in moving contents of directory = %1 holds no new content").arg(source);
        return false;
    }
    if (!QFileInfo::exists(destination)) {
        const QStringList levels = structure.split(u'/');
        QString soFar = player;
        // Stops before the last level, which replaceFolder fills by renaming: for "en/lib/core" it
        // makes "en" and "en/lib". An existing destination already has its parents.
        for (qsizetype i = 0; i + 1 < levels.size(); ++i) {
            soFar += u'/' + levels.at(i);
            if (PrivateFolder::makeDataPath(soFar))
                qInfo() << "<<<<Path Created successfully>>>>";
            else
                qWarning().noquote() << QStringLiteral("Cannot create the folder %1").arg(soFar);
        }
    }
    QString message;
    switch (PlayerSupport::replaceFolder(source, destination, &message)) {
    case PlayerSupport::ReplaceError::None:
        return true;
    case PlayerSupport::ReplaceError::OldNotMovedAside:
        qWarning().noquote() << QStringLiteral("<<<Error while removing contents of directory = %1").arg(message);
        return false;
    case PlayerSupport::ReplaceError::NewNotMoved:
        qWarning().noquote() << QStringLiteral("<<<Error in moving contents of directory = %1").arg(message);
        return false;
    }
    return false;
}

bool ZenthoPlayerService::cleanTempFolderData()
{
    // An unknown folder must never turn into "/" and its entries.
    const QString folder = m_strZenthoTempDownloadPath;
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || QDir::cleanPath(folder) == QLatin1String("/"))
        return false;
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        if (!PlayerSupport::removeItem(folder + u'/' + entry)) {
            qWarning().noquote() << QStringLiteral("<<<<Error in deleting Zentho temp file operation>>>%1").arg(entry);
            return false;
        }
    }
    return true;
}

void ZenthoPlayerService::finish(bool success, bool stopLoader)
{
    // The first caller wins, so the destructor or a second road cannot call the completion again.
    if (m_finished.exchange(true))
        return;
    if (m_completion)
        m_completion(success);
    // Dropping the function frees what it captured, which could include a reference to this very
    // object.
    m_completion = nullptr;
    if (stopLoader)
        PlayerSupport::stopLoader();
    // Comes last so the run still counts as busy while the completion is at work.
    PlayerSupport::runEnded();
}
