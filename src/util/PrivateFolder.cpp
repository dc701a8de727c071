#include "util/PrivateFolder.h"

#include "util/SafePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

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
    if (parent != absolute && !makePath(parent))
        return false;
    const QByteArray name = QFile::encodeName(absolute);
    if (::mkdir(name.constData(), S_IRWXU) == 0)
        return ::chmod(name.constData(), S_IRWXU) == 0;
    if (errno != EEXIST)
        return false;
    if (QFileInfo(absolute).isDir())
        return true;
    errno = ENOTDIR;
    return false;
}

bool makePathInside(const QString &root, const QString &path)
{
    const QString base = QDir::cleanPath(root);
    const QString target = QDir::cleanPath(path);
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
    QString at = base;
    const QStringList parts = target.mid(base.size() + (base.endsWith(u'/') ? 0 : 1)).split(u'/');
    for (const QString &part : parts) {
        at += u'/' + part;
        const QByteArray name = QFile::encodeName(at);
        struct stat st;
        if (::lstat(name.constData(), &st) != 0) {
            if (errno != ENOENT)
                return false;
            // mkdir makes no folder through a link that stands in its place.
            if (::mkdir(name.constData(), S_IRWXU) == 0)
                ::chmod(name.constData(), S_IRWXU);
            else if (errno != EEXIST)
                return false;
            if (::lstat(name.constData(), &st) != 0)
                return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
            return false;
        }
    }
    return true;
}

void setDataRoot(const QString &root)
{
    std::lock_guard lock(gRootMutex);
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
    if (!root.isEmpty() && (target == root || SafePath::isInside(root, target)))
        return makePathInside(root, target);
    return makePath(target);
}

} // namespace PrivateFolder
