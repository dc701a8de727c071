#include "util/IdleRegistry.h"

#include "util/DispatchQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QTimer>

#include <mutex>
#include <utility>
#include <vector>

namespace {

struct Probe
{
    const void *owner;
    std::function<bool()> isIdle;
};

std::mutex &probeMutex()
{
    static std::mutex m;
    return m;
}

std::vector<Probe> &probes()
{
    static std::vector<Probe> list;
    return list;
}

} // namespace

namespace IdleRegistry {

void add(const void *owner, std::function<bool()> isIdle)
{
    std::lock_guard lock(probeMutex());
    probes().push_back({owner, std::move(isIdle)});
}

void remove(const void *owner)
{
    std::lock_guard lock(probeMutex());
    auto &list = probes();
    std::erase_if(list, [owner](const Probe &p) { return p.owner == owner; });
}

bool allIdle()
{
    if (!DispatchQueue::main().isIdle())
        return false;
    // Probes are called under the lock, so an owner cannot go away meanwhile.
    std::lock_guard lock(probeMutex());
    for (const auto &p : probes()) {
        if (!p.isIdle())
            return false;
    }
    return true;
}

bool waitForAll(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Between checks the thread sleeps in its event loop: an event from a
    // queue wakes it at once, the timer after a millisecond at the latest.
    // Spinning instead takes a core from the work being waited for.
    QTimer wake;
    wake.setSingleShot(true);
    int idlePasses = 0;
    while (idlePasses < 2) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (allIdle()) {
            ++idlePasses;
            continue;
        }
        idlePasses = 0;
        if (deadline.hasExpired()) {
            qWarning() << "Background work still running after" << timeoutMs << "ms";
            return false;
        }
        wake.start(1);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace IdleRegistry
