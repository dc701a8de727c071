// How long a product, a product resource and a book page stay open, in ticks
// of one second, and the time-spent statement at the end of each count.
#include "statements/TincanOperations.h"

#include "shelf/BookshelfManager.h"
#include "util/DispatchQueue.h"

namespace {

constexpr qint64 kTickMs = 1000;
// Thresholds are compared with >=, so 5 ticks make a statement and 4 make none. This one is
// unsigned like the product counter it is compared with; the other two counters are signed.
constexpr quint64 kProductThreshold = 5;
constexpr qint64 kProductResourceThreshold = 1;
constexpr qint64 kBookPageThreshold = 5;

// A new repeating tick in place of a running one.
Scheduler::TimerId restart(Scheduler::TimerId &timer, std::function<void()> tick)
{
    // The running tick is cancelled before its id is overwritten. Otherwise no id would be left to
    // stop it by, and two ticks would raise the same counter.
    if (timer)
        Scheduler::shared().cancel(timer);
    timer = Scheduler::shared().every(kTickMs, std::move(tick));
    return timer;
}

} // namespace

void TincanOperations::endTimeSpent(Scheduler::TimerId &timer)
{
    // An id of 0 means that no tick is running, so ending a count twice, or one that was never
    // started, does nothing. isTimeSpentOnBookPageInProgress() relies on the same 0.
    if (timer) {
        Scheduler::shared().cancel(timer);
        timer = 0;
    }
}

// ---- product ----

void TincanOperations::initializeTinCanForTimeSpentOnProduct()
{
    m_timeSpentOnProduct = 0;
    restart(m_timerForTimeSpentOnProduct, [this] { startProductLaunchCountDown(); });
}

void TincanOperations::startProductLaunchCountDown()
{
    ++m_timeSpentOnProduct;
}

void TincanOperations::setTinCanForTimeSpentOnProduct()
{
    endTimeSpent(m_timerForTimeSpentOnProduct);
    const RequestValues values = requestValues();
    // This step is queued even when there is nothing to report, because it also drops the page.
    // After 4 ticks the script stays empty and runNextStep() finishes the step at once; after 5
    // the script runs first and the page goes when the step ends.
    Step step{Step::Kind::Script, {}, {}, values.owner};
    if (values.hasValidUser() && m_timeSpentOnProduct >= kProductThreshold) {
        step.script = scriptCall("setProductTimeSpentData", {QString::number(m_timeSpentOnProduct),
                                                             BookshelfManager::singletonInstance()->launchedProductType()});
    }
    // The page is cleared and dropped once the statement is on its way.
    step.clearPageAfter = true;
    enqueue(std::move(step));
    // The count is already in the step as text, so the reset cannot change a statement still
    // waiting in the queue.
    m_timeSpentOnProduct = 0;
}

// ---- product resource ----

void TincanOperations::initializeTinCanForTimeSpentOnProductResource()
{
    m_timeSpentOnProductResource = 0;
    restart(m_timerForTimeSpentOnProductResource, [this] { startProductResourceLaunchCountDown(); });
}

void TincanOperations::startProductResourceLaunchCountDown()
{
    ++m_timeSpentOnProductResource;
}

void TincanOperations::setTinCanForTimeSpentOnProductResource(const QVariantMap &resourceInformation)
{
    endTimeSpent(m_timerForTimeSpentOnProductResource);
    const RequestValues values = requestValues();
    // Unlike the product count, a count that is too short queues nothing here, and the page stays
    // loaded for later calls.
    if (values.hasValidUser() && m_timeSpentOnProductResource >= kProductResourceThreshold) {
        enqueue({Step::Kind::Script, {},
                 scriptCall("setProductResourceTimeSpentData",
                            {resourceInformation.value(QStringLiteral("resourceType")).toString(),
                             QString::number(m_timeSpentOnProductResource),
                             resourceInformation.value(QStringLiteral("resourceName")).toString()}),
                 values.owner});
    }
    m_timeSpentOnProductResource = 0;
}

// ---- book page ----

void TincanOperations::initializeTinCanForTimeSpentOnBookPage()
{
    m_timeSpentOnBookPage = 0;
    restart(m_timerForTimeSpentOnBookPage, [this] { startBookPageCountDown(); });
}

void TincanOperations::startBookPageCountDown()
{
    ++m_timeSpentOnBookPage;
}

void TincanOperations::setTinCanForTimeSpentOnBookPage(const QVariantMap &pageInformation)
{
    endTimeSpent(m_timerForTimeSpentOnBookPage);
    const RequestValues values = requestValues();
    if (values.hasValidUser() && m_timeSpentOnBookPage >= kBookPageThreshold) {
        // Arguments go by position: setPageData takes the seconds last,
        // setProductResourceTimeSpentData between type and name.
        enqueue({Step::Kind::Script, {},
                 scriptCall("setPageData", {pageInformation.value(QStringLiteral("pageID")).toString(),
                                            pageInformation.value(QStringLiteral("pageLabel")).toString(),
                                            QString::number(m_timeSpentOnBookPage)}),
                 values.owner});
    }
    m_timeSpentOnBookPage = 0;
}
