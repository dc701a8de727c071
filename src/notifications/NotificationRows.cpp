// The notification list's rows, clicks and mark all.
#include "notifications/NotificationViewController.h"

#include "app/AppDelegate.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "notifications/NotificationCell.h"
#include "notifications/NotificationDataManager.h"
#include "app/TXAlert.h"
#include "shelf/BookshelfManager.h"
#include "shelf/GridImage.h"
#include "shelf/ShelfScreens.h"
#include "ui/OnlineFeatureScreen.h"
#include "ui/PresentationAnimator.h"
#include "ui/ProgressSpinner.h"
#include "ui/Storyboard.h"
#include "util/DateAndTimeSettings.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QDebug>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <cmath>
#include <optional>

namespace {

// Only the height counts: 33.2 becomes 34. Going through float first drops tiny excesses, so
// 34.0000001 stays 34 instead of growing to 35.
int roundedUp(const QSizeF &size)
{
    return int(std::ceil(float(size.height())));
}

// Puts the message, and the details when measured, each 5 points below the
// label above it, as tall as its wrapped text and as wide as the table less
// 60 (plus the extra width). Nothing once the cell or table is gone or the
// cell shows another row.
void placeTexts(const QPointer<NotificationCell> &cell, quint64 configuration,
                const QPointer<NotificationTableView> &table, const NotificationVO &record, const QSizeF &messageSize,
                const std::optional<QSizeF> &detailsSize, int extraWidth)
{
    // The pointers turn null when their widgets are deleted, and the number catches reuse: if
    // configuration 3 is still waiting when the cell is configured as 4 for another row, the
    // placement for 3 stops here.
    if (!cell || !table || !cell->isConfiguration(configuration))
        return;
    // A table 350 wide gives 290, or 310 with an extra width of 20.
    const int width = table->width() - NotificationViewController::TextWidthReduction + extraWidth;
    const int gap = NotificationViewController::LabelGap;
    const QLabel *title = cell->txtNotificationCategory;
    QLabel *message = cell->txtNotificationMessage;
    // Starts from the title's real geometry: 10 + 20 + 5 = 35. The message must be placed before
    // the details, which stack on it; a message 34 high puts them at 35 + 34 + 5 = 74.
    message->setGeometry(message->x(), title->y() + title->height() + gap, width, roundedUp(messageSize));
    message->setText(record.strNotificationMessage);
    // No size means viewForRow() has hidden the details label, so its place and text do not
    // matter.
    if (!detailsSize)
        return;
    QLabel *details = cell->txtNotificationDetails;
    details->setGeometry(details->x(), message->y() + message->height() + gap, width, roundedUp(*detailsSize));
    details->setText(record.strNotificationDescription);
}

// Needs a cell of the product layout, since the product outlets are used without a check;
// viewForRow() calls it for product rows only.
void showProduct(NotificationCell *cell, const QString &productID)
{
    const auto shelf = BookshelfManager::singletonInstance();
    // A product that is not on display yields an empty map and an invalid value at the end of the
    // chain, so the conversion test below fails and no picture is shown.
    const QVariant image = shelf->dicDataOnDisplay().value(productID).toMap().value(QStringLiteral("gridImage"));
    QPixmap pixmap;
    if (image.canConvert<GridImage>()) {
        const QImage decoded = image.value<GridImage>().decode();
        if (!decoded.isNull()) {
            const qreal ratio = cell->devicePixelRatioF();
            // The room is counted in device pixels to keep the thumbnail sharp; the ratio set on
            // the pixmap brings it back to the label's own units.
            const QSize room = cell->imgNotificationProduct->contentsRect().size() * ratio;
            pixmap = QPixmap::fromImage(decoded.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            pixmap.setDevicePixelRatio(ratio);
        }
    }
    // Set even when the pixmap is null, so a reused cell does not keep another product's picture.
    // The name and author are emptied below for the same reason.
    cell->imgNotificationProduct->setPixmap(pixmap);
    const QVariantMap record = shelf->productRecord(productID);
    const QString name = record.value(QStringLiteral("title")).toString();
    const QString author = record.value(QStringLiteral("author")).toString();
    cell->txtNotificationProductName->setText(isStringValid(name) ? name : QString());
    cell->txtNotificationProductAuthorName->setText(isStringValid(author) ? author : QString());
}

} // namespace

NotificationCell *NotificationViewController::viewForRow(NotificationTableView *table, int row)
{
    if (row < 0 || row >= m_records.size())
        return nullptr;
    const NotificationVO record = m_records.at(row);
    // One measurement decides the layout, font, width limit and extra width, so the cell is
    // measured and placed on the same terms.
    const TextMeasure measure = textMeasure(record, table->width());
    NotificationCell *cell = table->makeViewWithIdentifier(measure.productRow ? NotificationCell::ProductInfoIdentifier
                                                                              : NotificationCell::BasicInfoIdentifier);
    // Taken before a placement is queued: it makes placements left from the cell's earlier rows
    // stale and marks the new one as current.
    const quint64 configuration = cell->beginConfiguration();
    if (measure.productRow)
        showProduct(cell, record.strEntityID);

    // An untitled notification is an update, in the language the system picks.
    cell->txtNotificationCategory->setText(isStringValid(record.strNotificationTitle)
                                               ? record.strNotificationTitle
                                               : DateAndTimeSettings::mainLocalizedString(QStringLiteral("ID_LABEL_UPDATE")));

    const QSizeF messageSize = Utility::returnLabelSizeForText(record.strNotificationMessage, measure.font,
                                                               MeasuringKind, measure.widthLimit);
    std::optional<QSizeF> detailsSize;
    // Details that repeat the message or hold no valid text are hidden, and detailsSize stays
    // empty, which tells placeTexts() to stop after the message.
    if (record.strNotificationDescription == record.strNotificationMessage
        || !isStringValid(record.strNotificationDescription)) {
        cell->txtNotificationDetails->hide();
    } else {
        // Needed because a reused cell may have had this label hidden for its previous row.
        cell->txtNotificationDetails->show();
        detailsSize = Utility::returnLabelSizeForText(record.strNotificationDescription, measure.font, MeasuringKind,
                                                      measure.widthLimit);
    }
    // The rows are placed a moment after they are built; the row rebuilt
    // for a click at once.
    auto placement = [cell = QPointer<NotificationCell>(cell), configuration, table = QPointer<NotificationTableView>(table),
                      record, messageSize, detailsSize, extra = measure.extraWidth] {
        // Works only on copies and guarded pointers, because it can run after viewForRow() has
        // returned and the widgets are gone.
        placeTexts(cell, configuration, table, record, messageSize, detailsSize, extra);
    };
    if (cellReloadCallFromCellSelection)
        DispatchQueue::main().async(placement);
    else
        Scheduler::shared().after(PlacementDelayMs, placement);

    cell->txtNotificationDate->setText(DateAndTimeSettings::userVisibleDateTimeStringForInputDateTimeString(
        record.strNotificationCreatedOn, DateInputFormat, DateAndTimeSettings::DateTimeOutputTypeDateAndTime));

    // These setters only store values; themeConfigurations() below reads the read state and
    // category, so it has to come after them.
    cell->setIsCellReadByUser(record.isRead());
    cell->setNotificationCategory(getNotificationCategory(record));
    cell->setNotificationAction(getNotificationAction(record));
    // Extra width means the texts run over the arrow's place: 310 wide from 36, they end at 346 in
    // a 350-wide cell, past the arrow at 328.
    cell->imgNotificationAction->setVisible(measure.extraWidth == 0);
    cell->themeConfigurations();
    // The flag holds for a single row, so rows built later return to the delayed placement.
    cellReloadCallFromCellSelection = false;
    return cell;
}

// ---- a click on a row ----

void NotificationViewController::tableViewSelectionDidChange()
{
    const int row = otlTableView->selectedRow();
    // A cleared selection also arrives here, with a negative row.
    if (row < 0 || row >= m_records.size())
        return;
    // The rest of the method still uses the controller's records and table, so dismissing must not
    // destroy it before this returns.
    dismissController();

    // By the id the row showed: the list may have changed since.
    NotificationDataManager::markNotification(m_records.at(row), true);
    const QString id = m_records.at(row).strNotificationId;
    // Takes the marked record back into the screen's own copy, so the rebuilt row shows it as
    // read. If the id is no longer listed, the row keeps the record it had.
    for (const NotificationVO &current : NotificationDataManager::notificationList()) {
        if (current.strNotificationId == id) {
            m_records[row] = current;
            break;
        }
    }
    // Must be set before the reload, as viewForRow() reads it to choose the placement. It is
    // cleared again afterwards in case the reload built no row.
    cellReloadCallFromCellSelection = true;
    otlTableView->reloadDataForRow(row);
    cellReloadCallFromCellSelection = false;

    const NotificationCell *cell = otlTableView->viewAtRow(row, true);
    const NotificationVO record = m_records.at(row);
    // The cell's action was worked out from its record in viewForRow(); without a cell it is
    // worked out here the same way.
    routeNotification(record, cell ? cell->notificationAction() : getNotificationAction(record));
}

void NotificationViewController::routeNotification(const NotificationVO &record, quint64 action)
{
    if (action == NotificationActionProduct || action == NotificationActionCollaboration) {
        // With no library on top the click ends here; the row has been marked read all the same.
        if (LibraryScreen *library = ShelfScreens::libraryOnTop())
            library->manageProductLaunchThroughNotificationForProductId(record.strEntityID);
        return;
    }
    if (action == NotificationActionAssessment) {
        launchOnlineFeatureWithID(record.notificationTypeID, OnlineFeatureScreen::FeatureTypeAssessment);
        return;
    }
    static const QStringList homeworkCategories{"AssignmentQuestion", "Question", "Assignment"};
    const QString &category = record.strNotificationCategory;
    const QString &type = record.strNotificationType;
    // The other actions depend on the category text, matched exactly and with case: a blog
    // notification, for instance, opens nothing unless its category is one of these three.
    if (!homeworkCategories.contains(category))
        return;
    // For the two prompts only "Assignment" opens the homework screen; an "evaluate-prompt" on a
    // "Question" does nothing. Any other type except "delete-assignment" opens it for all three
    // categories.
    if (type == QLatin1String("feedback-prompt") || type == QLatin1String("evaluate-prompt")) {
        if (category == QLatin1String("Assignment"))
            launchOnlineFeatureWithID(record.notificationTypeID, OnlineFeatureScreen::FeatureTypeHomework);
    } else if (type == QLatin1String("delete-assignment")) {
        TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(),
                              CustomLocalizedString(QStringLiteral("ID_ASSIGNMENT_NOT_FOUND_MSG")),
                              CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), {});
    } else {
        launchOnlineFeatureWithID(record.notificationTypeID, OnlineFeatureScreen::FeatureTypeHomework);
    }
}

void NotificationViewController::launchOnlineFeatureWithID(const QString &launchID, quint64 featureType)
{
    // Checked before the controller is made, so nothing has to be cleaned up when offline.
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    Storyboard *board = AppDelegate::sharedDelegate()->mainStoryboard();
    ViewController *controller =
        board ? board->instantiateControllerWithIdentifier(QStringLiteral("OnlineFeaturesViewController")) : nullptr;
    // Gives null both for a missing controller and for one of another class, so one test below
    // covers both.
    auto *feature = dynamic_cast<OnlineFeatureScreen *>(controller);
    const QList<ViewController *> &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    if (!feature || stack.isEmpty()) {
        qWarning().noquote() << "No web feature screen to open for" << launchID;
        // The controller was never presented, so it is freed here; deleting a null pointer does
        // nothing.
        delete controller;
        return;
    }
    // The id and type are set before presenting, so the screen has them from the moment it
    // appears.
    feature->setLaunchID(launchID);
    feature->setFeatureType(featureType);
    stack.last()->presentViewController(controller, std::make_shared<MyCustomAnimator>());
}

// ---- mark all ----

void NotificationViewController::btnMarkAllAsClicked()
{
    otlLoaderView->show();
    otlLoaderView->startAnimation();
    // With the table and button disabled, no row click or second mark-all from this screen can
    // start while the list is being replaced.
    otlTableView->setEnabled(false);
    btnMarkAllAsRead->setEnabled(false);

    NotificationDataManager::markAllNotificationAs(true);
    // Queued behind the marking on the same serial queue, so it runs once
    // the list has been reloaded; the screen may be gone by then.
    QPointer<NotificationViewController> guard(this);
    TavrixManager::singletonInstance()->databaseQueue().async([guard] {
        // Widgets may be touched only on the main thread, so the database task merely passes the
        // guard on, and it is tested here.
        DispatchQueue::main().async([guard] {
            if (!guard)
                return;
            guard->configureBtnMarkAllAsRead();
            guard->fillDataSource();
            Scheduler::shared().after(SettleDelayMs, [guard] {
                // Tested again because the screen can close during the delay. Until this runs, the
                // spinner stays up and the table takes no clicks, although its data is already
                // filled.
                if (!guard)
                    return;
                guard->otlLoaderView->stopAnimation();
                guard->otlLoaderView->hide();
                guard->otlTableView->setEnabled(true);
            });
        });
    });
}
