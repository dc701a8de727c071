#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <functional>

// Marks a temporary file or a staging folder as work in progress for every
// process, with an advisory lock (flock) on the item itself for as long as
// the work runs. A sweep of leftovers, this program's or that of a second
// start on the same data folder, tries the lock without waiting and leaves
// a locked item alone; an item's age says nothing about a folder filled deep
// inside.
class InUseLock
{
public:
    InUseLock() = default;
    ~InUseLock();
    InUseLock(InUseLock &&other) noexcept;
    InUseLock &operator=(InUseLock &&other) noexcept;
    InUseLock(const InUseLock &) = delete;
    InUseLock &operator=(const InUseLock &) = delete;

    // Locks the item at `path` (a link is refused, never followed), waiting
    // while a sweep holds it. Not held when the item is gone from `path`
    // once the lock is had (errno ENOENT): a sweep took it meanwhile.
    static InUseLock take(const QString &path);
    // The same for an item this process has just made and holds open as
    // `fd`: the lock goes on that very file, with no look-up by name in
    // between in which a sweep could take it. An empty `path` locks a file
    // made without a name (O_TMPFILE), before a name is given to it.
    static InUseLock take(int fd, const QString &path);
    // Locks the item at `path` only when nobody holds it: for a sweep, which
    // removes the item while it holds the lock. Not held otherwise.
    static InUseLock tryTake(const QString &path);
    // The same for the entry `name` of the open folder `folder`, for a sweep
    // that works by handles. An item of ours that we may not open (an older
    // version's mode 000) is given back its owner's access first, so that a
    // leftover cannot stay for ever by being unreadable. Not held otherwise;
    // errno EWOULDBLOCK says another holds it.
    static InUseLock tryTakeAt(int folder, const QByteArray &name);

    // A maker calls this between an item's making and its locking, the one
    // moment a sweep may take it (still empty: the maker then makes another).
    // Tests stop there.
    static void madeUnlocked(const QString &path);
    static void setMadeObserverForTesting(std::function<void(const QString &path)> observer);

    bool held() const { return m_fd >= 0; }
    // Whether the locked item still stands at `path`, neither moved nor
    // removed since it was locked.
    bool standsAt(const QString &path) const;
    bool standsAt(int folder, const QByteArray &name) const;
    // The locked item's status (its type, its change time).
    bool status(struct stat &st) const;
    void release();

private:
    explicit InUseLock(int fd) : m_fd(fd) {}
    static InUseLock lock(const QString &path, bool wait);
    // Locks the open descriptor `fd` (owned from here on) of the item at `path`.
    static InUseLock lockOpen(int fd, const QString &path, bool wait);

    int m_fd = -1;
};
