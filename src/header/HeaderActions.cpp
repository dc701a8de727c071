// The taps of the header bar: the main menu, the library resync, the web
// feature screens and the notification list.
#include "header/HeaderView.h"

#include "header/CustomHeaderProfileBox.h"
#include "header/HeaderOptions.h"
#include "header/HeaderScenes.h"
#include "header/MenuOptionsViewController.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "library/LibraryViewController.h"
#include "notifications/NotificationDataManager.h"
#include "app/TXAlert.h"
#include "shelf/SyncManager.h"
#include "ui/FocusRing.h"
#include "ui/Geometry.h"
#include "ui/OnlineFeatureScreen.h"
#include "ui/ViewCustom.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

const QString kMenuScene = QStringLiteral("MenuOptionsViewController");
const QString kFeatureScene = QStringLiteral("OnlineFeaturesViewController");
const QString kNotificationScene = QStringLiteral("NotificationViewController");

constexpr int kMenuWidth = 160;
constexpr int kMenuHeightPerOption = 38;
constexpr int kMenuAnchorWidth = 80;
constexpr int kNotificationWidth = 350;
constexpr int kNotificationHeight = 600;
constexpr int kNotificationAnchorWidth = 20;

// The rectangle (0, 0, width, 0) measured from the view's bottom-left
// corner: the popover hangs from its bottom edge.
QRect bottomAnchor(const QWidget *view, int width)
{
    return Geometry::toQt(QRectF(0, 0, width, 0), view->height()).toRect();
}

} // namespace

void HeaderView::menuOptionsButtonPressed(QPushButton *sender)
{
    if (auto *library = qobject_cast<LibraryViewController *>(HeaderScenes::topController()))
        Custom::customizedResignFirstResponder(library->searchFieldLibraryProducts);
    if (!sender)
        return;
    switch (Custom::tag(sender)) {
    case HeaderOption::TagProfile:
        openMainMenu();
        break;
    case HeaderOption::TagSync:
        startLibraryResync(sender);
        break;
    case HeaderOption::TagAssignment:
        openOnlineFeature(HeaderScenes::Homework);
        break;
    case HeaderOption::TagAssessment:
        openOnlineFeature(HeaderScenes::Assessment);
        break;
    case HeaderOption::TagAdmin:
        openOnlineFeature(HeaderScenes::Administration);
        break;
    case HeaderOption::TagNotification:
        openNotifications(sender);
        break;
    default:
        break;
    }
}

void HeaderView::openMainMenu()
{
    ViewController *top = HeaderScenes::topController();
    if (!top || !m_headerProfileBox || HeaderScenes::isFirstPresented(top, kMenuScene))
        return;
    auto *menu = qobject_cast<MenuOptionsViewController *>(HeaderScenes::make(kMenuScene));
    if (!menu)
        return;
    menu->configureMenuOptions();
    menu->setGeometry(0, 0, kMenuWidth, kMenuHeightPerOption * int(menu->menuOptionsArray().size()));
    top->presentViewControllerAsPopover(menu, m_headerProfileBox, bottomAnchor(m_headerProfileBox, kMenuAnchorWidth),
                                        Qt::BottomEdge, true);
}

void HeaderView::startLibraryResync(QPushButton *sender)
{
    if (TavrixManager::singletonInstance()->isSynchingInProgress())
        return;
    // Turned off, the button would pass its focus on to the next control as
    // Tab does, ring and all. Focus it took from a click goes nowhere: a
    // click moves no ring onto a control the user did not touch. Focus the
    // keyboard brought goes on with its ring.
    if (sender->hasFocus() && FocusRing::ringedWidget() != sender)
        sender->clearFocus();
    sender->setEnabled(false);
    SyncManager::beginSyncOperation();
    // Sign-out can delete the bar (and the button) before the delay ends.
    QPointer<QPushButton> button(sender);
    Scheduler::shared().after(SyncButtonDelayMs, [button] {
        if (button)
            button->setEnabled(true);
    });
}

void HeaderView::openOnlineFeature(quint64 featureType)
{
    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    ViewController *screen = HeaderScenes::make(kFeatureScene);
    if (!screen)
        return;
    if (auto *feature = dynamic_cast<OnlineFeatureScreen *>(screen))
        feature->setFeatureType(featureType);
    HeaderScenes::presentOverTop(screen);
}

void HeaderView::openNotifications(QPushButton *sender)
{
    ViewController *top = HeaderScenes::topController();
    if (!top || HeaderScenes::isFirstPresented(top, kNotificationScene))
        return;
    if (NotificationDataManager::notificationList().isEmpty()) {
        TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(),
                              CustomLocalizedString(QStringLiteral("ID_NOTIFICATIONS_NOT_AVAILABLE")),
                              CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), {});
        return;
    }
    ViewController *list = HeaderScenes::make(kNotificationScene);
    if (!list)
        return;
    list->setGeometry(0, 0, kNotificationWidth, kNotificationHeight);
    QWidget *box = sender->parentWidget() ? sender->parentWidget() : sender;
    top->presentViewControllerAsPopover(list, box, bottomAnchor(box, kNotificationAnchorWidth), Qt::BottomEdge, true);
}
