#pragma once

#include <QStringList>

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

// Lets a screen reader read the page line by line, for pages the client
// shows as they are served: the engine gives a screen reader the text of a
// page's text nodes only as their names, never as text it can read on.
// The surface offers the page's text (one line a heading, paragraph, list
// item or cell, from the engine's text nodes, fields left out), and ↓ and
// ↑ move its caret from line to line while no field that takes the arrows
// has the keyboard: a screen reader speaks the line the caret reaches, and
// reads on from there ("say all"). The page gets the keys as before. For a
// view given to nameAfterPage; main thread.
void readByLines(QWebEngineView *view);

// The lines readByLines reads in the view's page, in order.
QStringList pageLines(QWebEngineView *view);

} // namespace WebEngineAccessibility
