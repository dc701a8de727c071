#pragma once

class QAccessibleInterface;
class QLineEdit;

// A one-line text field as a screen reader reads it (ui/ScreenAccessible
// makes it the interface of every QLineEdit). It differs from Qt's own in
// two ways:
// - its text, in every range and reading, is what the field shows: a
//   password field gives only its mask characters;
// - its text has no attributes, said as one run over the whole text. Qt's
//   said each offset's run was empty (from the offset to itself), and a
//   screen reader that joins the runs to find the text's language ended the
//   text one character short ("Demo Schoo selected.").
namespace TextFieldAccessible {

QAccessibleInterface *interfaceFor(QLineEdit *field);

} // namespace TextFieldAccessible
