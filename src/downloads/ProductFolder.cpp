#include "downloads/ProductFolder.h"

#include "util/PrivateFolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path toPath(const QString &path)
{
    return fs::path(path.toStdU16String());
}

// Moves the entry `from` of the folder `fromDir` to `to` in `toDir`, by
// handles (a link is moved as a link, never followed); an entry both hold is
// merged when both are folders, else `from`'s replaces `to`'s. `from` is gone
// afterwards unless something could not be moved, which is logged.
void moveMergingAt(int fromDir, const QByteArray &from, int toDir, const QByteArray &to, const QString &where)
{
    if (::renameat2(fromDir, from.constData(), toDir, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    struct stat source, target;
    // Nothing to move (another start put it back first): what stands at
    // `to` is kept, never replaced by nothing.
    if (::fstatat(fromDir, from.constData(), &source, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    const bool bothFolders = ::fstatat(toDir, to.constData(), &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(source.st_mode)
        && S_ISDIR(target.st_mode);
    if (!bothFolders) {
        if (!PrivateFolder::removeEntryAt(toDir, to) || ::renameat(fromDir, from.constData(), toDir, to.constData()) != 0)
            qWarning().noquote() << "Could not put back" << where << ":" << QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    const int fromFolder = ::openat(fromDir, from.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int toFolder = ::openat(toDir, to.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const auto closeBoth = qScopeGuard([&] {
        for (int fd : {fromFolder, toFolder}) {
            if (fd >= 0)
                ::close(fd);
        }
    });
    if (fromFolder < 0 || toFolder < 0) {
        qWarning().noquote() << "Could not put back" << where << ":" << QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    std::vector<QByteArray> names;
    const int listing = ::fcntl(fromFolder, F_DUPFD_CLOEXEC, 0);
    if (DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr) {
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    } else if (listing >= 0) {
        ::close(listing);
    }
    for (const QByteArray &name : names)
        moveMergingAt(fromFolder, name, toFolder, name, where + u'/' + QFile::decodeName(name));
    if (::unlinkat(fromDir, from.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        qWarning().noquote() << "Could not remove" << where << "once put back:" << QString::fromLocal8Bit(std::strerror(errno));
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
    // Both folders by handles from the data root: a link planted on the way
    // is refused, never followed.
    const int asideParent = PrivateFolder::openFolder(QFileInfo(aside).path());
    const int target = PrivateFolder::openFolder(folder);
    const auto closeBoth = qScopeGuard([&] {
        for (int fd : {asideParent, target}) {
            if (fd >= 0)
                ::close(fd);
        }
    });
    if (asideParent < 0 || target < 0) {
        qWarning().noquote() << "Could not put" << aside << "back into" << folder << ":" << QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    moveMergingAt(asideParent, QFile::encodeName(QFileInfo(aside).fileName()), target, QFile::encodeName(userDataName()), aside);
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
