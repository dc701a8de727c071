/*
 * Measures the texts of live widgets against the rectangles they are drawn into and collects those
 * that do not fit. cutTextsOnScreen hands each visible top-level window to cutTexts, which goes
 * through its widgets and picks a check by class. The checks append a Cut to the list they are
 * given and leave the widgets as they are. Sizes are read as they stand and widgets not on view
 * are passed over, so a screen must be shown and laid out before it is measured.
 */
#pragma once

// Whether the texts of the widgets on screen fit where they are drawn:
// labels, buttons, check boxes, combo boxes and list rows, measured with
// the widget's own font against the rectangle its style draws the text
// into. A text that fits with less than `Spare` pixels to spare counts as
// cut: another machine's font hinting takes that pixel.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QRegularExpression>
#include <QTextDocument>

#include <cmath>

namespace textfit {

// A text 100 px wide passes in 102 px, since 100 + 2 is not more than 102, and counts as cut in
// 101 px.
constexpr int Spare = 2;

struct Cut
{
    QString where; // the widget's class and object name, and its window's content
    QString text;
    // Pixels: widths, or heights when the text ends in " (height)". Spare is not included, so a
    // report may well read 100 px in 101.
    int needed = 0;
    int available = 0;
    QString describe() const
    {
        return QStringLiteral("%1 \"%2\": %3 px in %4").arg(where, text).arg(needed).arg(available);
    }
};

// Climbs from the widget through its parents, putting each named one in front, and stops once two
// names are joined: a label "title" in a frame "box" gives QFrame#box/QLabel#title. Unnamed
// widgets on the way are left out; if none has a name, the widget's bare class name is returned.
inline QString nameOf(const QWidget *widget)
{
    QString path;
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (!w->objectName().isEmpty()) {
            path = QString::fromLatin1(w->metaObject()->className()) + u'#' + w->objectName() + (path.isEmpty() ? QString() : u'/' + path);
            if (path.count(u'/') >= 1)
                break;
        }
    }
    return path.isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : path;
}

// The width of the longest line, since line breaks put the lines under one another; 0 for an empty
// text.
inline int widest(const QFontMetrics &metrics, const QString &text)
{
    int width = 0;
    for (const QString &line : text.split(u'\n'))
        width = qMax(width, metrics.horizontalAdvance(line));
    return width;
}

inline void checkLabel(QLabel *label, QList<Cut> &cuts)
{
    const QString text = label->text();
    if (text.trimmed().isEmpty() || !label->pixmap().isNull())
        return;
    const int m = label->margin();
    QRect r = label->contentsRect().adjusted(m, m, -m, -m);
    // QLabel's default indent is -1, so only a positive one takes room from the text.
    if (label->indent() > 0)
        r.adjust(label->indent(), 0, 0, 0);
    // Tags are not drawn: marked-up text measured as plain characters would come out far too wide.
    const bool rich = label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    int needed = 0;
    int neededHeight = 0;
    if (rich) {
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        document.setHtml(text);
        if (label->wordWrap())
            document.setTextWidth(r.width());
        // Wrapped rich text is laid out at the label's width and judged by its height alone: a
        // `needed` of 0 switches off the width test below.
        needed = label->wordWrap() ? 0 : int(std::ceil(document.idealWidth()));
        neededHeight = int(std::ceil(document.size().height()));
    } else if (label->wordWrap()) {
        // The wrapped text may grow past the bottom of r; that larger height is what gets
        // compared.
        const QRect bound = label->fontMetrics().boundingRect(r, Qt::TextWordWrap | int(label->alignment()), text);
        neededHeight = bound.height();
        // A word longer than the line is cut whatever the wrapping.
        for (const QString &word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            needed = qMax(needed, label->fontMetrics().horizontalAdvance(word));
    } else {
        needed = widest(label->fontMetrics(), text);
        neededHeight = label->fontMetrics().height() * int(text.count(u'\n') + 1);
    }
    // At most one report per label, the width first. For the height, 40 px needed with a descent
    // of 4 passes in 36 px and is cut in 35.
    if (needed > 0 && needed + Spare > r.width())
        cuts << Cut{nameOf(label), text, needed, r.width()};
    // Heights: a line may lose its descent, not more.
    else if (neededHeight - label->fontMetrics().descent() > r.height())
        cuts << Cut{nameOf(label), text + QStringLiteral(" (height)"), neededHeight, r.height()};
}

inline void checkButton(QAbstractButton *button, QList<Cut> &cuts)
{
    const QString text = button->text();
    if (text.trimmed().isEmpty())
        return;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = text;
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    // The style keeps a different text rectangle for each kind of button; this one stands unless
    // the class below changes it.
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (auto *push = qobject_cast<QPushButton *>(button)) {
        if (push->isFlat())
            option.features |= QStyleOptionButton::Flat;
    } else if (qobject_cast<QCheckBox *>(button)) {
        element = QStyle::SE_CheckBoxContents;
    } else if (qobject_cast<QRadioButton *>(button)) {
        element = QStyle::SE_RadioButtonContents;
    } else {
        // Tool buttons: their own size hint is what they need.
        if (button->sizeHint().width() > button->width())
            cuts << Cut{nameOf(button), text, button->sizeHint().width(), button->width()};
        return;
    }
    const QRect r = button->style()->subElementRect(element, &option, button);
    // The ampersand marks the shortcut letter and is not drawn, so "&Open" is measured as "Open".
    int needed = widest(button->fontMetrics(), QString(text).remove(u'&'));
    if (!option.icon.isNull() && element == QStyle::SE_PushButtonContents)
        needed += option.iconSize.width() + 4;
    if (needed + Spare > r.width())
        cuts << Cut{nameOf(button), text, needed, r.width()};
}

inline void checkCombo(QComboBox *combo, QList<Cut> &cuts)
{
    const QString text = combo->currentText();
    if (text.isEmpty())
        return;
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.currentText = text;
    // The edit field leaves out the arrow and the frame, which the text cannot use.
    const QRect r = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    const int needed = combo->fontMetrics().horizontalAdvance(text);
    if (needed + Spare > r.width())
        cuts << Cut{nameOf(combo), text, needed, r.width()};
}

inline void checkList(QListWidget *list, QList<Cut> &cuts)
{
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem *item = list->item(row);
        const QRect r = list->visualItemRect(item);
        if (item->isHidden() || r.isEmpty() || item->text().isEmpty())
            continue;
        int needed = QFontMetrics(item->font()).horizontalAdvance(item->text());
        if (!item->icon().isNull())
            needed += list->iconSize().width() + 6;
        // A row may be wider than the view: one of 300 px starting at 0 in a viewport of 250 px
        // has only 250 px to show its text.
        const int available = qMin(r.width(), list->viewport()->width() - r.x());
        if (needed + Spare > available)
            cuts << Cut{nameOf(list), item->text(), needed, available};
    }
}

// Every cut text in the visible widgets under `root` (itself included).
inline QList<Cut> cutTexts(QWidget *root)
{
    QList<Cut> cuts;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : std::as_const(widgets)) {
        // A widget wholly covered or clipped has an empty visible region and is skipped; one
        // partly covered is still measured against its full rectangle.
        if (!widget->isVisible() || widget->visibleRegion().isEmpty() || widget->width() <= 0)
            continue;
        if (auto *label = qobject_cast<QLabel *>(widget))
            checkLabel(label, cuts);
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            checkButton(button, cuts);
        else if (auto *combo = qobject_cast<QComboBox *>(widget))
            checkCombo(combo, cuts);
        else if (auto *list = qobject_cast<QListWidget *>(widget))
            checkList(list, cuts);
    }
    return cuts;
}

// The same for every visible window of the application.
inline QList<Cut> cutTextsOnScreen()
{
    QList<Cut> cuts;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            cuts << cutTexts(window);
    }
    return cuts;
}

} // namespace textfit
