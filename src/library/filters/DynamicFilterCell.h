#pragma once

#include "ui/VorlanCollectionView.h"

#include <QList>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

class FilterViewController;
class QAbstractButton;
class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;

// An option row: a button and its label. A click anywhere on the row works
// the button.
class DynamicFilterOptionRow : public QWidget
{
    Q_OBJECT

public:
    QAbstractButton *button() const { return m_button; }
    QLabel *label() const { return m_label; }
    void themeCustomisations();

protected:
    DynamicFilterOptionRow(QAbstractButton *button, const char *buttonName, const char *labelName, QWidget *parent);
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QAbstractButton *m_button;
    QLabel *m_label;
};

// An option row with a check box, for ordinary categories.
class DynamicFilterCheckBoxTableCellView : public DynamicFilterOptionRow
{
    Q_OBJECT

public:
    explicit DynamicFilterCheckBoxTableCellView(QWidget *parent = nullptr);
    QCheckBox *btnCheckBoxFilterOption = nullptr;
    QLabel *labelCheckBoxFilterOption = nullptr;
};

// An option row with a radio button, for the Resources category.
class DynamicFilterRadioOptionTableCellView : public DynamicFilterOptionRow
{
    Q_OBJECT

public:
    explicit DynamicFilterRadioOptionTableCellView(QWidget *parent = nullptr);
    QRadioButton *btnRadioOptionFilters = nullptr;
    QLabel *labelRadioOptionFilterOption = nullptr;
};

// The option table of a category: a header band with the select-all and
// deselect-all buttons (none for the Resources category) and one row per
// option. It never scrolls by the wheel: the panel's list scrolls instead.
class DynamicFilterTableView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int HeaderHeight = 23;
    // Space the header takes above the rows, and between two rows.
    static constexpr int HeaderSpace = 30;
    static constexpr int RowSpacing = 2;

    explicit DynamicFilterTableView(QWidget *parent = nullptr);
    QVariantMap dictInfoFilter;
    qint64 selectedFilterCategoryIndex = 0;
    QWidget *headerView = nullptr;
    // The row views made so far, by option row.
    QList<QWidget *> rowViews;

protected:
    void wheelEvent(QWheelEvent *event) override;
};

// One category of the filter panel: a header band with the title, the
// disclosure arrow and a header button over it, and below it the option
// table in a scroll view whose height the panel sets (0 while collapsed).
// Option rows are made only while the category is open.
class DynamicFilterCell : public QWidget
{
    Q_OBJECT

public:
    explicit DynamicFilterCell(QWidget *parent = nullptr);

    QFrame *boxFilterCategory = nullptr;
    QLabel *labelFilterCategory = nullptr;
    QLabel *imgDisclosureMarkArrowFilter = nullptr;
    QPushButton *btnFilterCategory = nullptr; // its tag is the category row
    VorlanCollectionView *scrollViewSubCategoryFilters = nullptr;
    DynamicFilterTableView *tableViewSubCategoryFilters = nullptr;
    QPointer<FilterViewController> filterVCRef;
    QPushButton *selectAll = nullptr;
    QPushButton *deSelectAll = nullptr;

    QVariantMap infoDict() const { return m_infoDict; }
    void setInfoDict(const QVariantMap &record);
    // Rebuilds the option rows from the record, the selections and the
    // resource type (rows are made only while the option area is open).
    void reloadOptions();

    int numberOfRows() const;
    // max(30, the option name's wrapped height + 8)
    double heightOfRow(int row) const;
    bool isResourcesCategory() const;
    // The option's label: the local categories' options in the current
    // language's words (FilterSelections::optionText), other names as they are.
    QString optionTitle(const QVariantMap &option) const;

    void themeCustomizations();
    void addSelectAllAndDelselectButtons();
    // Fits the header's parts and the option rows to the current frames.
    void layoutParts();

    // ---- selection actions ----
    void RangeValueOptionClicked(QAbstractButton *sender);
    void selectAllRanges();
    void deSelectAllRanges();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutHeader();
    QWidget *rowView(int row);
    void layoutRows();

    QVariantMap m_infoDict;
};
