#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The sign-in chain: from a user name and password (or a single-sign-on
// provider's code or token standing for both) to a filled library. Class
// operations only; what the chain changes lives in the state store (the
// signed-in and sync flags), the server configuration and the shelf.
//
// The steps run one after the other, each from the completion of the one
// before: connectivity, tenant configuration, module configuration, token,
// assigned products (all on the operations queue, each request synchronous),
// then the catalogue (product-database queue), the library and thumbnails
// (main thread), the package checks, and last the refill of the shelf's id
// list, the resumption of pending unpacking and the reader-theme sync. A step
// that fails goes to the failure dispatcher with its step code, and the chain
// goes no further.
class UserLogin
{
public:
    // The code of the step that failed, as the failure dispatcher gets it.
    enum StepCode : qint64 {
        TenantConfigurationStep = 0,
        ModuleConfigurationStep = 1,
        TokenStep = 2,
        AssignedProductsStep = 4, // also the end of the road of a user without products
        CatalogueStep = 5,
        ConnectivityStep = 13,
    };

    // The chain's end: true when it reached the library with its products
    // (or the empty library of a user without any), false when a step failed
    // or the user signed out on the way. Called once, on any thread.
    using Finished = std::function<void(bool succeeded)>;

    // Starts the chain and returns at once. `mode` is the action code of the
    // token service: 1 sign-in, 3 resync (the sync flag is set by the
    // caller), 4 single sign-on.
    static void loginWithUsername(const QString &userName, const QString &password, quint64 mode);
    static void loginWithUsername(const QString &userName, const QString &password, quint64 mode, Finished finished);

    // The last steps once the thumbnails are there (the code is not read) or
    // when the catalogue brought nothing to fetch them for: the shelf's id
    // list is refilled from the product table, pending unpacking resumes and
    // the reader themes are synchronised. Nothing happens once the user has
    // signed out.
    static void operationsPostThumbnailDownloadCompletion(qint64 responseCode);
    static void operationsForThumbnailDownloadSkipped();

    // ---- failure handling ----
    // Decides on the step code and the response code alone:
    // - step 4 with 200 (the empty library reached) and step 0 with 110 (a
    //   changed tenant has started a new sign-in): a quiet stop (loader and
    //   any sync end, nothing is shown);
    // - step 2 with 117 (neither learner nor teacher): the tenant's web
    //   sign-in page opens in the browser and the stored user is forgotten;
    // - anything else: abortLoginProcessWithErrorCode().
    // Any thread; the work is queued on the main queue.
    static void manageLoginAttemptCompletionWithSuccess(bool success, bool isValidUser, qint64 responseCode,
                                                        quint64 action, qint64 serviceCode);
    // Ends a sign-in: the loader and the sync animation stop, a running sync
    // ends (otherwise the login screen on top is told one second later),
    // and the code's alert is shown (for 113 the shelf is reloaded instead).
    // Also called with 111 by post-sign-in services that find the network
    // gone. Any thread.
    static void abortLoginProcessWithErrorCode(quint64 code);
    // 0.2 seconds later: the login screen on top is told, and the stored
    // user is forgotten. Any thread.
    static void resetLoginPageWithResponseCode(quint64 code);

    // "<server>/login.htm?tenant=<tenant id>", the tenant's own sign-in page.
    static QString webSignInPageURL();

    // ---- what the downloads subsystem supplies ----
    // Unpacks the given products that were downloaded but not unpacked.
    static void setPendingUnzipResumer(std::function<void(const QStringList &productIDs)> resume);
    // Fetches the reader themes the user's products need.
    static void setReaderThemeSync(std::function<void()> sync);
};
