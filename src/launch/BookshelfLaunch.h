#pragma once

#include "platform/Workspace.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class BookshelfManager;

// Opening a product: the click on a shelf product (download, cancel, update
// or open), the routing of each product type to its window, and the launch
// state on the shelf (LaunchBookID, LaunchBookTitle, launchedProductType,
// launchedProductPath) that names the open product.
//
// A light handle on one shelf holder (the current one by default), like
// BookshelfDownloads. Everything runs on the main thread.
class BookshelfLaunch
{
public:
    explicit BookshelfLaunch(std::shared_ptr<BookshelfManager> shelf = {});

    // ---- the click ----
    // Starts the download of a product that is not downloaded, cancels a
    // running one, or opens a ready one (offering a content update first
    // when the server has a newer version). `rowIndex` is the tile's place;
    // the decision does not use it. An id without a record does nothing.
    void onClickProductThumbnail(const QString &productID, int rowIndex);

    // ---- launch state ----
    void preserveLaunchProductID(const QString &productID);
    // The four texts become ""; the launch-in-progress flag keeps its value.
    void cleanLaunchProductID();
    // launchedProductType is an office document or "pdf", in any letter case.
    bool isDocumentType() const;

    // ---- routing ----
    // Records the product as launched and hands it to its launcher by type;
    // then stamps it as recently opened and, two seconds later, clears the
    // launch-in-progress flag. A type no launcher takes gets the
    // format-not-supported alert; the product stays as it is.
    void launchProduct(const QString &productID);
    // A ready book with its theme opens in the reader window.
    void launchBook(const QString &productID);
    // "audio" and "video": a link (or copy) of the media file in the hidden
    // launch folder opens in the content window.
    void launchAudioVideo(const QString &productID);
    // Web types open in the content window, documents in the document viewer.
    void launchMiscellaneousProduct(const QString &productID);
    // A media file that is missing: a folder holding the product's file in
    // another format gets the format-not-supported alert, anything else the
    // download-corrupted message and the archive.
    void launchedContentErrorHandling(const QString &productID);

    // ---- external resources ----
    // The tile's set-up button: fetches the user's stored credentials for
    // the product's tool, then launches a "KRT" tool without a stored user
    // name at once and opens the credentials dialog for any other.
    void setupKRTDialogWorkflowForProduct(const QString &productID);
    // Opens the tenant's launch page of the product in the browser one
    // second later, once the credentials (when `shouldValidate`) and the
    // token are checked. Without validation the launch state takes the
    // product's type and title and the product is stamped as opened. The
    // loader is shown meanwhile and stopped on every outcome.
    void launchKRTExternalResource(const QString &productID, bool shouldValidate);
    // Whether the tool's credentials allow a launch now; a no comes with its
    // alert or with the credentials dialog (presented through the main
    // queue). Blocks on up to two requests: call it off the main thread.
    bool shouldLaunchExternalResource(const QString &productID);
    // The credentials dialog with `record` (dicKRTData) for the product
    // (LaunchBookID), on the screen on top; then the loader stops.
    void showKRTDialogForProduct(const QString &productID, const QVariantMap &record);

    // ---- small tests ----
    // An individual user whose shelf holds an assessment product.
    bool shouldShowAssesmentIconToTeacherTypeUser() const;
    // Whether a page's link into another book can open it now; a NO comes
    // with its alert.
    static bool validateInternallyLinkedEpubLaunchStatusWithProductID(const QString &productID);

    // ---- hooks of subsystems built elsewhere ----
    struct Hooks
    {
        // The reader-data sync before a book opens; it ends by launching
        // LaunchBookID. Default: launchProduct(LaunchBookID) at once.
        std::function<void()> readerDataSync;
        // Learning statements of a launched product. Default: nothing.
        std::function<void(const QString &productID)> attemptStatement;
        std::function<void()> startTimeSpent;
        // The external-resource launch (with validation). Default:
        // launchKRTExternalResource.
        std::function<void(const QString &productID, bool validate)> externalResourceLaunch;
    };
    // Unset members keep their defaults.
    static void setHooks(Hooks hooks);

    // The launch's wiring: the reader-data sync ends in launchProduct, the
    // click's book launch goes through the store's sync, and sign-out
    // clears the launch state.
    static void install();

private:
    // Step 7 of the click: the sync for a book, the routing for the rest.
    void openProduct(const QString &productID);
    // The reader window with the book's launch URL (queued after launchBook).
    // `lastPage`: the page the user last read in the book, opened when no
    // internal link names one.
    void presentBook(const QString &productID, const QVariantMap &record, const QString &pagePath, const QString &themePath,
                     const QString &lastPage);
    void showUpdateAlert(const QString &productID, bool forced);
    void cancelDownload(const QString &productID);
    // The media file (or its link) in the content window.
    void openMediaFile(const QString &productID, const QString &filePath);
    // The content window through the segue of the library, folder browser
    // or detail screen on top; false when none of them is on top.
    bool presentContentWindow(const QString &filePath);
    void recordStatements(const QString &productID, bool timeSpent) const;
    // The answer to a hand-over to the desktop (browser or document viewer):
    // a refused or failed one says why (Utility::showOpenFailure) and
    // clears the launch state; the product stays downloaded.
    Workspace::Completion handOverAnswer(const QString &productID) const;
    static void formatNotSupported();

    std::shared_ptr<BookshelfManager> m_shelf;
};
