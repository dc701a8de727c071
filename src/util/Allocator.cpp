/*
 * The work is done through glibc alone; with another C library both functions change nothing.
 */
#include "util/Allocator.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void Allocator::limitArenas()
{
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(__GLIBC__)
        mallopt(M_ARENA_MAX, 4);
#endif
    });
}

void Allocator::releaseFreeMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
