#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QFont;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRect;
class QWidget;

// The look the sign-in screens share: the window's background, the card and
// logo, submit buttons that are active or dimmed, white-boxed text fields,
// titled buttons and the powered-by row. Main thread.
namespace SignInLook {

// The card both sign-in screens centre in their window: its width and inner
// margin, the logo strip, the top of the panel under the logo, the height of
// fields and buttons, and the powered-by row with its distance from the
// card's bottom edge.
constexpr int CardWidth = 400;
constexpr int CardInset = 30;
constexpr int CardInnerWidth = CardWidth - 2 * CardInset;
constexpr int LogoTop = 24;
constexpr int LogoHeight = 56;
constexpr int PanelTop = 96;
constexpr int FieldHeight = 40;
constexpr int PoweredByRowHeight = 25;
constexpr int PoweredByBottomMargin = 20;

// A child widget with its object name (tests and style sheets find it by it).
template <typename Widget>
Widget *make(QWidget *parent, const char *name)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}
// A text field filling its white box, as wide as the card's inside.
QLineEdit *makeField(QFrame *box, const char *name);
// The logo strip at the top of a card.
QLabel *makeLogo(QWidget *card, const char *name);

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

// The window's blue gradient, painted over the whole widget (from its
// paint event).
void paintBackground(QWidget *widget);
// A translucent rounded card; its children keep their own look.
void styleCard(QFrame *card);
// The program's logo, centred on a white rounded plate.
void styleLogo(QLabel *logo);

// The powered-by row's look: a half-white line, the pale caption and the
// white link, small and light.
void stylePoweredByRow(QFrame *separator, QPushButton *caption, QPushButton *link);
// The powered-by row inside `row`: the thin line along its top, then the
// caption and the link side by side, centred below it.
void layoutPoweredByRow(QFrame *separator, QPushButton *caption, QPushButton *link, const QRect &row);
// Opens the maker's web site: the scheme in force, the "PoweredByLinkHost"
// of the path configuration and "/" (the network-error alert offline).
void openPoweredByLink();

// The first `limit` UTF-16 units of `text`, one fewer when the cut would
// split a surrogate pair.
QString cutToLimit(const QString &text, qsizetype limit);

} // namespace SignInLook
