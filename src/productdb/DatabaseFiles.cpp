/*
 * Creates, names and removes the local database files. seedIfMissing waits on UpgradeGate, then
 * has copyWhole fill a missing file from a resource. copyWhole builds the copy under another name
 * and renames it into place, while copyWholeLocked fills the destination itself under an
 * InUseLock. Both report errors through a string, which seedIfMissing logs.
 */
#include "productdb/DatabaseFiles.h"

#include "productdb/UpgradeGate.h"
#include "util/InUseLock.h"
#include "util/Resources.h"
#include "util/WriteAll.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace DatabaseFiles {

void logCopyFailure(const QString &description)
{
    qWarning().noquote() << QStringLiteral("Failed to create writable database file with message '%1'.").arg(description);
}

bool copyWhole(const QString &source, const QString &destination, QString *error)
{
    if (!QFileInfo(source).isFile()) {
        *error = QStringLiteral("No such file: %1").arg(source);
        return false;
    }
    const QString temporary = destination + QStringLiteral(".partial");
    // QFile::copy refuses an existing target, so a .partial left by an interrupted run would block
    // each later copy.
    QFile::remove(temporary);
    QFile in(source);
    if (!in.copy(temporary)) {
        *error = in.errorString();
        QFile::remove(temporary);
        return false;
    }
    // Permissions are narrowed before the rename, so the file never carries its final name with a
    // wider mode. QFile::rename does not overwrite: an existing destination makes the copy fail.
    QFile out(temporary);
    // The copy takes the source's mode; a database is its owner's alone.
    if (!out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !out.rename(destination)) {
        *error = out.errorString();
        QFile::remove(temporary);
        return false;
    }
    return true;
}

bool copyWholeLocked(const QString &source, const QString &destination, InUseLock &inUse, QString *error)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(source, in.errorString());
        return false;
    }
    const QByteArray name = QFile::encodeName(destination);
    const auto systemError = [&destination] { return QStringLiteral("%1: %2").arg(destination, QString::fromLocal8Bit(std::strerror(errno))); };
    int fd = -1;
    // A sweep runs once per start: a file taken that often means something
    // else removes what is made here.
    for (int attempt = 0; attempt < 8 && !inUse.held(); ++attempt) {
        // A descriptor from the previous attempt belongs to a file that could not be locked.
        if (fd >= 0)
            ::close(fd);
        // O_EXCL makes an existing file or link an error, which returns at once without another
        // attempt.
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = systemError();
            return false;
        }
        InUseLock::madeUnlocked(destination);
        inUse = InUseLock::take(fd, destination);
    }
    if (!inUse.held()) {
        ::close(fd);
        *error = QStringLiteral("%1 was removed as it was made").arg(destination);
        return false;
    }
    int failure = 0;
    while (failure == 0 && !in.atEnd()) {
        // Reads at most 1 MiB at a time, so a 2.5 MiB source takes at least three passes.
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            failure = EIO;
            *error = QStringLiteral("%1: %2").arg(source, in.errorString());
            break;
        }
        failure = writeAll(fd, chunk.constData(), chunk.size());
        if (failure != 0) {
            // systemError reads errno, so the code from writeAll is put there first.
            errno = failure;
            *error = systemError();
        }
    }
    // Closing can report a late write error; an earlier failure keeps its own message.
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
        *error = systemError();
    }
    // The incomplete file is unlinked while the lock is still held.
    if (failure != 0) {
        ::unlink(name.constData());
        inUse.release();
        return false;
    }
    return true;
}

bool seedIfMissing(const QString &resourceName, const QString &path)
{
    UpgradeGate::wait();
    // exists() follows links, so a dangling link needs its own test; it counts as present and is
    // left alone.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return true;
    QString error;
    if (!copyWhole(Resources::path(resourceName), path, &error)) {
        logCopyFailure(error);
        return false;
    }
    return true;
}

QString fileIn(const QString &folder, const QString &name, const QString &extension)
{
    return QDir(folder).filePath(QStringLiteral("%1.%2").arg(name, extension));
}

QString copyFileIn(const QString &folder, const QString &name, const QString &extension)
{
    return QDir(folder).filePath(QStringLiteral("%1_copy.%2").arg(name, extension));
}

void removeWithCompanions(const QString &path)
{
    // The database goes last, so a stop midway leaves no companion, such as Tavrix.sqlite-wal,
    // without its database.
    for (const char *suffix : companionSuffixes)
        QFile::remove(path + QLatin1String(suffix));
    QFile::remove(path);
}

} // namespace DatabaseFiles
