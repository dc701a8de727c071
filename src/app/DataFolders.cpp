// The data folder tree under the user's data location.
#include "app/TavrixManager.h"

#include "app/Language.h"
#include "util/PrivateFolder.h"
#include "util/RecordHelpers.h"
#include "util/SafePath.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>

namespace {

// The data folder holds the session token and the user's databases: only
// its owner may enter it (mode 0700), whatever the umask. An existing folder
// is tightened as well.
void makePrivateFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return; // makeFolder() below reports it
    struct stat st;
    if (::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) != S_IRWXU)
        ::chmod(name.constData(), S_IRWXU);
}

bool makeFolder(const QString &path, QString *error)
{
    if (PrivateFolder::makePath(path))
        return true;
    if (error) {
        *error = QFileInfo::exists(path) && !QFileInfo(path).isDir()
            ? QStringLiteral("The folder %1 could not be created: a file stands there.").arg(path)
            : QStringLiteral("The folder %1 could not be created.").arg(path);
    }
    return false;
}

// A folder under the data folder: every folder on the way is checked, a
// link anywhere below the data folder refused rather than followed.
bool makeFolderInside(const QString &root, const QString &path, QString *error)
{
    if (PrivateFolder::makePathInside(root, path))
        return true;
    if (error)
        *error = QStringLiteral("The folder %1 could not be created: something other than a folder stands on the way.").arg(path);
    return false;
}

QString applicationName()
{
    const QString name = QCoreApplication::applicationName();
    return SafePath::isSafeName(name) ? name : QStringLiteral("Tavrix");
}

} // namespace

QString TavrixManager::applicationDataRoot()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QString() : base + u'/' + applicationName();
}

QString TavrixManager::findOrCreateDirectory(QStandardPaths::StandardLocation location,
                                             const QString &appendPathComponent, QString *error)
{
    QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty())
        return QString();
    if (!appendPathComponent.isEmpty())
        path = QDir::cleanPath(path + u'/' + appendPathComponent);
    if (!makeFolder(path, error))
        return QString();
    qInfo().noquote() << "Data Path :" << path;
    return path;
}

QString TavrixManager::findOrCreateDirectoryForReader(QStandardPaths::StandardLocation location,
                                                      const QString &appendPathComponent, QString *error)
{
    const QString base = QStandardPaths::writableLocation(location);
    if (base.isEmpty())
        return QString();
    const QString root = base + u'/' + applicationName();
    QString path = root + QStringLiteral("/WebKit/Databases/");
    if (!appendPathComponent.isEmpty())
        path += appendPathComponent;
    path = QDir::cleanPath(path);
    return makeFolder(root, error) && makeFolderInside(root, path, error) ? path : QString();
}

void TavrixManager::setDirectoryPathForDownloadedData()
{
    setDataDownloadPath(QStringLiteral(""));
    const QString root = applicationDataRoot();
    if (!root.isEmpty() && QDir().mkpath(QFileInfo(root).path())) {
        makePrivateFolder(root);
        makePrivateFolder(root + QStringLiteral("/Downloaded_Data"));
    }
    QString error;
    const QString path = findOrCreateDirectory(QStandardPaths::GenericDataLocation,
                                               applicationName() + QStringLiteral("/Downloaded_Data"), &error);
    setDataDownloadPath(path);
    if (path.isNull())
        qWarning().noquote() << "Unable to find or create application support directory:\n" << error;
    // The folders are the owner's alone from here on, so nothing is listed
    // before the first window: what killed writes left and files an older
    // version left open are dealt with by the start's sweep on the unpack
    // queue (LeftoverSweep), in its one listing of the folder.
}

QString TavrixManager::ensureStartupFolder(const QString &suffix)
{
    const QString data = dataDownloadPath();
    if (data.isEmpty()) {
        qWarning().noquote() << "No data folder for" << suffix;
        return QStringLiteral("");
    }
    const QString path = data + suffix;
    QString error;
    if (!makeFolderInside(data, path, &error)) {
        qWarning().noquote() << error;
        return QStringLiteral("");
    }
    return path;
}

void TavrixManager::setDirectoryPathForUserData()
{
    setUserDataPath(ensureStartupFolder(QStringLiteral("/User_Data")));
}

void TavrixManager::setDirectoryPathForDownloadProducts()
{
    setProductDownloadPath(ensureStartupFolder(QStringLiteral("/content/en")));
}

void TavrixManager::setDirectoryPathForDownloadReaderThemes()
{
    setReaderThemesDownloadPath(ensureStartupFolder(QStringLiteral("/content/en/") + sharedUserDataName() + QStringLiteral("/ReaderThemes")));
}

void TavrixManager::setDirectoryPathForDownloadZentho()
{
    setZenthoDownloadPath(ensureStartupFolder(QStringLiteral("/content/en/") + sharedUserDataName() + QStringLiteral("/Zentho")));
}

void TavrixManager::setDirectoryPathForReaderData()
{
    setReaderDataPath(QStringLiteral(""));
    QString error;
    const QString path = findOrCreateDirectoryForReader(QStandardPaths::GenericDataLocation, QStringLiteral("file__0"), &error);
    setReaderDataPath(path);
}

QString TavrixManager::assessmentsDownloadPath()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_assessmentsDownloadPath.isEmpty())
            return m_assessmentsDownloadPath;
    }
    const QString data = dataDownloadPath();
    if (data.isEmpty())
        return QString();
    const QString path = data + QStringLiteral("/Assessment");
    QString error;
    if (!makeFolderInside(data, path, &error)) {
        qWarning().noquote() << error;
        return QString(); // tried again on the next call
    }
    std::lock_guard lock(m_mutex);
    m_assessmentsDownloadPath = path;
    return path;
}

void TavrixManager::setAssessmentsDownloadPath(const QString &path)
{
    std::lock_guard lock(m_mutex);
    m_assessmentsDownloadPath = path;
}

QString TavrixManager::replaceNonFolderAndCreate(const QString &path, const QString &root)
{
    // The folders above the last name are real ones inside the data folder:
    // a link there is refused, not followed.
    if (!SafePath::isInside(root, path) || !PrivateFolder::makePathInside(root, QFileInfo(path).path())) {
        qWarning().noquote() << "<<<Error in creating path >>>>" << path << "is not a folder inside the data folder";
        return QStringLiteral("");
    }
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return path;
    // Something else stands there (a file, a link, itself inside the data
    // folder): it goes.
    if (info.exists() || info.isSymLink()) {
        if (!QFile::remove(path))
            qWarning().noquote() << "<<<Error in removing path >>>>" << path;
    } else {
        // Nothing to remove counts as a failed removal, logged once.
        qWarning().noquote() << "<<<Error in removing path >>>>" << path << "does not exist";
    }
    QString error;
    if (!makeFolderInside(root, path, &error)) {
        qWarning().noquote() << error;
        return QStringLiteral("");
    }
    return path;
}

QString TavrixManager::setDirectoryPathForUserDataTavrix()
{
    const QString content = productDownloadPath();
    if (content.isEmpty())
        return QStringLiteral("");
    return replaceNonFolderAndCreate(content + u'/' + sharedUserDataName(), dataDownloadPath());
}

QString TavrixManager::sharedUserDataName()
{
    return QStringLiteral("UserData");
}

bool TavrixManager::isProductFolderName(const QString &productID)
{
    // Case-insensitively: the data folder may sit on a file system that
    // folds case. A leading dot is the mark of the client's own folders
    // beside a product's (staging, set aside, hidden).
    return SafePath::isSafeName(productID) && !productID.startsWith(u'.')
        && productID.compare(sharedUserDataName(), Qt::CaseInsensitive) != 0;
}

QString TavrixManager::usersDataFolder(const QString &contentFolder)
{
    return contentFolder.isEmpty() ? QString() : contentFolder + u'/' + sharedUserDataName() + QStringLiteral("/Users");
}

QString TavrixManager::recordingsFolderPath(const QString &contentFolder, const QString &userName, const QString &productID)
{
    const QString productFolder = SafePath::childPath(SafePath::childPath(usersDataFolder(contentFolder), userName), productID);
    return productFolder.isEmpty() ? QString() : productFolder + QStringLiteral("/AudioRecordings");
}

QString TavrixManager::setDirectoryPathForUserDataForProduct(const QString &productID)
{
    const QString content = productDownloadPath();
    const QString userName = validStringValue(appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME"))));
    const QString folder = recordingsFolderPath(content, userName, productID);
    if (folder.isEmpty()) {
        qWarning().noquote() << "No recordings folder for user" << userName << "and product" << productID
                             << "- not usable as folder names";
        return QStringLiteral("");
    }
    return replaceNonFolderAndCreate(folder, dataDownloadPath());
}
