#pragma once

class QWebEngineView;

// The web engine (Qt WebEngine 6.4 on Linux) hands a page's accessibility
// tree to Qt's (and so to a screen reader over AT-SPI) only when the
// environment asks for it; otherwise every web view is one empty document
// node. With the request made, the engine still builds the tree only while
// an assistive tool is active (QAccessible::isActive()), so nothing changes
// for a user without one.
namespace WebEngineAccessibility {

// Asks the engine for the pages' trees, unless the environment already says
// what it wants. Call before the engine starts (the first profile or view).
void exposePages();

// The environment variable the engine reads once, as it starts.
inline constexpr const char *Variable = "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY";

// Names the view, and the surface inside it that takes the keyboard (whose
// focus a screen reader announces as the view gets it), after the page's
// title; the view's own accessible name while the page has no title. Call
// once the view has its page. Main thread.
void nameAfterPage(QWebEngineView *view);

} // namespace WebEngineAccessibility
