/*
 * Puts one folder in another's place by renaming, and later clears up what an interrupted
 * replacement left. replace() tries a plain move onto a free name, then an exchange in one step,
 * then a move through a hidden name beside the target. recoverLeftovers() lists a folder and hands
 * the names to recoverLeftoversAmong(), which puts back or removes the items with such hidden
 * names. The two sides meet in the form of those names and in InUseLock, which marks items still
 * in use. Causes of failure travel in errno, so they have to be read before another system call.
 */
#include "util/FolderSwap.h"

#include "util/InUseLock.h"
#include "util/PrivateFolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUuid>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// Guards gStepObserver; gExchangeAvailable is atomic and needs no lock.
std::mutex gTestingMutex;
std::function<void(FolderSwap::Step)> gStepObserver;
std::atomic<bool> gExchangeAvailable{true};

void reached(FolderSwap::Step step)
{
    // Called through a copy, outside the lock, so an observer may itself set another observer
    // without a deadlock.
    std::function<void(FolderSwap::Step)> observer;
    {
        std::lock_guard lock(gTestingMutex);
        observer = gStepObserver;
    }
    if (observer)
        observer(step);
}

// Returns false in every case, so that a caller can set the text and leave in one statement;
// `error` may be null.
bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool renamePath(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// lstat looks at the link itself, so a link whose destination is gone still counts as existing.
bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isRealFolder(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool statAt(int folder, const QByteArray &name, struct stat &st)
{
    return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Compares the change time in nanoseconds: 5 s and 20 ns make 5000000020. An item changed exactly
// at the cutoff is not before it, and one that cannot be examined gives false, so the sweeps pass
// over it.
bool changedBeforeAt(int folder, const QByteArray &name, qint64 cutoff)
{
    struct stat st;
    return statAt(folder, name, st) && qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec < cutoff;
}

bool isLinkAt(int folder, const QByteArray &name)
{
    struct stat st;
    return statAt(folder, name, st) && S_ISLNK(st.st_mode);
}

bool isFolderAt(int folder, const QByteArray &name)
{
    struct stat st;
    return statAt(folder, name, st) && S_ISDIR(st.st_mode);
}

// Moves `from` to the free name `to` in the same folder; never over
// anything that stands there meanwhile.
bool putBackAt(int folder, const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // These codes mean that the file system or kernel lacks the flag. Any other, such as EEXIST
    // for a taken name, is a final answer.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // A file system without that flag: look first.
    struct stat st;
    // Only ENOENT proves the name free; a stat that fails for another reason must not lead to the
    // rename, which could replace what stands there.
    return !statAt(folder, to, st) && errno == ENOENT && ::renameat(folder, from.constData(), folder, to.constData()) == 0;
}

QString alternation(const QStringList &markers)
{
    QStringList escaped;
    // Escaped so that a marker containing "." or "+" matches literally in the pattern.
    for (const QString &marker : markers)
        escaped << QRegularExpression::escape(marker);
    return escaped.join(u'|');
}

} // namespace

namespace FolderSwap {

QString newSuffix()
{
    // Id128 gives 32 hexadecimal digits without braces or dashes, in the lower case that the
    // recovery pattern expects. The first twelve come before the UUID's fixed version digit.
    return QUuid::createUuid().toString(QUuid::Id128).left(12);
}

QString besidePath(const QString &parent, const QString &name, const QString &marker, const QString &suffix)
{
    // For example "/books", "A", "old" and "0123456789ab" give "/books/.A.old-0123456789ab".
    return parent + QStringLiteral("/.") + name + u'.' + marker + u'-' + suffix;
}

bool removeItem(const QString &path)
{
    return PrivateFolder::removeItem(path);
}

bool replace(const QString &source, const QString &target, const QString &asideMarker, const QString &suffix, QString *error)
{
    const QFileInfo info(target);
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    if (!exists(target)) {
        if (!renamePath(source, target))
            return fail(error, QStringLiteral("cannot move %1 to %2: %3").arg(source, target, systemError()));
        reached(Step::MovedIn);
        return true;
    }

    // One step: at no moment is the target's name free.
    if (gExchangeAvailable.load()) {
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
            reached(Step::Exchanged);
            // `source` now holds the old content.
            removeItem(source);
            // The new folder is in place by now, so the outcome of the removal does not change the
            // result; old content that could not be removed stays under the source's name.
            return true;
        }
        // Only a missing exchange function leads on to the two steps; any other failure ends here,
        // with both names as they were.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return fail(error, QStringLiteral("cannot replace %1: %2").arg(target, systemError()));
    }

    // Two steps: between them the old content waits aside under a name that
    // the next start puts back, locked so that a second start's sweep does
    // not put it back while this one moves the new folder in.
    const QString aside = besidePath(info.absolutePath(), info.fileName(), asideMarker, suffix);
    // Taken before the rename, so the folder is already locked when it first appears under the
    // aside name, and held until this function returns, past the removal below.
    const InUseLock oldContent = InUseLock::take(target);
    if (!renamePath(target, aside))
        return fail(error, QStringLiteral("cannot move %1 aside: %2").arg(target, systemError()));
    reached(Step::MovedAside);
    if (!renamePath(source, target)) {
        // Fetched before the old content is moved back, since that rename may overwrite errno.
        const QString why = systemError();
        renamePath(aside, target);
        return fail(error, QStringLiteral("cannot move %1 to %2: %3").arg(source, target, why));
    }
    reached(Step::MovedIn);
    removeItem(aside);
    return true;
}

qint64 nowForChangeTimes()
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Recovered recoverLeftovers(const QString &folder, const QStringList &stagingMarkers, const QStringList &asideMarkers,
                           qint64 cutoff)
{
    // An empty path has to be refused, because QDir would take it for the current directory.
    if (folder.isEmpty() || !isRealFolder(folder))
        return {};
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    return recoverLeftoversAmong(folder, names, stagingMarkers, asideMarkers, cutoff);
}

Recovered recoverLeftoversAmong(const QString &folder, const QStringList &names, const QStringList &stagingMarkers,
                                const QStringList &asideMarkers, qint64 cutoff)
{
    Recovered recovered;
    // Every step by the folder's handle: a link planted on the way to it, or
    // in place of an item, is never followed.
    const int at = folder.isEmpty() ? -1 : PrivateFolder::openFolder(folder);
    if (at < 0)
        return recovered;
    const auto closeFolder = qScopeGuard([at] { ::close(at); });
    const QString markers = alternation(stagingMarkers + asideMarkers);
    // The greedy first group keeps dots in the name: ".a.b.old-0123456789ab" gives the target
    // "a.b" and the marker "old".
    const QRegularExpression pattern(QStringLiteral("^\\.(.+)\\.(%1)-[0-9a-f]{12}$").arg(markers));
    const auto remove = [&](const QString &name, const QByteArray &entry) {
        if (PrivateFolder::removeEntryAt(at, entry)) {
            ++recovered.removed;
            return;
        }
        qWarning().noquote() << QStringLiteral("Could not remove the leftover %1/%2: %3").arg(folder, name, systemError());
    };
    // Held by work in progress, or gone meanwhile: nothing to say.
    const auto unopened = [&](const QString &name, int why) {
        if (why != EWOULDBLOCK && why != ENOENT)
            qWarning().noquote() << QStringLiteral("Could not open the leftover %1/%2: %3")
                                        .arg(folder, name, QString::fromLocal8Bit(std::strerror(why)));
    };

    // Old content first, so that a target it goes back to is not also given
    // a second copy.
    for (const QString &name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        const QByteArray entry = QFile::encodeName(name);
        // The tests that need no lock come first, so items of other kinds or from the current run
        // are never locked, not even briefly.
        if (!match.hasMatch() || !asideMarkers.contains(match.captured(2)) || !changedBeforeAt(at, entry, cutoff))
            continue;
        // Work in progress, of this process or another, holds its items locked.
        const InUseLock unused = InUseLock::tryTakeAt(at, entry);
        // Saved at once, because the check for a link makes a system call of its own that may
        // change errno.
        const int why = errno;
        const bool link = isLinkAt(at, entry);
        // A link goes on without a lock: it is never put back, and removing it takes away just the
        // link.
        if (!unused.held() && !link) {
            unopened(name, why);
            continue;
        }
        const QByteArray target = QFile::encodeName(match.captured(1));
        // Putting back fails when something already stands at the target's name, and the old
        // content is then removed. If two old copies share a target, the first in the list goes
        // back and the second finds the name taken.
        if (!link && isFolderAt(at, entry) && putBackAt(at, entry, target)) {
            qInfo().noquote() << "Put back" << folder + u'/' + match.captured(1) << "from an interrupted replacement";
            ++recovered.restored;
        } else {
            remove(name, entry);
        }
    }
    // Staging items are removed even when their target is missing, as nothing shows that they were
    // ever completed.
    for (const QString &name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        const QByteArray entry = QFile::encodeName(name);
        if (!match.hasMatch() || !stagingMarkers.contains(match.captured(2)) || !changedBeforeAt(at, entry, cutoff))
            continue;
        const InUseLock unused = InUseLock::tryTakeAt(at, entry);
        const int why = errno;
        if (!unused.held() && !isLinkAt(at, entry)) {
            unopened(name, why);
            continue;
        }
        remove(name, entry);
    }
    if (recovered.removed + recovered.restored > 0)
        qInfo().noquote() << QStringLiteral("Leftovers in %1: %2 removed, %3 put back").arg(folder).arg(recovered.removed).arg(recovered.restored);
    return recovered;
}

void setStepObserverForTesting(std::function<void(Step)> observer)
{
    std::lock_guard lock(gTestingMutex);
    // An empty function switches the observer off, since reached() tests it before the call.
    gStepObserver = std::move(observer);
}

void setExchangeAvailableForTesting(bool available)
{
    gExchangeAvailable = available;
}

} // namespace FolderSwap
