// The store's reader-data sync, which the reader data supplies.
#include "app/TavrixManager.h"
#include "app/TavrixManagerHooks.h"

#include <QDebug>

void TavrixManager::setReaderDataSync(ReaderDataSync sync)
{
    std::lock_guard lock(m_hooks->mutex);
    m_hooks->readerDataSync = std::move(sync);
}

void TavrixManager::syncAndGetReaderDataWithServer()
{
    std::function<void()> syncAndGet;
    {
        std::lock_guard lock(m_hooks->mutex);
        syncAndGet = m_hooks->readerDataSync.syncAndGet;
    }
    if (syncAndGet)
        syncAndGet();
    else
        qWarning() << "Reader-data sync: none installed";
}

void TavrixManager::syncReaderDataWithServerWithCompletion(std::function<void(bool)> completion)
{
    std::function<void(std::function<void(bool)>)> syncOnly;
    {
        std::lock_guard lock(m_hooks->mutex);
        syncOnly = m_hooks->readerDataSync.syncOnly;
    }
    if (syncOnly)
        syncOnly(std::move(completion));
    else if (completion)
        completion(false);
}
