/*
 * Makes labels, tooltips and alerts show text literally; the label helpers and the alert one all
 * rest on keepPlain().
 */
#include "ui/PlainText.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace PlainText {

QLabel *keepPlain(QLabel *label)
{
    if (!label)
        return label;
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    // Only the link flags are taken away, so a label whose text can be selected stays selectable.
    label->setTextInteractionFlags(label->textInteractionFlags()
                                   & ~(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
    return label;
}

QLabel *label(QWidget *parent, const QString &objectName)
{
    auto *made = keepPlain(new QLabel(parent));
    if (!objectName.isEmpty())
        made->setObjectName(objectName);
    return made;
}

void setText(QLabel *label, const QString &text)
{
    keepPlain(label)->setText(text);
}

QString toolTip(const QString &text)
{
    // Empty text stays empty, since wrapping it in a paragraph would no longer count as having no
    // tooltip.
    if (text.isEmpty())
        return text;
    // Escaped inside a paragraph: rendered as rich text, it reads as typed.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void setToolTip(QWidget *widget, const QString &text)
{
    if (widget)
        widget->setToolTip(toolTip(text));
}

void setAlertTexts(QMessageBox *box, const QString &text, const QString &informativeText)
{
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setInformativeText(informativeText);
    // Comes last because the box creates the label of its informative text only when that text is
    // set.
    for (QLabel *shown : box->findChildren<QLabel *>())
        keepPlain(shown);
}

} // namespace PlainText
