// The pending counts behind the header's badges.
#include "app/TavrixManager.h"

#include "app/CountsSignal.h"
#include "util/PropertyList.h"

namespace {

const QString kCountsKey = QStringLiteral("CurrentUpdatesCount");

// A count that a property list cannot hold (null) removes its kind.
void setCount(QVariantMap &counts, const QString &kind, const QVariant &count)
{
    const QVariant clean = PropertyList::sanitized(count);
    // A count of 0 is valid and stays stored as 0.
    if (clean.isValid())
        counts.insert(kind, clean);
    else
        counts.remove(kind);
}

} // namespace

QVariantMap TavrixManager::dicCurrentUpdatesCountData() const
{
    std::lock_guard lock(m_mutex);
    return m_dicCurrentUpdatesCountData;
}

void TavrixManager::initializeCurrentUpdatesCount()
{
    // Read before locking: appSetting() takes the same non-recursive mutex. Without a stored entry
    // the counts become empty.
    const QVariantMap stored = appSetting(kCountsKey).toMap();
    std::lock_guard lock(m_mutex);
    m_dicCurrentUpdatesCountData = stored;
}

void TavrixManager::storeCountsAndNotify()
{
    completeAppSettings();
    {
        std::lock_guard lock(m_mutex);
        m_dicAppSettings.insert(kCountsKey, m_dicCurrentUpdatesCountData);
        // Queued under the lock that covers the insert, so a later change cannot have its write
        // queued before this one.
        queueWriteLocked(m_strAppSettingsPath, m_dicAppSettings);
    }
    // Called after the lock is released, so a slot that runs directly can read the counts without
    // deadlock.
    updateNotificationCount();
}

void TavrixManager::updateCurrentUpdatesCountWithData(const QVariant &count, const QString &kind)
{
    {
        std::lock_guard lock(m_mutex);
        setCount(m_dicCurrentUpdatesCountData, kind, count);
    }
    // The queued step stores the counts as they are when it runs: if 3 and then 5 are set before
    // it starts, both queued steps write 5.
    DispatchQueue::main().async([this] { storeCountsAndNotify(); });
}

void TavrixManager::updateCurrentUpdatesCountWithData(const QVariantMap &counts)
{
    // The map is captured by value because the caller's may be gone by then. Until this runs,
    // readers still see the old counts.
    DispatchQueue::main().async([this, counts] {
        {
            std::lock_guard lock(m_mutex);
            for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                setCount(m_dicCurrentUpdatesCountData, it.key(), it.value());
        }
        storeCountsAndNotify();
    });
}

void TavrixManager::updateNotificationCount()
{
    if (!DispatchQueue::isMainThread()) {
        // The queued call passes the thread check and emits.
        DispatchQueue::main().async([this] { updateNotificationCount(); });
        return;
    }
    emit CountsSignal::shared()->updateNotificationCount();
}
