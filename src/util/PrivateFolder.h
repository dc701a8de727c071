#pragma once

#include <QByteArray>
#include <QString>

namespace PrivateFolder {

// Makes `path` and any missing folder above it with mode 0700, whatever the
// umask; folders that already stand keep their mode. True when `path` is a
// folder afterwards.
bool makePath(const QString &path);

// Makes `path` inside the folder `root` as makePath does, checking every
// component below `root` on the way: a link or a file anywhere there is
// refused, never followed. False when `path` does not lie inside `root`,
// `root` is not a folder, or something other than a real folder is in the
// way; errno then says why (ELOOP for a link, ENOTDIR for anything else
// that is not a folder).
bool makePathInside(const QString &root, const QString &path);

// Removes `path` (a file, a link, or a folder with everything inside it)
// through folder handles: a link in its place is unlinked, never followed,
// and none planted above it or inside it meanwhile can redirect the removal.
// Inside the data root every folder from the root down is checked as with
// makePathInside (a link on the way: nothing removed, errno ELOOP); elsewhere
// the folder above is taken as it stands. True when nothing stands at
// `path` afterwards.
bool removeItem(const QString &path);
// The same below the folder `root`, which `path` must lie inside.
bool removeItemInside(const QString &root, const QString &path);
// The entry `name` of the open folder `parent`, as removeItem does. A folder
// inside that its owner may not open or change (an older version's mode) is
// given back its owner's access first.
bool removeEntryAt(int parent, const QByteArray &name);

// Opens the folder `path` to work in by handle (openat, unlinkat, renameat):
// inside the data root from the root down, every folder checked as with
// makePathInside (a link on the way: -1, errno ELOOP); elsewhere as it
// stands, but never through a link in its own place. -1 on failure; the
// caller closes what it gets.
int openFolder(const QString &path);

// The folder the program keeps all its data in ("" until set; set with the
// data folder, whose parent it is). Any thread.
void setDataRoot(const QString &root);
QString dataRoot();

// Every folder the program makes for its data is made here: inside the data
// root as makePathInside(dataRoot(), path), so a link or file on the way is
// refused; anywhere else as makePath. On failure errno says why.
bool makeDataPath(const QString &path);

} // namespace PrivateFolder
