#pragma once

#include <QPixmap>
#include <QString>
#include <QtGlobal>

class QPushButton;
class QWidget;

// Extensions every view gets: enabling a whole screen's controls, giving up
// the keyboard focus, a numeric tag, and images looked up by name.
namespace Custom {

// Sets the enabled state of every control under `view`: a control (button,
// text field, label, choice, slider, list) takes the state itself, while a
// plain container is walked through. The containers keep their own state, so
// re-enabling restores exactly the controls.
void setEnabled(QWidget *view, bool enabled);

// Whether `widget` counts as a control for setEnabled().
bool isControl(const QWidget *widget);

// When the view (a text field) or a part of it holds the focus, moves the
// focus of its window to the main window's content view, so that the field
// gives it up. Focus held elsewhere stays where it is: a keyboard user keeps
// the control they are on.
void customizedResignFirstResponder(QWidget *view);

// A view's tag (0 until set).
qint64 tag(const QWidget *view);
void setTag(QWidget *view, qint64 tag);

// A view's accessibility index (0 until set), by which screens find
// their parts again.
qint64 accessibilityIndex(const QWidget *view);
void setAccessibilityIndex(QWidget *view, qint64 index);

// The corner radius given by Utility::makeViewBoundsCircular (0 when none).
qreal cornerRadius(const QWidget *view);
void setCornerRadius(QWidget *view, qreal radius);

// Keeps `child` following the size changes of its parent: its width and/or
// height grow and shrink by as much as the parent's.
void followParentSize(QWidget *child, bool width, bool height);

// An image of the application's resources by file name ("dot1.png"),
// looked up in "images/" and then at the top of the resources; a null
// pixmap when there is none.
QPixmap imageNamed(const QString &name);

// A card's close button ("btnClose", a flat ×), so that a click beside a
// card is not the only way out.
QPushButton *makeCloseButton(QWidget *parent);

} // namespace Custom
