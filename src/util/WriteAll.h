#pragma once

#include <QtGlobal>

// Writes all of `size` bytes to the file descriptor, going on after short
// writes and interruptions. 0 when all was written, else errno.
int writeAll(int fd, const char *data, qint64 size);
