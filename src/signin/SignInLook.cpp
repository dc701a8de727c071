#include "signin/SignInLook.h"

#include "app/Language.h"
#include "ui/Fonts.h"
#include "util/Utility.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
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
    return button && button->isEnabled() && qFuzzyCompare(opacity(button), ActiveOpacity);
}

void styleTextField(QFrame *box, QLineEdit *field, const QString &placeholderKey)
{
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: none; border-radius: 4px; }").arg(box->objectName()));
    field->setPlaceholderText(CustomLocalizedString(placeholderKey));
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
    if (background.alpha() == 0)
        button->setCursor(Qt::PointingHandCursor);
    Utility::setButtonTitleTextColor(titleColour, button, font);
}

QString cutToLimit(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype end = qMax<qsizetype>(0, limit);
    if (end > 0 && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        --end;
    return text.left(end);
}

} // namespace SignInLook
