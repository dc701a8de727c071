#pragma once

// While the start-up schema upgrade works on the database files on its
// queue, every other thread that opens or seeds a database waits for it, so
// nothing reads a file that is about to be replaced or writes one that the
// upgrade is still copying. The thread running the upgrade passes.
namespace UpgradeGate {

// Before the upgrade is queued: opens elsewhere wait from now on.
void close();
// Once the upgrade has ended (whatever its result).
void open();
// Returns at once when the gate is open or this thread runs the upgrade.
void wait();

// Marks the current thread as the one running the upgrade for its lifetime.
class Upgrading
{
public:
    Upgrading();
    ~Upgrading();
    Upgrading(const Upgrading &) = delete;
    Upgrading &operator=(const Upgrading &) = delete;
};

} // namespace UpgradeGate
