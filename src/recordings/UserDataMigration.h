#pragma once

#include <QString>

// Older versions kept a user's recordings in
// "<content folder>/<user name>/UserData/<product id>/AudioRecordings": inside
// the folder of a product whose id equals the user name. They now live in
// the users' folder (TavrixManager::recordingsFolderPath), which no product
// id can name. This moves what the old layout left there and rewrites the
// paths the recordings tables keep.
//
// Every step can be repeated and stopped anywhere: the table paths are
// rewritten in one transaction from their text alone, and only once that
// committed do folders and files move, by rename (each one is in the old
// place or the new, never lost); a file the new place already holds under
// the same name stays where it was, and what the move leaves empty goes. So it
// runs at every start, after the schema upgrade and before anything else
// reads a recording; a start after an interrupted run finishes the job.
namespace UserDataMigration {

struct Result
{
    int movedFolders = 0;  // recordings folders moved or merged into the users' folder
    int keptInPlace = 0;   // entries left in the old place (a name taken in the new one, a link, rows that could not follow)
    int rewrittenRows = 0; // table rows whose path now names the users' folder; -1 when the tables failed
};

// Migrates the content folder TavrixManager holds now.
Result run();

// The stored form (relative to the content folder) that a stored recording
// path of the old layout takes in the new one; any other text comes back as
// it is.
QString migratedStoredPath(const QString &stored);

} // namespace UserDataMigration
