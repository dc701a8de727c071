#include "wiring/StartupHooks.h"

#include <QDebug>

#include <map>

namespace {

struct Entry
{
    std::function<void()> hook;
    bool skipLogged = false;
};

std::map<StartupHooks::Step, Entry> &table()
{
    static std::map<StartupHooks::Step, Entry> entries;
    return entries;
}

const char *nameOf(StartupHooks::Step step)
{
    switch (step) {
    case StartupHooks::Step::ReaderDatabasePage:
        return "the hidden reader-database page";
    case StartupHooks::Step::LearningStatementTimer:
        return "the learning-statement timer";
    }
    return "?";
}

} // namespace

namespace StartupHooks {

void set(Step step, std::function<void()> hook)
{
    table()[step].hook = std::move(hook);
}

void run(Step step)
{
    Entry &entry = table()[step];
    if (entry.hook) {
        entry.hook();
        return;
    }
    if (!entry.skipLogged) {
        entry.skipLogged = true;
        qInfo().noquote() << "Start-up:" << nameOf(step) << "has no hook; the step is skipped";
    }
}

} // namespace StartupHooks
