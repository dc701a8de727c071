/*
 * Holds an exclusive flock on an open descriptor and counts it as taken only if the locked item
 * still stands under its name. The path variants reach lockOpen() through lock(), the descriptor
 * variant enters it directly, and tryTakeAt() runs the same steps relative to a folder handle.
 * Failure comes back as an object whose descriptor is -1. Closing the descriptor, through
 * release() or the destructor, gives up the hold.
 */
#include "util/InUseLock.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace {

std::mutex gObserverMutex;
std::function<void(const QString &)> gMadeObserver;

// An inode number is unique only within its device, so both must match.
bool sameItem(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

InUseLock::~InUseLock()
{
    release();
}

InUseLock::InUseLock(InUseLock &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

InUseLock &InUseLock::operator=(InUseLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

InUseLock InUseLock::take(const QString &path)
{
    return lock(path, true);
}

// The duplicate shares the caller's open file description, to which flock attaches: the lock lasts
// until the caller's descriptor is closed too, and closing that one stays the caller's job. A
// failed duplication yields -1, which lockOpen() turns into an object that holds nothing.
InUseLock InUseLock::take(int fd, const QString &path)
{
    return lockOpen(::fcntl(fd, F_DUPFD_CLOEXEC, 0), path, true);
}

InUseLock InUseLock::tryTake(const QString &path)
{
    return lock(path, false);
}

InUseLock InUseLock::tryTakeAt(int folder, const QByteArray &name)
{
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(folder, name.constData(), flags);
    if (fd < 0 && errno == EACCES) {
        struct stat st;
        // Added to the present mode bits: a file of mode 0000 becomes 0600, a folder 0700, because
        // a folder also needs the search bit to be worked in.
        const mode_t access = S_IRUSR | S_IWUSR;
        // fchmodat follows a link: the entry is looked at first, and only a
        // file or folder of ours is changed.
        if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == ::geteuid()
            && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
            && ::fchmodat(folder, name.constData(), (st.st_mode & 07777) | access | (S_ISDIR(st.st_mode) ? S_IXUSR : 0), 0) == 0)
            fd = ::openat(folder, name.constData(), flags);
        else
            errno = EACCES;
    }
    if (fd < 0)
        return {};
    // Owns the descriptor from here, so each early return below closes it.
    InUseLock candidate(fd);
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return {};
    if (!candidate.standsAt(folder, name)) {
        errno = ENOENT;
        return {};
    }
    return candidate;
}

InUseLock InUseLock::lock(const QString &path, bool wait)
{
    // Read-only and non-blocking: a folder opens so, and a pipe planted
    // under a temporary's name cannot stall a sweep.
    return lockOpen(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), path, wait);
}

InUseLock InUseLock::lockOpen(int fd, const QString &path, bool wait)
{
    if (fd < 0)
        return {};
    InUseLock candidate(fd);
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return {};
    // Whoever held it before may have removed or replaced the item.
    if (!path.isEmpty() && !candidate.standsAt(path)) {
        errno = ENOENT;
        return {};
    }
    return candidate;
}

void InUseLock::madeUnlocked(const QString &path)
{
    std::function<void(const QString &)> observer;
    {
        // Only the copy is made under the lock; the observer runs outside it and may therefore
        // install another observer without a deadlock.
        std::lock_guard lock(gObserverMutex);
        observer = gMadeObserver;
    }
    if (observer)
        observer(path);
}

void InUseLock::setMadeObserverForTesting(std::function<void(const QString &path)> observer)
{
    std::lock_guard lock(gObserverMutex);
    gMadeObserver = std::move(observer);
}

// The link count rules out an item already deleted but kept alive by our descriptor; lstat then
// looks at the name itself, so a link put in its place does not match the locked inode.
bool InUseLock::standsAt(const QString &path) const
{
    struct stat locked, standing;
    return m_fd >= 0 && ::fstat(m_fd, &locked) == 0 && locked.st_nlink > 0
        && ::lstat(QFile::encodeName(path).constData(), &standing) == 0 && sameItem(locked, standing);
}

bool InUseLock::standsAt(int folder, const QByteArray &name) const
{
    struct stat locked, standing;
    return m_fd >= 0 && ::fstat(m_fd, &locked) == 0 && locked.st_nlink > 0
        && ::fstatat(folder, name.constData(), &standing, AT_SYMLINK_NOFOLLOW) == 0 && sameItem(locked, standing);
}

bool InUseLock::status(struct stat &st) const
{
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0;
}

void InUseLock::release()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}
