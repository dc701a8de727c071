#pragma once

#include "zip/ZipArchive.h"

// The unpacking on libarchive: unpacks the entries under `folder` (every
// entry when it is empty) under `destination`, without that folder.
ZipArchive::Result extractZipEntries(const QString &zipPath, const QString &destination, const QString &folder,
                                     const ZipArchive::Progress &progress);
