#pragma once

#include "util/PropertyList.h"

#include <QStringList>

#include <optional>

class DispatchQueue;

// Settings files read and parsed on a queue ahead of the start-up routine,
// while the main thread makes the application object, and the assigned
// product ids' file (thousands of ids, milliseconds to parse) queued behind
// the first window's hold, ahead of its first use. Only reads: creating a
// missing file and keeping a damaged one aside stay with their readers.
namespace SettingsReadAhead {

// Queues a read of each of `paths` on `queue`.
void start(DispatchQueue &queue, const QStringList &paths);

// What was read ahead of `path`, waiting for a read under way, when the
// file still holds the bytes read; each is taken once. Nothing when it was
// not read ahead, is not read yet (that read is then dropped), could not be
// read or has changed since: the caller reads it itself.
std::optional<PropertyList::DictionaryFile> take(const QString &path);

// Drops what was not taken, once a read under way has ended: before the
// program ends without its routine.
void finish();

} // namespace SettingsReadAhead
