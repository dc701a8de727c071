#pragma once

// Shared set-up of the notification list's screen tests: the notification
// fixture on the manual clock, a "Main" storyboard with the real list and a
// stand-in web feature screen, a host screen on the controller stack with an
// option button to open the list from, and records built from the fake
// tenant's notification entries.

#include "../ui/UiTestHelpers.h"
#include "NotificationsFixture.h"

#include "app/AppDelegate.h"
#include "notifications/NotificationCell.h"
#include "notifications/NotificationViewController.h"
#include "shelf/BookshelfManager.h"
#include "shelf/GridImage.h"
#include "shelf/ShelfScreens.h"
#include "ui/OnlineFeatureScreen.h"
#include "ui/Storyboard.h"
#include "util/DateAndTimeSettings.h"
#include "util/Scheduler.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace screentest {

using namespace notificationtest;

// A screen on the controller stack with an option button in a box, as the
// header holds its options.
class HostScreen : public ViewController
{
    Q_OBJECT

public:
    explicit HostScreen(QWidget *parent = nullptr)
        : ViewController(parent)
    {
        optionBox = new QWidget(this);
        optionBox->setGeometry(600, 10, 40, 40);
        optionButton = new QPushButton(QStringLiteral("N"), optionBox);
        optionButton->setGeometry(4, 4, 32, 32);
    }
    QWidget *optionBox;
    QPushButton *optionButton;
};

// The library on top, as far as a notification can ask of it.
class FakeLibraryScreen : public HostScreen, public LibraryScreen
{
    Q_OBJECT

public:
    using HostScreen::HostScreen;
    void populateViewWithProducts(const QStringList &, bool) override {}
    void manageProductLaunchThroughNotificationForProductId(const QString &productID) override { launched << productID; }
    QStringList launched;
};

// Stands in for the web feature screen: records what it was given, in order.
class FakeFeatureScreen : public ViewController, public OnlineFeatureScreen
{
    Q_OBJECT

public:
    FakeFeatureScreen() { made() << this; }
    static QList<QPointer<FakeFeatureScreen>> &made()
    {
        static QList<QPointer<FakeFeatureScreen>> screens;
        return screens;
    }
    void setLaunchID(const QString &launchID) override { given << QStringLiteral("id:") + launchID; }
    void setFeatureType(quint64 featureType) override { given << QStringLiteral("type:%1").arg(featureType); }
    void setLaunchPath(const QString &path) override { given << QStringLiteral("path:") + path; }
    void setHeaderTitle(const QString &title) override { given << QStringLiteral("title:") + title; }
    QStringList given;
};

// A record as the list service makes it from the fake tenant's entry (title
// "Notification <id>", message "Message <id>", description "About <id>",
// category "Assignment", type "feedback-prompt", entity type "product",
// entity id "10<id>", action "open", item id "<id>-item"), unread, changed
// as the test says.
inline NotificationVO note(const QString &id, const std::function<void(NotificationVO &)> &change = {})
{
    NotificationVO record = NotificationVO::fromServerEntry(fake::notificationEntry(id, false));
    record.strNotificationIsRead = QStringLiteral("0");
    if (change)
        change(record);
    return record;
}

inline std::shared_ptr<BookshelfManager> shelf()
{
    return BookshelfManager::singletonInstance();
}

// A product with a shelf record and, when `onDisplay`, a tile's image.
inline void putOnShelf(const QString &productID, bool onDisplay, const QString &title = QStringLiteral("Rivers"),
                       const QString &author = QStringLiteral("A. Writer"))
{
    QVariantMap record{{"title", title}, {"author", author}};
    if (title.isNull())
        record.remove("title");
    shelf()->updateBookShelfProductsData([&](QVariantMap &records) { records.insert(productID, record); });
    if (!onDisplay)
        return;
    const QString path = GridImage::gridThumbnailPath(productID);
    QImage image(90, 120, QImage::Format_RGB32);
    image.fill(QColor(46, 134, 171));
    QVERIFY(image.save(path, "PNG"));
    shelf()->updateDicDataOnDisplay([&](QVariantMap &display) {
        display.insert(productID, QVariantMap{{"gridImage", QVariant::fromValue(GridImage::fromFile(path))}});
    });
}

class NotificationScreenFixture : public NotificationsFixture
{
public:
    Storyboard board{QStringLiteral("Main")};

    void startScreens()
    {
        Scheduler::shared().useManualClock();
        startSignedIn();
        board.registerController<NotificationViewController>(QStringLiteral("NotificationViewController"));
        board.registerController<FakeFeatureScreen>(QStringLiteral("OnlineFeaturesViewController"));
        AppDelegate::sharedDelegate()->setMainStoryboard(&board);
        const QHash<QString, QString> english = Language::loadTable(QStringLiteral("en"));
        DateAndTimeSettings::setMainLocalizationLookup([english](const QString &key) { return english.value(key, key); });
    }

    // Before each case: the fixture's reset, no screens, an empty shelf.
    void resetScreens()
    {
        resetCase();
        uitest::deleteAllWindows();
        AppDelegate::sharedDelegate()->mainNavigationController().clear();
        FakeFeatureScreen::made().clear();
        shelf()->setBookShelfProductsData({});
        shelf()->setDicDataOnDisplay({});
        alerts.setAutoAnswer(1000);
        drain();
    }

    // A host screen in a window of its own, on top of the controller stack.
    template<class Host = HostScreen>
    Host *showHost()
    {
        auto *host = new Host;
        host->resize(1000, 800);
        host->show();
        AppDelegate::sharedDelegate()->mainNavigationController().append(host);
        return host;
    }

    // The list opened from the host's option with these records and this
    // unread count, its texts placed.
    NotificationViewController *openList(HostScreen *host, const NotificationList &records, int unread = 1)
    {
        seed(records);
        setCounts({{"unReadNotificationCount", unread}});
        NotificationViewController *list = NotificationViewController::presentFromOption(host, host->optionButton);
        if (!list)
            return nullptr;
        drain();
        Scheduler::shared().advance(NotificationViewController::PlacementDelayMs);
        return list;
    }

    static NotificationCell *cellAt(NotificationViewController *list, int row)
    {
        return list->otlTableView->viewAtRow(row, false);
    }

    // Clicks the middle of a row, as a user would.
    static void clickRow(NotificationViewController *list, int row)
    {
        const QRect rect = list->otlTableView->rectOfRow(row);
        QTest::mouseClick(list->otlTableView, Qt::LeftButton, {}, rect.center());
    }
};

} // namespace screentest
