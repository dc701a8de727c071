/*
 * Shows a vertical table of notification cells supplied by a data source, and lets the user move
 * through it by keyboard and choose a row by key or click. reloadData() measures the rows, records
 * their tops and heights and then places a cell in each; hit testing, the frame and cell placement
 * all read those two lists. Cells that are no longer shown go to a reuse pool, from which
 * makeViewWithIdentifier() serves the data source. The current row, where the keyboard is, and the
 * selected row, which is announced by selectionDidChange(), are separate states.
 */
#include "notifications/NotificationTableView.h"

#include "notifications/NotificationAccessible.h"
#include "notifications/NotificationCell.h"
#include "ui/FocusRing.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

#include <cmath>

namespace {

const QColor kRowFrame(0, 99, 225);

// The current row's frame, drawn over the row's cell; clicks pass through.
class RowFrame : public QWidget
{
public:
    explicit RowFrame(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("currentRowFrame"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        // Focus has to stay on the table, because losing it hides this frame.
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(QPen(kRowFrame, 2));
        painter.setBrush(Qt::NoBrush);
        // A 2 pixel pen straddles its line, so the rectangle is drawn 1 pixel further in. In a 200
        // by 40 frame it starts at (1, 1) and measures 198 by 38, and the whole stroke stays
        // inside the widget.
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
};

} // namespace

NotificationTableView::NotificationTableView(QWidget *parent)
    : QWidget(parent)
    , m_frame(new RowFrame(this))
{
    setFocusPolicy(Qt::StrongFocus);
    FocusRing::setMarksItsOwnFocus(this); // the current row's frame shows where the keyboard is
    NotificationAccessible::install();
}

// Out-of-range rows are clamped: with 10 rows, -1 becomes 0 and 12 becomes 9, so the arrow keys
// stop at the ends. An empty table gives -1. The frame is placed even if the row is unchanged,
// which scrolls it back into view.
void NotificationTableView::setCurrentRow(int row)
{
    const int before = m_currentRow;
    m_currentRow = numberOfRows() == 0 ? -1 : qBound(0, row, numberOfRows() - 1);
    placeFrame();
    if (m_currentRow != before)
        NotificationAccessible::currentRowChanged(this);
}

void NotificationTableView::placeFrame()
{
    if (m_currentRow < 0 || m_currentRow >= numberOfRows() || !hasFocus()) {
        m_frame->hide();
        return;
    }
    const QRect row = rectOfRow(m_currentRow);
    m_frame->setGeometry(row);
    m_frame->raise();
    m_frame->show();
    // The scroll area around the table brings the row into view.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(w)) {
            // The margin of half a row around its centre asks for the full height of the row, not
            // just its middle. Only the nearest scroll area is moved.
            area->ensureVisible(row.center().x(), row.center().y(), 0, row.height() / 2);
            break;
        }
    }
}

void NotificationTableView::keyPressEvent(QKeyEvent *event)
{
    // The keypad flag is masked out, so the keypad's arrows and Enter work like the main ones.
    // Other modifiers, and any key in an empty table, go to the base class, which lets the parent
    // handle them.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || numberOfRows() == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up:
        setCurrentRow(m_currentRow - 1);
        break;
    case Qt::Key_Down:
        setCurrentRow(m_currentRow < 0 ? 0 : m_currentRow + 1);
        break;
    case Qt::Key_Home:
        setCurrentRow(0);
        break;
    case Qt::Key_End:
        setCurrentRow(numberOfRows() - 1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (m_currentRow >= 0)
            selectRow(m_currentRow);
        break;
    default:
        QWidget::keyPressEvent(event);
        // Returns instead of breaking, so the accept() below does not claim a key this table has
        // no use for.
        return;
    }
    event->accept();
}

void NotificationTableView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // Set directly and not through setCurrentRow(), which would announce the row here and again
    // below.
    if (m_currentRow < 0 && numberOfRows() > 0)
        m_currentRow = 0;
    placeFrame();
    // After the table's own focus event: the reader moves on to the row.
    NotificationAccessible::currentRowChanged(this);
}

void NotificationTableView::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // The current row is kept, so the frame comes back on the same row when focus returns.
    m_frame->hide();
}

// Hides the cell and puts it in the pool. The cell's slot in m_cells is not cleared here; the
// caller has to do that.
void NotificationTableView::recycle(NotificationCell *cell)
{
    if (!cell)
        return;
    cell->hide();
    m_reusable << cell;
}

void NotificationTableView::reloadData()
{
    // The old cells enter the pool before the data source is asked for new ones, so the same
    // widgets can be used again.
    for (const QPointer<NotificationCell> &cell : std::as_const(m_cells))
        recycle(cell);
    m_cells.clear();
    m_heights.clear();
    m_tops.clear();
    // Reset without a signal. Choosing the same row after a reload therefore counts as a change
    // and is announced.
    m_selectedRow = -1;

    const int rows = m_dataSource ? qMax(0, m_dataSource->numberOfRowsInTableView(this)) : 0;
    int top = 0;
    for (int row = 0; row < rows; ++row) {
        // Fractions are rounded up so that no text is cut, and a row is at least 1 pixel high.
        // Heights of 43.2 and 30 give tops 0 and 44 and a total of 74.
        const int height = qMax(1, int(std::ceil(m_dataSource->heightOfRow(this, row))));
        m_tops << top;
        m_heights << height;
        top += height;
    }
    m_cells.resize(rows);
    setMinimumHeight(top);
    // A second loop, because placeCell() needs the finished tops and heights for its geometry.
    for (int row = 0; row < rows; ++row)
        placeCell(row, m_dataSource->viewForRow(this, row));
    // The keyboard keeps its place (or the last row) across a reload.
    m_currentRow = rows == 0 ? -1 : qMin(m_currentRow, rows - 1);
    placeFrame();
    update();
}

// Replaces one row's cell inside its existing rectangle. The height is not measured again, so a
// change that alters it needs reloadData().
void NotificationTableView::reloadDataForRow(int row)
{
    if (!m_dataSource || row < 0 || row >= numberOfRows())
        return;
    NotificationCell *old = m_cells.at(row);
    // Emptied first, so the slot does not keep pointing at a pooled cell if the data source
    // returns null.
    m_cells[row] = nullptr;
    recycle(old);
    placeCell(row, m_dataSource->viewForRow(this, row));
}

void NotificationTableView::placeCell(int row, NotificationCell *cell)
{
    if (!cell)
        return;
    // A cell in use must not remain in the pool, or it could be handed out for a second row.
    m_reusable.removeAll(cell);
    m_cells[row] = cell;
    cell->setParent(this);
    cell->setGeometry(rectOfRow(row));
    cell->show();
    // A newly parented cell lies on top of its siblings and would cover the frame.
    m_frame->raise();
}

// Takes the first pooled cell with this identifier, or makes a new one. recycle() clears no
// contents, so the data source must fill in every part of the cell.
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

// Can return null even with `makeIfNecessary`, for a row out of range or when the data source
// supplies no cell.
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
        // The top edge belongs to the row and the bottom edge to the next: with tops 0 and 44, y
        // 43 is row 0 and y 44 is row 1.
        if (point.y() >= m_tops.at(row) && point.y() < m_tops.at(row) + m_heights.at(row))
            return row;
    }
    return -1;
}

// -1 clears the selection, and so does any row out of range. The new row is stored before the
// signal, so a slot that reads it sees the current value.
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
    // A click changes the selection but not the current row. Other buttons and clicks outside the
    // rows go to the base class.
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
    // A change in height alone needs no new layout. A change in width goes through reloadData()
    // and so also drops the selection.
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
