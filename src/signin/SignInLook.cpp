/*
 * Styles and places the widgets of the sign-in screens through free functions that keep no state
 * of their own. Whether a submit button is active is read back from the widget itself, from its
 * opacity effect and enabled flag. The style sheets of boxes and cards select by object name, so
 * these need their name before they are styled. The powered-by row must be styled before it is
 * laid out, since its widths follow from text and font.
 */
#include "signin/SignInLook.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "ui/Fonts.h"
#include "ui/ViewCustom.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QDebug>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>

namespace {

QString cssColour(const QColor &colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alpha());
}

} // namespace

namespace SignInLook {

QColor submitGreen()
{
    return QColor::fromRgbF(78 / 255.0f, 204 / 255.0f, 112 / 255.0f);
}

QColor fieldTextColour()
{
    return QColor::fromRgbF(46 / 255.0f, 63 / 255.0f, 73 / 255.0f);
}

void setSubmitButtonActive(QWidget *button, bool active)
{
    if (!button)
        return;
    // The effect from an earlier call is reused. setGraphicsEffect() hands a new one to the
    // button, which deletes any effect it had before.
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(button->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(button);
        button->setGraphicsEffect(effect);
    }
    effect->setOpacity(active ? ActiveOpacity : DimmedOpacity);
    button->setEnabled(active);
}

qreal opacity(const QWidget *widget)
{
    const auto *effect = widget ? qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect()) : nullptr;
    return effect ? effect->opacity() : 1.0;
}

bool isSubmitButtonActive(const QWidget *button)
{
    // The opacity counts too: an enabled button at 0.5 is not active, while one without an effect
    // reads as 1 and is.
    return button && button->isEnabled() && qFuzzyCompare(opacity(button), ActiveOpacity);
}

void styleTextField(QFrame *box, QLineEdit *field, const QString &placeholderKey)
{
    // Style sheets pass down to child widgets; the name in the selector confines this one to the
    // box.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: none; border-radius: 4px; }").arg(box->objectName()));
    field->setPlaceholderText(CustomLocalizedString(placeholderKey));
    // A screen reader names a field by its name, not its placeholder.
    field->setAccessibleName(field->placeholderText());
    field->setFrame(false);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, fieldTextColour());
    palette.setColor(QPalette::Base, Qt::white);
    field->setPalette(palette);
    field->setFont(Fonts::font(QStringLiteral("SFUIText-Regular"), 15));
}

void styleButton(QPushButton *button, const QString &titleKey, const QColor &background, const QColor &titleColour,
                 const QFont &font)
{
    button->setText(CustomLocalizedString(titleKey));
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 4px; padding: 0; }")
                              .arg(cssColour(background)));
    // Full transparency marks a link here, which gets the hand cursor; any alpha above 0 leaves
    // the cursor as it was.
    if (background.alpha() == 0)
        button->setCursor(Qt::PointingHandCursor);
    Utility::setButtonTitleTextColor(titleColour, button, font);
}

void paintBackground(QWidget *widget)
{
    QPainter painter(widget);
    QLinearGradient background(0, 0, 0, widget->height());
    background.setColorAt(0, QColor(33, 86, 115));
    background.setColorAt(1, QColor(17, 50, 70));
    painter.fillRect(widget->rect(), background);
}

void styleCard(QFrame *card)
{
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(255, 255, 255, 26); "
                                       "border: 1px solid rgba(255, 255, 255, 46); border-radius: 10px; }")
                            .arg(card->objectName()));
}

QLineEdit *makeField(QFrame *box, const char *name)
{
    auto *field = make<QLineEdit>(box, name);
    // The 12 pixels on each side leave 340 - 24 = 316 for the text field.
    field->setGeometry(12, 0, CardInnerWidth - 24, FieldHeight);
    return field;
}

QLabel *makeLogo(QWidget *card, const char *name)
{
    auto *logo = make<QLabel>(card, name);
    styleLogo(logo);
    logo->setGeometry(CardInset, LogoTop, CardInnerWidth, LogoHeight);
    return logo;
}

void styleLogo(QLabel *logo)
{
    logo->setAlignment(Qt::AlignCenter);
    logo->setPixmap(Custom::imageNamed(QStringLiteral("header_logo.png")));
    logo->setStyleSheet(QStringLiteral("QLabel { background: white; border-radius: 6px; }"));
}

void stylePoweredByRow(QFrame *separator, QPushButton *caption, QPushButton *link)
{
    const QFont light = Fonts::font(QStringLiteral("SFUIText-Light"), 11);
    styleButton(link, QStringLiteral("ID_TAVRIX"), Qt::transparent, Qt::white, light);
    styleButton(caption, QStringLiteral("ID_BTN_LABEL_POWERED_BY"), Qt::transparent,
                QColor::fromRgbF(197 / 255.0f, 252 / 255.0f, 219 / 255.0f, 0.8f), light);
    // styleButton() has just given the transparent caption the hand cursor of a link; the arrow
    // must be set after it, or the caption would look clickable.
    caption->setCursor(Qt::ArrowCursor);
    separator->setStyleSheet(QStringLiteral("QFrame { background: rgba(255, 255, 255, 128); border: none; }"));
}

void layoutPoweredByRow(QFrame *separator, QPushButton *caption, QPushButton *link, const QRect &row)
{
    separator->setGeometry(row.left(), row.top(), row.width(), 1);
    const int captionWidth = caption->sizeHint().width();
    const int linkWidth = link->sizeHint().width();
    const int space = 4;
    // Caption, gap and link are centred as one block. In a row at 30 and 340 wide, with widths of
    // 60 and 40, left is 30 + (340 - 60 - 4 - 40) / 2 = 148 and the link starts at 212.
    const int left = row.left() + (row.width() - captionWidth - space - linkWidth) / 2;
    caption->setGeometry(left, row.top() + 5, captionWidth, row.height() - 5);
    link->setGeometry(left + captionWidth + space, row.top() + 5, linkWidth, row.height() - 5);
}

void openPoweredByLink()
{
    TavrixManager *store = TavrixManager::singletonInstance();
    const QString host = validStringValue(store->dicParseXMLElements().value(QStringLiteral("PoweredByLinkHost")));
    if (host.isEmpty()) {
        qWarning() << "The powered-by link has no host in the path configuration";
        return;
    }
    Utility::openSafariControllerWithURL(store->domainProtocolType() + host + u'/');
}

QString cutToLimit(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    // A negative limit counts as 0 and gives an empty text.
    qsizetype end = qMax<qsizetype>(0, limit);
    // The text is longer than the limit here, so at(end) exists. With "a" and one emoji, 3 units
    // in all, a limit of 2 would cut the pair; end drops to 1 and "a" is left.
    if (end > 0 && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        --end;
    return text.left(end);
}

} // namespace SignInLook
