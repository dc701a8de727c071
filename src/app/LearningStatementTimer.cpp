// The repeating learning-statement upload of the state store.
#include "app/TavrixManager.h"
#include "app/TavrixManagerHooks.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

namespace {

constexpr qint64 kStartDelayMs = 5000;
constexpr qint64 kIntervalMs = 120000;

} // namespace

void TavrixManager::syncTinCanInit()
{
    Scheduler::shared().after(kStartDelayMs, [this] {
        // At most one timer: a later start moves the rhythm.
        if (const quint64 running = m_tinCantimer.exchange(0))
            Scheduler::shared().cancel(running);
        syncTinCanDataWithServer();
        m_tinCantimer = Scheduler::shared().every(kIntervalMs, [this] { syncTinCanDataWithServer(); });
    });
}

void TavrixManager::syncTinCanDataWithServer()
{
    if (!Utility::checkInternetConnectivity())
        return;
    m_hooks->learningStatementUpload();
}

void TavrixManager::setLearningStatementUpload(std::function<void()> upload)
{
    m_hooks->learningStatementUpload.set(std::move(upload));
}
