/*
 * Keeps one process-wide hook for each start-up step; set() and run() find it through the same
 * switch.
 */
#include "wiring/StartupHooks.h"

#include "util/Hook.h"

namespace {

Hook<void()> gReaderDatabasePage("Start-up reader database page");
Hook<void()> gLearningStatementTimer("Start-up learning-statement timer");

Hook<void()> &hookOf(StartupHooks::Step step)
{
    switch (step) {
    case StartupHooks::Step::ReaderDatabasePage:
        return gReaderDatabasePage;
    case StartupHooks::Step::LearningStatementTimer:
        // Breaks to the return below, so that every path through the function gives a hook.
        break;
    }
    return gLearningStatementTimer;
}

} // namespace

namespace StartupHooks {

void set(Step step, std::function<void()> hook)
{
    hookOf(step).set(std::move(hook));
}

void run(Step step)
{
    hookOf(step)();
}

} // namespace StartupHooks
