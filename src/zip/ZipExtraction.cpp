#include "zip/ZipExtraction.h"

#include "util/Device.h"
#include "util/PrivateFolder.h"
#include "zip/ZipDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Error = ZipArchive::Error;

constexpr size_t kReadBlock = 256 * 1024;
// Folders made for unpacked content are their owner's alone, as every
// folder of the data folder is; the files in them are readable documents.
// Both are set explicitly: the umask neither widens nor narrows them.
constexpr mode_t kFolderMode = 0700;

ZipArchive::Result fail(Error error, const QString &message)
{
    return ZipArchive::Result::failed(error, message);
}

QString shown(const QString &name)
{
    return name.size() > 200 ? name.left(200) + QStringLiteral("…") : name;
}

// What will be written for one entry of the directory.
struct Planned
{
    QString name;          // decoded, as stored
    QStringList segments;  // the path under the target; empty for the target itself
    bool directory = false;
    bool skipped = false;  // outside the package folder: checked, not written
    mode_t permissions = 0644;
};

// Decodes and checks every entry's name and type, and keeps the path each
// one gets under the target (without the leading `folder` when one is given).
ZipArchive::Result planEntries(const ZipDirectory &dir, const QString &folder, std::vector<Planned> &planned)
{
    ZipNameDecoder decoder;
    bool folderFound = folder.isEmpty();
    planned.reserve(dir.entries.size());
    for (const ZipDirectory::Entry &e : dir.entries) {
        Planned p;
        p.name = decoder.decode(e.rawName, e.utf8Name());
        if (p.name.isNull())
            return fail(Error::Damaged, QStringLiteral("unreadable entry name \"%1\"").arg(shown(QString::fromLatin1(e.rawName))));
        if (e.rawName.contains('\0'))
            return fail(Error::UnsafeEntry, QStringLiteral("refused entry \"%1\" holding a NUL").arg(shown(p.name)));
        if (!ZipArchive::isSafeEntryName(p.name))
            return fail(Error::UnsafeEntry, QStringLiteral("refused entry \"%1\"").arg(shown(p.name)));
        // Other special types (a pipe zipped from standard input) unpack as
        // plain files, as unzip does.
        const quint32 type = e.unixMode() & S_IFMT;
        if (type == S_IFLNK)
            return fail(Error::UnsafeEntry, QStringLiteral("refused link entry \"%1\"").arg(shown(p.name)));

        const QString path = QString(p.name).replace(u'\\', u'/');
        p.directory = path.endsWith(u'/') || type == S_IFDIR;
        // "./" and empty segments name nothing.
        for (const QString &segment : path.split(u'/', Qt::SkipEmptyParts)) {
            if (segment != QLatin1String("."))
                p.segments << segment;
        }
        if (p.segments.isEmpty() && !p.directory)
            return fail(Error::UnsafeEntry, QStringLiteral("refused entry \"%1\" without a file name").arg(shown(p.name)));
        if (!folder.isEmpty()) {
            p.skipped = p.segments.isEmpty() || p.segments.first() != folder || (p.segments.size() == 1 && !p.directory);
            if (!p.skipped) {
                folderFound = true;
                p.segments.removeFirst();
            }
        }
        // Every file unpacks as 0644, whatever the package or the umask
        // says: a product holds documents and pages, never programs to run.
        planned.push_back(std::move(p));
    }
    if (!folderFound)
        return fail(Error::Damaged, QStringLiteral("the package holds no folder \"%1\"").arg(folder));
    return {};
}

// The nearest folder at or above `path` that exists.
QString existingAncestor(const QString &path)
{
    QString probe = path;
    while (!QFileInfo::exists(probe) && probe != QLatin1String("/"))
        probe = QFileInfo(probe).absolutePath();
    return probe;
}

// Every written entry fits the file system's name and path lengths, and no
// two land on one path: names are compared as a file system that folds case
// and Unicode composition would see them, so none of them silently replaces
// another wherever the content is kept.
ZipArchive::Result checkTargets(const std::vector<Planned> &planned, const QString &root)
{
    const long nameMax = ::pathconf(QFile::encodeName(existingAncestor(root)).constData(), _PC_NAME_MAX);
    const qsizetype maxName = nameMax > 0 ? qsizetype(nameMax) : 255;
    const qsizetype rootLength = QFile::encodeName(root).size();
    QHash<QString, bool> taken; // folded path → is a folder
    for (const Planned &p : planned) {
        if (p.skipped || p.segments.isEmpty())
            continue;
        qsizetype pathLength = rootLength;
        QString key;
        for (qsizetype i = 0; i < p.segments.size(); ++i) {
            const qsizetype length = QFile::encodeName(p.segments.at(i)).size();
            if (length > maxName)
                return fail(Error::UnsafeEntry, QStringLiteral("the name \"%1\" is too long for the file system").arg(shown(p.name)));
            pathLength += 1 + length;
            if (pathLength >= PATH_MAX)
                return fail(Error::UnsafeEntry, QStringLiteral("the path \"%1\" is too long for the file system").arg(shown(p.name)));
            if (i > 0)
                key += u'/';
            key += p.segments.at(i).normalized(QString::NormalizationForm_C).toCaseFolded();
            const bool isFolder = i + 1 < p.segments.size() || p.directory;
            const auto found = taken.constFind(key);
            if (found != taken.cend() && !(found.value() && isFolder))
                return fail(Error::UnsafeEntry, QStringLiteral("the entry \"%1\" lands on the path of another").arg(shown(p.name)));
            if (found == taken.cend())
                taken.insert(key, isFolder);
        }
    }
    return {};
}

// The declared content must fit both the package's plausible expansion and
// the free space the queued downloads leave.
ZipArchive::Result checkOutputLimit(qint64 total, qint64 packageSize, const QString &root)
{
    const qint64 limit = std::max(ZipArchive::MinimumOutputLimit, packageSize * ZipArchive::MaxExpansion);
    if (total > limit || total < 0)
        return fail(Error::TooLarge, QStringLiteral("the package of %1 bytes declares %2 bytes of content").arg(packageSize).arg(total));
    const qint64 space = Device::spaceForUnpacking(existingAncestor(root));
    if (space >= 0 && total > space)
        return fail(Error::NoSpace, QStringLiteral("the package declares %1 bytes of content, %2 bytes are free for it").arg(total).arg(space));
    return {};
}

// ---- writing ----

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The folders under the target, made and opened relative to it one level at
// a time, never following a link: whatever stands in the target, nothing is
// written outside it.
class Tree
{
public:
    explicit Tree(int root) : m_root(root) {}

    // The folder of the first `count` segments (made when missing), or -1.
    int folder(const QStringList &segments, qsizetype count)
    {
        if (count == 0)
            return m_root;
        const QStringList path = segments.mid(0, count);
        if (m_cached.get() >= 0 && path == m_cachedPath)
            return m_cached.get();
        Fd current;
        for (const QString &segment : path) {
            const int parent = current.get() >= 0 ? current.get() : m_root;
            const QByteArray name = QFile::encodeName(segment);
            const bool made = ::mkdirat(parent, name.constData(), kFolderMode) == 0;
            if (!made && errno != EEXIST)
                return -1;
            current.reset(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (current.get() < 0 || (made && ::fchmod(current.get(), kFolderMode) != 0))
                return -1;
        }
        m_cached.reset(current.release());
        m_cachedPath = path;
        return m_cached.get();
    }

private:
    int m_root;
    Fd m_cached;
    QStringList m_cachedPath;
};

// Bytes the writes may still take before they fail as a full disk would;
// negative for no limit.
std::atomic<qint64> gWriteBudget{-1};

ssize_t budgetedWrite(int fd, const char *data, size_t size)
{
    qint64 budget = gWriteBudget.load();
    while (budget >= 0) {
        if (budget == 0) {
            errno = ENOSPC;
            return -1;
        }
        const qint64 taken = std::min<qint64>(budget, qint64(size));
        if (gWriteBudget.compare_exchange_weak(budget, budget - taken)) {
            size = size_t(taken);
            break;
        }
    }
    return ::write(fd, data, size);
}

// A full disk (or quota) is told apart from other write faults: the
// package is intact and can be unpacked again once space is freed.
Error writeError()
{
    return errno == ENOSPC || errno == EDQUOT ? Error::NoSpace : Error::WriteFailed;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = budgetedWrite(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

struct ArchiveFree
{
    void operator()(struct archive *a) const { archive_read_free(a); }
};

QString libraryError(struct archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

// Streams one file entry from the library into `leaf` inside `folder`,
// checking its size and CRC against the central directory.
ZipArchive::Result writeFile(struct archive *a, const ZipDirectory::Entry &e, const Planned &p, int folder, qint64 &written)
{
    // Replace, never follow, whatever stands at the target (a link planted
    // by an earlier package must not redirect the write).
    const QByteArray leaf = QFile::encodeName(p.segments.last());
    ::unlinkat(folder, leaf.constData(), 0);
    Fd out(::openat(folder, leaf.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, p.permissions));
    if (out.get() < 0 || ::fchmod(out.get(), p.permissions) != 0)
        return fail(writeError(), QStringLiteral("cannot write \"%1\": %2").arg(shown(p.name), QString::fromLocal8Bit(strerror(errno))));
    uLong crc = crc32(0, nullptr, 0);
    quint64 size = 0;
    for (;;) {
        const void *block = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        const int rc = archive_read_data_block(a, &block, &length, &offset);
        if (rc == ARCHIVE_EOF)
            break;
        // The library reports a bad CRC or size as a warning: any word but
        // OK means the package is damaged.
        if (rc != ARCHIVE_OK)
            return fail(Error::Damaged, QStringLiteral("damaged entry \"%1\": %2").arg(shown(p.name), libraryError(a)));
        if (length == 0)
            continue; // a null block: crc32 would start over on it
        if (quint64(offset) != size || length > e.size - size)
            return fail(Error::Damaged, QStringLiteral("entry \"%1\" holds more than its declared %2 bytes").arg(shown(p.name)).arg(e.size));
        crc = crc32_z(crc, static_cast<const Bytef *>(block), length);
        if (!writeAll(out.get(), static_cast<const char *>(block), length))
            return fail(writeError(), QStringLiteral("cannot write \"%1\": %2").arg(shown(p.name), QString::fromLocal8Bit(strerror(errno))));
        size += length;
        written += qint64(length);
    }
    if (::close(out.release()) != 0)
        return fail(writeError(), QStringLiteral("cannot write \"%1\": %2").arg(shown(p.name), QString::fromLocal8Bit(strerror(errno))));
    if (size != e.size)
        return fail(Error::Damaged, QStringLiteral("entry \"%1\" gave %2 of its %3 bytes").arg(shown(p.name)).arg(size).arg(e.size));
    if (quint32(crc) != e.crc)
        return fail(Error::Damaged, QStringLiteral("entry \"%1\" fails its CRC check").arg(shown(p.name)));
    return {};
}

// Unpacks the entries under `folder` (every entry when `folder` is empty)
// under `destination`, without that folder.
ZipArchive::Result extractEntries(const QString &zipPath, const QString &destination, const QString &folder,
                                  const ZipArchive::Progress &progress)
{
    Fd package(::open(QFile::encodeName(zipPath).constData(), O_RDONLY | O_CLOEXEC));
    if (package.get() < 0)
        return fail(Error::CannotOpen, QStringLiteral("cannot open %1").arg(zipPath));
    const ZipDirectory dir = ZipDirectory::read(package.get());
    switch (dir.status) {
    case ZipDirectory::Status::Ok:
        break;
    case ZipDirectory::Status::NotZip:
        return fail(Error::CannotOpen, QStringLiteral("%1: %2").arg(zipPath, dir.message));
    case ZipDirectory::Status::Damaged:
        return fail(Error::Damaged, dir.message);
    case ZipDirectory::Status::Overlap:
        return fail(Error::UnsafeEntry, dir.message);
    }

    std::vector<Planned> planned;
    ZipArchive::Result checked = planEntries(dir, folder, planned);
    if (!checked.ok())
        return checked;
    const QString root = QDir(destination).absolutePath();
    checked = checkTargets(planned, root);
    if (!checked.ok())
        return checked;
    qint64 total = 0;
    for (size_t i = 0; i < planned.size(); ++i) {
        if (planned[i].skipped || planned[i].directory)
            continue;
        if (dir.entries[i].encrypted())
            return fail(Error::Encrypted, QStringLiteral("entry \"%1\" is encrypted").arg(shown(planned[i].name)));
        total = dir.entries[i].size > quint64(LLONG_MAX - total) ? -1 : total + qint64(dir.entries[i].size);
        if (total < 0)
            break;
    }
    struct stat packageInfo;
    ::fstat(package.get(), &packageInfo);
    checked = checkOutputLimit(total, qint64(packageInfo.st_size), root);
    if (!checked.ok())
        return checked;

    std::unique_ptr<struct archive, ArchiveFree> a(archive_read_new());
    archive_read_support_format_zip_seekable(a.get());
    archive_read_set_options(a.get(), "zip:!mac-ext");
    if (archive_read_open_fd(a.get(), package.get(), kReadBlock) != ARCHIVE_OK)
        return fail(Error::Damaged, QStringLiteral("unreadable package: %1").arg(libraryError(a.get())));

    const QByteArray rootName = QFile::encodeName(root);
    if (!PrivateFolder::makeDataPath(QFileInfo(root).path()))
        return fail(Error::WriteFailed, QStringLiteral("cannot create %1").arg(root));
    const bool rootMade = ::mkdir(rootName.constData(), kFolderMode) == 0;
    if (!rootMade && errno != EEXIST)
        return fail(Error::WriteFailed, QStringLiteral("cannot create %1").arg(root));
    Fd rootFd(::open(rootName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (rootFd.get() < 0 || (rootMade && ::fchmod(rootFd.get(), kFolderMode) != 0))
        return fail(Error::WriteFailed, QStringLiteral("cannot open %1").arg(root));
    Tree tree(rootFd.get());

    ZipArchive::Result result;
    qint64 done = 0;
    // The library walks the entries in the order of their data, as the
    // directory lists them; each must be the entry the directory declares.
    for (size_t i = 0; i < planned.size(); ++i) {
        const ZipDirectory::Entry &e = dir.entries[i];
        const Planned &p = planned[i];
        struct archive_entry *header = nullptr;
        const int rc = archive_read_next_header(a.get(), &header);
        if (rc == ARCHIVE_EOF)
            return fail(Error::Damaged, QStringLiteral("the package ends before its %1 entries").arg(planned.size()));
        if (rc != ARCHIVE_OK)
            return fail(Error::Damaged, QStringLiteral("damaged entry \"%1\": %2").arg(shown(p.name), libraryError(a.get())));
        if (archive_entry_filetype(header) == AE_IFLNK)
            return fail(Error::UnsafeEntry, QStringLiteral("refused link entry \"%1\"").arg(shown(p.name)));
        if (archive_entry_size_is_set(header) && !p.directory && quint64(archive_entry_size(header)) != e.size)
            return fail(Error::Damaged, QStringLiteral("the headers of \"%1\" disagree on its size").arg(shown(p.name)));
        if (p.skipped || p.segments.isEmpty())
            continue;
        const qsizetype depth = p.directory ? p.segments.size() : p.segments.size() - 1;
        const int parent = tree.folder(p.segments, depth);
        if (parent < 0)
            return fail(writeError(), QStringLiteral("cannot create the folder of \"%1\": %2")
                                                .arg(shown(p.name), QString::fromLocal8Bit(strerror(errno))));
        if (p.directory)
            continue;
        ZipArchive::Result file = writeFile(a.get(), e, p, parent, result.bytesWritten);
        if (!file.ok())
            return file;
        ++result.filesWritten;
        done += qint64(e.size);
        if (progress && !progress(done, total))
            return fail(Error::Cancelled, QStringLiteral("cancelled"));
    }
    struct archive_entry *extra = nullptr;
    if (archive_read_next_header(a.get(), &extra) != ARCHIVE_EOF)
        return fail(Error::Damaged, QStringLiteral("the package holds more than the %1 entries of its directory").arg(planned.size()));
    return result;
}

} // namespace

ZipArchive::Result extractZipEntries(const QString &zipPath, const QString &destination, const QString &folder,
                                     const ZipArchive::Progress &progress)
{
    return extractEntries(zipPath, destination, folder, progress);
}

void ZipArchive::setWriteBudgetForTesting(qint64 bytes)
{
    gWriteBudget = bytes;
}
