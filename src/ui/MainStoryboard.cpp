/*
 * Builds the application's one storyboard: which controller class stands behind each scene
 * identifier, which segues lead between scenes, and which scene comes first. load() creates the
 * board on its first call and has registerScenes() fill it before handing it out. The flow starts
 * at the splash scene, which leads to the library or to login; login leads on to the library or to
 * the forgotten password scene. Scenes without a segue here are only registered under their
 * identifier.
 */
#include "ui/MainStoryboard.h"

#include "header/MenuOptionsViewController.h"
#include "library/LibraryViewController.h"
#include "library/filters/FilterViewController.h"
#include "notifications/NotificationViewController.h"
#include "reader/ReaderViewController.h"
#include "signin/ForgotPasswordViewController.h"
#include "signin/LoginViewController.h"
#include "signin/SplashViewController.h"
#include "ui/Storyboard.h"
#include "webscreens/AboutUsViewController.h"
#include "webscreens/InlineWebViewController.h"
#include "webscreens/KRTViewController.h"
#include "webscreens/LaunchExternalContentViewController.h"

namespace MainStoryboard {

Storyboard *load()
{
    // The static's initialiser runs once, so later calls return the same, already filled board.
    // Nothing here deletes it, so the pointer stays valid until the program ends.
    static Storyboard *storyboard = [] {
        auto *board = new Storyboard(QStringLiteral("Main"));
        registerScenes(*board);
        return board;
    }();
    return storyboard;
}

// Fills whichever board it is given and keeps no state of its own, so a board other than the
// shared one can be given the same scenes.
void registerScenes(Storyboard &storyboard)
{
    storyboard.registerController<LibraryViewController>(QStringLiteral("LibraryViewController"));
    storyboard.registerController<NotificationViewController>(QStringLiteral("NotificationViewController"));
    storyboard.registerController<FilterViewController>(QStringLiteral("FilterViewController"));
    storyboard.registerController<MenuOptionsViewController>(QStringLiteral("MenuOptionsViewController"));
    // A segue names its source, its own identifier and its destination as plain strings, which the
    // compiler cannot check against the registered scenes: a renamed scene must be changed in each
    // of them. A segue may also come before its scenes, as here, where the splash controller is
    // registered further down.
    storyboard.registerSegue(QStringLiteral("SplashViewController"), QStringLiteral("splashToLibraryIdentifier"),
                             QStringLiteral("LibraryViewController"), Storyboard::SegueKind::Fade);
    storyboard.registerController<LoginViewController>(QStringLiteral("LoginViewController"));
    storyboard.registerController<SplashViewController>(QStringLiteral("SplashViewController"));
    storyboard.setInitialControllerIdentifier(QStringLiteral("SplashViewController"));
    storyboard.registerSegue(QStringLiteral("SplashViewController"), QStringLiteral("splashToLoginIdentifier"),
                             QStringLiteral("LoginViewController"), Storyboard::SegueKind::Fade);
    storyboard.registerSegue(QStringLiteral("LoginViewController"), QStringLiteral("LoginToLibraryIdentifier"),
                             QStringLiteral("LibraryViewController"), Storyboard::SegueKind::Fade);
    // The one segue of kind Push; the others fade.
    storyboard.registerSegue(QStringLiteral("LoginViewController"), QStringLiteral("LoginToForgotPasswordIdentifier"),
                             QStringLiteral("ForgotPasswordViewController"), Storyboard::SegueKind::Push);
    storyboard.registerController<ForgotPasswordViewController>(QStringLiteral("ForgotPasswordViewController"));
    storyboard.registerController<KRTViewController>(QStringLiteral("KRTViewController"));
    storyboard.registerSegue(QStringLiteral("LibraryViewController"), QStringLiteral("LibraryToKRTViewIdentifier"),
                             QStringLiteral("KRTViewController"), Storyboard::SegueKind::Fade);
    storyboard.registerController<LaunchExternalContentViewController>(QStringLiteral("LaunchExternalContentViewController"));
    storyboard.registerController<InlineWebViewController>(QStringLiteral("InlineWebViewController"));
    storyboard.registerController<AboutUsViewController>(QStringLiteral("AboutUsViewController"));
    storyboard.registerController<ReaderViewController>(QStringLiteral("ReaderViewController"));

    // Each screen adds its scene and segues here as it is written.
}

} // namespace MainStoryboard
