// The store's reader-data sync, which the reader data supplies.
#include "app/TavrixManager.h"
#include "app/TavrixManagerHooks.h"

#include <QDebug>

void TavrixManager::setReaderDataSync(ReaderDataSync sync)
{
    m_hooks->syncAndGetReaderData.set(std::move(sync.syncAndGet));
    m_hooks->syncReaderDataOnly.set(std::move(sync.syncOnly));
}

void TavrixManager::syncAndGetReaderDataWithServer()
{
    m_hooks->syncAndGetReaderData();
}

// Without an installed sync a given completion still runs, with false and before this returns. The
// hook is read once into a local, so the function tested is the one called.
void TavrixManager::syncReaderDataWithServerWithCompletion(std::function<void(bool)> completion)
{
    if (const auto syncOnly = m_hooks->syncReaderDataOnly.get())
        syncOnly(std::move(completion));
    else if (completion)
        completion(false);
}
