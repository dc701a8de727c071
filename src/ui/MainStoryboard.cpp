#include "ui/MainStoryboard.h"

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

void registerScenes(Storyboard &)
{
    // Each screen adds its scene and segues here as it is written, e.g.
    // storyboard.registerController<SplashViewController>("SplashViewController");
    // storyboard.registerSegue("SplashViewController", "splashToLoginIdentifier",
    //                          "LoginViewController", Storyboard::SegueKind::Fade);
}

} // namespace MainStoryboard
