#pragma once

#include <QFrame>
#include <QList>
#include <QSize>

class FilterScrollerViewDelegate;
class QLabel;
class QPushButton;
class QScrollArea;

// One chip of the applied-filter strip: the option's title and a cross whose
// tag is the selection's key.
class CustomFilterCell : public QFrame
{
    Q_OBJECT

public:
    explicit CustomFilterCell(QWidget *parent = nullptr);
    QLabel *labelFilterTitle = nullptr;
    QPushButton *btnCrossFilter = nullptr;
    void themeCustomizations();

protected:
    void resizeEvent(QResizeEvent *event) override;
};

// The chips, side by side in the order the selections were made.
class FilterChipCollection : public QWidget
{
    Q_OBJECT

public:
    static constexpr int Spacing = 10;
    explicit FilterChipCollection(QWidget *parent = nullptr);
    QList<CustomFilterCell *> chips;
};

// The applied-filter strip above the library grid: a chip per selected
// option with a cross that removes it, arrows that scroll the chips and a
// button that clears every selection. After each removal it asks its
// delegate (the library window) to update the filters. Main thread.
class FiltersScrollView : public QFrame
{
    Q_OBJECT

public:
    static constexpr int StripHeight = 68;
    static constexpr int ChipHeight = 30;
    // The chips scroll to their right end this long after each reload.
    static constexpr int ScrollDelayMs = 200;
    static constexpr int ScrollStep = 200;

    explicit FiltersScrollView(const QRect &frame, QWidget *parent = nullptr);

    QPushButton *btnLeftDirectionScroll = nullptr;
    QPushButton *btnRightDirectionScroll = nullptr;
    QScrollArea *scrollViewFilters = nullptr;
    FilterChipCollection *collectionViewFilters = nullptr;
    QPushButton *btnClearAllFilters = nullptr;
    FilterScrollerViewDelegate *delegate = nullptr;

    void congigurationSettings();
    void themeCustomizations() {}

    // Rebuilds the chips from the selection records.
    void reloadData();
    // The number of chips; schedules the scroll to the right end and the
    // buttons' alignment ScrollDelayMs later.
    int numberOfItems();
    QString filterTitleForIndex(int index) const;
    // A chip's size for a title of the given measured width.
    static QSize chipSizeForTitleWidth(double width);
    QSize sizeForItem(int index) const;

    // ---- scrolling ----
    int scrollPosition() const;
    void scrollToLeft();
    void scrollToRight();
    void scrollToExtremeRight();
    void adjustViewFrame();

    // ---- removal ----
    void deselectFilter(QPushButton *cross);
    void btnClearAllFiltersClicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutParts();
    void scrollTo(int x);
};
