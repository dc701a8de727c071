#pragma once

#include <QColor>
#include <QString>

class QFont;
class QFrame;
class QLineEdit;
class QPushButton;
class QWidget;

// The look the sign-in screens share: submit buttons that are active or
// dimmed, white-boxed text fields, and titled buttons. Main thread.
namespace SignInLook {

// The green of submit buttons and the text colour of the fields.
QColor submitGreen();
QColor fieldTextColour();

constexpr qreal ActiveOpacity = 1.0;
constexpr qreal DimmedOpacity = 0.5;

// Active: fully opaque and enabled; dimmed: half transparent and disabled.
// The opacity is set first, then the enabled flag.
void setSubmitButtonActive(QWidget *button, bool active);
// The opacity a widget is drawn with (1 when it has no opacity effect).
qreal opacity(const QWidget *widget);
bool isSubmitButtonActive(const QWidget *button);

// A field inside its white box: the placeholder is the text of
// `placeholderKey`; no frame and no focus ring; the field text colour in
// "SFUIText-Regular" at 15 points.
void styleTextField(QFrame *box, QLineEdit *field, const QString &placeholderKey);

// A button titled with the text of `titleKey`, on `background` (transparent
// for a link), with the title in `titleColour` and `font`.
void styleButton(QPushButton *button, const QString &titleKey, const QColor &background, const QColor &titleColour,
                 const QFont &font);

// The first `limit` UTF-16 units of `text`, one fewer when the cut would
// split a surrogate pair.
QString cutToLimit(const QString &text, qsizetype limit);

} // namespace SignInLook
