/*
 * Finds the sign-in interfaces on the main navigation stack and drives the loader over the main
 * window. The lookups cast controllers to the interface asked for, so they give null when the
 * stack is empty or no controller they look at implements it. The stack is read afresh at each
 * lookup.
 */
#include "signin/SignInScreens.h"

#include "app/AppDelegate.h"
#include "ui/ViewController.h"
#include "util/DispatchQueue.h"
#include "app/Utility.h"

#include <functional>

namespace {

const QList<ViewController *> &stack()
{
    return AppDelegate::sharedDelegate()->mainNavigationController();
}

template <typename Screen>
Screen *topAs()
{
    return stack().isEmpty() ? nullptr : dynamic_cast<Screen *>(stack().last());
}

template <typename Screen>
Screen *firstInStack()
{
    for (ViewController *controller : stack()) {
        if (auto *screen = dynamic_cast<Screen *>(controller))
            return screen;
    }
    return nullptr;
}

// The main window's content view is read on the main thread only.
void onMainThread(std::function<void(QWidget *)> work)
{
    // The content view is fetched when the work runs, not when it is queued, so a call from
    // another thread gets the view of that later moment.
    if (DispatchQueue::isMainThread()) {
        work(AppDelegate::sharedDelegate()->mainContentView());
        return;
    }
    DispatchQueue::main().async([work = std::move(work)] { work(AppDelegate::sharedDelegate()->mainContentView()); });
}

} // namespace

namespace SignInScreens {

LoginScreen *loginOnTop()
{
    return topAs<LoginScreen>();
}

LibraryFeatureScreen *libraryFeaturesOnTop()
{
    return topAs<LibraryFeatureScreen>();
}

SingleSignOnTarget *singleSignOnTargetOnTop()
{
    return topAs<SingleSignOnTarget>();
}

LoginScreen *loginInStack()
{
    return firstInStack<LoginScreen>();
}

SingleSignOnTarget *singleSignOnTargetInStack()
{
    return firstInStack<SingleSignOnTarget>();
}

bool dismissToLogin()
{
    if (!loginInStack())
        return false;
    // The top is looked up again after every dismissal. A dismissal that reports false ends the
    // loop, which could otherwise run forever, and the result is still true.
    while (!loginOnTop()) {
        if (!Utility::dismissTopmostViewController())
            break;
    }
    return true;
}

void startLoader(const QString &message)
{
    onMainThread([message](QWidget *view) { Utility::startDZLoaderInView(view, message, QStringLiteral("")); });
}

void stopLoader()
{
    onMainThread([](QWidget *view) { Utility::stopDZLoaderInView(view); });
}

} // namespace SignInScreens
