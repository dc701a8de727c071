#pragma once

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

// The folder the program keeps all its data in ("" until set; set with the
// data folder, whose parent it is). Any thread.
void setDataRoot(const QString &root);
QString dataRoot();

// Every folder the program makes for its data is made here: inside the data
// root as makePathInside(dataRoot(), path), so a link or file on the way is
// refused; anywhere else as makePath. On failure errno says why.
bool makeDataPath(const QString &path);

} // namespace PrivateFolder
