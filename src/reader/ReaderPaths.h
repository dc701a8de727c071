#pragma once

#include <QString>
#include <QUrl>

// Paths and addresses the reader page names. A page is outside input: a
// path it sends is decoded once and must resolve (links followed) inside the
// open book's folder, and only http and https leave for the browser.
namespace ReaderPaths {

// Trims blanks and tabs (not line breaks) from both ends.
QString trimmed(const QString &text);
// Trimmed, then percent-decoded once.
QString cleanedLink(const QString &text);

// The file `relative` (already decoded) inside `folder`, resolved through
// links; empty when it escapes the folder, is absolute, or does not exist.
QString fileInside(const QString &folder, const QString &relative);

// http or https with a host.
bool isWebAddress(const QUrl &url);

// A file (links resolved) inside `folder`, or the folder itself.
bool isFileInside(const QUrl &url, const QString &folder);

// The name a copy of `fileName` takes in `folder`: the name itself when it is
// free, else "<base>(<n>).<extension>" with the first free n from 1.
QString freeCopyPath(const QString &folder, const QString &fileName);

// An address for the log: the launch URL carries the token, so secrets
// are masked.
QString loggable(const QUrl &url);

// A page function name: identifiers joined by dots.
bool isFunctionName(const QString &name);

} // namespace ReaderPaths
