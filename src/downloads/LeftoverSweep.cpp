#include "downloads/LeftoverSweep.h"

#include "app/TavrixManager.h"
#include "downloads/ProductFolder.h"
#include "productdb/DatabaseFiles.h"
#include "util/DispatchQueue.h"
#include "util/FolderSwap.h"
#include "util/InUseLock.h"
#include "util/PropertyList.h"
#include "util/SafePath.h"
#include "zip/ZipArchive.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

namespace {

void add(LeftoverSweep::Summary &summary, const FolderSwap::Recovered &recovered)
{
    summary.removed += recovered.removed;
    summary.restored += recovered.restored;
}

bool changedBefore(const QString &path, qint64 cutoff, struct stat &st)
{
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0
        && qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec < cutoff;
}

// The names in `folder` that a sweep here may concern, from one read of
// it, in name order. A data folder may hold 100,000 thumbnails: their names
// are passed over as bytes, never decoded or looked at again.
QStringList candidateNames(const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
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

// Whether a process works on the product folder `id` in `content` now: an
// unpacking folder, old content or recordings of it set aside and locked
// (`ours`, which the caller holds, aside). Such work is about to replace the
// folder; nothing may be put into it.
bool productInWork(const QString &content, const QString &id, const QString &ours)
{
    const QString prefix = u'.' + id + u'.';
    for (const QString &name : candidateNames(content)) {
        if (!name.startsWith(prefix) || name == ours)
            continue;
        const QString path = content + u'/' + name;
        const InUseLock probe = InUseLock::tryTake(path);
        if (!probe.held() && errno == EWOULDBLOCK)
            return true;
    }
    return false;
}

// Recordings kept aside while a product unpacked go back into its folder,
// merged with what stands there. Recordings that an unpacking of this or
// another process holds locked are its own to put back; so is every aside
// of a product that some process is unpacking right now.
void restoreUserData(const QString &content, const QStringList &names, qint64 cutoff, LeftoverSweep::Summary &summary)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\.(.+)\\.%1-[0-9a-f]{12}$").arg(QRegularExpression::escape(ProductFolder::userDataName())));
    for (const QString &name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const QString folder = SafePath::childPath(content, match.captured(1));
        const QString aside = content + u'/' + name;
        struct stat st;
        if (folder.isEmpty() || !changedBefore(aside, cutoff, st))
            continue;
        const InUseLock unused = InUseLock::tryTake(aside);
        if (!unused.held() || productInWork(content, match.captured(1), name)) {
            qInfo().noquote() << "Left the recordings kept aside at" << aside << "to the unpacking under way";
            continue;
        }
        ProductFolder::restoreUserData(aside, folder);
        qInfo().noquote() << "Put back the recordings kept aside for" << folder;
        ++summary.restored;
    }
}

// Files of transfers that start over each time (packages, thumbnails).
void removeTransferFiles(const QString &folder, const QStringList &names, qint64 cutoff, LeftoverSweep::Summary &summary)
{
    for (const QString &name : names) {
        if (!name.endsWith(QLatin1String(".part")))
            continue;
        const QString path = folder + u'/' + name;
        struct stat st;
        if (changedBefore(path, cutoff, st) && S_ISREG(st.st_mode) && QFile::remove(path))
            ++summary.removed;
    }
}

// What settings writes cut short left.
void removeSettingsTemporaries(const QString &folder, const QStringList &names, qint64 cutoff, LeftoverSweep::Summary &summary)
{
    for (const QString &name : names) {
        if (PropertyList::isTemporaryFileName(name) && PropertyList::removeLeftoverTemporaryFile(folder + u'/' + name, cutoff))
            ++summary.removed;
    }
}

// Working copies of a schema upgrade (with their journals and the partial
// file of their copying) that a kill cut short. An upgrade under way, of
// this or another process, holds its copy locked.
void removeDatabaseCopies(const QString &folder, const QStringList &names, qint64 cutoff, LeftoverSweep::Summary &summary)
{
    static const QRegularExpression pattern(
        QStringLiteral("^((?:Tavrix_copy\\.sqlite)|(?:AnnotationFilesData_copy\\.db)|(?:0000000000000001_copy\\.db))(-wal|-shm|-journal|\\.partial)?$"));
    for (const QString &name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const QString copy = folder + u'/' + match.captured(1);
        struct stat st;
        if (::lstat(QFile::encodeName(copy).constData(), &st) == 0) {
            const InUseLock unused = InUseLock::tryTake(copy);
            if (!unused.held() || !unused.status(st) || !S_ISREG(st.st_mode)
                || qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec >= cutoff)
                continue;
            DatabaseFiles::removeWithCompanions(copy);
            QFile::remove(copy + QStringLiteral(".partial"));
            ++summary.removed;
            continue;
        }
        // A journal or partial copy without its copy.
        const QString path = folder + u'/' + name;
        if (changedBefore(path, cutoff, st) && S_ISREG(st.st_mode) && QFile::remove(path))
            ++summary.removed;
    }
}

// Settings files (and damaged ones kept aside) and databases with their
// journals: readable by their owner alone (mode 0600), as an older version
// may have left them. Their folder is the owner's alone already.
void tightenPrivateFiles(const QString &folder, const QStringList &names)
{
    static const QRegularExpression pattern(QStringLiteral("\\.(plist|sqlite|db)(-wal|-shm|-journal|\\.damaged-.*)?$"));
    for (const QString &name : names) {
        if (!pattern.match(name).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(folder + u'/' + name);
        struct stat st;
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != (S_IRUSR | S_IWUSR))
            ::chmod(path.constData(), S_IRUSR | S_IWUSR);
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
    const QStringList dataNames = candidateNames(data);
    add(summary, FolderSwap::recoverLeftoversAmong(data, dataNames, {ZipArchive::stagingMarker()},
                                                   {ZipArchive::oldContentMarker()}, cutoff));
    removeTransferFiles(data, dataNames, cutoff, summary);
    removeSettingsTemporaries(data, dataNames, cutoff, summary);
    removeDatabaseCopies(data, dataNames, cutoff, summary);
    tightenPrivateFiles(data, dataNames);
    if (!content.isEmpty()) {
        const QStringList names = candidateNames(content);
        add(summary, FolderSwap::recoverLeftoversAmong(content, names, {ZipArchive::stagingMarker()},
                                                       {ZipArchive::oldContentMarker()}, cutoff));
        removeTransferFiles(content, names, cutoff, summary);
        restoreUserData(content, names, cutoff, summary);
    }
    if (!themes.isEmpty()) {
        const QStringList names = candidateNames(themes);
        add(summary, FolderSwap::recoverLeftoversAmong(themes, names, {}, {QStringLiteral("replaced")}, cutoff));
        removeTransferFiles(themes, names, cutoff, summary);
    }
    // The reader's web databases and their index beside them.
    if (!reader.isEmpty()) {
        const QStringList readerNames = candidateNames(reader);
        removeDatabaseCopies(reader, readerNames, cutoff, summary);
        tightenPrivateFiles(reader, readerNames);
        const QString index = QFileInfo(reader).path();
        tightenPrivateFiles(index, candidateNames(index));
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
