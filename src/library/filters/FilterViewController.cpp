/*
 * Shows the filter categories as expandable rows under a switch for titles and authors.
 * viewDidLoad takes a copy of the categories; the table then asks the panel for the row count, the
 * heights and the contents of each cell. A cell gets its contents at once but its inner layout
 * only after a delay, and that step reads the option heights cached when the table laid out its
 * rows. A header click flips the category's id in the list of open ones and lays the rows out
 * again, while a changed selection goes on to the delegate.
 */
#include "library/filters/FilterViewController.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "library/filters/DynamicFilterCell.h"
#include "library/filters/FilterDelegates.h"
#include "library/filters/FilterSelections.h"
#include "shelf/BookshelfManager.h"
#include "ui/Fonts.h"
#include "ui/ToggleSwitch.h"
#include "ui/ViewCustom.h"
#include "util/DispatchQueue.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include <limits>

namespace {

QFont titleFont()
{
    return Fonts::font(QStringLiteral("SFUIText-Semibold"), 14);
}

QFont optionFont()
{
    return Fonts::font(QStringLiteral("SFUIText-Regular"), 14);
}

QString idText(const QVariantMap &category)
{
    return category.value(QStringLiteral("id")).toString();
}

} // namespace

// ---------------------------------------------------------------- category table

FilterCategoryTable::FilterCategoryTable(FilterViewController *panel, QWidget *parent)
    : QScrollArea(parent)
    , m_panel(panel)
    , m_content(new QWidget)
{
    setObjectName(QStringLiteral("tableDynamicFilters"));
    setFrameShape(QFrame::NoFrame);
    // Tab goes to the controls inside, and the list scrolls to each: a stop
    // on the list itself would do nothing.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area takes ownership of the content widget but does not resize it, so
    // noteHeightOfRowsChanged has to set its size for scrolling to work.
    setWidget(m_content);
    m_content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(true);
}

int FilterCategoryTable::rowWidth() const
{
    return viewport()->width();
}

DynamicFilterCell *FilterCategoryTable::cellForRow(int row)
{
    // Makes the cells up to the row asked for and keeps them for later reloads; the content widget
    // owns them.
    while (m_cells.size() <= row) {
        auto *cell = new DynamicFilterCell(m_content);
        cell->show();
        m_cells.append(cell);
    }
    return m_cells.at(row);
}

void FilterCategoryTable::reloadData()
{
    const int count = m_panel->numberOfRows();
    while (m_cells.size() > count)
        delete m_cells.takeLast();
    for (int row = 0; row < count; ++row)
        m_panel->configureCell(cellForRow(row), row);
    // Comes after the cells exist, since it gives them the width that their delayed layout in
    // configureCell reads.
    noteHeightOfRowsChanged();
}

void FilterCategoryTable::reloadRow(int row)
{
    if (row >= 0 && row < m_panel->numberOfRows())
        m_panel->configureCell(cellForRow(row), row);
}

void FilterCategoryTable::noteHeightOfRowsChanged()
{
    const int width = rowWidth();
    int y = 0;
    for (int row = 0; row < m_cells.size(); ++row) {
        // Asking for the height also fills the panel's height cache for an open row. Fractions of
        // a pixel are cut off row by row.
        const int h = int(m_panel->heightOfRow(row));
        m_cells.at(row)->setGeometry(0, y, width, h);
        y += h;
    }
    m_content->resize(width, y);
}

void FilterCategoryTable::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    noteHeightOfRowsChanged();
}

// ---------------------------------------------------------------- the panel

FilterViewController::FilterViewController(QWidget *parent)
    : ViewController(parent)
{
    setObjectName(QStringLiteral("FilterViewController"));
}

FilterViewController::~FilterViewController() = default;

void FilterViewController::viewDidLoad()
{
    // The categories as they are now; a record that replaces them shows at
    // the next opening.
    const QVariantList categories = FilterSelections::categories();
    for (int c = 0; c < categories.size(); ++c) {
        const QVariantMap record = categories.at(c).toMap();
        if (idText(record) == QLatin1String("teacherResources"))
            continue;
        // Keeps the position in the stored record beside the category, because a skipped one
        // shifts the rows: if record 1 of 0, 1, 2 is left out, panel row 1 is record row 2, and
        // selection keys need the 2.
        m_filterInfo.append(Category{record, c});
    }
    m_afterDelayMs = FirstLayoutDelayMs;

    labelShowProductTitleInfo = new QLabel(this);
    labelShowProductTitleInfo->setObjectName(QStringLiteral("labelShowProductTitleInfo"));
    labelShowProductTitleInfo->setWordWrap(true);
    setupLocalizedForControls();

    switchView = new QWidget(this);
    switchView->setObjectName(QStringLiteral("switchView"));
    m_toggleSwitch = new ToggleSwitch(switchView);
    m_toggleSwitch->setObjectName(QStringLiteral("toggleSwitch"));
    // Titles and authors show unless the setting reads as true, as the tiles read it.
    m_toggleSwitch->setChecked(
        !TavrixManager::boolValue(TavrixManager::singletonInstance()->appSetting(QStringLiteral("HideTitleAndAuthorInfo"))));
    // The signal comes from a press and not from setChecked, so giving the switch its starting
    // state in code does not write the setting back.
    connect(m_toggleSwitch, &QAbstractButton::clicked, this, &FilterViewController::switchChanged);

    m_table = new FilterCategoryTable(this, this);
    // A line along the right edge parts the panel from the grid.
    m_edge = new QWidget(this);
    m_edge->setObjectName(QStringLiteral("panelEdge"));
    m_edge->setAutoFillBackground(true);
    QPalette edgePalette = m_edge->palette();
    edgePalette.setColor(QPalette::Window, QColor(224, 224, 224));
    m_edge->setPalette(edgePalette);

    m_expandedRowsIdArray.clear();
    // One slot for each row; 0 means not measured yet. The first category starts open, any others
    // shut.
    m_expandedRowHeightArray = QList<double>(m_filterInfo.size(), 0.0);
    if (!m_filterInfo.isEmpty())
        m_expandedRowsIdArray << idText(m_filterInfo.first().record);
    themeCustomizations();
    // Places the label, the switch, the table and the edge, so it must come after all four are
    // made.
    layoutControls();
    m_toggleSwitch->setAccessibleName(labelShowProductTitleInfo->text());
    m_table->setAccessibleName(CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_FILTER")));
    // Made while the panel may already be on screen: show them.
    for (QWidget *child : {static_cast<QWidget *>(labelShowProductTitleInfo), switchView, static_cast<QWidget *>(m_toggleSwitch),
                           static_cast<QWidget *>(m_table), m_edge})
        child->show();
}

void FilterViewController::viewDidAppear()
{
    m_table->reloadData();
    QPointer<FilterViewController> guard(this);
    // The panel may be deleted before the delay ends; the guarded pointer is then null and the
    // reload is dropped.
    Scheduler::shared().after(AppearReloadDelayMs, [guard] {
        if (guard)
            guard->m_table->reloadData();
    });
}

void FilterViewController::setupLocalizedForControls()
{
    labelShowProductTitleInfo->setText(CustomLocalizedString(QStringLiteral("ID_DISPLAY_BOOK_AND_AUTHOR_INFO")));
}

void FilterViewController::themeCustomizations()
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    labelShowProductTitleInfo->setFont(Fonts::font(QStringLiteral("SFUIText-Regular"), 13));
    QPalette labelPalette = labelShowProductTitleInfo->palette();
    labelPalette.setColor(QPalette::WindowText, QColor(70, 70, 70));
    labelShowProductTitleInfo->setPalette(labelPalette);
    m_toggleSwitch->setTintColor(QColor(65, 122, 153));
    m_toggleSwitch->setFocusPolicy(Qt::StrongFocus);
}

void FilterViewController::resizeEvent(QResizeEvent *event)
{
    ViewController::resizeEvent(event);
    // The table is null until viewDidLoad makes it, and a resize before that has nothing to lay
    // out.
    if (m_table)
        layoutControls();
}

void FilterViewController::layoutControls()
{
    const int switchWidth = 44;
    const int switchHeight = 24;
    // In a panel 300 wide the switch stands at x = 300 - 44 - 16 = 240 and y = (50 - 24) / 2 = 13.
    // The label then runs from 16 to 232, and the table is 299 wide, leaving the last pixel column
    // to the edge line.
    switchView->setGeometry(width() - switchWidth - 16, (SwitchBarHeight - switchHeight) / 2, switchWidth, switchHeight);
    m_toggleSwitch->setGeometry(switchView->rect());
    labelShowProductTitleInfo->setGeometry(16, 0, qMax(0, switchView->x() - 24), SwitchBarHeight);
    m_table->setGeometry(0, SwitchBarHeight, width() - 1, qMax(0, height() - SwitchBarHeight));
    m_edge->setGeometry(width() - 1, 0, 1, height());
}

double FilterViewController::textHeight(const QString &text, const QFont &font, double width)
{
    // The height is left practically without limit, so only the width restricts the text.
    return Utility::heightOfText(text, font, QSizeF(width, double(std::numeric_limits<float>::max())));
}

double FilterViewController::heightOfRow(int row)
{
    const double width = m_table->rowWidth();
    const QString title = categoryAtRow(row).value(QStringLiteral("title")).toString();
    // The title part is at least 44 high: a text height of 17 gives 41 and is raised to 44, while
    // 34 gives 58. The options' height is added on top and is 0 for a shut row.
    return qMax(textHeight(title, titleFont(), width - 45) + 24, 44.0) + heightOfTableAtIndex(row);
}

bool FilterViewController::isRowExpandedWithIndex(qint64 row) const
{
    // Takes a row of the stored record, not of the panel, and so searches for it; a row that is
    // not shown counts as shut.
    for (const Category &category : m_filterInfo) {
        if (category.recordRow == row)
            return m_expandedRowsIdArray.contains(idText(category.record));
    }
    return false;
}

double FilterViewController::heightOfTableAtIndex(int row)
{
    if (row < 0 || row >= m_filterInfo.size())
        return 0;
    const QVariantMap category = m_filterInfo.at(row).record;
    const QVariantList options = category.value(QStringLiteral("filterList")).toList();
    // Returns before the cache is touched, so a shut or empty category leaves its slot as it was.
    if (!m_expandedRowsIdArray.contains(idText(category)) || options.isEmpty())
        return 0;
    // Measured once per panel: a cached height stays across collapse,
    // expand and width changes.
    if (m_expandedRowHeightArray.at(row) != 0)
        return m_expandedRowHeightArray.at(row);
    const double width = m_table->rowWidth();
    double total = 0;
    // An option takes at least 30 plus a gap of 2: a text height of 17 gives 25, raised to 30, so
    // three such options come to 96 before any header space.
    for (const QVariant &option : options)
        total += qMax(textHeight(option.toMap().value(QStringLiteral("name")).toString(), optionFont(), width - 40) + 8, 30.0) + 2;
    if (!FilterSelections::isResourcesCategory(category))
        total += DynamicFilterTableView::HeaderSpace;
    m_expandedRowHeightArray[row] = total;
    return total;
}

// Fills a new or reused cell for a panel row. Texts, tag and options are set at once, while the
// arrow and the geometry wait for the delayed step at the end, by which time the table has given
// the cell its width.
void FilterViewController::configureCell(DynamicFilterCell *cell, int row)
{
    const QVariantMap category = categoryAtRow(row);
    const QString title = FilterSelections::categoryTitle(category);
    cell->labelFilterCategory->setText(title);
    // The category's button and its list of options speak its title.
    cell->btnFilterCategory->setAccessibleName(title);
    cell->scrollViewSubCategoryFilters->setAccessibleName(title);
    const int headerHeight = int(qMax(textHeight(title, titleFont(), m_table->rowWidth() - 45) + 24, 44.0));

    // The header button carries the category's row in the stored record,
    // which the selection keys are made of.
    Custom::setTag(cell->btnFilterCategory, recordRowOfRow(row));
    // Cells are reused by later reloads, so the connection is made once and marked on the button.
    // A second connection would make one click open the category and shut it again.
    if (!cell->btnFilterCategory->property("panelConnected").toBool()) {
        QPushButton *button = cell->btnFilterCategory;
        connect(button, &QPushButton::clicked, this, [this, button] { btnFilterCategorySelected(button); });
        button->setProperty("panelConnected", true);
    }
    cell->filterVCRef = this;
    cell->setInfoDict(category);
    cell->reloadOptions();

    QPointer<DynamicFilterCell> guardCell(cell);
    QPointer<FilterViewController> guardPanel(this);
    // Cell and panel are both guarded, as either may be deleted during the wait. Whether the row
    // is open is read when the step runs, so a click made meanwhile counts, but the header height
    // is the one measured above.
    Scheduler::shared().after(m_afterDelayMs, [guardCell, guardPanel, row, headerHeight] {
        if (!guardCell || !guardPanel)
            return;
        DynamicFilterCell *c = guardCell;
        const bool expanded = guardPanel->isRowExpandedWithIndex(guardPanel->recordRowOfRow(row));
        // Reads the cached height without measuring. The table must have asked for the row's
        // height by now; a slot still at 0 keeps the options hidden.
        const int optionHeight = expanded ? int(guardPanel->m_expandedRowHeightArray.value(row)) : 0;
        c->imgDisclosureMarkArrowFilter->setPixmap(Custom::imageNamed(expanded ? QStringLiteral("up_Arrow.png") : QStringLiteral("down_Arrow.png")));
        c->boxFilterCategory->setGeometry(0, 0, c->width(), headerHeight);
        c->scrollViewSubCategoryFilters->setGeometry(0, headerHeight, c->width(), optionHeight);
        // Shut, the options are no Tab stops: nothing of them shows.
        c->scrollViewSubCategoryFilters->setVisible(optionHeight > 0);
        c->layoutParts();
    });
}

// ---------------------------------------------------------------- actions

void FilterViewController::btnFilterCategorySelected(QPushButton *sender)
{
    const qint64 recordRow = Custom::tag(sender);
    int row = -1;
    // The button's tag holds the record row, while the table and the height cache count panel
    // rows, so it is translated back here. Without a match the click does nothing.
    for (int r = 0; r < m_filterInfo.size(); ++r) {
        if (m_filterInfo.at(r).recordRow == recordRow)
            row = r;
    }
    if (row < 0)
        return;
    const QString id = idText(m_filterInfo.at(row).record);
    if (m_expandedRowsIdArray.contains(id))
        m_expandedRowsIdArray.removeAll(id);
    else
        m_expandedRowsIdArray << id;
    m_afterDelayMs = LaterLayoutDelayMs;
    auto *cell = qobject_cast<DynamicFilterCell *>(Utility::parentViewForSubview(sender, DynamicFilterCell::staticMetaObject));
    // Heights come first: opening a category for the first time measures its options here and
    // fills the cache that the delayed step started by reloadRow reads. The rows below move at the
    // same time.
    m_table->noteHeightOfRowsChanged();
    m_table->reloadRow(row);
    if (cell)
        cell->reloadOptions();
}

void FilterViewController::filterSelectionUpdated()
{
    m_afterDelayMs = LaterLayoutDelayMs;
    // The rows are not reloaded here. The delegate is a plain pointer the panel does not own, so
    // it has to be cleared before that object goes.
    if (m_filterMenudelegate)
        m_filterMenudelegate->updateFilters();
}

void FilterViewController::switchChanged()
{
    const bool checked = m_toggleSwitch->isChecked();
    qInfo().noquote() << QStringLiteral("Switch (%1) is %2")
                             .arg(m_toggleSwitch->objectName(), checked ? QStringLiteral("checked") : QStringLiteral("unchecked"));
    TavrixManager *store = TavrixManager::singletonInstance();
    // The setting says hide while the switch says show, so the values are crossed: checked stores
    // "0". It is stored before the reload, so the grid meets the new value.
    store->setAppSetting(QStringLiteral("HideTitleAndAuthorInfo"), checked ? QStringLiteral("0") : QStringLiteral("1"));
    BookshelfManager::singletonInstance()->reloadCollectionView();
    // Queued behind the grid's reload on the main queue, so the tiles are
    // laid out again before the settings file is written.
    DispatchQueue::main().async([] {
        // The step captures nothing of the panel and fetches the store anew, so it can run after
        // the panel is gone. It writes the settings as they stand then, including later changes.
        TavrixManager *store = TavrixManager::singletonInstance();
        store->writeToFilePath(store->strAppSettingsPath(), store->dicAppSettings());
    });
}
