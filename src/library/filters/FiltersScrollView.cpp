/*
 * Shows the selected filters as a row of chips that scrolls between two arrows, with a clear-all
 * button at the right. reloadData matches the chips to the store's selections and puts each
 * selection's key on the cross of its chip. Pressing a cross or the clear-all button changes the
 * store through FilterSelections and then tells the delegate; neither handler rebuilds the chips
 * itself. Asking for the number of items also starts a delayed scroll to the right end, which
 * brings the latest selection into view.
 */
#include "library/filters/FiltersScrollView.h"
#include "ui/PlainText.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "library/filters/FilterDelegates.h"
#include "library/filters/FilterSelections.h"
#include "ui/Fonts.h"
#include "ui/ViewCustom.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace {

constexpr int kArrowSide = 24;
constexpr int kChipRowHeight = 40; // the chips' row inside the scroll area
constexpr int kCrossSide = 16;

QFont chipFont()
{
    return Fonts::font(QStringLiteral("SFUIText-Regular"), 14);
}

QPushButton *imageButton(QWidget *parent, const char *name, const char *image)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    const QPixmap pixmap = Custom::imageNamed(QString::fromLatin1(image));
    button->setIcon(QIcon(pixmap));
    // The pixmap's size is in device pixels, so it is divided by the ratio: 32 pixels at a ratio
    // of 2 give an icon of 16.
    button->setIconSize(pixmap.isNull() ? QSize() : pixmap.size() / pixmap.devicePixelRatio());
    return button;
}

} // namespace

// ---------------------------------------------------------------- chip

CustomFilterCell::CustomFilterCell(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("FilterCell"));
    labelFilterTitle = PlainText::keepPlain(new QLabel(this));
    labelFilterTitle->setObjectName(QStringLiteral("labelFilterTitle"));
    labelFilterTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    btnCrossFilter = imageButton(this, "btnCrossFilter", "filter_chip_cross.png");
    themeCustomizations();
}

void CustomFilterCell::themeCustomizations()
{
    labelFilterTitle->setFont(chipFont());
    QPalette palette = labelFilterTitle->palette();
    palette.setColor(QPalette::WindowText, QColor(76, 76, 76));
    labelFilterTitle->setPalette(palette);
    // The rule goes by object name, so the border stays off the label and the button inside. A
    // radius of half the chip's height makes its ends round.
    setStyleSheet(QStringLiteral("#FilterCell { background: white; border: 1px solid rgb(200, 208, 228); border-radius: %1px; }")
                      .arg(FiltersScrollView::ChipHeight / 2));
}

void CustomFilterCell::resizeEvent(QResizeEvent *)
{
    // In a chip 100 wide the cross stands at 100 - 16 - 10 = 74 and the title gets 74 - 14 = 60,
    // from 10 to 70. The title thus has 40 less than the chip, which the 45 added in
    // chipSizeForTitleWidth covers.
    btnCrossFilter->setGeometry(width() - kCrossSide - 10, (height() - kCrossSide) / 2, kCrossSide, kCrossSide);
    labelFilterTitle->setGeometry(10, 0, qMax(0, btnCrossFilter->x() - 14), height());
}

FilterChipCollection::FilterChipCollection(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("collectionViewFilters"));
}

// ---------------------------------------------------------------- strip

FiltersScrollView::FiltersScrollView(const QRect &frame, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("FiltersScrollView"));
    btnLeftDirectionScroll = imageButton(this, "btnLeftDirectionScroll", "filter_scroll_left.png");
    btnRightDirectionScroll = imageButton(this, "btnRightDirectionScroll", "filter_scroll_right.png");
    scrollViewFilters = new QScrollArea(this);
    scrollViewFilters->setObjectName(QStringLiteral("scrollViewFilters"));
    scrollViewFilters->setFrameShape(QFrame::NoFrame);
    scrollViewFilters->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollViewFilters->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    collectionViewFilters = new FilterChipCollection;
    // The scroll area takes ownership of the collection but does not size it; reloadData sets its
    // width from the chips.
    scrollViewFilters->setWidget(collectionViewFilters);
    btnClearAllFilters = new QPushButton(this);
    btnClearAllFilters->setObjectName(QStringLiteral("btnClearAllFilters"));
    btnClearAllFilters->setCursor(Qt::PointingHandCursor);

    connect(btnLeftDirectionScroll, &QPushButton::clicked, this, &FiltersScrollView::scrollToLeft);
    connect(btnRightDirectionScroll, &QPushButton::clicked, this, &FiltersScrollView::scrollToRight);
    connect(btnClearAllFilters, &QPushButton::clicked, this, &FiltersScrollView::btnClearAllFiltersClicked);

    setGeometry(frame);
    themeCustomizations();
    congigurationSettings();
    // Comes after the settings, because the width of the clear-all button follows from its text,
    // font and padding.
    layoutParts();
}

void FiltersScrollView::congigurationSettings()
{
    setStyleSheet(QStringLiteral("#FiltersScrollView { background: white; }"));
    for (QWidget *white : {static_cast<QWidget *>(this), scrollViewFilters->viewport()}) {
        QPalette palette = white->palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::Base, Qt::white);
        white->setPalette(palette);
        white->setAutoFillBackground(true);
    }
    scrollViewFilters->horizontalScrollBar()->setStyleSheet(QStringLiteral("QScrollBar:horizontal { height: 6px; }"));
    btnClearAllFilters->setText(CustomLocalizedString(QStringLiteral("ID_FILTER_CLEAR_ALL")));
    btnClearAllFilters->setStyleSheet(
        QStringLiteral("QPushButton { background: rgb(223, 230, 249); border: none; border-radius: %1px; padding: 0 14px; }")
            .arg(ChipHeight / 2));
    Utility::setButtonTitleTextColor(QColor(76, 76, 76), btnClearAllFilters, chipFont());
}

void FiltersScrollView::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    layoutParts();
}

void FiltersScrollView::layoutParts()
{
    // Works from the right edge inwards, each part placed from the one before. In a strip 600 wide
    // with a button 100 wide, the button stands at 484 and the right arrow at 448. The left
    // arrow's last pixel is 31, so the scroll area starts at 39 and is 448 - 8 - 39 = 401 wide.
    const int clearWidth = btnClearAllFilters->sizeHint().width();
    btnClearAllFilters->resize(clearWidth, ChipHeight);
    btnClearAllFilters->move(width() - clearWidth - 16, btnClearAllFilters->y());
    btnLeftDirectionScroll->setGeometry(8, btnLeftDirectionScroll->y(), kArrowSide, kArrowSide);
    btnRightDirectionScroll->setGeometry(btnClearAllFilters->x() - kArrowSide - 12, btnRightDirectionScroll->y(), kArrowSide, kArrowSide);
    const int left = btnLeftDirectionScroll->geometry().right() + 8;
    const int scrollHeight = kChipRowHeight + 8; // room for the thin scroller below the chips
    // Centres the row of chips and not the whole area: at a height of 60 the row runs from 10 to
    // 50, and the extra 8 hang below it.
    scrollViewFilters->setGeometry(left, (height() - kChipRowHeight) / 2, qMax(0, btnRightDirectionScroll->x() - 8 - left), scrollHeight);
    collectionViewFilters->resize(collectionViewFilters->width(), kChipRowHeight);
    adjustViewFrame();
}

// ---------------------------------------------------------------- chips

int FiltersScrollView::numberOfItems()
{
    QPointer<FiltersScrollView> guard(this);
    // The scroll waits so that it measures the width reloadData gives the collection at its end,
    // after this call. The strip may be deleted meanwhile, hence the guard.
    Scheduler::shared().after(ScrollDelayMs, [guard] {
        if (!guard)
            return;
        guard->scrollToExtremeRight();
        guard->adjustViewFrame();
    });
    return int(TavrixManager::singletonInstance()->dicFilterSelectionInfo().size());
}

QString FiltersScrollView::filterTitleForIndex(int index) const
{
    const QVariantList order = TavrixManager::singletonInstance()->arrFilterSelectionOrder();
    // Goes from the place in the order to the key and on to the two rows. An index past the end or
    // a key without an entry ends in a null string.
    const QVariantList rows = TavrixManager::singletonInstance()->dicFilterSelectionInfo().value(order.value(index).toString()).toList();
    if (rows.size() != 2)
        return QString();
    const QVariantMap option = FilterSelections::option(rows.at(0).toLongLong(), rows.at(1).toLongLong());
    const QString name = option.value(QStringLiteral("name")).toString();
    // Local words found by id come first, then the download names with the blanks around them
    // taken off. Any other name is shown as stored with a blank on each side.
    QString localised = FilterSelections::optionText(FilterSelections::category(rows.at(0).toLongLong()), option);
    if (localised.isNull())
        localised = FilterSelections::downloadOptionText(name.trimmed());
    return localised.isNull() ? QStringLiteral(" %1 ").arg(name) : localised;
}

QSize FiltersScrollView::chipSizeForTitleWidth(double width)
{
    // Widths are kept between 60 and 400: a title of 10 gives 55, raised to 60, one of 100 gives
    // 145, and one of 500 is held at 400.
    return QSize(int(qMin(qMax(width + 45, 60.0), 400.0)), ChipHeight);
}

QSize FiltersScrollView::sizeForItem(int index) const
{
    // Measures with the font the label uses, or the width would not fit the title.
    const QSizeF text = Utility::returnLabelSizeForText(filterTitleForIndex(index), chipFont(), 1, 26);
    return chipSizeForTitleWidth(text.width());
}

void FiltersScrollView::reloadData()
{
    // The count comes from the selection map but the titles and keys from the order list, so the
    // two records must hold the same keys.
    const int count = numberOfItems();
    QList<CustomFilterCell *> &chips = collectionViewFilters->chips;
    // Later, not now: the chip whose cross was pressed may be among them.
    while (chips.size() > count) {
        CustomFilterCell *gone = chips.takeLast();
        gone->hide();
        gone->deleteLater();
    }
    const QVariantList order = TavrixManager::singletonInstance()->arrFilterSelectionOrder();
    int x = 0;
    for (int i = 0; i < count; ++i) {
        if (chips.size() <= i) {
            auto *chip = new CustomFilterCell(collectionViewFilters);
            QPushButton *cross = chip->btnCrossFilter;
            // Connected once, when the chip is made. The handler takes the button and not an
            // index, because a reused chip may stand for another selection after a reload; the tag
            // set below tells which.
            connect(cross, &QPushButton::clicked, this, [this, cross] { deselectFilter(cross); });
            chip->show();
            chips.append(chip);
        }
        CustomFilterCell *chip = chips.at(i);
        chip->labelFilterTitle->setText(filterTitleForIndex(i));
        Custom::setTag(chip->btnCrossFilter, order.value(i).toString().toLongLong());
        const QSize size = sizeForItem(i);
        chip->setGeometry(x, (kChipRowHeight - size.height()) / 2, size.width(), size.height());
        x += size.width() + FilterChipCollection::Spacing;
    }
    // Takes off the spacing after the last chip. Without chips the difference is below zero and is
    // raised to 0.
    collectionViewFilters->resize(qMax(0, x - FilterChipCollection::Spacing), kChipRowHeight);
}

// ---------------------------------------------------------------- scrolling

int FiltersScrollView::scrollPosition() const
{
    return scrollViewFilters->horizontalScrollBar()->value();
}

void FiltersScrollView::scrollTo(int x)
{
    // The scroll bar itself keeps the value within its range.
    scrollViewFilters->horizontalScrollBar()->setValue(x);
}

void FiltersScrollView::scrollToLeft()
{
    const int p = scrollPosition();
    scrollTo(p > 0 ? p - qMin(p, ScrollStep) : p);
}

void FiltersScrollView::scrollToRight()
{
    const int p = scrollPosition();
    const int v = scrollViewFilters->viewport()->width();
    const int d = collectionViewFilters->width();
    // Moves one step or just the part still hidden: with p = 50, v = 400 and d = 500 only 50 are
    // left, so the move is at most 50. With nothing hidden the position stays.
    scrollTo(d > p + v ? p + qMin(d - p - v, ScrollStep) : p);
}

void FiltersScrollView::scrollToExtremeRight()
{
    const int p = scrollPosition();
    const int v = scrollViewFilters->viewport()->width();
    const int d = collectionViewFilters->width();
    scrollTo(d > p + v ? d - v : p);
}

void FiltersScrollView::adjustViewFrame()
{
    // The arrows and the clear-all button stand level with the chips.
    const int centre = scrollViewFilters->y() + kChipRowHeight / 2;
    // Changes only the heights at which the buttons stand, so layoutParts calls it after sizing
    // them.
    for (QPushButton *button : {btnLeftDirectionScroll, btnRightDirectionScroll, btnClearAllFilters})
        button->move(button->x(), centre - button->height() / 2);
}

// ---------------------------------------------------------------- removal

void FiltersScrollView::deselectFilter(QPushButton *cross)
{
    // The tag turns back into the same text as the key, which is a plain decimal number. The store
    // changes before the delegate is told, so the delegate finds the selection already gone.
    FilterSelections::removeSelection(QString::number(Custom::tag(cross)));
    if (delegate)
        delegate->updateFilters();
}

void FiltersScrollView::btnClearAllFiltersClicked()
{
    FilterSelections::clearAll();
    if (delegate)
        delegate->updateFilters();
}
