#include "signin/SignInScreens.h"

#include "app/AppDelegate.h"
#include "ui/ViewController.h"
#include "util/DispatchQueue.h"
#include "util/Utility.h"

#include <functional>

namespace {

template <typename Screen>
Screen *topAs()
{
    const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    return stack.isEmpty() ? nullptr : dynamic_cast<Screen *>(stack.last());
}

// The main window's content view is read on the main thread only.
void onMainThread(std::function<void(QWidget *)> work)
{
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

void startLoader(const QString &message)
{
    onMainThread([message](QWidget *view) { Utility::startDZLoaderInView(view, message, QStringLiteral("")); });
}

void stopLoader()
{
    onMainThread([](QWidget *view) { Utility::stopDZLoaderInView(view); });
}

} // namespace SignInScreens
