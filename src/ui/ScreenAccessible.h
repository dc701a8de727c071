#pragma once

class QComboBox;
class QWidget;

// The screens as a screen reader sees them, installed once by the first
// screen made (main thread only):
// - once a screen presented inside another covers it whole, the one beneath
//   leaves the accessibility tree with its controls (they stay on show
//   beneath, for the way back); only the topmost covering screen is there;
// - a plain frame (a panel, a card, a header band) is a grouping, not the
//   "frame" a screen reader takes for a window;
// - a web view's surface, where the focus is announced as the view takes
//   it, is listed beside the view;
// - no focus is announced for a control of a covered screen, nor for a web
//   page's document while the control inside it announced last still has
//   the keyboard (the engine sends the document's after the field's);
// - the desktop's bridge reads every node's text in whole ranges
//   (platform/AccessibleTextRanges), mended as the first focus is announced.
namespace ScreenAccessible {

void install();

// The rows of the combo box's list are reported hidden while its popup is
// closed (Qt reports them showing wherever the closed popup last was).
void hideRowsWhileClosed(QComboBox *combo);

// Moves the keyboard's focus out of the way without a screen reader
// hearing of it: onto a place inside `view` that is no node of the tree.
// For a screen going under another: its controls, disabled one by one,
// would pass the focus along each other, every step announced.
void parkFocus(QWidget *view);

// Whether a screen presented over one of the widget's screens covers it:
// then it is out of the tree, and no focus on it is announced.
bool isUnderCoveredScreen(const QWidget *widget);

// Whether the widget is such a place (the focus there counts as lost).
bool isFocusParking(const QWidget *widget);

} // namespace ScreenAccessible
