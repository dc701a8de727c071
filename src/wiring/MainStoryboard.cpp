/*
 * Builds the table of screens and transitions that the program navigates by: scenes under string
 * identifiers, and segues that join a source scene to a destination under a name. load() creates
 * the shared board on its first call and has registerScenes() fill it. Native screens are
 * registered by their class. Web screens are registered with a function that asks WebLibrary for
 * the components and has them make the controller. Scenes and segues refer to each other only by
 * text, so a changed identifier has to change wherever it is used.
 */
#include "wiring/MainStoryboard.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "detail/ProductDetailViewController.h"
#include "header/MenuOptionsViewController.h"
#include "library/BrowseFilesViewController.h"
#include "library/LibraryViewController.h"
#include "library/filters/FilterViewController.h"
#include "notifications/NotificationViewController.h"
#include "app/TXAlert.h"
#include "platform/WebLibrary.h"
#include "signin/ForgotPasswordViewController.h"
#include "signin/LoginViewController.h"
#include "signin/SplashViewController.h"
#include "ui/Storyboard.h"

namespace {

// A screen of the web components, loading them on first use.
ViewController *makeWebScreen(const QString &identifier)
{
    // The components come back null when they cannot be had, so they are tested on each request
    // and not just once at registration.
    if (WebComponents *web = WebLibrary::components())
        return web->makeController(identifier);
    // The user is told here because the null returned below carries no reason.
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), CustomLocalizedString(QStringLiteral("ID_ERROR_WEB_COMPONENTS")),
                          CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), {});
    // Whoever asked for the screen gets no controller and has to cope with null.
    return nullptr;
}

void registerWebScreen(Storyboard &storyboard, const QString &identifier)
{
    // The identifier is captured by value: the reference points to the caller's temporary string,
    // which is gone by the time the stored function runs. The same text names the scene on the
    // board and the screen in makeController(), so both sides must agree on it.
    storyboard.registerController(identifier, [identifier] { return makeWebScreen(identifier); });
}

} // namespace

namespace MainStoryboard {

Storyboard *load()
{
    // The initialiser runs once, even with several threads calling, and later calls get the same
    // board, which is never deleted here. registerScenes() works on the reference it is given and
    // must not call load(), since re-entering this initialisation is undefined behaviour.
    static Storyboard *storyboard = [] {
        auto *board = new Storyboard(QStringLiteral("Main"));
        registerScenes(*board);
        return board;
    }();
    return storyboard;
}

// Fills whichever board it is given. Some segues are entered before the scenes they name, such as
// the first one from the splash screen, so registerSegue() has to accept identifiers not
// registered yet.
void registerScenes(Storyboard &storyboard)
{
    storyboard.registerController<LibraryViewController>(QStringLiteral("LibraryViewController"));
    // No segue in this table leads to the notification, filter or menu screens; the board knows
    // them by identifier alone.
    storyboard.registerController<NotificationViewController>(QStringLiteral("NotificationViewController"));
    storyboard.registerController<FilterViewController>(QStringLiteral("FilterViewController"));
    storyboard.registerController<MenuOptionsViewController>(QStringLiteral("MenuOptionsViewController"));
    storyboard.registerSegue(QStringLiteral("SplashViewController"), QStringLiteral("splashToLibraryIdentifier"),
                             QStringLiteral("LibraryViewController"), Storyboard::SegueKind::Fade);
    storyboard.registerController<LoginViewController>(QStringLiteral("LoginViewController"));
    storyboard.registerController<SplashViewController>(QStringLiteral("SplashViewController"));
    // The splash screen comes first and has two ways on: its segues lead to the library or to the
    // login screen.
    storyboard.setInitialControllerIdentifier(QStringLiteral("SplashViewController"));
    // The sign-out step in ApplicationHooks.cpp performs this segue by name on the last controller
    // of the main navigation stack when there is no login screen to dismiss to.
    storyboard.registerSegue(QStringLiteral("SplashViewController"), QStringLiteral("splashToLoginIdentifier"),
                             QStringLiteral("LoginViewController"), Storyboard::SegueKind::Fade);
    storyboard.registerSegue(QStringLiteral("LoginViewController"), QStringLiteral("LoginToLibraryIdentifier"),
                             QStringLiteral("LibraryViewController"), Storyboard::SegueKind::Fade);
    storyboard.registerSegue(QStringLiteral("LoginViewController"), QStringLiteral("LoginToForgotPasswordIdentifier"),
                             QStringLiteral("ForgotPasswordViewController"), Storyboard::SegueKind::Push);
    storyboard.registerController<ForgotPasswordViewController>(QStringLiteral("ForgotPasswordViewController"));
    registerWebScreen(storyboard, QStringLiteral("LoginWebVC"));
    registerWebScreen(storyboard, QStringLiteral("KRTViewController"));
    // The product detail and the folder browser open the credentials dialog
    // under the library's segue name too.
    for (const char *source : {"LibraryViewController", "ProductDetailViewController", "BrowseFilesViewController"})
        storyboard.registerSegue(QString::fromLatin1(source), QStringLiteral("LibraryToKRTViewIdentifier"),
                                 QStringLiteral("KRTViewController"), Storyboard::SegueKind::Fade);
    registerWebScreen(storyboard, QStringLiteral("LaunchExternalContentViewController"));
    registerWebScreen(storyboard, QStringLiteral("InlineWebViewController"));
    registerWebScreen(storyboard, QStringLiteral("AboutUsViewController"));
    registerWebScreen(storyboard, QStringLiteral("ReaderViewController"));
    registerWebScreen(storyboard, QStringLiteral("OnlineFeaturesViewController"));
    registerWebScreen(storyboard, QStringLiteral("MiscProductLaunchViewController"));
    // Here each source has its own segue name, unlike the credentials dialog above: the second
    // pass, for example, joins BrowseFilesViewController to the launch screen under
    // "BrowseProductsToMiscProductLaunchIdentifier". The list compiles because all pairs deduce to
    // the same type, two const char pointers; an entry with a QString in it would break that.
    for (const auto &[source, segue] : {std::pair{"LibraryViewController", "LibraryToMiscProductLaunchIdentifier"},
                                        std::pair{"BrowseFilesViewController", "BrowseProductsToMiscProductLaunchIdentifier"},
                                        std::pair{"ProductDetailViewController", "ProductDetailToMiscProductLaunchIdentifier"}}) {
        storyboard.registerSegue(QString::fromLatin1(source), QString::fromLatin1(segue),
                                 QStringLiteral("MiscProductLaunchViewController"), Storyboard::SegueKind::Fade);
    }
    storyboard.registerController<BrowseFilesViewController>(QStringLiteral("BrowseFilesViewController"));
    // A folder opens in a browser; a sub-folder in a further one over it.
    storyboard.registerSegue(QStringLiteral("LibraryViewController"), QStringLiteral("LibraryToBrowseFolderIdentifier"),
                             QStringLiteral("BrowseFilesViewController"), Storyboard::SegueKind::Push);
    // The name is the same as the library's, so the source scene is what tells the two segues
    // apart. Source and destination are one scene, which lets the step repeat at any folder depth.
    storyboard.registerSegue(QStringLiteral("BrowseFilesViewController"), QStringLiteral("LibraryToBrowseFolderIdentifier"),
                             QStringLiteral("BrowseFilesViewController"), Storyboard::SegueKind::Push);

    storyboard.registerController<ProductDetailViewController>(QStringLiteral("ProductDetailViewController"));
    storyboard.registerSegue(QStringLiteral("ProductDetailViewController"), QStringLiteral("ProductDetailToMiscProductLaunchIdentifier"),
                             QStringLiteral("MiscProductLaunchViewController"), Storyboard::SegueKind::Fade);

    // Each screen adds its scene and segues here as it is written.
}

} // namespace MainStoryboard
