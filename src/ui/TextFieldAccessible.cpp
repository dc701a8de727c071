/*
 * Gives a QLineEdit an accessibility interface for reading, selecting and editing its text.
 * Reading methods work on the displayed characters through shown(), while the three editing
 * methods start from the field's real text and put the whole result back with setText(). The
 * interface keeps no text or selection itself: it asks the field at each call, so it cannot fall
 * out of step with it.
 */
#include "ui/TextFieldAccessible.h"

#include "platform/AccessibleTextRanges.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <QValidator>

namespace {

class TextFieldInterface : public QAccessibleWidget, public QAccessibleTextInterface, public QAccessibleEditableTextInterface
{
public:
    explicit TextFieldInterface(QLineEdit *field)
        : QAccessibleWidget(field, QAccessible::EditableText)
    {
        // Controlling signals make the objects connected to them show up as controlled by this
        // field when relations are asked for.
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    // The cast holds because the constructor accepts nothing but a QLineEdit.
    QLineEdit *field() const { return static_cast<QLineEdit *>(widget()); }

    // What the field shows: a password field's mask characters.
    QString shown() const { return field()->displayText(); }

    // Each base sits at its own address within the object, so the pointer is cast to the requested
    // base before it becomes a void pointer; returning plain `this` would give callers the wrong
    // address.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override
    {
        // The displayed text answers for the value, the base class for whatever is still empty,
        // and the placeholder comes last, used as the description when the base class has none.
        QString text = type == QAccessible::Value ? shown() : QString();
        if (text.isEmpty())
            text = QAccessibleWidget::text(type);
        if (text.isEmpty() && type == QAccessible::Description)
            text = field()->placeholderText();
        return text;
    }

    void setText(QAccessible::Text type, const QString &text) override
    {
        if (type != QAccessible::Value) {
            QAccessibleWidget::setText(type, text);
            return;
        }
        // A validator may rewrite the string it is given, so it works on a copy and that copy is
        // what gets set. Intermediate input is refused like invalid input: with a range of 10 to
        // 99, "5" leaves the field as it was.
        QString checked = text;
        int position = 0;
        if (field()->validator() && field()->validator()->validate(checked, position) != QValidator::Acceptable)
            return;
        field()->setText(checked);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.readOnly = field()->isReadOnly();
        state.passwordEdit = field()->echoMode() != QLineEdit::Normal;
        state.selectableText = true;
        return state;
    }

    // ---- text ----

    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }

    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        Q_UNUSED(offset);
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

    int cursorPosition() const override { return field()->cursorPosition(); }
    void setCursorPosition(int position) override { field()->setCursorPosition(position); }

    // Works back from the caret to where the text starts, then forward to the character. With
    // 8-pixel characters, the cursor at 3 and the caret at x 50, the text starts at 26 and
    // character 1 at 34. An offset outside the text, its end included, gives an empty rectangle.
    QRect characterRect(int offset) const override
    {
        const QString text = shown();
        if (offset < 0 || offset >= text.size())
            return QRect();
        // The caret's rectangle places the text, scrolled as it is.
        const QFontMetrics metrics(field()->font());
        const QRect caret = field()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int left = caret.x() - metrics.horizontalAdvance(text.left(field()->cursorPosition()));
        const QRect rect(left + metrics.horizontalAdvance(text.left(offset)), caret.y(),
                         metrics.horizontalAdvance(text.mid(offset, 1)), caret.height());
        return QRect(field()->mapToGlobal(rect.topLeft()), rect.size());
    }

    int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }

    int offsetAtPoint(const QPoint &point) const override { return field()->cursorPositionAt(field()->mapFromGlobal(point)); }

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !field()->hasSelectedText())
            return;
        *startOffset = field()->selectionStart();
        *endOffset = field()->selectionEnd();
    }

    QString text(int startOffset, int endOffset) const override
    {
        // Without this check a range such as 5 to 4 would ask mid() for a length of -1, which
        // means all the rest of the text.
        if (startOffset > endOffset)
            return QString();
        return shown().mid(startOffset, endOffset - startOffset);
    }

    // An offset of -2 stands for the cursor position here and in the two methods below; it is
    // replaced before the base class sees it.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset, int *endOffset) const override
    {
        return QAccessibleTextInterface::textBeforeOffset(offset == -2 ? cursorPosition() : offset, boundaryType, startOffset, endOffset);
    }

    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset, int *endOffset) const override
    {
        return QAccessibleTextInterface::textAfterOffset(offset == -2 ? cursorPosition() : offset, boundaryType, startOffset, endOffset);
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset, int *endOffset) const override
    {
        if (offset == -2)
            offset = cursorPosition();
        if (boundaryType != QAccessible::WordBoundary && boundaryType != QAccessible::SentenceBoundary)
            return QAccessibleTextInterface::textAtOffset(offset, boundaryType, startOffset, endOffset);
        // Qt's own search for the end of a word or sentence never returns
        // once it passes the text's end.
        return AccessibleTextRanges::itemAt(shown(), offset, boundaryType, startOffset, endOffset);
    }

    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            field()->deselect();
    }

    // The end is exclusive, so 2 to 5 selects three characters. addSelection() comes here too, and
    // as the field holds one selection, adding one replaces the current one.
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            field()->setSelection(startOffset, endOffset - startOffset);
    }

    int characterCount() const override { return int(shown().size()); }

    void scrollToSubstring(int startIndex, int endIndex) override
    {
        // The end is visited first and the start last, so the field finishes scrolled to the
        // start, with the cursor left there.
        field()->setCursorPosition(endIndex);
        field()->setCursorPosition(startIndex);
    }

    // ---- editing ----

    void deleteText(int startOffset, int endOffset) override
    {
        // The edit is made on text(), not on shown(), or a password's mask characters would be
        // written back as its content. setText() also moves the cursor to the end and clears the
        // undo history.
        field()->setText(field()->text().remove(startOffset, endOffset - startOffset));
    }

    void insertText(int offset, const QString &text) override { field()->setText(field()->text().insert(offset, text)); }

    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        field()->setText(field()->text().replace(startOffset, endOffset - startOffset, text));
    }
};

} // namespace

QAccessibleInterface *TextFieldAccessible::interfaceFor(QLineEdit *field)
{
    // Each call makes a new interface that nothing here keeps or deletes.
    return field ? new TextFieldInterface(field) : nullptr;
}
