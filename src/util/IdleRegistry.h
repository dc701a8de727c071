#pragma once

#include <functional>

// Everything that runs work in the background (serial queues, operation
// queues) registers a probe here, so tests and shutdown can wait until the
// whole process has nothing left to do.
namespace IdleRegistry {

void add(const void *owner, std::function<bool()> isIdle);
void remove(const void *owner);

// True when every registered probe and the main queue report idle.
bool allIdle();

// Runs the main thread's events until allIdle() holds twice in a row, or the
// time-out passes (then logs a warning and returns false). Main thread only.
bool waitForAll(int timeoutMs = 30000);

} // namespace IdleRegistry
