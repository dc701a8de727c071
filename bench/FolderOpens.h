#pragma once

#include <QFile>
#include <QString>

#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

// The opens of files in one folder (the data folder: the thumbnails and the
// databases), whoever opens them, from the kernel's notices of that folder;
// counted when asked. A queue that overflowed (16,384 notices by default)
// makes the counts a floor.
class FolderOpens
{
public:
    explicit FolderOpens(const QString &folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0 && inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FolderOpens()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderOpens(const FolderOpens &) = delete;
    FolderOpens &operator=(const FolderOpens &) = delete;

    bool ok() const { return m_fd >= 0; }
    bool overflowed() const { return m_overflowed; }
    // Since the counter was made: files opened, and those of them grid thumbnails.
    long files()
    {
        drain();
        return m_files;
    }
    long thumbnails()
    {
        drain();
        return m_thumbnails;
    }

private:
    void drain()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = m_fd >= 0 ? ::read(m_fd, buffer, sizeof buffer) : -1;
            if (got <= 0)
                return;
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->mask & IN_Q_OVERFLOW)
                    m_overflowed = true;
                if (event->len > 0) { // the folder's own opens have no name
                    ++m_files;
                    if (std::strstr(event->name, "_GRID_THUMBNAIL.png"))
                        ++m_thumbnails;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

    int m_fd = -1;
    bool m_overflowed = false;
    long m_files = 0;
    long m_thumbnails = 0;
};
