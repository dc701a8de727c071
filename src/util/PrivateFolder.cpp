/*
 * Creates, opens and removes folders, giving new ones owner-only access, with stricter handling
 * below a configured data root. makeDataPath(), removeItem() and openFolder() compare the path
 * with that root. Below it they go down one component at a time through open folder handles and
 * refuse a link on the way; elsewhere they work from the path as a whole. Until setDataRoot() is
 * called, paths take the second route.
 */
#include "util/PrivateFolder.h"

#include "util/SafePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace PrivateFolder {

namespace {

std::mutex gRootMutex;
QString gRoot;

} // namespace

bool makePath(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).path();
    // Parents come first: for /a/b/c with only /a present, /a/b is made, then /a/b/c. The
    // recursion stops at an existing folder, or at the top, which is its own parent.
    if (parent != absolute && !makePath(parent))
        return false;
    const QByteArray name = QFile::encodeName(absolute);
    // mkdir() applies the umask, so the mode is set again: a umask of 0277 would leave 0500
    // instead of 0700. Folders that already exist keep their mode.
    if (::mkdir(name.constData(), S_IRWXU) == 0)
        return ::chmod(name.constData(), S_IRWXU) == 0;
    if (errno != EEXIST)
        return false;
    // Another thread or process may have made the folder since the first check, which counts as
    // success.
    if (QFileInfo(absolute).isDir())
        return true;
    errno = ENOTDIR;
    return false;
}

namespace {

// Owns a descriptor and closes it at the end of its scope; -1 stands for none.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd &operator=(Fd &&other) noexcept
    {
        // The old descriptor passes to the other object and is closed with it. In the loops below,
        // assigning next to at thus closes the parent at the end of the pass.
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Opens the folder `name` in the folder `parent` without following a link
// in its place; errno ELOOP for a link, ENOTDIR for anything else.
int openFolderAt(int parent, const QByteArray &name)
{
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    const int why = errno;
    struct stat st;
    // With both flags a link may be reported as ENOTDIR, so the entry itself is examined to tell a
    // link from a file. The first errno is saved because this call can overwrite it.
    if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        errno = S_ISLNK(st.st_mode) ? ELOOP : (S_ISDIR(st.st_mode) ? why : ENOTDIR);
    else
        errno = why;
    return -1;
}

// Expects cleaned paths with the target below the base: /data/app and /data/app/a/b give mid(9 +
// 1) = a/b, so a and b. The base / already ends in the separator, so nothing is added.
QStringList componentsBelow(const QString &base, const QString &target)
{
    return target.mid(base.size() + (base.endsWith(u'/') ? 0 : 1)).split(u'/');
}

// Removes everything inside the open folder `folder`, by handles only: a
// folder swapped for a link meanwhile is unlinked, never entered.
bool removeContents(int folder)
{
    // closedir() also closes the descriptor under it, so the listing gets a duplicate and the
    // caller's handle stays open. If fdopendir() fails, the duplicate is still ours to close.
    const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return false;
    }
    // Names are collected before anything is deleted, as removing entries during readdir() can
    // disturb the listing.
    std::vector<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    bool removed = true;
    // The call stands left of the && so that one failure does not stop the remaining entries from
    // being removed.
    for (const QByteArray &name : names)
        removed = removeEntryAt(folder, name) && removed;
    return removed;
}

} // namespace

bool removeEntryAt(int parent, const QByteArray &name)
{
    // Plain unlink comes first: it removes a file or a link itself without following it. For a
    // folder it fails with EISDIR on Linux or EPERM by POSIX, and the code below takes over. A
    // missing entry counts as removed.
    if (::unlinkat(parent, name.constData(), 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    Fd folder(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0 && errno == EACCES) {
        // A folder of ours that we may not read: give it back to its owner.
        // Never a link: fchmodat follows one, so the entry is looked at first.
        struct stat st;
        if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
            && ::fchmodat(parent, name.constData(), S_IRWXU, 0) == 0)
            folder = Fd(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (folder.get() < 0)
        return errno == ENOENT;
    struct stat st;
    // Deleting entries needs write and search permission on their folder, so a 0500 folder could
    // be listed but not emptied. The mode is changed through the handle, not the name.
    if (::fstat(folder.get(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(folder.get(), S_IRWXU);
    const bool emptied = removeContents(folder.get());
    if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return emptied;
    return false;
}

bool makePathInside(const QString &root, const QString &path)
{
    const QString base = QDir::cleanPath(root);
    const QString target = QDir::cleanPath(path);
    // The root has to exist already; it is not created here.
    if (root.isEmpty() || !QFileInfo(base).isDir()) {
        errno = ENOENT;
        return false;
    }
    if (target == base)
        return true;
    if (!SafePath::isInside(base, target)) {
        errno = EINVAL;
        return false;
    }
    // Each folder is made and entered through its parent's handle: a
    // checked folder swapped for a link afterwards cannot redirect a step.
    Fd at(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0)
        return false;
    for (const QString &part : componentsBelow(base, target)) {
        const QByteArray name = QFile::encodeName(part);
        const bool made = ::mkdirat(at.get(), name.constData(), S_IRWXU) == 0;
        // An existing entry is accepted for now; openFolderAt() then refuses it if it is a link or
        // not a folder.
        if (!made && errno != EEXIST)
            return false;
        Fd next(openFolderAt(at.get(), name));
        if (next.get() < 0)
            return false;
        // Set only on a folder made in this pass, to undo the umask; existing ones keep their
        // mode.
        if (made)
            ::fchmod(next.get(), S_IRWXU);
        at = std::move(next);
    }
    return true;
}

bool removeItemInside(const QString &root, const QString &path)
{
    const QString base = QDir::cleanPath(root);
    const QString target = QDir::cleanPath(path);
    // The root itself is refused, so only items below it can be removed.
    if (root.isEmpty() || target == base || !SafePath::isInside(base, target)) {
        errno = EINVAL;
        return false;
    }
    Fd at(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0)
        return errno == ENOENT;
    const QStringList parts = componentsBelow(base, target);
    // Stops before the last component, which is removed through its parent's handle: for a/b/c, a
    // and b are opened and c is removed. If c is a link, the link goes and its target stays.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        Fd next(openFolderAt(at.get(), QFile::encodeName(parts.at(i))));
        if (next.get() < 0)
            return errno == ENOENT; // nothing there to remove; a link is refused
        at = std::move(next);
    }
    return removeEntryAt(at.get(), QFile::encodeName(parts.last()));
}

bool removeItem(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString root = dataRoot();
    const QString target = QDir::cleanPath(QDir(path).absolutePath());
    if (!root.isEmpty() && SafePath::isInside(root, target))
        return removeItemInside(root, target);
    // Outside the data root the folder above is taken as it stands.
    const QFileInfo info(target);
    const Fd parent(::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        return errno == ENOENT;
    return removeEntryAt(parent.get(), QFile::encodeName(info.fileName()));
}

int openFolder(const QString &path)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    const QString root = dataRoot();
    const QString target = QDir::cleanPath(QDir(path).absolutePath());
    // O_NOFOLLOW covers only the last component here; links higher up in the path are followed.
    if (root.isEmpty() || !SafePath::isInside(root, target))
        return ::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    Fd at(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0)
        return -1;
    for (const QString &part : componentsBelow(root, target)) {
        Fd next(openFolderAt(at.get(), QFile::encodeName(part)));
        if (next.get() < 0)
            return -1;
        at = std::move(next);
    }
    // The local handle closes on return, so the caller gets a duplicate and has to close it.
    // Close-on-exec is asked for again because a duplicate does not inherit it.
    return ::fcntl(at.get(), F_DUPFD_CLOEXEC, 0);
}

void setDataRoot(const QString &root)
{
    std::lock_guard lock(gRootMutex);
    // Cleaning drops a trailing slash, so /r/ is stored as /r and compares equal to cleaned
    // targets. The root should be absolute: it is not made so here, while targets are. An empty
    // root clears the setting.
    gRoot = root.isEmpty() ? QString() : QDir::cleanPath(root);
}

QString dataRoot()
{
    std::lock_guard lock(gRootMutex);
    return gRoot;
}

bool makeDataPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString root = dataRoot();
    const QString target = QDir::cleanPath(QDir(path).absolutePath());
    // A data root that does not exist makes this fail with ENOENT, so it has to be created
    // beforehand, for example with makePath().
    if (!root.isEmpty() && (target == root || SafePath::isInside(root, target)))
        return makePathInside(root, target);
    return makePath(target);
}

} // namespace PrivateFolder
