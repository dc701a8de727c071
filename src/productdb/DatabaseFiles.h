#pragma once

#include <QString>

#include <array>

class InUseLock;

// File handling shared by the three local databases: seeding a missing file
// from the application resources and copying a file whole.
namespace DatabaseFiles {

// "Failed to create writable database file with message '%1'."
void logCopyFailure(const QString &description);

// Copies `source` to `destination` through a temporary file beside the
// destination, so the destination never holds half a file. On failure the
// description of the error goes to *error.
bool copyWhole(const QString &source, const QString &destination, QString *error);

// Copies `source` whole into a new file `destination` (mode 0600) that is
// locked from its making on (`inUse` holds the lock afterwards): a second
// start's sweep of working copies leaves it while it fills. Such a sweep may
// take it only in the moment between its making and its locking, still
// empty; it is then made again. On failure nothing is left at `destination`.
bool copyWholeLocked(const QString &source, const QString &destination, InUseLock &inUse, QString *error);

// Copies the resource `resourceName` to `path` when nothing exists there.
// True when a file is at `path` afterwards; a failed copy is logged.
bool seedIfMissing(const QString &resourceName, const QString &path);

// The path of `name`.`extension` (or `name`_copy.`extension`) in `folder`.
QString fileIn(const QString &folder, const QString &name, const QString &extension);
QString copyFileIn(const QString &folder, const QString &name, const QString &extension);

// The endings of a database file's journal, log and shared-memory files.
inline constexpr std::array<const char *, 3> companionSuffixes{"-journal", "-wal", "-shm"};

// Removes a database file together with its journal, log and shared-memory
// files, so no stale journal is ever applied to a new file of the same name.
void removeWithCompanions(const QString &path);

} // namespace DatabaseFiles
