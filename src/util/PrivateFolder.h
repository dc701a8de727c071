#pragma once

#include <QString>

namespace PrivateFolder {

// Makes `path` and any missing folder above it with mode 0700, whatever the
// umask; folders that already stand keep their mode. True when `path` is a
// folder afterwards.
bool makePath(const QString &path);

} // namespace PrivateFolder
