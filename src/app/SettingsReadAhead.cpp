#include "app/SettingsReadAhead.h"

#include "util/DispatchQueue.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <condition_variable>
#include <mutex>

namespace SettingsReadAhead {

namespace {

enum class State { Queued, Reading, Read };

struct Entry
{
    State state = State::Queued;
    std::optional<QByteArray> bytes; // none when the file could not be read
    PropertyList::DictionaryFile file;
};

struct Reads
{
    std::mutex mutex;
    std::condition_variable done;
    QHash<QString, Entry> entries;
};

Reads &reads()
{
    // Never destroyed: a read may still run while the program exits.
    static Reads *instance = new Reads;
    return *instance;
}

QString key(const QString &path)
{
    return QDir::cleanPath(path);
}

std::optional<QByteArray> readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void read(const QString &path)
{
    Reads &r = reads();
    {
        std::lock_guard lock(r.mutex);
        const auto it = r.entries.find(path);
        if (it == r.entries.end() || it->state != State::Queued)
            return;
        it->state = State::Reading;
    }
    std::optional<QByteArray> bytes = readBytes(path);
    PropertyList::DictionaryFile file;
    if (bytes)
        file = PropertyList::dictionaryFromBytes(*bytes);
    {
        std::lock_guard lock(r.mutex);
        const auto it = r.entries.find(path);
        if (it != r.entries.end()) {
            it->bytes = std::move(bytes);
            it->file = std::move(file);
            it->state = State::Read;
        }
    }
    r.done.notify_all();
}

} // namespace

void start(DispatchQueue &queue, const QStringList &paths)
{
    Reads &r = reads();
    for (const QString &given : paths) {
        const QString path = key(given);
        {
            std::lock_guard lock(r.mutex);
            if (r.entries.contains(path))
                continue;
            r.entries.insert(path, Entry{});
        }
        queue.async([path] { read(path); });
    }
}

std::optional<PropertyList::DictionaryFile> take(const QString &given)
{
    const QString path = key(given);
    Reads &r = reads();
    Entry entry;
    {
        std::unique_lock lock(r.mutex);
        const auto it = r.entries.constFind(path);
        if (it == r.entries.cend())
            return std::nullopt;
        // Not begun: reading here is as quick as waiting for the queue.
        if (it->state == State::Queued) {
            r.entries.remove(path);
            return std::nullopt;
        }
        r.done.wait(lock, [&r, &path] {
            const auto found = r.entries.constFind(path);
            return found == r.entries.cend() || found->state == State::Read;
        });
        if (!r.entries.contains(path))
            return std::nullopt;
        entry = r.entries.take(path);
    }
    // The parse is what takes the time; the file is read again (a copy of
    // bytes) so that what is taken is what the file holds now, whoever
    // replaced or rewrote it since.
    if (!entry.bytes || readBytes(path) != entry.bytes)
        return std::nullopt;
    return std::move(entry.file);
}

void finish()
{
    Reads &r = reads();
    std::unique_lock lock(r.mutex);
    r.done.wait(lock, [&r] {
        for (const Entry &entry : std::as_const(r.entries)) {
            if (entry.state == State::Reading)
                return false;
        }
        return true;
    });
    r.entries.clear();
}

} // namespace SettingsReadAhead
