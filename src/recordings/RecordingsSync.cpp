/*
 * Picks the sync that callers get: an installed one, else a built-in one created on first use.
 */
#include "recordings/RecordingsSync.h"

#include "recordings/AnnotationDataServices.h"

#include <atomic>

namespace {

std::atomic<RecordingsSync *> gCurrent{nullptr};

// A new AnnotationDataServices for each sync; its queued work keeps it.
class TenantRecordingsSync : public RecordingsSync
{
public:
    void startSyncForBookActivity(quint64 bookActivity, const QString &productID, QObject *delegate) override
    {
        AnnotationDataServices::create()->initiateAnnotationDataSyncingForBookActivity(bookActivity, productID, delegate);
    }
};

} // namespace

RecordingsSync &RecordingsSync::current()
{
    // Loaded once, so the pointer tested is the pointer returned even if setCurrent() runs in
    // between.
    if (RecordingsSync *sync = gCurrent.load())
        return *sync;
    static TenantRecordingsSync tenant;
    return tenant;
}

void RecordingsSync::setCurrent(RecordingsSync *sync)
{
    gCurrent.store(sync);
}
