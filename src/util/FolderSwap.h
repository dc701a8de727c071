#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <limits>

// Putting a freshly made folder in place of another, so that a kill at any
// moment leaves either the old or the new folder at the target's name, and
// finding what such a kill left beside it.
//
// Names beside the target, in its parent folder:
//   ".<target name>.<staging marker>-<12 hex digits>"  a folder being made
//   ".<target name>.<aside marker>-<12 hex digits>"    old content moved aside
namespace FolderSwap {

// Twelve random hex digits for the names above.
QString newSuffix();
// ".<name>.<marker>-<suffix>" in `parent`.
QString besidePath(const QString &parent, const QString &name, const QString &marker, const QString &suffix);

// Puts `source` (a folder beside `target`, on the same file system) at
// `target`. An existing target is exchanged with it in one step where the
// file system can; elsewhere it moves aside to ".<name>.<asideMarker>-<suffix>"
// first, locked while it waits there. The old content is removed
// afterwards. On failure `target` is as
// it was and `source` is left to the caller.
bool replace(const QString &source, const QString &target, const QString &asideMarker, const QString &suffix,
             QString *error = nullptr);

// Removes `path` without following links: a link or a file is unlinked, a
// folder removed with everything inside it (PrivateFolder::removeItem).
bool removeItem(const QString &path);

struct Recovered
{
    int removed = 0;   // staging folders and old content that went
    int restored = 0;  // old content put back where its target was missing
};
// What a killed replace() left in `folder`: every staging item goes; old
// content goes back to its name when nothing stands there (the kill fell
// between moving it aside and moving the new folder in), else it goes.
// Names of any other form are not touched, nor items changed at or after
// `changedBefore` (nanoseconds since the epoch): the work of this run, nor
// items that work in progress of any process holds locked (InUseLock).
Recovered recoverLeftovers(const QString &folder, const QStringList &stagingMarkers, const QStringList &asideMarkers,
                           qint64 changedBefore = std::numeric_limits<qint64>::max());

// The same among `names`, the entries of `folder` a caller has listed
// already (in name order), so that one listing serves several sweeps.
Recovered recoverLeftoversAmong(const QString &folder, const QStringList &names, const QStringList &stagingMarkers,
                                const QStringList &asideMarkers, qint64 changedBefore);

// The clock that recoverLeftovers() compares change times with.
qint64 nowForChangeTimes();

// The steps of replace(), for tests that stop it after any of them as a
// kill would.
enum class Step { Exchanged, MovedAside, MovedIn };
void setStepObserverForTesting(std::function<void(Step)> observer);
// Tests run the fallback of file systems that cannot exchange two names.
void setExchangeAvailableForTesting(bool available);

} // namespace FolderSwap
