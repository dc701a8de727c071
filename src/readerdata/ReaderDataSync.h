#pragma once

#include <QString>

#include <functional>

// The reader-data sync of the state store (TavrixManager's
// syncAndGetReaderDataWithServer and syncReaderDataWithServerWithCompletion,
// which install() supplies).
//
// A sync before launch uploads the signed-in user's unsynchronised reader
// items of every book, then downloads the launched book's items once, then
// launches once. A sync-only run uploads and calls its completion once. Each
// run keeps its own mode, so overlapping runs never change each other's
// course.
class ReaderDataSync
{
public:
    ReaderDataSync() = delete;

    // Fills the store's reader-data sync hooks.
    static void install();

    // Main thread. Offline or with no stored user: launches LaunchBookID at
    // once. While a launch is in progress: nothing. Otherwise marks the
    // launch in progress, shows the loader, syncs, and launches the then
    // current LaunchBookID; with "ZenthoVisibility" on, the player refresh
    // goes out beside it.
    static void syncAndGetReaderDataWithServer();
    // Any thread. Offline, with no stored user or with nothing to upload the
    // completion gets false at once; otherwise the loader is shown (the
    // caller stops it) and the completion follows the upload.
    static void syncReaderDataWithServerWithCompletion(std::function<void(bool)> completion);

    // The launch of a product (on the main thread); it clears the shelf's
    // launch-in-progress flag and takes the loader down. Until one is set the
    // sync does both itself.
    static void setProductLauncher(std::function<void(const QString &productID)> launcher);
};
