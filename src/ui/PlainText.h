#pragma once

#include <QString>

class QLabel;
class QMessageBox;
class QWidget;

// Text that a server, a package or a page gave is shown as typed: no markup,
// picture or link of theirs is rendered. Every label, tooltip and alert that
// can show such text goes through here.
namespace PlainText {

// Turns the label to plain text (whatever it is given later) with links off.
QLabel *keepPlain(QLabel *label);

// A new plain label.
QLabel *label(QWidget *parent, const QString &objectName = QString());

// Sets the text of a label as plain text.
void setText(QLabel *label, const QString &text);

// A tooltip shows its text as rich text when it looks like markup; this
// gives the tooltip text that shows the given text literally.
QString toolTip(const QString &text);
void setToolTip(QWidget *widget, const QString &text);

// Sets an alert's text and informative text, both plain with links off (the
// box's own text format does not reach its informative text).
void setAlertTexts(QMessageBox *box, const QString &text, const QString &informativeText);

} // namespace PlainText
