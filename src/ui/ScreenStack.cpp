/*
 * Lets services act on the delegate's controller stack without knowing its widgets. Each call
 * reads the stack anew, and its last entry is the screen acted on; an empty stack yields null,
 * false or no action.
 */
#include "ui/ScreenStack.h"

#include "app/AppDelegate.h"
#include "ui/PresentationAnimator.h"
#include "ui/Storyboard.h"
#include "ui/ViewController.h"

#include <memory>

namespace {

ViewController *top()
{
    const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    return stack.isEmpty() ? nullptr : stack.last();
}

} // namespace

namespace ScreenStack {

QList<QObject *> screens()
{
    QList<QObject *> found;
    for (ViewController *controller : AppDelegate::sharedDelegate()->mainNavigationController())
        found << controller;
    return found;
}

QObject *topmost()
{
    return top();
}

bool performSegueOnTopmost(const QString &identifier)
{
    ViewController *screen = top();
    if (!screen)
        return false;
    // The segue's own outcome is not passed on: true means only that there was a screen to ask.
    screen->performSegueWithIdentifier(identifier);
    return true;
}

void refreshTopmost()
{
    if (ViewController *screen = top())
        screen->viewWillAppear();
}

bool presentOnTopmost(const QString &identifier, const std::function<bool(QObject *screen)> &prepare)
{
    Storyboard *storyboard = AppDelegate::sharedDelegate()->mainStoryboard();
    ViewController *presenter = top();
    if (!storyboard || !presenter)
        return false;
    ViewController *controller = storyboard->instantiateControllerWithIdentifier(identifier);
    if (!controller)
        return false;
    // Runs before the presentation, so the screen is set up before it is shown. A refused
    // controller has not been presented yet and is deleted here.
    if (prepare && !prepare(controller)) {
        delete controller;
        return false;
    }
    presenter->presentViewController(controller, std::make_shared<MyCustomAnimator>());
    return true;
}

} // namespace ScreenStack
