#include "ui/MainStoryboard.h"

#include "library/LibraryViewController.h"
#include "library/filters/FilterViewController.h"
#include "notifications/NotificationViewController.h"
#include "signin/LoginViewController.h"
#include "ui/Storyboard.h"

namespace MainStoryboard {

Storyboard *load()
{
    static Storyboard *storyboard = [] {
        auto *board = new Storyboard(QStringLiteral("Main"));
        registerScenes(*board);
        return board;
    }();
    return storyboard;
}

void registerScenes(Storyboard &storyboard)
{
    storyboard.registerController<LibraryViewController>(QStringLiteral("LibraryViewController"));
    storyboard.registerController<NotificationViewController>(QStringLiteral("NotificationViewController"));
    storyboard.registerController<FilterViewController>(QStringLiteral("FilterViewController"));
    storyboard.registerSegue(QStringLiteral("SplashViewController"), QStringLiteral("splashToLibraryIdentifier"),
                             QStringLiteral("LibraryViewController"), Storyboard::SegueKind::Fade);
    storyboard.registerController<LoginViewController>(QStringLiteral("LoginViewController"));
    storyboard.registerSegue(QStringLiteral("LoginViewController"), QStringLiteral("LoginToLibraryIdentifier"),
                             QStringLiteral("LibraryViewController"), Storyboard::SegueKind::Fade);
    storyboard.registerSegue(QStringLiteral("LoginViewController"), QStringLiteral("LoginToForgotPasswordIdentifier"),
                             QStringLiteral("ForgotPasswordViewController"), Storyboard::SegueKind::Push);

    // Each screen adds its scene and segues here as it is written, e.g.
    // storyboard.registerController<SplashViewController>("SplashViewController");
    // storyboard.registerSegue("SplashViewController", "splashToLoginIdentifier",
    //                          "LoginViewController", Storyboard::SegueKind::Fade);
}

} // namespace MainStoryboard
