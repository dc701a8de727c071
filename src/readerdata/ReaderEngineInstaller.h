#pragma once

#include <functional>

// The reader engine's install from the application's resources, its version
// record, and the update check that follows the install at start-up; also
// the start-up's schema upgrade and hidden reader-database page. The state
// store offers these as its reader-engine operations
// (TavrixManager::setReaderEngineOperations), which installStoreOperations()
// fills.
class ReaderEngineInstaller
{
public:
    using Completion = std::function<void(bool)>;

    static void installStoreOperations();

    // The install check. With the engine folder in place and a recorded
    // version at least the resources' one it only logs; otherwise it shows
    // the unpacking loader (left up for the caller to remove) and installs a
    // "reader.zip" left in the data folder, or else the package among the
    // resources, and records the installed version. A left-over package that
    // does not install is deleted and the resources' one is used. Runs on the
    // calling thread and calls the completion once before it returns: true
    // when the engine is in place, false when nothing could be installed (the
    // installed engine and the records then stay as they were).
    static void moveReaderToAppPathWithCompletion(Completion completion);
    // Records the version of the engine folder's "version.xml" in the
    // settings ("ReaderVersion", through the store's settings writer) and in
    // the product database. Calling thread; the completion gets true.
    static void setReaderVersionInDBWithCompletion(Completion completion);
    // The client creates the reader database itself, so the hidden page
    // "backgroundDBInit.html" is not loaded: this only logs.
    static void initDatabaseInstanceThroughJavaScript();
    // The schema upgrade of every database, on the calling thread.
    static void updateAppsDatabaseVersionsSchema();
    // The install check, then the update check. Existing data false: the
    // update-check loader, a fresh tenant configuration, the check and then a
    // refresh of the screen on top. True: only the check, quietly. Called on
    // the operations queue; the install runs inside the call.
    static void initiateReaderUpdateProcessWithExistingData(bool existingData);
};
