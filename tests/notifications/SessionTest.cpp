// Notifications across a session: fetched after sign-in through the
// application's wiring, restored from the table, and gone at sign-out.
#include "NotificationsFixture.h"
#include "TestMain.h"

#include "signin/AssignedProductsService.h"
#include "wiring/ApplicationHooks.h"

using namespace notificationtest;

class SessionTest : public QObject
{
    Q_OBJECT

    NotificationsFixture f;

private slots:
    void initTestCase()
    {
        f.startSignedIn();
        ApplicationHooks::install();
    }

    // The step after a sign-in asks for the counts and the first page.
    void fetchedAfterSignIn()
    {
        f.notifications->setNotifications("ann", entries({"1", "2"}));
        f.notifications->setCounts("ann", {{"notificationcount", 2}, {"pendingAssessmentCount", 1},
                                           {"pendingAssignmentCount", 0}, {"maxProductCount", 12}});
        AssignedProductsService::miscServicesInit();
        drain();
        QCOMPARE(f.notifications->calls(Service::Counts).size(), 1);
        QCOMPARE(f.notifications->calls(Service::List).size(), 1);
        QCOMPARE(idsOf(NotificationDataManager::notificationList()), (QStringList{"1", "2"}));
        QCOMPARE(tableIds(), (QStringList{"1", "2"}));
        QCOMPARE(NotificationDataManager::unreadNotificationCount(), qint64(2));
    }

    // A restored session shows the table's notifications, whatever the list
    // held before.
    void restoredSessionReloadsFromTheTable()
    {
        NotificationsFixture::seed(records({"5", "6", "7"}));
        store()->setArrNotificationObjects(records({"1"}));
        NotificationDataManager::reloadNotificationsForRestoredSession();
        drain();
        QCOMPARE(NotificationDataManager::notificationList(), DatabaseConnect::getAllNotificationDataFromTable());
        QCOMPARE(idsOf(NotificationDataManager::notificationList()), (QStringList{"5", "6", "7"}));
        QCOMPARE(NotificationDataManager::notificationCount(), 3);
    }

    // After sign-out the next user finds no list, no table rows and no
    // badges, in memory or in the settings file; the header is told.
    void signOutEmptiesListAndCounters()
    {
        f.notifications->setNotifications("ann", entries({"1", "2", "3"}));
        f.notifications->setCounts("ann", {{"notificationcount", 3}, {"pendingAssessmentCount", 2},
                                           {"pendingAssignmentCount", 1}, {"maxProductCount", 12}});
        NotificationServices::getAssessmentHomeworkCount();
        NotificationServices::getAllNotifications(QStringLiteral("ann"));
        drain();
        QCOMPARE(NotificationDataManager::notificationCount(), 3);
        QCOMPARE(NotificationDataManager::unreadNotificationCount(), qint64(3));

        f.countPosts = 0;
        store()->logOutUser();
        drain();
        QVERIFY(NotificationDataManager::notificationList().isEmpty());
        QVERIFY(tableIds().isEmpty());
        QVERIFY(store()->dicCurrentUpdatesCountData().isEmpty());
        QCOMPARE(NotificationDataManager::unreadNotificationCount(), qint64(0));
        QVERIFY(!readPlist(settingsPath()).contains("CurrentUpdatesCount"));
        QVERIFY(!readPlist(settingsPath()).contains("NOTIFICATION_RESPONSE"));
        QVERIFY(f.countPosts.load() >= 1);
    }
};

TAVRIX_TEST(SessionTest)
#include "SessionTest.moc"
