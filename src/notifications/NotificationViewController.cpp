/*
 * Builds the notification popover, fills its table and works out how tall each row must be.
 * Loading makes and connects the views, each appearance refreshes texts and colours, and once on
 * screen the popover copies the notification list and reloads the table. The table then asks back
 * for row count and heights, both answered from that copy, so they agree even if the list changes
 * meanwhile. The mark-all button follows the data manager's unread counter, not the copy.
 */
#include "notifications/NotificationViewController.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "notifications/NotificationCell.h"
#include "notifications/NotificationDataManager.h"
#include "shelf/BookshelfManager.h"
#include "ui/Fonts.h"
#include "ui/Geometry.h"
#include "ui/ProgressSpinner.h"
#include "ui/Storyboard.h"
#include "ui/ViewAnimation.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>

#include <cmath>

const QString NotificationViewController::DateInputFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ssZZZZ");

namespace {

constexpr int kTopBarHeight = 44;
constexpr int kBorderWidth = 1;
const QColor kBorder(200, 200, 200);
const QColor kEnabledTitle(65, 122, 153);
const QColor kDisabledTitle(113, 113, 113);
const QColor kLine(224, 224, 224);

// The first entry equal to the text, by its value; else the fallback.
quint64 lookUp(const QString &text, const QStringList &table, const QList<quint64> &values, quint64 fallback)
{
    // The two lists are parallel: the position found in the table picks the value, so they must
    // keep the same order and length. The comparison is case-sensitive, so "PRODUCT" does not find
    // "Product" and gives the fallback.
    const qsizetype index = table.indexOf(text);
    return index >= 0 ? values.at(index) : fallback;
}

// Rounds up so that a fraction of a pixel still gets room: 33.2 becomes 34. Going through float
// first drops tiny double errors, so 17.00000001 stays 17 instead of growing to 18.
int measuredHeight(const QString &text, const NotificationViewController::TextMeasure &measure)
{
    const QSizeF size = Utility::returnLabelSizeForText(text, measure.font, NotificationViewController::MeasuringKind,
                                                        measure.widthLimit);
    return int(std::ceil(float(size.height())));
}

} // namespace

// ---- opening ----

NotificationViewController *NotificationViewController::presentFromOption(ViewController *presenter, QWidget *optionButton)
{
    Storyboard *board = AppDelegate::sharedDelegate()->mainStoryboard();
    if (!presenter || !optionButton || !board)
        return nullptr;
    ViewController *made = board->instantiateControllerWithIdentifier(QStringLiteral("NotificationViewController"));
    auto *list = qobject_cast<NotificationViewController *>(made);
    // Until it is presented the controller belongs to this method, so one of another class is
    // deleted here. A null result takes the same way out, as deleting null does nothing.
    if (!list) {
        delete made;
        return nullptr;
    }
    list->setGeometry(0, 0, PopoverWidth, PopoverHeight);
    // The rectangle (0, 0, 20, 0) of the option's box, measured from its
    // bottom-left corner: the popover hangs from the box's bottom edge.
    QWidget *box = optionButton->parentWidget() ? optionButton->parentWidget() : optionButton;
    // Qt counts y downwards, so for a box 44 high the bottom-up y of 0 becomes y 44, with no
    // height.
    const QRect anchor = Geometry::toQt(QRectF(0, 0, PopoverAnchorWidth, 0), box->height()).toRect();
    presenter->presentViewControllerAsPopover(list, box, anchor, Qt::BottomEdge, true);
    return list;
}

bool NotificationViewController::isPresentedBy(const ViewController *presenter)
{
    if (!presenter)
        return false;
    const QList<ViewController *> presented = presenter->presentedViewControllers();
    // The emptiness test must come first, since first() needs an element. A notification list
    // further along the presented controllers does not count.
    return !presented.isEmpty() && qobject_cast<NotificationViewController *>(presented.first());
}

// ---- set-up and look ----

NotificationViewController::NotificationViewController(QWidget *parent)
    : ViewController(parent)
{
}

NotificationViewController::~NotificationViewController() = default;

void NotificationViewController::viewDidLoad()
{
    setObjectName(QStringLiteral("NotificationViewController"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    btnMarkAllAsRead = new QPushButton(this);
    btnMarkAllAsRead->setObjectName(QStringLiteral("btnMarkAllAsRead"));
    btnMarkAllAsRead->setFlat(true);
    btnMarkAllAsRead->setCursor(Qt::PointingHandCursor);
    otlLoaderView = new ProgressSpinner(this);
    otlLoaderView->hide();
    auto *line = new QWidget(this);
    // No member holds this line: layoutViews finds it by this name, so the two strings must change
    // together.
    line->setObjectName(QStringLiteral("topBarLine"));
    // A plain child widget does not paint its palette's window colour unless it is told to fill
    // its background.
    line->setAutoFillBackground(true);
    QPalette linePalette = line->palette();
    linePalette.setColor(QPalette::Window, kLine);
    line->setPalette(linePalette);

    otlScrollView = new QScrollArea(this);
    otlScrollView->setFrameShape(QFrame::NoFrame);
    // Lets the scroll area stretch the table to its own width, which the row heights are computed
    // from.
    otlScrollView->setWidgetResizable(true);
    otlScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    otlScrollView->setFocusPolicy(Qt::NoFocus); // the table inside takes the keys
    otlTableView = new NotificationTableView;
    otlTableView->setObjectName(QStringLiteral("otlTableView"));
    // The scroll area takes ownership of the table here, which is why the table is made without a
    // parent.
    otlScrollView->setWidget(otlTableView);

    // Filling the table does not come back through this connection, because reloadData clears the
    // selection without reporting it.
    connect(otlTableView, &NotificationTableView::selectionDidChange, this,
            &NotificationViewController::tableViewSelectionDidChange);
    connect(btnMarkAllAsRead, &QPushButton::clicked, this, &NotificationViewController::btnMarkAllAsClicked);
    cellReloadCallFromCellSelection = false;
    layoutViews();
}

QWidget *NotificationViewController::initialFocusWidget() const
{
    // The row count is that of the last reload, so before the first fill the base class chooses
    // the focus widget. It also does so while the table is disabled, as a disabled widget cannot
    // take the focus.
    if (otlTableView && otlTableView->numberOfRows() > 0 && otlTableView->isEnabled())
        return otlTableView;
    return ViewController::initialFocusWidget();
}

void NotificationViewController::viewWillAppear()
{
    btnMarkAllAsRead->setText(CustomLocalizedString(QStringLiteral("ID_MARK_ALL_READ")));
    // The popover's window and its list are heard by the option's title.
    setAccessibleName(CustomLocalizedString(QStringLiteral("ID_LABEL_NOTIFICATION_TEXT")));
    otlTableView->setAccessibleName(accessibleName());
    // The order matters: the font is set first, because the next call hands the button's current
    // font on with the title colour, and layoutViews then takes the button's width from its size
    // hint, which depends on both text and font.
    themeConfigurations();
    configureBtnMarkAllAsRead();
    layoutViews();
}

void NotificationViewController::viewDidAppear()
{
    // Row heights depend on the table's width, so the rows are asked for only after the layout has
    // been done.
    fillDataSource();
}

void NotificationViewController::fillDataSource()
{
    // The copy must be replaced before reloadData, which calls back into this object for the count
    // and heights. Setting the data source alone does not reload.
    m_records = NotificationDataManager::notificationList();
    otlTableView->setDataSource(this);
    otlTableView->reloadData();
}

void NotificationViewController::themeConfigurations()
{
    btnMarkAllAsRead->setFont(Fonts::font(QStringLiteral("SFUIText-Regular"), 16));
    otlTableView->setBackgroundColor(Qt::white);
    // The viewport is a widget with its own palette; it is what shows wherever the table does not
    // cover the scroll area.
    QPalette palette = otlScrollView->viewport()->palette();
    palette.setColor(QPalette::Window, Qt::white);
    otlScrollView->viewport()->setPalette(palette);
}

void NotificationViewController::configureBtnMarkAllAsRead()
{
    const bool unread = NotificationDataManager::unreadNotificationCount() > 0;
    btnMarkAllAsRead->setEnabled(unread);
    ViewAnimation::setAlpha(btnMarkAllAsRead, unread ? 1.0 : 0.6);
    Utility::setButtonTitleTextColor(unread ? kEnabledTitle : kDisabledTitle, btnMarkAllAsRead, btnMarkAllAsRead->font());
    QPalette palette = btnMarkAllAsRead->palette();
    palette.setColor(QPalette::Button, Qt::white);
    btnMarkAllAsRead->setPalette(palette);
    // A flat button draws no panel, so the white Button colour set above shows only because the
    // background is filled.
    btnMarkAllAsRead->setAutoFillBackground(true);
}

void NotificationViewController::resizeEvent(QResizeEvent *event)
{
    ViewController::resizeEvent(event);
    // A resize can come before the views exist; viewDidLoad does its own layout at the end.
    if (isViewLoaded())
        layoutViews();
}

void NotificationViewController::paintEvent(QPaintEvent *event)
{
    ViewController::paintEvent(event);
    // A hairline round the popover sets it off from the window below.
    QPainter painter(this);
    painter.setPen(kBorder);
    // A one-pixel outline reaches one pixel beyond the rectangle's size. At 350 × 600 the
    // rectangle is therefore cut to 349 × 599, which puts the right edge on column 349, the last
    // visible one.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void NotificationViewController::layoutViews()
{
    if (!btnMarkAllAsRead)
        return;
    // Children paint over their parent, so they are kept inside the border line. At 350 × 600 the
    // inner area starts at (1, 1) and is 348 × 598.
    const QRect inner = rect().adjusted(kBorderWidth, kBorderWidth, -kBorderWidth, -kBorderWidth);
    const int buttonWidth = qMin(inner.width() - 60, btnMarkAllAsRead->sizeHint().width() + 8);
    // QRect::right() is the last column inside, here 348. A button 100 wide gets x = 348 - 11 -
    // 100 = 237 and y = 1 + 8 = 9, which leaves 12 free columns at its right. A long translated
    // title is capped at 348 - 60 = 288.
    btnMarkAllAsRead->setGeometry(inner.right() - 11 - buttonWidth, inner.y() + (kTopBarHeight - 28) / 2, buttonWidth, 28);
    // The spinner is 20 wide with a gap of 8 before the button: for a button at x 237 it stands at
    // x 209.
    otlLoaderView->setGeometry(btnMarkAllAsRead->x() - 28, inner.y() + (kTopBarHeight - 20) / 2, 20, 20);
    if (QWidget *line = findChild<QWidget *>(QStringLiteral("topBarLine"), Qt::FindDirectChildrenOnly))
        line->setGeometry(inner.x(), inner.y() + kTopBarHeight - 1, inner.width(), 1);
    // The line takes the top bar's last pixel row, y 44, and the list starts right below at y 45
    // with 598 - 44 = 554 of height. The lower limit of 0 covers a popover shorter than its bar.
    otlScrollView->setGeometry(inner.x(), inner.y() + kTopBarHeight, inner.width(),
                               qMax(0, inner.height() - kTopBarHeight));
}

// ---- the category and action tables ----

const QStringList &NotificationViewController::predefinedNotificationCategory()
{
    static const QStringList table{"Product", "CONTENT",       "Assignment", "HOMEWORK",   "Individual",
                                   "Assessment", "Blog", "Collaboration", "Bulkproduct"};
    return table;
}

const QStringList &NotificationViewController::predefinedNotificationAction()
{
    static const QStringList table{"Assessment", "Assignment", "Blog", "Collaboration", "Product", ""};
    return table;
}

quint64 NotificationViewController::getNotificationCategory(const NotificationVO &record)
{
    // Must match predefinedNotificationCategory entry by entry, nine in each. The last entry gives
    // "Bulkproduct" the same value as "Product".
    static const QList<quint64> values{NotificationCategoryProduct,    NotificationCategoryContent,
                                       NotificationCategoryAssignment, NotificationCategoryHomework,
                                       NotificationCategoryIndividual, NotificationCategoryAssessment,
                                       NotificationCategoryBlog,       NotificationCategoryCollaboration,
                                       NotificationCategoryProduct};
    return lookUp(record.strNotificationCategory, predefinedNotificationCategory(), values,
                  NotificationCategoryIndividual);
}

quint64 NotificationViewController::getNotificationAction(const NotificationVO &record)
{
    // Parallel to predefinedNotificationAction. The key is the record's entity type; its action
    // name plays no part here.
    static const QList<quint64> values{NotificationActionAssessment,    NotificationActionAssignment,
                                       NotificationActionBlog,          NotificationActionCollaboration,
                                       NotificationActionProduct,       NotificationActionNone};
    return lookUp(record.strEntityType, predefinedNotificationAction(), values, NotificationActionNone);
}

// ---- rows: kind and height ----

bool NotificationViewController::isProductRow(const NotificationVO &record)
{
    // The answer depends on what the bookshelf displays at the moment of the call, so the same
    // record can change its kind, and with it its height, between two calls.
    return isStringValid(record.strEntityID)
           && BookshelfManager::singletonInstance()->dicDataOnDisplay().contains(record.strEntityID);
}

NotificationViewController::TextMeasure NotificationViewController::textMeasure(const NotificationVO &record,
                                                                                double tableWidth)
{
    TextMeasure measure;
    measure.productRow = isProductRow(record);
    const bool noArrow = record.strActionName == QLatin1String("none") || record.strActionName == QLatin1String("delete");
    measure.extraWidth = noArrow ? ExtraWidthWithoutArrow : 0;
    // Read and unread texts use different weights, so marking a record read can change where its
    // text wraps and how tall its row is.
    measure.font = Fonts::font(record.isRead() ? QStringLiteral("SFUIText-Light") : QStringLiteral("SFUIText-Regular"),
                               TextFontSize);
    // In a table 348 wide the texts get 288, or 308 when the action is "none" or "delete".
    measure.widthLimit = int(tableWidth - TextWidthReduction + measure.extraWidth);
    return measure;
}

double NotificationViewController::rowHeight(const NotificationVO &record, double tableWidth)
{
    const TextMeasure measure = textMeasure(record, tableWidth);
    int height = measure.productRow ? ProductRowHeight : BasicRowHeight;
    // The base height already includes one message line of 16, so only the excess is added. A
    // message 34 high makes a basic row 84 + 34 - 16 = 102 and a product row 159 + 34 - 16 = 177.
    height += measuredHeight(record.strNotificationMessage, measure) - ReferenceLineHeight;
    // A description that repeats the message adds no height. One 17 high adds 17 + 5 = 22, taking
    // the basic row above from 102 to 124.
    if (record.strNotificationDescription != record.strNotificationMessage
        && isStringValid(record.strNotificationDescription))
        height += measuredHeight(record.strNotificationDescription, measure) + LabelGap;
    return height;
}

int NotificationViewController::numberOfRowsInTableView(NotificationTableView *)
{
    return int(m_records.size());
}

double NotificationViewController::heightOfRow(NotificationTableView *table, int row)
{
    // A row outside the copied records gets no height, as at() must not be given such an index.
    if (row < 0 || row >= m_records.size())
        return 0;
    return rowHeight(m_records.at(row), table->width());
}
