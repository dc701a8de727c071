#include "downloads/ProductFolder.h"

#include "util/PrivateFolder.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path toPath(const QString &path)
{
    return fs::path(path.toStdU16String());
}

// Moves every entry of `from` into `to`; an entry both hold is merged when
// both are folders, else `from`'s replaces `to`'s. `from` is gone afterwards
// unless something could not be moved.
void moveMerging(const fs::path &from, const fs::path &to)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(to, ec))) {
        fs::rename(from, to, ec);
        if (!ec)
            return;
    }
    const bool bothFolders = fs::is_directory(fs::symlink_status(from, ec)) && fs::is_directory(fs::symlink_status(to, ec));
    if (!bothFolders) {
        fs::remove_all(to, ec);
        fs::rename(from, to, ec);
        if (ec)
            qWarning().noquote() << "Could not put back" << QString::fromStdU16String(from.u16string()) << ":"
                                 << QString::fromStdString(ec.message());
        return;
    }
    for (const fs::directory_entry &entry : fs::directory_iterator(from, ec))
        moveMerging(entry.path(), to / entry.path().filename());
    fs::remove(from, ec);
}

} // namespace

namespace ProductFolder {

QString userDataName()
{
    return QStringLiteral("UserData");
}

bool removeKeepingUserData(const QString &path)
{
    if (path.isEmpty())
        return true;
    std::error_code ec;
    const fs::path target = toPath(path);
    const fs::file_status status = fs::symlink_status(target, ec);
    if (ec || !fs::exists(status) || fs::is_symlink(status))
        return true;
    if (!fs::is_directory(status))
        return fs::remove(target, ec) && !ec;

    const fs::path userData = target / toPath(userDataName());
    // Removed by folder handles: a link planted above or inside is never followed.
    if (!fs::exists(fs::symlink_status(userData, ec)))
        return PrivateFolder::removeItem(path);
    std::vector<fs::path> others;
    for (const fs::directory_entry &entry : fs::directory_iterator(target, ec)) {
        if (entry.path().filename() != userData.filename())
            others.push_back(entry.path());
    }
    bool removedAll = !ec;
    for (const fs::path &other : others) {
        removedAll = PrivateFolder::removeItem(QString::fromStdU16String(other.u16string())) && removedAll;
    }
    return removedAll;
}

bool hasContent(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return false;
    const QStringList entries = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    return entries.size() > (entries.contains(userDataName()) ? 1 : 0);
}

QString setUserDataAside(const QString &folder, InUseLock *inUse)
{
    const QFileInfo folderInfo(folder);
    if (folder.isEmpty() || folderInfo.isSymLink() || !folderInfo.isDir())
        return QString();
    const QString userData = folder + u'/' + userDataName();
    if (!QFileInfo::exists(userData) && !QFileInfo(userData).isSymLink())
        return QString();
    const QString aside = folderInfo.path() + QStringLiteral("/.") + folderInfo.fileName() + QStringLiteral(".UserData-")
        + QUuid::createUuid().toString(QUuid::Id128).left(12);
    // Locked where it stands, so no moment passes aside unlocked; the lock
    // follows the folder. A link is moved as it is, never locked through.
    InUseLock locked = inUse ? InUseLock::take(userData) : InUseLock();
    std::error_code ec;
    fs::rename(toPath(userData), toPath(aside), ec);
    if (ec) {
        qWarning().noquote() << "Could not keep" << userData << "aside:" << QString::fromStdString(ec.message());
        return QString();
    }
    if (inUse)
        *inUse = std::move(locked);
    return aside;
}

void restoreUserData(const QString &aside, const QString &folder)
{
    if (aside.isEmpty())
        return;
    if (!PrivateFolder::makeDataPath(folder)) {
        qWarning().noquote() << "Could not put" << aside << "back: the folder" << folder << "cannot be made";
        return;
    }
    moveMerging(toPath(aside), toPath(folder + u'/' + userDataName()));
}

ZipArchive::Result unpackKeepingUserData(const QString &package, const QString &packageFolder, const QString &folder,
                                         const ZipArchive::Progress &progress)
{
    InUseLock keptInUse;
    const QString userData = setUserDataAside(folder, &keptInUse);
    const ZipArchive::Result result = ZipArchive::unpackFolderAtomically(package, packageFolder, folder, progress);
    restoreUserData(userData, folder);
    return result;
}

} // namespace ProductFolder
