#pragma once

#include "ui/ViewController.h"

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <QVariantMap>

class DynamicFilterCell;
class FilterMenuViewControllerDelegate;
class FilterViewController;
class QLabel;
class QPushButton;
class ToggleSwitch;

// The panel's list of categories: one cell per row, stacked at the heights
// the panel gives, in a vertically scrolling area. Main thread.
class FilterCategoryTable : public QScrollArea
{
    Q_OBJECT

public:
    explicit FilterCategoryTable(FilterViewController *panel, QWidget *parent = nullptr);

    // Configures every row anew and lays the rows out.
    void reloadData();
    // Configures one row anew.
    void reloadRow(int row);
    // Lays the rows out again at their current heights.
    void noteHeightOfRowsChanged();
    int numberOfRows() const { return int(m_cells.size()); }
    DynamicFilterCell *cellAtRow(int row) const { return m_cells.value(row); }
    // The width a row gets.
    int rowWidth() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    DynamicFilterCell *cellForRow(int row);

    FilterViewController *m_panel;
    QWidget *m_content;
    QList<DynamicFilterCell *> m_cells;
};

// The filter panel beside the library grid: the title-and-author switch and
// the filter categories, each expandable to its options. It reads the stored
// filter record when it loads and tells its delegate (the library window)
// when the selections change.
class FilterViewController : public ViewController
{
    Q_OBJECT

public:
    // The delays of a cell's layout after its configuration: the first
    // reloads, and from the first header click or selection change on.
    static constexpr int FirstLayoutDelayMs = 100;
    static constexpr int LaterLayoutDelayMs = 25;
    // The reload after the panel was shown.
    static constexpr int AppearReloadDelayMs = 100;
    static constexpr int SwitchBarHeight = 50;

    explicit FilterViewController(QWidget *parent = nullptr);
    ~FilterViewController() override;

    FilterCategoryTable *tableDynamicFilters() const { return m_table; }
    QLabel *labelShowProductTitleInfo = nullptr;
    QWidget *switchView = nullptr;
    ToggleSwitch *toggleSwitch() const { return m_toggleSwitch; }
    void setFilterMenudelegate(FilterMenuViewControllerDelegate *delegate) { m_filterMenudelegate = delegate; }
    FilterMenuViewControllerDelegate *filterMenudelegate() const { return m_filterMenudelegate; }

    void viewDidLoad() override;
    void viewDidAppear() override;
    void setupLocalizedForControls();
    void themeCustomizations();

    // ---- the table's questions ----
    int numberOfRows() const { return int(m_filterInfo.size()); }
    double heightOfRow(int row);
    void configureCell(DynamicFilterCell *cell, int row);
    bool isRowExpandedWithIndex(qint64 row) const;
    double heightOfTableAtIndex(int row);
    // The category of a row, and its row in the stored record.
    QVariantMap categoryAtRow(int row) const { return m_filterInfo.value(row).record; }
    qint64 recordRowOfRow(int row) const { return m_filterInfo.value(row).recordRow; }
    QStringList expandedRowsIdArray() const { return m_expandedRowsIdArray; }
    int afterDelayMs() const { return m_afterDelayMs; }

    // ---- actions ----
    void btnFilterCategorySelected(QPushButton *sender);
    void filterSelectionUpdated();
    void switchChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Category
    {
        QVariantMap record;
        qint64 recordRow = 0; // the row in the stored record, which selection keys use
    };
    static double textHeight(const QString &text, const QFont &font, double width);
    void layoutControls();

    FilterCategoryTable *m_table = nullptr;
    ToggleSwitch *m_toggleSwitch = nullptr;
    QWidget *m_edge = nullptr;
    FilterMenuViewControllerDelegate *m_filterMenudelegate = nullptr;
    QList<Category> m_filterInfo;
    QStringList m_expandedRowsIdArray;
    QList<double> m_expandedRowHeightArray;
    int m_afterDelayMs = FirstLayoutDelayMs;
};
