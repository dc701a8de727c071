/*
 * Unpacks zip packages through minizip and refuses those with link entries or with names that lead
 * out of the destination. listEntries() first reads the whole central directory, so such an entry
 * ends the call before anything is written. extractEntries() then walks the archive again, in step
 * with that list, and writes the files. extractAll() writes straight into the destination, while
 * the two atomic forms use unpackIntoPlace(), which unpacks into a staging folder beside it and
 * swaps that in by renaming. Failures come back as a Result with an error code and a message.
 */
#include "util/ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <unzip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace {

constexpr int kBufferSize = 256 * 1024;
constexpr uLong kUnixHost = 3;

// Closes the archive on each way out, so the early returns below need no cleanup of their own.
struct UnzCloser
{
    void operator()(void *file) const
    {
        if (file)
            unzClose(file);
    }
};
using UnzHandle = std::unique_ptr<void, UnzCloser>;

// One archive entry, kept in directory order. Entries outside the wanted folder are marked as
// skipped and not removed, because the list has to keep matching the archive's cursor.
struct Entry
{
    QString name;
    bool isDirectory = false;
    bool skipped = false;
    qint64 size = 0;
};

QString entryName(const std::vector<char> &raw, uLong flag)
{
    // Bit 11: the name is UTF-8. Without it, most tools still write UTF-8.
    Q_UNUSED(flag);
    // Reads up to the first NUL, which the callers provide by making the buffer one byte longer
    // than the name.
    return QString::fromUtf8(raw.data());
}

// The high byte of `version` names the system that made the entry. Only for Unix are the upper 16
// bits of the attributes read as a file mode: 0xA1FF0000 gives 0xA1FF, whose type bits 0xA000 mean
// a symbolic link.
bool isLink(const unz_file_info64 &info)
{
    const uLong host = (info.version >> 8) & 0xff;
    if (host != kUnixHost)
        return false;
    const uLong mode = (info.external_fa >> 16) & 0xffff;
    return (mode & S_IFMT) == S_IFLNK;
}

ZipArchive::Result fail(ZipArchive::Error error, const QString &message)
{
    ZipArchive::Result r;
    r.error = error;
    r.message = message;
    return r;
}

// Reads the central directory and checks every name before anything is written.
ZipArchive::Result listEntries(unzFile zip, std::vector<Entry> &entries, qint64 &total)
{
    total = 0;
    int rc = unzGoToFirstFile(zip);
    // An archive without entries is a success with an empty list.
    if (rc == UNZ_END_OF_LIST_OF_FILE)
        return {};
    while (rc == UNZ_OK) {
        unz_file_info64 info{};
        // The first call gives the length of the name, the second fills a buffer of that size.
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return fail(ZipArchive::Error::Damaged, QStringLiteral("unreadable entry header"));
        std::vector<char> raw(info.size_filename + 1, '\0');
        if (unzGetCurrentFileInfo64(zip, &info, raw.data(), uLong(raw.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
            return fail(ZipArchive::Error::Damaged, QStringLiteral("unreadable entry name"));
        const QString name = entryName(raw, info.flag);
        if (!ZipArchive::isSafeEntryName(name))
            return fail(ZipArchive::Error::UnsafeEntry, QStringLiteral("refused entry \"%1\"").arg(name));
        if (isLink(info))
            return fail(ZipArchive::Error::UnsafeEntry, QStringLiteral("refused link entry \"%1\"").arg(name));
        Entry e;
        // With "/" as the only separator, the directory test here and the prefix match in
        // extractEntries() also work for names written with backslashes.
        e.name = QString(name).replace(u'\\', u'/');
        e.isDirectory = e.name.endsWith(u'/');
        e.size = qint64(info.uncompressed_size);
        // The sum of the announced sizes, which progress is measured against; nothing is unpacked
        // to find it.
        total += e.size;
        entries.push_back(std::move(e));
        rc = unzGoToNextFile(zip);
    }
    // Only the end-of-list code is a proper end; another code means the walk broke off and the
    // list is incomplete.
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        return fail(ZipArchive::Error::Damaged, QStringLiteral("damaged central directory"));
    return {};
}

// A short write moves `data` forward and the loop sends the rest; EINTR is retried and not taken
// as a failure.
bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool makePath(const QString &dir)
{
    return QDir().mkpath(dir);
}

} // namespace

// Both kinds of slash count as separators. "a/../b", "/a" and "C:x" are refused, while "a..b"
// passes because only a whole segment of ".." leads upwards.
bool ZipArchive::isSafeEntryName(const QString &name)
{
    if (name.isEmpty())
        return false;
    const QString n = QString(name).replace(u'\\', u'/');
    if (n.startsWith(u'/'))
        return false;
    if (n.size() >= 2 && n.at(1) == u':') // drive letter
        return false;
    const auto segments = QStringView(n).split(u'/');
    for (const auto &segment : segments) {
        if (segment == u"..")
            return false;
    }
    return true;
}

// A general text for each code; the path or entry concerned is in the message that fail() stores.
QString ZipArchive::errorText(Error error)
{
    switch (error) {
    case Error::None:
        return QStringLiteral("no error");
    case Error::CannotOpen:
        return QStringLiteral("cannot open the package");
    case Error::UnsafeEntry:
        return QStringLiteral("unsafe entry in the package");
    case Error::Damaged:
        return QStringLiteral("damaged package");
    case Error::WriteFailed:
        return QStringLiteral("cannot write the unpacked files");
    case Error::Cancelled:
        return QStringLiteral("cancelled");
    }
    return QString();
}

// Lists the names as stored, without the checks or the slash conversion of listEntries(). An
// archive that cannot be opened gives an empty list, and an unreadable header ends the list at the
// names read so far.
QStringList ZipArchive::entryNames(const QString &zipPath)
{
    UnzHandle zip(unzOpen64(QFile::encodeName(zipPath).constData()));
    if (!zip)
        return {};
    QStringList names;
    int rc = unzGoToFirstFile(zip.get());
    while (rc == UNZ_OK) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        std::vector<char> raw(info.size_filename + 1, '\0');
        unzGetCurrentFileInfo64(zip.get(), &info, raw.data(), uLong(raw.size()), nullptr, 0, nullptr, 0);
        names << entryName(raw, info.flag);
        rc = unzGoToNextFile(zip.get());
    }
    return names;
}

namespace {

// Unpacks the entries under `folder` + "/" (every entry when `folder` is
// empty) under `destination`, without that prefix.
ZipArchive::Result extractEntries(const QString &zipPath, const QString &destination, const QString &folder,
                                  const ZipArchive::Progress &progress)
{
    using Error = ZipArchive::Error;
    UnzHandle zip(unzOpen64(QFile::encodeName(zipPath).constData()));
    if (!zip)
        return fail(Error::CannotOpen, QStringLiteral("cannot open %1").arg(zipPath));

    std::vector<Entry> entries;
    qint64 total = 0;
    ZipArchive::Result listed = listEntries(zip.get(), entries, total);
    if (!listed.ok())
        return listed;

    // The slash keeps "pkg" from matching "pkg2/x". With the prefix "pkg/", "pkg/a.txt" becomes
    // "a.txt" and "pkg/" itself becomes empty, which the write loop passes over.
    const QString prefix = folder.isEmpty() ? QString() : folder + u'/';
    if (!prefix.isEmpty()) {
        // The total is counted again so that progress covers only the chosen folder.
        total = 0;
        bool found = false;
        for (Entry &entry : entries) {
            entry.skipped = !entry.name.startsWith(prefix);
            if (entry.skipped)
                continue;
            found = true;
            entry.name = entry.name.mid(prefix.size());
            total += entry.size;
        }
        if (!found)
            return fail(Error::Damaged, QStringLiteral("the package holds no folder \"%1\"").arg(folder));
    }

    const QString root = QDir(destination).absolutePath();
    if (!makePath(root))
        return fail(Error::WriteFailed, QStringLiteral("cannot create %1").arg(root));

    ZipArchive::Result result;
    std::vector<char> buffer(kBufferSize);
    qint64 done = 0;
    QString lastDir;
    // The cursor and the list move together: each branch that goes on to the next entry advances
    // the cursor exactly once. Otherwise an entry's name would be paired with another entry's
    // data.
    int rc = unzGoToFirstFile(zip.get());
    for (const Entry &entry : entries) {
        if (rc != UNZ_OK)
            return fail(Error::Damaged, QStringLiteral("entry list changed while reading"));
        if (entry.skipped || entry.name.isEmpty()) {
            rc = unzGoToNextFile(zip.get());
            continue;
        }
        const QString target = root + u'/' + entry.name;
        if (entry.isDirectory) {
            if (!makePath(target))
                return fail(Error::WriteFailed, QStringLiteral("cannot create %1").arg(target));
            rc = unzGoToNextFile(zip.get());
            continue;
        }
        const QString dir = QFileInfo(target).path();
        // Neighbouring entries often share a folder, so the path is created only when it changes
        // from the last one.
        if (dir != lastDir) {
            if (!makePath(dir))
                return fail(Error::WriteFailed, QStringLiteral("cannot create %1").arg(dir));
            lastDir = dir;
        }
        if (unzOpenCurrentFile(zip.get()) != UNZ_OK)
            return fail(Error::Damaged, QStringLiteral("cannot read entry \"%1\"").arg(entry.name));

        // Replace, never follow, whatever stands at the target (a link planted
        // by an earlier package must not redirect the write).
        const QByteArray nativeTarget = QFile::encodeName(target);
        ::unlink(nativeTarget.constData());
        // Permissions stored in the archive are not applied; the file gets 0644 less the umask.
        // When a name occurs twice, the later entry replaces the earlier file.
        const int fd = ::open(nativeTarget.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            unzCloseCurrentFile(zip.get());
            return fail(Error::WriteFailed, QStringLiteral("cannot write %1").arg(target));
        }
        bool writeOk = true;
        int n = 0;
        // Above 0 is a block of data, 0 the end of the entry, and a negative value a read error,
        // which is judged after both handles are closed.
        while ((n = unzReadCurrentFile(zip.get(), buffer.data(), unsigned(buffer.size()))) > 0) {
            if (!writeAll(fd, buffer.data(), n)) {
                writeOk = false;
                break;
            }
            result.bytesWritten += n;
        }
        // Some file systems report a failed write only on close, so its result counts as well.
        const bool closeOk = ::close(fd) == 0;
        // A damaged deflate stream shows only here, as a CRC error.
        const int closeRc = unzCloseCurrentFile(zip.get());
        if (!writeOk || !closeOk)
            return fail(Error::WriteFailed, QStringLiteral("cannot write %1").arg(target));
        if (n < 0 || closeRc != UNZ_OK)
            return fail(Error::Damaged, QStringLiteral("damaged entry \"%1\"").arg(entry.name));

        ++result.filesWritten;
        // Progress adds up announced sizes, as `total` does, and not the bytes written.
        done += entry.size;
        // The callback is optional. It is asked after each file, so a cancel takes effect between
        // files and never in the middle of one.
        if (progress && !progress(done, total))
            return fail(Error::Cancelled, QStringLiteral("cancelled"));
        rc = unzGoToNextFile(zip.get());
    }
    return result;
}

// The staging folder shares the destination's parent, which keeps both on one file system in the
// usual case, so a rename can move it into place. For "/data/pkg" it is "/data/.pkg.unpacking-"
// plus the suffix.
ZipArchive::Result unpackIntoPlace(const QString &zipPath, const QString &folder, const QString &destination,
                                   const ZipArchive::Progress &progress)
{
    using Error = ZipArchive::Error;
    const QFileInfo target(QDir(destination).absolutePath());
    const QString parent = target.path();
    if (!makePath(parent))
        return fail(Error::WriteFailed, QStringLiteral("cannot create %1").arg(parent));
    // A random suffix keeps two runs for the same destination, or leftovers of a broken run, from
    // meeting in one folder.
    const QString suffix = QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString staging = parent + QStringLiteral("/.") + target.fileName() + QStringLiteral(".unpacking-") + suffix;

    ZipArchive::Result result = extractEntries(zipPath, staging, folder, progress);
    if (!result.ok()) {
        QDir(staging).removeRecursively();
        return result;
    }

    // Swap: the old content moves aside first, so a failed rename can restore it.
    const QString old = parent + QStringLiteral("/.") + target.fileName() + QStringLiteral(".old-") + suffix;
    // Noted before the swap, since the restore and the cleanup below both need to know whether
    // something was moved aside.
    const bool hadOld = target.exists();
    if (hadOld && !QDir().rename(target.absoluteFilePath(), old)) {
        QDir(staging).removeRecursively();
        return fail(Error::WriteFailed, QStringLiteral("cannot replace %1").arg(target.absoluteFilePath()));
    }
    // If this fails, the old content goes back to its place and the staging folder is removed.
    if (!QDir().rename(staging, target.absoluteFilePath())) {
        if (hadOld)
            QDir().rename(old, target.absoluteFilePath());
        QDir(staging).removeRecursively();
        return fail(Error::WriteFailed, QStringLiteral("cannot move the unpacked files to %1").arg(target.absoluteFilePath()));
    }
    // The old content is deleted only once the new stands in its place. It may have been a plain
    // file, hence the two ways.
    if (hadOld) {
        if (QFileInfo(old).isDir())
            QDir(old).removeRecursively();
        else
            QFile::remove(old);
    }
    return result;
}

} // namespace

// Files already written stay in the destination when a later entry fails or the caller cancels.
ZipArchive::Result ZipArchive::extractAll(const QString &zipPath, const QString &destination, const Progress &progress)
{
    return extractEntries(zipPath, destination, QString(), progress);
}

ZipArchive::Result ZipArchive::unpackAtomically(const QString &zipPath, const QString &destination, const Progress &progress)
{
    return unpackIntoPlace(zipPath, QString(), destination, progress);
}

ZipArchive::Result ZipArchive::unpackFolderAtomically(const QString &zipPath, const QString &packageFolder,
                                                      const QString &destination, const Progress &progress)
{
    const QString folder = QString(packageFolder).replace(u'\\', u'/');
    // Just one path component is accepted, so "a/b" and "a\b" are refused. An empty name is
    // refused too, because extractEntries() would take it as the whole package.
    if (folder.isEmpty() || folder.contains(u'/') || !isSafeEntryName(folder))
        return fail(Error::UnsafeEntry, QStringLiteral("refused package folder \"%1\"").arg(packageFolder));
    return unpackIntoPlace(zipPath, folder, destination, progress);
}
