#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

// One thing a screen reader would get wrong in a widget tree.
struct AccessibleProblem
{
    QString path;   // role[name] steps from the top, for the failure message
    QString role;   // the node's accessible role, as Qt names it
    QString name;   // the name it reports (may be empty)
    QString reason; // what is wrong
};

// Walks the accessibility tree under top (through QAccessible, as a screen
// reader's bridge does) and reports:
// - a control a keyboard user reaches (focusable, or a button, field, check
//   box, combo box, list item, menu item, link or page tab) that is shown
//   and has no name;
// - a name that is only digits, looks like a product id (one word with a
//   digit in it), or equals one of forbiddenNames (code words such as
//   "download"; case counts, so the word "Download" on a button passes);
// - a widget that is not visible (itself or an ancestor hidden) while its
//   node does not report the invisible state;
// - a node with a window's role (frame, dialog, alert for AT-SPI) that is no
//   window: a screen reader takes it for the control's window and, as it is
//   never active, speaks nothing there;
// - a node whose parent does not list it at the index it was reached by
//   (a screen reader drops a node whose index in its parent is -1).
// Qt builds the interfaces whether or not a bridge is on; offscreen none is,
// so no accessibility events are sent, but the tree is the same.
QList<AccessibleProblem> accessibleProblems(QWidget *top, const QStringList &forbiddenNames = {});

// Every shown, enabled widget under the window that Tab may reach (screens
// covered by another left out) whose node cannot be reached from the top:
// its index in its parent is -1 somewhere on the way up. A focus announced
// on it would be dropped as a dead object.
QList<AccessibleProblem> focusableProblems(QWidget *top);

// Presses Tab in the window until the focus comes round (at most maxStops
// times) and reports each stop that a keyboard or screen-reader user would
// meet wrong: one without a name, one without a visible focus ring (none
// drawn, or drawn where nothing of the control shows), one on a box that is
// no control, and, where a platform bridge lets accessibility be turned on
// (not offscreen), one that sends no focus event.
QList<AccessibleProblem> tabStopProblems(QWidget *window, int maxStops = 80);

// The problems, one a line, for a failure message; "" when there are none.
QString describe(const QList<AccessibleProblem> &problems);
