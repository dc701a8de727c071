#pragma once

#include <functional>

// What the splash screen needs to restore a stored session or to put the
// reader engine back after an upgrade, apart from the screen itself, and the
// hooks of the subsystems that own those steps. A hook nobody set makes its
// step end at once (a completion is still called), so the start goes on
// without the missing owner. Class operations only.
class SessionRestore
{
public:
    // ---- hooks ----
    // Installs the reader engine kept with the application when the installed
    // one is missing or older; calls the completion with the outcome.
    using ReaderInstall = std::function<void(std::function<void(bool succeeded)> completion)>;
    static void setReaderInstall(ReaderInstall install);
    // Asks for a newer reader engine: quietly when one is installed
    // (existingData true), else under the loader.
    using ReaderUpdateCheck = std::function<void(bool existingData)>;
    static void setReaderUpdateCheck(ReaderUpdateCheck check);
    // Refills the in-memory notification list from the notification table;
    // called on the product-database queue.
    static void setNotificationReload(std::function<void()> reload);

    // The hooks' entry points (any thread). Without an install hook the
    // completion gets false at once.
    static void moveReaderToAppPathWithCompletion(std::function<void(bool succeeded)> completion);
    static void initiateReaderUpdateProcessWithExistingData(bool existingData);

    // ---- the restore ----
    // Main thread: the stored product ids (settings "ASSIGNED_PRODUCTS") are
    // appended to the user's product ids, the user counts as signed in and
    // the shelf gets a new random pre-processing session id.
    static void restoreSessionValues();
    // On the product-database queue: the shelf records of the restored ids
    // are rebuilt from the product table, then the notification list from
    // the notification table.
    static void reloadShelfAndNotifications();
};
