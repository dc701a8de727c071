#include "notifications/NotificationTableView.h"

#include "notifications/NotificationCell.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

NotificationTableView::NotificationTableView(QWidget *parent)
    : QWidget(parent)
{
}

void NotificationTableView::recycle(NotificationCell *cell)
{
    if (!cell)
        return;
    cell->hide();
    m_reusable << cell;
}

void NotificationTableView::reloadData()
{
    for (const QPointer<NotificationCell> &cell : std::as_const(m_cells))
        recycle(cell);
    m_cells.clear();
    m_heights.clear();
    m_tops.clear();
    m_selectedRow = -1;

    const int rows = m_dataSource ? qMax(0, m_dataSource->numberOfRowsInTableView(this)) : 0;
    int top = 0;
    for (int row = 0; row < rows; ++row) {
        const int height = qMax(1, int(std::ceil(m_dataSource->heightOfRow(this, row))));
        m_tops << top;
        m_heights << height;
        top += height;
    }
    m_cells.resize(rows);
    setMinimumHeight(top);
    for (int row = 0; row < rows; ++row)
        placeCell(row, m_dataSource->viewForRow(this, row));
    update();
}

void NotificationTableView::reloadDataForRow(int row)
{
    if (!m_dataSource || row < 0 || row >= numberOfRows())
        return;
    NotificationCell *old = m_cells.at(row);
    m_cells[row] = nullptr;
    recycle(old);
    placeCell(row, m_dataSource->viewForRow(this, row));
}

void NotificationTableView::placeCell(int row, NotificationCell *cell)
{
    if (!cell)
        return;
    m_reusable.removeAll(cell);
    m_cells[row] = cell;
    cell->setParent(this);
    cell->setGeometry(rectOfRow(row));
    cell->show();
}

NotificationCell *NotificationTableView::makeViewWithIdentifier(const QString &identifier)
{
    for (qsizetype i = 0; i < m_reusable.size(); ++i) {
        NotificationCell *cell = m_reusable.at(i);
        if (cell && cell->identifier() == identifier) {
            m_reusable.removeAt(i);
            return cell;
        }
    }
    return NotificationCell::makeCellForIdentifier(identifier, this);
}

NotificationCell *NotificationTableView::viewAtRow(int row, bool makeIfNecessary)
{
    if (row < 0 || row >= numberOfRows())
        return nullptr;
    if (!m_cells.at(row) && makeIfNecessary && m_dataSource)
        placeCell(row, m_dataSource->viewForRow(this, row));
    return m_cells.at(row);
}

QRect NotificationTableView::rectOfRow(int row) const
{
    if (row < 0 || row >= numberOfRows())
        return QRect();
    return QRect(0, m_tops.at(row), width(), m_heights.at(row));
}

int NotificationTableView::rowAtPoint(const QPoint &point) const
{
    if (point.x() < 0 || point.x() >= width())
        return -1;
    for (int row = 0; row < numberOfRows(); ++row) {
        if (point.y() >= m_tops.at(row) && point.y() < m_tops.at(row) + m_heights.at(row))
            return row;
    }
    return -1;
}

void NotificationTableView::selectRow(int row)
{
    if (row < -1 || row >= numberOfRows())
        row = -1;
    if (row == m_selectedRow)
        return;
    m_selectedRow = row;
    emit selectionDidChange();
}

void NotificationTableView::setBackgroundColor(const QColor &color)
{
    m_background = color;
    update();
}

void NotificationTableView::mousePressEvent(QMouseEvent *event)
{
    const int row = event->button() == Qt::LeftButton ? rowAtPoint(event->position().toPoint()) : -1;
    if (row < 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    selectRow(row);
}

void NotificationTableView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The rows' heights follow the width their texts wrap in.
    if (event->oldSize().width() != width() && m_dataSource)
        reloadData();
}

void NotificationTableView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
}
