#pragma once

#include <QString>

// Names that come from outside (user names, product ids, server file names)
// become path components only through here.
namespace SafePath {

// A single path component: not empty, not "." or "..", and holding no "/",
// "\\" or NUL character ("a..b" is a name like any other).
bool isSafeName(const QString &name);

// `folder` + "/" + `name`, or an empty string when `name` is not safe or the
// folder is empty.
QString childPath(const QString &folder, const QString &name);

// True when `path` lies strictly inside `folder` once both are cleaned of
// "." and ".." components (no file system access).
bool isInside(const QString &folder, const QString &path);

} // namespace SafePath
