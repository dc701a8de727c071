#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// The controller stack as the services below the screens see it: screens are
// plain objects, found by the small interfaces they implement (ShelfScreens,
// LaunchScreens), never by class. This header names no widget, so a service
// can include it. Main thread only.
namespace ScreenStack {

// The screens of the stack, bottom first.
QList<QObject *> screens();
// The last screen of the stack, or none.
QObject *topmost();

// The screen on top when it implements `Interface`, else none.
template <typename Interface>
Interface *topmostScreen()
{
    return dynamic_cast<Interface *>(topmost());
}

// The first screen implementing `Interface`, counted from the bottom.
template <typename Interface>
Interface *firstScreen()
{
    for (QObject *screen : screens()) {
        if (auto *found = dynamic_cast<Interface *>(screen))
            return found;
    }
    return nullptr;
}

// The screen on top performs a segue of its storyboard scene; false when the
// stack is empty.
bool performSegueOnTopmost(const QString &identifier);

// The screen on top refreshes itself as when it comes on screen; nothing
// when the stack is empty.
void refreshTopmost();

// Makes the main storyboard's screen `identifier`, hands it to `prepare`,
// and presents it over the screen on top as a segue would. False, with
// nothing made or shown, when there is no storyboard, no such screen, no
// screen on top, or `prepare` refuses it.
bool presentOnTopmost(const QString &identifier, const std::function<bool(QObject *screen)> &prepare);

// The same for a screen that must implement `Interface`.
template <typename Interface>
bool presentOnTopmost(const QString &identifier, const std::function<void(Interface &screen)> &prepare)
{
    return presentOnTopmost(identifier, [&prepare](QObject *screen) {
        auto *found = dynamic_cast<Interface *>(screen);
        if (found && prepare)
            prepare(*found);
        return found != nullptr;
    });
}

} // namespace ScreenStack
