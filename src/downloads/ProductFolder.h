#pragma once

#include "util/InUseLock.h"
#include "zip/ZipArchive.h"

#include <QString>

// The unpacked folder of a product ("<content folder>/<id>"). Older versions
// kept the recordings of a user whose name equals the product id in it,
// under "UserData"; they are moved to the users' folder at start
// (UserDataMigration), but one that could not be moved (a name taken there,
// a failed rename) is still here. Whatever removes or replaces a product
// folder goes through here, so such a "UserData" always stays.
//
// Paths are taken as given: callers build them with SafePath. A link is
// never followed and never removed.
namespace ProductFolder {

// "UserData"
QString userDataName();

// Removes the item at `path`: a plain file, or a folder with everything in
// it but its "UserData" (the folder itself goes when it holds none). A link,
// or nothing at all, is left alone. False when something could not be
// removed.
bool removeKeepingUserData(const QString &path);

// True when `path` is a folder holding something besides "UserData": the
// unpacked content of a product, not only someone's recordings.
bool hasContent(const QString &path);

// Moves "<folder>/UserData" aside (to a hidden sibling of the folder) before
// the folder is replaced, and returns where it went; empty when there was
// none or it could not be moved. With `inUse`, the recordings are locked
// before they move and stay locked there (until `inUse` goes): a second
// start's sweep then leaves them to this process instead of putting them
// back into a folder about to be replaced.
QString setUserDataAside(const QString &folder, InUseLock *inUse = nullptr);
// Puts what setUserDataAside moved back into "<folder>/UserData", merging
// with a "UserData" the new content brought (the kept files win).
void restoreUserData(const QString &aside, const QString &folder);

// Unpacks the folder `packageFolder` of `package` into `folder`
// (ZipArchive::unpackFolderAtomically), keeping the "UserData" of an older
// layout that stands in it: set aside, locked, for the whole unpacking and
// put back into whatever stands at `folder` afterwards.
ZipArchive::Result unpackKeepingUserData(const QString &package, const QString &packageFolder, const QString &folder,
                                         const ZipArchive::Progress &progress = {});

} // namespace ProductFolder
