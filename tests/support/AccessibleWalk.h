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
//   node does not report the invisible state.
// Qt builds the interfaces whether or not a bridge is on; offscreen none is,
// so no accessibility events are sent, but the tree is the same.
QList<AccessibleProblem> accessibleProblems(QWidget *top, const QStringList &forbiddenNames = {});

// The problems, one a line, for a failure message; "" when there are none.
QString describe(const QList<AccessibleProblem> &problems);
