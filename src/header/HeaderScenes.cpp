/*
 * Finds the screen on top of the controller stack, makes scenes by identifier and presents them
 * over that screen. Both topController and make can return null, which callers have to test.
 */
#include "header/HeaderScenes.h"

#include "app/AppDelegate.h"
#include "ui/PresentationAnimator.h"
#include "ui/Storyboard.h"
#include "ui/ViewController.h"

namespace HeaderScenes {

ViewController *topController()
{
    const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    return stack.isEmpty() ? nullptr : stack.last();
}

ViewController *make(const QString &identifier)
{
    Storyboard *board = AppDelegate::sharedDelegate()->mainStoryboard();
    // An unknown identifier ends here and is never passed on to be instantiated.
    if (!board || !board->hasController(identifier))
        return nullptr;
    return board->instantiateControllerWithIdentifier(identifier);
}

bool isFirstPresented(const ViewController *presenter, const QString &identifier)
{
    if (!presenter)
        return false;
    const QList<ViewController *> presented = presenter->presentedViewControllers();
    // Only the first presented controller is compared; the scene further down the list does not
    // count.
    return !presented.isEmpty() && presented.first()->storyboardIdentifier() == identifier;
}

void presentOverTop(ViewController *controller)
{
    if (!controller)
        return;
    ViewController *top = topController();
    if (!top) {
        // The controller belongs to this function from the call on, so the caller must not use it
        // afterwards.
        delete controller;
        return;
    }
    top->presentViewController(controller, std::make_shared<MyCustomAnimator>());
}

} // namespace HeaderScenes
