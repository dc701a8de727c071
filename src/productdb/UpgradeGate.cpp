#include "productdb/UpgradeGate.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace UpgradeGate {

namespace {

struct Gate
{
    std::mutex mutex;
    std::condition_variable opened;
    std::atomic<bool> closed{false};
};

// Never destroyed: a queue may still open a database while the program exits.
Gate &gate()
{
    static auto *instance = new Gate;
    return *instance;
}

thread_local bool tUpgrading = false;

} // namespace

void close()
{
    std::lock_guard lock(gate().mutex);
    gate().closed = true;
}

void open()
{
    {
        std::lock_guard lock(gate().mutex);
        gate().closed = false;
    }
    gate().opened.notify_all();
}

void wait()
{
    // Every open passes here: the usual open gate costs one atomic read.
    if (tUpgrading || !gate().closed.load())
        return;
    std::unique_lock lock(gate().mutex);
    gate().opened.wait(lock, [] { return !gate().closed.load(); });
}

Upgrading::Upgrading()
{
    tUpgrading = true;
}

Upgrading::~Upgrading()
{
    tUpgrading = false;
}

} // namespace UpgradeGate
