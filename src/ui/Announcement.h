#pragma once

class QString;
class QWidget;

// Says a short text to the desktop's screen reader: what an action did when
// the control the user pressed changes in place (a button becomes another)
// or the focus stays where it was, so that nothing else would be heard.
//
// Qt 6.4 has no announcement event, and its AT-SPI bridge sends a name or
// description change with the object where the text belongs, which Orca
// does not speak. What reaches Orca is a node with the notification role
// that comes on show: Orca speaks its name as it appears. Each text is such
// a node of its own in the window (no size, no focus, drawn as nothing),
// gone again a few seconds later. Main thread only.
namespace Announcement {

// Says `text` from `near`'s window; nothing when either is missing.
void say(QWidget *near, const QString &text);

// The window's latest notification node still there (tests).
QWidget *nodeOf(QWidget *near);

} // namespace Announcement
