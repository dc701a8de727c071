/*
 * Loops over POSIX write() until the buffer is out, retrying on EINTR and returning errno at other
 * failures.
 */
#include "util/WriteAll.h"

#include <unistd.h>

#include <cerrno>

int writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= n;
    }
    return 0;
}
