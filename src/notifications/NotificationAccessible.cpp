/*
 * Presents the notification table and its rows to Qt's accessibility layer. The factory gives Qt a
 * list interface for the table and an item interface for a cell; the list reaches its children
 * through the table's row views, and a row finds its own index by searching the table for itself.
 * Neither interface keeps state: names, focus and selection are read from the widgets at each
 * query. Cells must be direct children of the table, and the factory must be installed before Qt
 * first asks about these widgets, since Qt caches the interface it made for an object.
 */
#include "notifications/NotificationAccessible.h"

#include "notifications/NotificationCell.h"
#include "notifications/NotificationTableView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

namespace {

// Null for a cell without a parent or under another kind of widget, so callers test the result.
NotificationTableView *tableOf(const QWidget *cell)
{
    return cell ? qobject_cast<NotificationTableView *>(cell->parentWidget()) : nullptr;
}

int rowOf(NotificationTableView *table, const QWidget *cell)
{
    if (!table || !cell)
        return -1;
    for (int row = 0; row < table->numberOfRows(); ++row) {
        // Compared by pointer; a cell that currently stands for no row ends as -1.
        if (table->viewAtRow(row, false) == cell)
            return row;
    }
    return -1;
}

class RowInterface : public QAccessibleWidget
{
public:
    explicit RowInterface(NotificationCell *cell)
        : QAccessibleWidget(cell, QAccessible::ListItem)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        // What the row shows, in the order it is read.
        auto *cell = static_cast<NotificationCell *>(widget());
        QStringList parts;
        for (const QLabel *label : {cell->txtNotificationCategory, cell->txtNotificationMessage, cell->txtNotificationDetails,
                                    cell->txtNotificationProductName, cell->txtNotificationProductAuthorName,
                                    cell->txtNotificationDate}) {
            // The product labels are null in the basic layout, and the list hides the details when
            // they repeat the message, so that text is not read twice.
            if (label && !label->isHidden() && !label->text().trimmed().isEmpty())
                parts << label->text().simplified();
        }
        return parts.join(QStringLiteral(", "));
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        NotificationTableView *table = tableOf(widget());
        const int row = rowOf(table, widget());
        state.focusable = true;
        state.selectable = true;
        // The keyboard focus sits on the table, not on the cell, so it is derived from the current
        // row. Without row >= 0, a cell in no row (-1) would match a current row of -1.
        state.focused = table && table->hasFocus() && row >= 0 && row == table->currentRow();
        state.selected = table && row >= 0 && row == table->selectedRow();
        return state;
    }

    // The labels are read as the row's name, not one by one.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
};

class TableInterface : public QAccessibleWidget
{
public:
    explicit TableInterface(NotificationTableView *table)
        : QAccessibleWidget(table, QAccessible::List)
    {
    }

    NotificationTableView *table() const { return static_cast<NotificationTableView *>(widget()); }

    int childCount() const override { return table()->numberOfRows(); }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= table()->numberOfRows())
            return nullptr;
        return QAccessible::queryAccessibleInterface(table()->viewAtRow(index, true));
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? rowOf(table(), qobject_cast<QWidget *>(child->object())) : -1;
    }

    QAccessibleInterface *focusChild() const override
    {
        if (!table()->hasFocus() || table()->currentRow() < 0)
            return nullptr;
        return child(table()->currentRow());
    }
};

QAccessibleInterface *notificationFactory(const QString &key, QObject *object)
{
    // Qt passes class names as the key, from the object's own class up through its bases; null
    // lets it go on looking.
    if (key == QLatin1String("NotificationTableView")) {
        if (auto *table = qobject_cast<NotificationTableView *>(object))
            return new TableInterface(table);
    } else if (key == QLatin1String("NotificationCell")) {
        if (auto *cell = qobject_cast<NotificationCell *>(object))
            return new RowInterface(cell);
    }
    return nullptr;
}

} // namespace

void NotificationAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(notificationFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void NotificationAccessible::currentRowChanged(NotificationTableView *table)
{
    if (!table || !table->hasFocus() || table->currentRow() < 0 || !QAccessible::isActive())
        return;
    if (NotificationCell *cell = table->viewAtRow(table->currentRow(), true)) {
        // The event names the cell rather than the table, so the reader moves to the row.
        QAccessibleEvent event(cell, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}
