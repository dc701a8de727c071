#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

class NotificationCell;
class NotificationTableView;

// What the table asks of the screen that fills it.
class NotificationTableDataSource
{
public:
    virtual ~NotificationTableDataSource() = default;
    virtual int numberOfRowsInTableView(NotificationTableView *table) = 0;
    virtual double heightOfRow(NotificationTableView *table, int row) = 0;
    // The configured cell of the row (made through makeViewWithIdentifier),
    // or none for a row the source no longer has.
    virtual NotificationCell *viewForRow(NotificationTableView *table, int row) = 0;
};

// The notification table: one column of row cells stacked at the heights
// the data source gives, as wide as the table. It sits in a scroll area,
// which sets its width; its height is the rows' total. A press on a row
// selects it; the screen hears of every change of the selection. A disabled
// table takes no clicks. From the keyboard the arrows, Home and End move a
// framed current row and Return or Space selects it, as a click does.
// Main thread only.
class NotificationTableView : public QWidget
{
    Q_OBJECT

public:
    explicit NotificationTableView(QWidget *parent = nullptr);

    // None: the table shows no rows. Setting it does not reload.
    void setDataSource(NotificationTableDataSource *source) { m_dataSource = source; }
    NotificationTableDataSource *dataSource() const { return m_dataSource; }

    // Asks the data source for every row again (the selection is cleared
    // without a change being reported).
    void reloadData();
    // Rebuilds one row's cell at its present height.
    void reloadDataForRow(int row);

    // A cell of the identifier: one the table no longer shows, else a new one.
    NotificationCell *makeViewWithIdentifier(const QString &identifier);
    // The row's cell; with `makeIfNecessary` a row without one is built.
    NotificationCell *viewAtRow(int row, bool makeIfNecessary);

    int numberOfRows() const { return int(m_heights.size()); }
    QRect rectOfRow(int row) const;
    // The row under the point, or -1.
    int rowAtPoint(const QPoint &point) const;

    int selectedRow() const { return m_selectedRow; }
    // The row the keyboard is on (framed while the table has the focus), or -1.
    int currentRow() const { return m_currentRow; }
    void setCurrentRow(int row);
    // The frame around the current row.
    QWidget *currentRowFrame() const { return m_frame; }
    // Selects the row (-1: none); a change is reported by selectionDidChange.
    void selectRow(int row);

    QColor backgroundColor() const { return m_background; }
    void setBackgroundColor(const QColor &color);

signals:
    void selectionDidChange();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void recycle(NotificationCell *cell);
    void placeCell(int row, NotificationCell *cell);
    void placeFrame();

    NotificationTableDataSource *m_dataSource = nullptr;
    QList<int> m_heights;
    QList<int> m_tops;
    QList<QPointer<NotificationCell>> m_cells;
    QList<QPointer<NotificationCell>> m_reusable;
    int m_selectedRow = -1;
    int m_currentRow = -1;
    QWidget *m_frame = nullptr;
    QColor m_background = Qt::white;
};
