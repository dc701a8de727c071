#include "downloads/LeftoverSweep.h"

#include "app/TavrixManager.h"
#include "downloads/ProductFolder.h"
#include "productdb/DatabaseFiles.h"
#include "util/DispatchQueue.h"
#include "util/FolderSwap.h"
#include "util/InUseLock.h"
#include "util/PrivateFolder.h"
#include "util/PropertyList.h"
#include "util/SafePath.h"
#include "zip/ZipArchive.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

void add(LeftoverSweep::Summary &summary, const FolderSwap::Recovered &recovered)
{
    summary.removed += recovered.removed;
    summary.restored += recovered.restored;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool changedBefore(const struct stat &st, qint64 cutoff)
{
    return qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec < cutoff;
}

// A folder the sweep works in, by its handle only (opened from the data
// root, a link on the way refused): every look, removal and rename below
// is relative to it, so a link planted above an item or in its place is
// never followed.
class SweptFolder
{
public:
    explicit SweptFolder(const QString &path) : m_path(path), m_fd(path.isEmpty() ? -1 : PrivateFolder::openFolder(path))
    {
        if (m_fd < 0 && !path.isEmpty() && errno != ENOENT)
            qWarning().noquote() << QStringLiteral("Could not open %1 to sweep it: %2").arg(path, systemError());
    }
    ~SweptFolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SweptFolder(const SweptFolder &) = delete;
    SweptFolder &operator=(const SweptFolder &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    const QString &path() const { return m_path; }
    QString pathOf(const QString &name) const { return m_path + u'/' + name; }

    bool status(const QString &name, struct stat &st) const
    {
        return ::fstatat(m_fd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    // Unlinks the file `name`; what cannot go is logged with its path.
    bool removeFile(const QString &name) const
    {
        if (::unlinkat(m_fd, QFile::encodeName(name).constData(), 0) == 0)
            return true;
        if (errno != ENOENT)
            qWarning().noquote() << QStringLiteral("Could not remove the leftover %1: %2").arg(pathOf(name), systemError());
        return false;
    }

    // The names here that a sweep may concern, from one read of the folder,
    // in name order. A data folder may hold 100,000 thumbnails: their names
    // are passed over as bytes, never decoded or looked at again.
    QStringList candidateNames() const
    {
        QStringList names;
        const int listing = m_fd < 0 ? -1 : ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!dir) {
            if (listing >= 0)
                ::close(listing);
            return names;
        }
        ::rewinddir(dir);
        while (const dirent *entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const bool hidden = name.front() == '.';                   // staging, aside, settings files
            const bool transfer = name.ends_with(".part");
            const bool written = name.find(".saving-") != name.npos;  // a settings write's temporary
            const bool private_ = name.find(".plist") != name.npos || name.find(".sqlite") != name.npos || name.find(".db") != name.npos;
            if (hidden || transfer || written || private_)
                names << QFile::decodeName(entry->d_name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    QString m_path;
    int m_fd;
};

// Whether a process works on the product folder `id` now: an unpacking
// folder, old content or recordings of it set aside and locked (`ours`,
// which the caller holds, aside). Such work is about to replace the folder;
// nothing may be put into it.
bool productInWork(const SweptFolder &content, const QString &id, const QString &ours)
{
    const QString prefix = u'.' + id + u'.';
    for (const QString &name : content.candidateNames()) {
        if (!name.startsWith(prefix) || name == ours)
            continue;
        const InUseLock probe = InUseLock::tryTakeAt(content.fd(), QFile::encodeName(name));
        if (!probe.held() && errno == EWOULDBLOCK)
            return true;
    }
    return false;
}

// Recordings kept aside while a product unpacked go back into its folder,
// merged with what stands there. Recordings that an unpacking of this or
// another process holds locked are its own to put back; so is every aside
// of a product that some process is unpacking right now.
void restoreUserData(const SweptFolder &content, const QStringList &names, qint64 cutoff, LeftoverSweep::Summary &summary)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\.(.+)\\.%1-[0-9a-f]{12}$").arg(QRegularExpression::escape(ProductFolder::userDataName())));
    for (const QString &name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const QString folder = SafePath::childPath(content.path(), match.captured(1));
        struct stat st;
        if (folder.isEmpty() || !content.status(name, st) || !changedBefore(st, cutoff))
            continue;
        const QString aside = content.pathOf(name);
        if (S_ISLNK(st.st_mode)) {
            // Never followed: only the link goes.
            if (content.removeFile(name))
                ++summary.removed;
            continue;
        }
        const InUseLock unused = InUseLock::tryTakeAt(content.fd(), QFile::encodeName(name));
        if (!unused.held()) {
            if (errno == EWOULDBLOCK)
                qInfo().noquote() << "Left the recordings kept aside at" << aside << "to the unpacking under way";
            else if (errno != ENOENT)
                qWarning().noquote() << QStringLiteral("Could not open the recordings kept aside at %1: %2").arg(aside, systemError());
            continue;
        }
        if (productInWork(content, match.captured(1), name)) {
            qInfo().noquote() << "Left the recordings kept aside at" << aside << "to the unpacking under way";
            continue;
        }
        ProductFolder::restoreUserData(aside, folder);
        qInfo().noquote() << "Put back the recordings kept aside for" << folder;
        ++summary.restored;
    }
}

// A leftover file that work in progress, of any process, may hold locked
// (a settings write's temporary, a database's working copy): it goes when
// nobody holds it, it is a plain file, and it last changed before `cutoff`.
bool removeUnlockedFile(const SweptFolder &folder, const QString &name, qint64 cutoff)
{
    const InUseLock unused = InUseLock::tryTakeAt(folder.fd(), QFile::encodeName(name));
    struct stat st;
    if (!unused.held()) {
        // A link under such a name is only unlinked, never followed.
        if (errno == ELOOP && folder.status(name, st) && S_ISLNK(st.st_mode))
            return folder.removeFile(name);
        if (errno != EWOULDBLOCK && errno != ENOENT)
            qWarning().noquote() << QStringLiteral("Could not open the leftover %1: %2").arg(folder.pathOf(name), systemError());
        return false;
    }
    return unused.status(st) && S_ISREG(st.st_mode) && changedBefore(st, cutoff) && folder.removeFile(name);
}

// Files of transfers that start over each time (packages, thumbnails); a
// transfer under way, of any process, holds its file locked.
void removeTransferFiles(const SweptFolder &folder, const QStringList &names, qint64 cutoff, LeftoverSweep::Summary &summary)
{
    for (const QString &name : names) {
        if (name.endsWith(QLatin1String(".part")) && removeUnlockedFile(folder, name, cutoff))
            ++summary.removed;
    }
}

// What settings writes cut short left.
void removeSettingsTemporaries(const SweptFolder &folder, const QStringList &names, qint64 cutoff, LeftoverSweep::Summary &summary)
{
    for (const QString &name : names) {
        if (PropertyList::isTemporaryFileName(name) && removeUnlockedFile(folder, name, cutoff))
            ++summary.removed;
    }
}

// A database working copy's journals and the partial file of its copying.
QStringList companionsOf(const QString &copy)
{
    QStringList names{copy + QStringLiteral(".partial")};
    for (const char *suffix : DatabaseFiles::companionSuffixes)
        names << copy + QLatin1String(suffix);
    return names;
}

// Working copies of a schema upgrade (with their journals and the partial
// file of their copying) that a kill cut short. An upgrade under way, of
// this or another process, holds its copy locked.
void removeDatabaseCopies(const SweptFolder &folder, const QStringList &names, qint64 cutoff, LeftoverSweep::Summary &summary)
{
    static const QRegularExpression pattern(
        QStringLiteral("^((?:Tavrix_copy\\.sqlite)|(?:AnnotationFilesData_copy\\.db)|(?:0000000000000001_copy\\.db))(-wal|-shm|-journal|\\.partial)?$"));
    for (const QString &name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const QString copy = match.captured(1);
        struct stat st;
        if (folder.status(copy, st)) {
            if (name != copy || !removeUnlockedFile(folder, copy, cutoff))
                continue;
            // Its journals and partial copy with it.
            for (const QString &companion : companionsOf(copy)) {
                if (folder.status(companion, st))
                    folder.removeFile(companion);
            }
            ++summary.removed;
            continue;
        }
        // A journal or partial copy without its copy.
        if (folder.status(name, st) && changedBefore(st, cutoff) && S_ISREG(st.st_mode) && folder.removeFile(name))
            ++summary.removed;
    }
}

// Settings files (and damaged ones kept aside) and databases with their
// journals: readable by their owner alone (mode 0600), as an older version
// may have left them. Their folder is the owner's alone already.
void tightenPrivateFiles(const SweptFolder &folder, const QStringList &names)
{
    static const QRegularExpression pattern(QStringLiteral("\\.(plist|sqlite|db)(-wal|-shm|-journal|\\.damaged-.*)?$"));
    for (const QString &name : names) {
        if (!pattern.match(name).hasMatch())
            continue;
        // Never opened: closing a descriptor of a database would drop the
        // locks this process's connections hold on it. Changed by name in
        // its folder's handle, a link refused (EOPNOTSUPP), never followed.
        const QByteArray entry = QFile::encodeName(name);
        struct stat st;
        if (::fstatat(folder.fd(), entry.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && (st.st_mode & 07777) != (S_IRUSR | S_IWUSR))
            ::fchmodat(folder.fd(), entry.constData(), S_IRUSR | S_IWUSR, AT_SYMLINK_NOFOLLOW);
    }
}

} // namespace

namespace LeftoverSweep {

Summary sweep(qint64 cutoff)
{
    TavrixManager *store = TavrixManager::singletonInstance();
    const QString data = store->dataDownloadPath();
    const QString content = store->productDownloadPath();
    const QString themes = store->readerThemesDownloadPath();
    const QString reader = store->readerDataPath();
    Summary summary;
    if (data.isEmpty())
        return summary;

    // One listing of each folder serves every sweep of it. The data folder
    // holds the settings, the databases, the thumbnails, the reader engine
    // and the players; the content folder the products; each beside its
    // unpacking.
    const SweptFolder dataFolder(data);
    if (dataFolder.isOpen()) {
        const QStringList names = dataFolder.candidateNames();
        add(summary, FolderSwap::recoverLeftoversAmong(data, names, {ZipArchive::stagingMarker()},
                                                       {ZipArchive::oldContentMarker()}, cutoff));
        removeTransferFiles(dataFolder, names, cutoff, summary);
        removeSettingsTemporaries(dataFolder, names, cutoff, summary);
        removeDatabaseCopies(dataFolder, names, cutoff, summary);
        tightenPrivateFiles(dataFolder, names);
    }
    const SweptFolder contentFolder(content);
    if (contentFolder.isOpen()) {
        const QStringList names = contentFolder.candidateNames();
        add(summary, FolderSwap::recoverLeftoversAmong(content, names, {ZipArchive::stagingMarker()},
                                                       {ZipArchive::oldContentMarker()}, cutoff));
        removeTransferFiles(contentFolder, names, cutoff, summary);
        restoreUserData(contentFolder, names, cutoff, summary);
    }
    const SweptFolder themesFolder(themes);
    if (themesFolder.isOpen()) {
        const QStringList names = themesFolder.candidateNames();
        add(summary, FolderSwap::recoverLeftoversAmong(themes, names, {}, {QStringLiteral("replaced")}, cutoff));
        removeTransferFiles(themesFolder, names, cutoff, summary);
    }
    // The reader's web databases and their index beside them.
    const SweptFolder readerFolder(reader);
    if (readerFolder.isOpen()) {
        const QStringList names = readerFolder.candidateNames();
        removeDatabaseCopies(readerFolder, names, cutoff, summary);
        tightenPrivateFiles(readerFolder, names);
        const SweptFolder index(QFileInfo(reader).path());
        if (index.isOpen())
            tightenPrivateFiles(index, index.candidateNames());
    }
    if (summary.removed + summary.restored > 0)
        qInfo().noquote() << QStringLiteral("Start: %1 leftovers removed, %2 put back").arg(summary.removed).arg(summary.restored);
    return summary;
}

void queueAtStart()
{
    const qint64 cutoff = FolderSwap::nowForChangeTimes();
    TavrixManager::singletonInstance()->autoUnzipQueue().async([cutoff] { sweep(cutoff); });
}

} // namespace LeftoverSweep
