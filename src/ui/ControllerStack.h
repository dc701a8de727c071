#pragma once

#include <QList>

class QMetaObject;
class ViewController;

// Bookkeeping behind the controller stack of Utility (the stack itself is
// the application delegate's mainNavigationController).
namespace ControllerStack {

// Drops a controller that is being destroyed from the stack.
void forget(ViewController *controller);

// Replaces the whole stack (bottom first) and republishes it.
void replace(const QList<ViewController *> &stack);

// Republishes the copy that look-ups from background queues read; called
// after every change of the stack.
void publish();

// True when the controller's class, or one of its base classes, has the name.
bool isOfClass(const ViewController *controller, const char *className);

} // namespace ControllerStack
