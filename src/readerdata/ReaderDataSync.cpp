/*
 * Moves a reader-data sync across three queues: the reader-database queue collects the
 * unsynchronised items, the operations queue starts the upload, and the main queue launches the
 * product. A run before launch uploads and then downloads, or only downloads when nothing is
 * waiting, and launches whatever the outcome. A sync-only run ends with its upload. The shelf's
 * launch-in-progress flag keeps a second run before launch from starting while one is under way.
 */
#include "readerdata/ReaderDataSync.h"

#include "app/LoaderOverlay.h"
#include "app/TavrixManager.h"
#include "app/TenantSettingsManager.h"
#include "productdb/DatabaseReaderConnect.h"
#include "readerdata/AnnotationSyncServices.h"
#include "shelf/BookshelfManager.h"
#include "util/DispatchQueue.h"
#include "util/Hook.h"
#include "app/Utility.h"

#include <QDebug>

#include <mutex>

namespace {

Hook<void(const QString &)> gLauncher("ReaderDataSync product launcher");

TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

// Shows the loader, then runs `work` on the operations queue. The loader's
// start is on the main queue before the work is queued, so a stop that
// follows the work's end can never come before it.
void withLoaderOnOperationsQueue(std::function<void()> work)
{
    LoaderOverlay::start();
    store()->operationsQueue().async(std::move(work));
}

// Main thread.
void launchCurrentProduct()
{
    const auto launcher = gLauncher.get();
    const QString productID = BookshelfManager::singletonInstance()->LaunchBookID();
    if (launcher) {
        launcher(productID);
        return;
    }
    qWarning().noquote() << QStringLiteral("Reader-data sync: no product launch installed for %1").arg(productID);
    // Without a launcher its duties fall to this function. If the flag stayed set, every later
    // online sync before launch would return without doing anything.
    BookshelfManager::singletonInstance()->setIsProductLaunchInProgress(false);
    LoaderOverlay::stop();
}

void launchOnMain()
{
    DispatchQueue::main().async(launchCurrentProduct);
}

void refreshPlayerWhenEnabled()
{
    const QString feature = QStringLiteral("ZenthoVisibility");
    if (TenantSettingsManager::isFeatureAvailable(feature) && TenantSettingsManager::areConfigurationsAvailableForFeature(feature))
        AnnotationSyncServices::sharedInstance()->refreshZenthoDatabase();
}

} // namespace

void ReaderDataSync::install()
{
    // Created here so that it already follows the server configuration before the first sync asks
    // for an address.
    AnnotationSyncServices::sharedInstance();
    store()->setReaderDataSync({syncAndGetReaderDataWithServer, syncReaderDataWithServerWithCompletion});
}

void ReaderDataSync::setProductLauncher(std::function<void(const QString &)> launcher)
{
    gLauncher.set(std::move(launcher));
}

void ReaderDataSync::syncAndGetReaderDataWithServer()
{
    const QString userName = AnnotationSyncServices::storedUserName();
    // Only a null name skips the sync. A name that is present but unusable goes on, and the
    // services then report false, which still leads to the launch.
    if (!Utility::checkInternetConnectivity() || userName.isNull()) {
        launchCurrentProduct();
        return;
    }
    const auto shelf = BookshelfManager::singletonInstance();
    if (shelf->isProductLaunchInProgress())
        return;
    // Set before any work is queued, so a second call made while this run waits is turned away
    // above. The launch clears it.
    shelf->setIsProductLaunchInProgress(true);

    store()->readerDatabaseQueue().async([userName] {
        const QVariantMap unsynced = DatabaseReaderConnect::getUnsyncedDataFromProductInformationTable(userName);
        // The result is dropped on purpose: after a failed sync the book still opens, with its
        // local items.
        const auto launchWhenDone = [](bool) { launchOnMain(); };
        if (!unsynced.isEmpty()) {
            store()->setIsSyncOnly(false);
            // The launch takes the loader down.
            withLoaderOnOperationsQueue([unsynced, launchWhenDone] {
                AnnotationSyncServices::sharedInstance()->callToReaderSyncServiceForUnsyncedAnnotationData(
                    unsynced, AnnotationSyncServices::Tail::Download, launchWhenDone);
            });
        } else {
            // The loader and the launch belong on the main queue, but the download's completion
            // may come on the reader-database queue, hence the second switch inside it.
            DispatchQueue::main().async([] {
                LoaderOverlay::start(QStringLiteral(""));
                AnnotationSyncServices::sharedInstance()->callToReaderGetServiceWithCompletionBlock([](bool) {
                    DispatchQueue::main().async([] {
                        LoaderOverlay::stop();
                        launchCurrentProduct();
                    });
                });
            });
        }
        // Queued in both branches; the launch neither waits for it nor uses its result.
        store()->operationsQueue().async(refreshPlayerWhenEnabled);
    });
}

void ReaderDataSync::syncReaderDataWithServerWithCompletion(std::function<void(bool)> completion)
{
    const QString userName = AnnotationSyncServices::storedUserName();
    if (!Utility::checkInternetConnectivity() || userName.isNull()) {
        if (completion)
            completion(false);
        return;
    }
    store()->readerDatabaseQueue().async([userName, completion] {
        const QVariantMap unsynced = DatabaseReaderConnect::getUnsyncedDataFromProductInformationTable(userName);
        if (unsynced.isEmpty()) {
            if (completion)
                completion(false);
            return;
        }
        store()->setIsSyncOnly(true);
        // The completion is passed through unchanged and runs wherever the upload ends, with no
        // switch to the main queue.
        withLoaderOnOperationsQueue([unsynced, completion] {
            AnnotationSyncServices::sharedInstance()->callToReaderSyncServiceForUnsyncedAnnotationData(
                unsynced, AnnotationSyncServices::Tail::CompletionOnly, completion);
        });
    });
}
