#pragma once

#include <QString>

// What the two player updates share: the loader over the main window, the
// safe swap of an installed folder, and the count of running updates that
// tests wait for.
namespace PlayerSupport {

// The loader overlay over the main window's content view. Callable from any
// thread; calls reach the loader in the order they were made.
void startLoader(const QString &message, const QString &progress = QString());
void updateLoader(const QString &message, const QString &progress = QString());
void stopLoader();

enum class ReplaceError {
    None,
    OldNotMovedAside, // the installed folder could not be moved aside: it stays
    NewNotMoved,      // the new folder could not be moved in: the old one is back
};

// Puts the folder `source` in place of `destination`. The folder at
// `destination`, if any, is moved aside first and removed only once the new
// one is in place, so a failure leaves the installed folder as it was. Both
// paths must be absolute and not empty. `message` receives the system's text
// for a failed step.
ReplaceError replaceFolder(const QString &source, const QString &destination, QString *message = nullptr);

// Creates (when missing) the folder `name` in the data folder and returns its
// path; the empty text, after a log line, when it cannot be made.
QString dataSubfolder(const QString &name);

// Removes a file, a link (not what it points at) or a folder with all it holds.
bool removeItem(const QString &path);

// Counts a running update from its start until its completion; the idle
// probe of the process reports busy meanwhile, so tests can drain.
void runStarted();
void runEnded();

} // namespace PlayerSupport
