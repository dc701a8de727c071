// Runs the program's start-up routine, then dies the way it is told: the
// crash report tests' stand-in for a program that crashes after starting. It
// uses the data folder of the test that started it (the same HOME).
//
// startup_child segfault|throw|inAllocator|heapBroken
#include "FakeKeychain.h"
#include "LinkedLibraries.h"

#include "app/AppDelegate.h"
#include "util/Log.h"
#include "wiring/ApplicationHooks.h"

#include <QApplication>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <pthread.h>

namespace {

// Opaque to the optimiser (a known null store could become a trap), and a
// frame of our own for the report's stack.
[[gnu::noipa]] void writeThroughNull(volatile int *target)
{
    *target = 1;
}

} // namespace

// The process's allocator, behind one lock that "inAllocator" crashes while
// holding: as a crash inside a corrupt heap would, or a signal from outside
// at that moment. Whatever allocates in the crash handler then waits for
// ever. The sanitizer's build brings its own allocator: there its hooks take
// the lock.
namespace {

pthread_mutex_t gAllocatorLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> gCrashInAllocator{false};
// "heapBroken": every allocation from then on aborts, as the allocator's own
// checks do on a corrupt heap.
std::atomic<bool> gHeapBroken{false};

void abortOnABrokenHeap()
{
    if (gHeapBroken.load())
        std::abort();
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// The runtime's public hook interface (its header is not installed here).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void *, size_t),
                                                         void (*onRelease)(const volatile void *));

namespace {

std::atomic<bool> gAllocatorHeld{false};

void waitWhileHeld()
{
    // Never unlocked: the crashed thread waits on itself, the others on it.
    if (gAllocatorHeld.load())
        pthread_mutex_lock(&gAllocatorLock);
}

void onAllocation(const volatile void *, size_t)
{
    abortOnABrokenHeap();
    if (gCrashInAllocator.exchange(false)) {
        pthread_mutex_lock(&gAllocatorLock);
        gAllocatorHeld = true;
        std::raise(SIGSEGV);
    }
    waitWhileHeld();
}

void onRelease(const volatile void *)
{
    waitWhileHeld();
}

} // namespace
#else
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
}

namespace {

struct AllocatorHeld
{
    AllocatorHeld()
    {
        abortOnABrokenHeap();
        pthread_mutex_lock(&gAllocatorLock);
        if (gCrashInAllocator.exchange(false))
            std::raise(SIGSEGV);
    }
    ~AllocatorHeld() { pthread_mutex_unlock(&gAllocatorLock); }
};

} // namespace

extern "C" void *malloc(size_t size)
{
    AllocatorHeld held;
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size)
{
    AllocatorHeld held;
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *block, size_t size)
{
    AllocatorHeld held;
    return __libc_realloc(block, size);
}

extern "C" void free(void *block)
{
    AllocatorHeld held;
    __libc_free(block);
}
#endif

namespace {

void holdTheAllocatorAtTheNextAllocation()
{
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_install_malloc_and_free_hooks(onAllocation, onRelease);
#endif
    gCrashInAllocator = true;
}

} // namespace

int main(int argc, char *argv[])
{
    Log::install();
    QApplication app(argc, argv);
    // The web code is linked in: no library is loaded.
    useLinkedLibraries();
    app.setApplicationName(QStringLiteral("Tavrix"));
    const QStringList args = app.arguments();
    if (args.size() != 2)
        return 2;
    // No desktop keychain in tests.
    fake::Keychain keychain;
    ApplicationHooks::install();
    AppDelegate::sharedDelegate()->applicationWillFinishLaunching();
    // Crash reporting is set up once the routine's last steps have run.
    bool started = false;
    AppDelegate::sharedDelegate()->afterStartupRoutine([&started] { started = true; });
    while (!started)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    if (args.at(1) == QLatin1String("segfault"))
        writeThroughNull(nullptr);
    else if (args.at(1) == QLatin1String("throw"))
        throw std::runtime_error("thrown after start-up on purpose");
    else if (args.at(1) == QLatin1String("inAllocator")) {
        holdTheAllocatorAtTheNextAllocation();
        void *volatile block = std::malloc(64);
        std::free(block);
    } else if (args.at(1) == QLatin1String("heapBroken")) {
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_install_malloc_and_free_hooks(onAllocation, onRelease);
#endif
        gHeapBroken = true;
        void *volatile block = std::malloc(64);
        std::free(block);
    }
    return 3;
}
