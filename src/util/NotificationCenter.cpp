/*
 * Keeps a list of observers under a mutex and calls those registered for a posted name on the main
 * thread. A post reaches deliver() either directly or through the main queue. deliver() copies the
 * matching callbacks under the lock, then checks with isLive() before a call that the observer has
 * not been removed meanwhile.
 */
#include "util/NotificationCenter.h"

#include "util/DispatchQueue.h"

#include <algorithm>

NotificationCenter &NotificationCenter::defaultCenter()
{
    // Never destroyed: posts may still be queued while the program exits.
    static NotificationCenter *center = new NotificationCenter;
    return *center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const QString &name, Callback callback,
                                                               const QObject *context)
{
    std::lock_guard lock(m_mutex);
    const ObserverId id = m_nextId++;
    // An empty QPointer could mean that no context was given or that it has been destroyed; the
    // extra flag tells the two apart.
    m_observers.push_back(Observer{id, name, std::move(callback), QPointer<const QObject>(context), context != nullptr});
    return id;
}

void NotificationCenter::removeObserver(ObserverId id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [id](const Observer &o) { return o.id == id; });
}

int NotificationCenter::observerCount(const QString &name) const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_observers.cbegin(), m_observers.cend(), [&](const Observer &o) {
        return o.name == name && (!o.hasContext || o.context);
    }));
}

void NotificationCenter::post(const QString &name, const QVariantMap &userInfo)
{
    if (DispatchQueue::isMainThread()) {
        deliver(name, userInfo);
        return;
    }
    // Name and data are captured by value, as the caller's references may be gone when the main
    // queue gets to the block.
    DispatchQueue::main().async([this, name, userInfo] { deliver(name, userInfo); });
}

// Takes the mutex itself, which is not recursive, so it may not be called with the lock held.
bool NotificationCenter::isLive(ObserverId id) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_observers.cbegin(), m_observers.cend(), [id](const Observer &o) { return o.id == id; });
}

void NotificationCenter::deliver(const QString &name, const QVariantMap &userInfo)
{
    // Callbacks run outside the lock, so they may add and remove observers.
    std::vector<std::pair<ObserverId, Callback>> targets;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_observers, [](const Observer &o) { return o.hasContext && !o.context; });
        for (const Observer &o : m_observers) {
            if (o.name == name)
                targets.emplace_back(o.id, o.callback);
        }
    }
    for (const auto &[id, callback] : targets) {
        if (isLive(id) && callback)
            callback(userInfo);
    }
}
