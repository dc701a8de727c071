#pragma once

#include <QString>

// What a kill leaves behind of the client's own work under the data folder,
// found and dealt with once at start, on the unpack queue, before any
// unpacking runs there, in one listing of each folder (none before the
// first window):
//  - staging folders of an unpacking (".<name>.unpacking-…") go;
//  - old content moved aside (".<name>.old-…", a reader theme's
//    ".<id>.replaced-…") goes back where its folder is missing, else goes;
//  - a product user's recordings kept aside (".<id>.UserData-…") go back
//    into "<id>/UserData", never away; those an unpacking of any process
//    holds locked, and every aside of a product some process is unpacking,
//    stay for that unpacking to put back;
//  - transfers that are never resumed ("….part") go, except those a
//    transfer of any process holds locked;
//  - temporaries of settings writes ("<name>.saving-XXXXXX") in the data
//    folder go, except those of this run's writes.
// Partial product downloads ("Incomplete/") are resumed and stay. Nothing
// of any other name is touched. Every look, removal, rename and mode change
// goes through a handle of its folder opened from the data root: a link
// planted above a leftover or in its place is never followed. A leftover of
// ours that we may not open is given back its owner's access first; what
// cannot be removed is logged with its path. The same pass tightens settings files and
// databases an older version left open to mode 0600 (their folders are
// the owner's alone from the start's first step).
namespace LeftoverSweep {

struct Summary
{
    int removed = 0;
    int restored = 0;
};

// The sweep itself, of what last changed before `changedBefore`
// (FolderSwap::nowForChangeTimes()): what this run makes meanwhile is its
// own. Unpack queue (tests call it directly).
Summary sweep(qint64 changedBefore);

// Queues sweep() of what was there before this call on the unpack queue.
// The start-up routine calls it once the folders are known; pending
// unpacking resumes behind it.
void queueAtStart();

} // namespace LeftoverSweep
