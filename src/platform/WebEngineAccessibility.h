#pragma once

class QString;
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

// Names the view after the page's title; the view's own accessible name
// while the page has no title or is titled by its address (which may carry
// a session's token). The surface inside the view that takes the keyboard,
// and on which the focus is announced as the view gets it, is named so too
// and placed in the tree beside the view (its container lists it). Call
// once the view has its page. Main thread.
void nameAfterPage(QWebEngineView *view);

// The name the view has while its page has no title of its own (the
// product's title); for a view given to nameAfterPage.
void setUntitledName(QWebEngineView *view, const QString &name);

} // namespace WebEngineAccessibility
