#pragma once

#include "util/ZipArchive.h"

// The unpacking on libarchive: the code of libtavrix_zip.so.
ZipExtractor *libarchiveZipExtractor();
