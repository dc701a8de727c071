/*
 * Builds one category of a filter panel: a clickable header band above a table of options, with
 * check boxes for ordinary categories and radio buttons for the Resources category. A record given
 * to the cell is kept as the source of the option list, and a reload then turns it into row
 * widgets, reusing those that still fit. What is ticked is not held here: it is read from the
 * filter selections or the shelf's resource type at each reload. A click therefore changes the
 * selections first, then reloads the rows, then tells the panel's controller. The category's
 * number travels as a tag on the header button and an option's number as a tag on its row button,
 * so both must be set before clicks are handled.
 */
#include "library/filters/DynamicFilterCell.h"
#include "ui/PlainText.h"

#include "app/Language.h"
#include "library/filters/FilterSelections.h"
#include "library/filters/FilterViewController.h"
#include "shelf/BookshelfManager.h"
#include "ui/Fonts.h"
#include "ui/ViewCustom.h"
#include "app/Utility.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QWheelEvent>

#include <limits>

namespace {

constexpr int kButtonSide = 18;
// The button spans x 6 to 24 (6 + kButtonSide), which leaves a gap of 6 before the label starts.
constexpr int kLabelX = 30;

// Shared by the row labels and by heightOfRow, so that text is measured in the font it is drawn
// with; a different font in one place would make rows too short or too tall.
QFont optionFont()
{
    return Fonts::font(QStringLiteral("SFUIText-Regular"), 14);
}

} // namespace

// ---------------------------------------------------------------- option rows

DynamicFilterOptionRow::DynamicFilterOptionRow(QAbstractButton *button, const char *buttonName, const char *labelName,
                                               QWidget *parent)
    : QWidget(parent)
    , m_button(button)
    , m_label(PlainText::keepPlain(new QLabel(this)))
{
    // The subclasses pass in a button created without a parent, so the row takes ownership of it
    // here.
    m_button->setParent(this);
    m_button->setObjectName(QString::fromLatin1(buttonName));
    m_label->setObjectName(QString::fromLatin1(labelName));
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    themeCustomisations();
}

void DynamicFilterOptionRow::themeCustomisations()
{
    m_label->setFont(optionFont());
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, QColor(51, 51, 51));
    m_label->setPalette(palette);
}

void DynamicFilterOptionRow::resizeEvent(QResizeEvent *)
{
    // Centres the button vertically: in a row 30 high it sits at y = (30 - 18) / 2 = 6.
    m_button->setGeometry(6, (height() - kButtonSide) / 2, kButtonSide, kButtonSide);
    // Leaves 10 free at the right, so the label is 40 narrower than the row. heightOfRow subtracts
    // the same 40 when it measures wrapped text; change the two together.
    m_label->setGeometry(kLabelX, 0, qMax(0, width() - kLabelX - 10), height());
}

// Makes the rest of the row act as the button. click() emits the button's clicked signal, so the
// handler connected in rowView runs just as for a direct click. A release outside the row does
// nothing, which lets the user drag away to cancel.
void DynamicFilterOptionRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_button->click();
}

DynamicFilterCheckBoxTableCellView::DynamicFilterCheckBoxTableCellView(QWidget *parent)
    : DynamicFilterOptionRow(new QCheckBox, "btnCheckBoxFilterOption", "labelCheckBoxFilterOption", parent)
{
    // The cast holds because the constructor has just handed a QCheckBox to the base class.
    btnCheckBoxFilterOption = static_cast<QCheckBox *>(button());
    labelCheckBoxFilterOption = label();
}

DynamicFilterRadioOptionTableCellView::DynamicFilterRadioOptionTableCellView(QWidget *parent)
    : DynamicFilterOptionRow(new QRadioButton, "btnRadioOptionFilters", "labelRadioOptionFilterOption", parent)
{
    btnRadioOptionFilters = static_cast<QRadioButton *>(button());
    // The rows decide which one is on; the buttons do not group themselves.
    btnRadioOptionFilters->setAutoExclusive(false);
    labelRadioOptionFilterOption = label();
}

// ---------------------------------------------------------------- option table

DynamicFilterTableView::DynamicFilterTableView(QWidget *parent)
    : QWidget(parent)
{
    headerView = new QWidget(this);
    headerView->setObjectName(QStringLiteral("optionTableHeader"));
}

void DynamicFilterTableView::wheelEvent(QWheelEvent *event)
{
    // Ignored, the event goes up to the panel's list, which scrolls.
    event->ignore();
}

// ---------------------------------------------------------------- the cell

DynamicFilterCell::DynamicFilterCell(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DynamicFilterCell"));
    boxFilterCategory = new QFrame(this);
    boxFilterCategory->setObjectName(QStringLiteral("boxFilterCategory"));
    labelFilterCategory = PlainText::keepPlain(new QLabel(boxFilterCategory));
    labelFilterCategory->setObjectName(QStringLiteral("labelFilterCategory"));
    labelFilterCategory->setWordWrap(true);
    imgDisclosureMarkArrowFilter = new QLabel(boxFilterCategory);
    imgDisclosureMarkArrowFilter->setObjectName(QStringLiteral("imgDisclosureMarkArrowFilter"));
    imgDisclosureMarkArrowFilter->setAlignment(Qt::AlignCenter);
    // Created after the label and the arrow, so it is stacked above them and receives the clicks
    // on the whole band; its transparent style lets them show through.
    btnFilterCategory = new QPushButton(boxFilterCategory);
    btnFilterCategory->setObjectName(QStringLiteral("btnFilterCategory"));
    btnFilterCategory->setFlat(true);
    btnFilterCategory->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    btnFilterCategory->setCursor(Qt::PointingHandCursor);

    scrollViewSubCategoryFilters = new VorlanCollectionView(this);
    scrollViewSubCategoryFilters->setObjectName(QStringLiteral("scrollViewSubCategoryFilters"));
    scrollViewSubCategoryFilters->setFrameShape(QFrame::NoFrame);
    scrollViewSubCategoryFilters->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollViewSubCategoryFilters->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableViewSubCategoryFilters = new DynamicFilterTableView;
    tableViewSubCategoryFilters->setObjectName(QStringLiteral("tableViewSubCategoryFilters"));
    scrollViewSubCategoryFilters->setWidget(tableViewSubCategoryFilters);
    scrollViewSubCategoryFilters->setGeometry(0, 0, 0, 0);
    // Tab goes to the options; the area is shown once the panel opens it.
    scrollViewSubCategoryFilters->setFocusPolicy(Qt::NoFocus);
    scrollViewSubCategoryFilters->hide();
    // The height is what counts here: layoutParts keeps it and replaces the width of 0 with the
    // cell's.
    boxFilterCategory->setGeometry(0, 0, 0, 44);
    themeCustomizations();
}

void DynamicFilterCell::themeCustomizations()
{
    labelFilterCategory->setFont(Fonts::font(QStringLiteral("SFUIText-Semibold"), 14));
    QPalette palette = labelFilterCategory->palette();
    palette.setColor(QPalette::WindowText, QColor(51, 51, 51));
    labelFilterCategory->setPalette(palette);
    // Selecting by object name keeps the background on the frame itself instead of spreading to
    // the label and button inside it.
    boxFilterCategory->setStyleSheet(QStringLiteral("#boxFilterCategory { background: rgb(247, 247, 247); }"));
    // The property remembers that the border was added, so calling this method again does not add
    // a second one.
    if (!boxFilterCategory->property("topBorder").toBool()) {
        Utility::addTopBorderOnView(boxFilterCategory, QColor(224, 224, 224));
        boxFilterCategory->setProperty("topBorder", true);
    }
}

// Stores the record and prepares the header, but does not rebuild the option rows; reloadOptions
// does that. The tag of btnFilterCategory should be set beforehand, because it is copied into the
// table here.
void DynamicFilterCell::setInfoDict(const QVariantMap &record)
{
    m_infoDict = record;
    tableViewSubCategoryFilters->dictInfoFilter = record;
    tableViewSubCategoryFilters->selectedFilterCategoryIndex = Custom::tag(btnFilterCategory);
    // The Resources category has no header band and no select buttons.
    if (isResourcesCategory()) {
        tableViewSubCategoryFilters->headerView->setGeometry(0, 0, 0, 0);
        tableViewSubCategoryFilters->headerView->hide();
    } else {
        tableViewSubCategoryFilters->headerView->show();
        addSelectAllAndDelselectButtons();
    }
}

bool DynamicFilterCell::isResourcesCategory() const
{
    return FilterSelections::isResourcesCategory(m_infoDict);
}

int DynamicFilterCell::numberOfRows() const
{
    // A record without "filterList" gives an empty list and so 0 rows.
    return int(m_infoDict.value(QStringLiteral("filterList")).toList().size());
}

// The wrapped text height plus 8, but at least 30: a text 17 high gives 25 and so 30, one 34 high
// gives 42. The table's width must be current before the call, since wrapping depends on it. A row
// beyond the list is read as an empty option, which can happen when rows of a longer record are
// laid out before the next reload.
double DynamicFilterCell::heightOfRow(int row) const
{
    const QVariantMap option = m_infoDict.value(QStringLiteral("filterList")).toList().value(row).toMap();
    const double width = tableViewSubCategoryFilters->width() - 40;
    const double text = Utility::heightOfText(option.value(QStringLiteral("name")).toString(), optionFont(),
                                              QSizeF(width, double(std::numeric_limits<float>::max())));
    return qMax(30.0, text + 8);
}

QString DynamicFilterCell::optionTitle(const QVariantMap &option) const
{
    const QString name = option.value(QStringLiteral("name")).toString();
    const QString localised = FilterSelections::optionText(m_infoDict, option);
    // The test is for null, not for empty: a null string means there is no localised text, and the
    // record's name is used instead.
    return localised.isNull() ? name : localised;
}

// Creates the two header buttons on first use and keeps them for later records, so their signals
// are connected once however often setInfoDict runs.
void DynamicFilterCell::addSelectAllAndDelselectButtons()
{
    QWidget *header = tableViewSubCategoryFilters->headerView;
    const auto make = [&](const char *name, const char *key) {
        auto *button = new QPushButton(header);
        button->setObjectName(QString::fromLatin1(name));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; padding-left: 16px; }"));
        button->setText(CustomLocalizedString(QString::fromLatin1(key)));
        Utility::setButtonTitleTextColor(QColor(19, 193, 220), button, Fonts::font(QStringLiteral("SFUIText-Regular"), 14));
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        button->show();
        return button;
    };
    if (!selectAll) {
        selectAll = make("selectAll", "ID_SELECT_ALL_TEXT");
        connect(selectAll, &QPushButton::clicked, this, &DynamicFilterCell::selectAllRanges);
    }
    if (!deSelectAll) {
        deSelectAll = make("deSelectAll", "ID_DESELECT_ALL_TEXT");
        connect(deSelectAll, &QPushButton::clicked, this, &DynamicFilterCell::deSelectAllRanges);
    }
    layoutHeader();
}

void DynamicFilterCell::layoutHeader()
{
    QWidget *header = tableViewSubCategoryFilters->headerView;
    // Keeps the empty, hidden header that setInfoDict gave the Resources category.
    if (isResourcesCategory())
        return;
    header->setGeometry(0, 0, tableViewSubCategoryFilters->width(), DynamicFilterTableView::HeaderHeight);
    // As wide as their texts, which are longer in some languages than the
    // 80 and 100 pixels of the English layout; "deselect" stays 20 from the
    // right edge while there is room.
    const auto widthFor = [](QPushButton *button, int least) {
        return qMax(least, button->sizeHint().width() + 4); // a little room for other fonts' hinting
    };
    if (selectAll)
        selectAll->setGeometry(0, 0, widthFor(selectAll, 80), header->height());
    if (deSelectAll) {
        const int w = widthFor(deSelectAll, 100);
        // QRect::right() is the last pixel inside the rectangle, hence the + 1. In a header 300
        // wide, a button of 100 goes to 300 - 20 - 100 = 180. In one 180 wide that would be 60, so
        // the end of an 80 wide "select all" wins and the two do not overlap.
        const int left = selectAll ? selectAll->geometry().right() + 1 : 0;
        deSelectAll->setGeometry(qMax(left, header->width() - 20 - w), 0, w, header->height());
    }
}

// Returns the widget for an option row, reusing the existing one if it is of the right kind. When
// the cell has changed between an ordinary and the Resources category, the old widget is replaced.
QWidget *DynamicFilterCell::rowView(int row)
{
    QList<QWidget *> &rows = tableViewSubCategoryFilters->rowViews;
    const bool radio = isResourcesCategory();
    QWidget *view = rows.value(row);
    const bool fits = view && (radio ? qobject_cast<DynamicFilterRadioOptionTableCellView *>(view) != nullptr
                                     : qobject_cast<DynamicFilterCheckBoxTableCellView *>(view) != nullptr);
    if (fits)
        return view;
    if (view) {
        view->hide();
        view->deleteLater();
    }
    DynamicFilterOptionRow *made = radio ? static_cast<DynamicFilterOptionRow *>(new DynamicFilterRadioOptionTableCellView(tableViewSubCategoryFilters))
                                         : new DynamicFilterCheckBoxTableCellView(tableViewSubCategoryFilters);
    QAbstractButton *button = made->button();
    view = made;
    // The row's button is captured so that the handler can read the option number from its tag at
    // the time of the click; a reused row thus needs no new connection.
    connect(button, &QAbstractButton::clicked, this, [this, button] { RangeValueOptionClicked(button); });
    view->show();
    // Pads the list so that the index equals the row number. Rows should be requested in ascending
    // order, as reloadOptions does, because layoutRows expects no null entries.
    while (rows.size() <= row)
        rows.append(nullptr);
    rows[row] = view;
    return view;
}

void DynamicFilterCell::reloadOptions()
{
    const qint64 c = Custom::tag(btnFilterCategory);
    // Without a controller the category counts as open.
    const bool open = !filterVCRef || filterVCRef->isRowExpandedWithIndex(c);
    QList<QWidget *> &rows = tableViewSubCategoryFilters->rowViews;
    // A collapsed category wants 0 rows, so the loop below removes them all. Going from 5 options
    // to 3 drops the last two and reuses the first three.
    const int count = open ? numberOfRows() : 0;
    // Later, not now: a row's button may be the one being clicked.
    while (rows.size() > count) {
        QWidget *gone = rows.takeLast();
        gone->hide();
        gone->deleteLater();
    }
    const QVariantList options = m_infoDict.value(QStringLiteral("filterList")).toList();
    const quint64 type = BookshelfManager::singletonInstance()->selectedResourceType();
    for (int o = 0; o < count; ++o) {
        const QVariantMap option = options.at(o).toMap();
        auto *view = static_cast<DynamicFilterOptionRow *>(rowView(o));
        view->label()->setText(optionTitle(option));
        view->button()->setAccessibleName(view->label()->text()); // the label beside it
        // RangeValueOptionClicked reads this number back as the option's index.
        Custom::setTag(view->button(), o);
        // Radio rows follow the resource type, check boxes the selections.
        view->button()->setChecked(isResourcesCategory() ? FilterSelections::resourceTypeOfOption(option) == qint64(type)
                                                         : FilterSelections::isSelected(c, o));
    }
    layoutRows();
}

// Stacks the rows and makes the table just tall enough for them. In an ordinary category with rows
// 30 and 42 high, the first is at y = 30, the second at 30 + 30 + 2 = 62, and the table ends at 62
// + 42 + 2 = 106.
void DynamicFilterCell::layoutRows()
{
    const int width = scrollViewSubCategoryFilters->width();
    int y = isResourcesCategory() ? 0 : DynamicFilterTableView::HeaderSpace;
    const QList<QWidget *> &rows = tableViewSubCategoryFilters->rowViews;
    // The width has to be set before the loop, because heightOfRow wraps the text to the table's
    // width; the final height is known only afterwards.
    tableViewSubCategoryFilters->resize(width, tableViewSubCategoryFilters->height());
    for (int o = 0; o < rows.size(); ++o) {
        const int h = int(heightOfRow(o));
        rows.at(o)->setGeometry(0, y, width, h);
        y += h + DynamicFilterTableView::RowSpacing;
    }
    tableViewSubCategoryFilters->resize(width, y);
    layoutHeader();
}

void DynamicFilterCell::resizeEvent(QResizeEvent *)
{
    layoutParts();
}

// Applies the cell's width to its parts and leaves the heights of the band and the scroll view
// alone, as the latter is the panel's to set. At width 300 the title covers 16 to 256 and the
// arrow 264 to 288. The rows come last because they take their width from the scroll view.
void DynamicFilterCell::layoutParts()
{
    tableViewSubCategoryFilters->resize(width(), tableViewSubCategoryFilters->height());
    boxFilterCategory->resize(width(), boxFilterCategory->height());
    scrollViewSubCategoryFilters->resize(width(), scrollViewSubCategoryFilters->height());
    const int arrow = 24;
    labelFilterCategory->setGeometry(16, 0, qMax(0, width() - 16 - arrow - 20), boxFilterCategory->height());
    imgDisclosureMarkArrowFilter->setGeometry(width() - arrow - 12, (boxFilterCategory->height() - arrow) / 2, arrow, arrow);
    btnFilterCategory->setGeometry(boxFilterCategory->rect());
    layoutRows();
}

// ---------------------------------------------------------------- selection actions

void DynamicFilterCell::RangeValueOptionClicked(QAbstractButton *sender)
{
    const qint64 c = Custom::tag(btnFilterCategory);
    // The selections must change before the reload, which sets the row buttons from them, and the
    // controller is told last, when both are up to date.
    FilterSelections::clickOption(c, Custom::tag(sender));
    reloadOptions();
    if (filterVCRef)
        filterVCRef->filterSelectionUpdated();
}

void DynamicFilterCell::selectAllRanges()
{
    FilterSelections::selectAll(Custom::tag(btnFilterCategory));
    reloadOptions();
    // filterVCRef is a QPointer, so it turns null if the controller is destroyed before the cell.
    if (filterVCRef)
        filterVCRef->filterSelectionUpdated();
}

// Works on the category number rather than on the row widgets; the reload then brings the check
// boxes into line.
void DynamicFilterCell::deSelectAllRanges()
{
    FilterSelections::deselectAll(Custom::tag(btnFilterCategory));
    reloadOptions();
    if (filterVCRef)
        filterVCRef->filterSelectionUpdated();
}
