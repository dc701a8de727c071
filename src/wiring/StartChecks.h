#pragma once

#include "app/SingleInstance.h"

#include <QString>

#include <functional>

// What a start tells the user before they work, rather than ending or
// losing their work in silence: another program seems to hold the data
// folder but does not answer (they choose to quit or start anyway), the
// folder's lock cannot be taken, later starts cannot reach this one (no
// socket to listen on), or the data folder cannot be written.
namespace StartChecks {

// True when `folder` takes a new file (made and removed at once).
bool isWritable(const QString &folder);

// Runs `start` (which shows the main window) unless the user chooses to
// quit, then `quit` runs instead. `claim` is what the single-instance guard
// of `dataRoot` found. Needs the event loop to answer the alerts.
void run(SingleInstance::Start claim, const QString &dataRoot, std::function<void()> start, std::function<void()> quit);

} // namespace StartChecks
