#pragma once

#include <functional>

// Start-up steps whose work belongs to a subsystem that supplies it: the
// start-up routine runs the hook at its place in the order; a hook that
// nobody set logs an error (once until set again) and the step is skipped.
// Main thread.
namespace StartupHooks {

enum class Step {
    ReaderDatabasePage,     // the hidden page that would create the reader database
    LearningStatementTimer, // the first learning-statement upload and its repeating timer
};

void set(Step step, std::function<void()> hook);
void run(Step step);

} // namespace StartupHooks
