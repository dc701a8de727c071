/*
 * Checks what a tap on the header bar's controls opens, refuses or switches off. A test prepares
 * the store, feature switches and network state it needs, builds a screen with showHost and taps a
 * button of its header. The result is read from the scenes presented by the host, the fake scenes
 * made and the alerts recorded. The sync button tests step the shared Scheduler by hand instead of
 * waiting.
 */
#include "HeaderFixture.h"
#include "TestMain.h"

#include "productdb/NotificationVO.h"
#include "shelf/SyncManager.h"
#include "ui/FocusRing.h"
#include "ui/ViewCustom.h"

using namespace headertest;

// QObject has to stay the first base: moc requires this of a class with several bases.
class HeaderActionsTest : public QObject, public HeaderFixture
{
    Q_OBJECT

private:
    // Sends a mouse click to the widget, so a disabled button ignores it. The sync button test
    // relies on that when it taps during the rest period.
    static void tap(QPushButton *button)
    {
        QTest::mouseClick(button, Qt::LeftButton);
        drain(); // alerts come on the main queue
    }

    // Replaces the store's list with records that carry nothing but an id, counted from 1: a count
    // of 2 gives the ids "1" and "2", and 0 gives an empty list.
    static void setNotifications(int count)
    {
        NotificationList list;
        for (int i = 0; i < count; ++i) {
            NotificationVO record;
            record.strNotificationId = QString::number(i + 1);
            list << record;
        }
        store()->setArrNotificationObjects(list);
    }

private slots:
    void initTestCase() { startHeaderCore(); }
    // Qt Test calls init before each data row too, not just once per test function.
    void init() { resetHeader(); }

    // The user name opens the menu under the profile box, 38 points per option.
    void userNameOpensTheMenuOnce_data()
    {
        QTest::addColumn<QString>("userType");
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<int>("height");
        QTest::newRow("three options") << "LEARNER" << QStringList{"AccountOptionVisibilty"} << 114;
        // Six options at 38 points make 228, as three make 114 in the row above.
        QTest::newRow("six options") << "IND_USER"
                                     << QStringList{"MultiLanguageVisibility", "AccountOptionVisibilty", "Mobihelp"} << 228;
    }

    void userNameOpensTheMenuOnce()
    {
        QFETCH(QString, userType);
        QFETCH(QStringList, switches);
        QFETCH(int, height);
        setUserType(userType);
        setFeatures(switches);
        reachability.setOnline(false); // the menu needs no network
        HostScreen *host = showHost();
        tap(host->header->headerProfileBox()->btnUsername);
        QCOMPARE(presentedScenes(host), QStringList{"MenuOptionsViewController"});
        auto *menu = qobject_cast<MenuOptionsViewController *>(host->presentedViewControllers().first());
        QCOMPARE(menu->size(), QSize(160, height));
        QVERIFY(menu->isWindow() && menu->isVisible());
        QVERIFY(menu->windowFlags().testFlag(Qt::Popup));
        // Below the profile box.
        const QPoint boxBottom = host->header->headerProfileBox()->mapToGlobal(QPoint(0, 70));
        // The menu is a window of its own and its geometry is in screen coordinates, so the point
        // on the box is mapped to the screen before the two are compared.
        QVERIFY(menu->geometry().top() >= boxBottom.y());

        // A second request while the menu is open must not stack another menu on the first.
        host->header->menuOptionsButtonPressed(host->header->headerProfileBox()->btnUsername);
        drain();
        QCOMPARE(host->presentedViewControllers().size(), 1);
        QCOMPARE(alerts->count(), 0);
    }

    void notificationsOpenTheListOnce()
    {
        setFeatures({"NotificationsVisibilty"});
        setNotifications(2);
        reachability.setOnline(false); // the list needs no network
        HostScreen *host = showHost();
        QPushButton *option = actionButton(host->header, HeaderOption::TagNotification);
        tap(option);
        QCOMPARE(presentedScenes(host), QStringList{"NotificationViewController"});
        ViewController *list = host->presentedViewControllers().first();
        QCOMPARE(list->size(), QSize(350, 600));
        QVERIFY(list->windowFlags().testFlag(Qt::Popup));
        QVERIFY(list->geometry().top() >= option->parentWidget()->mapToGlobal(QPoint(0, 70)).y());
        tap(option);
        QCOMPARE(host->presentedViewControllers().size(), 1);
        // The second tap must not even create a scene, which the count of presented controllers
        // alone would not show.
        QCOMPARE(FakeScene::made().size(), 1);
    }

    // An empty list says so, whatever the badge shows.
    void emptyNotificationListShowsTheAlert()
    {
        setFeatures({"NotificationsVisibilty"});
        // The unread count is set to 5 while no record is put in the list, so the badge and the
        // list disagree.
        setCounts({{"unReadNotificationCount", 5}});
        HostScreen *host = showHost();
        tap(actionButton(host->header, HeaderOption::TagNotification));
        QCOMPARE(alerts->count(), 1);
        QCOMPARE(alerts->last().title, store()->strAppName());
        QCOMPARE(alerts->last().message, QStringLiteral("You have no notifications."));
        QCOMPARE(alerts->last().defaultButton, QStringLiteral("OK"));
        QCOMPARE(alerts->last().alternateButton, QString());
        QVERIFY(host->presentedViewControllers().isEmpty());
    }

    void onlineFeaturesOpenOverTheTopScreen_data()
    {
        QTest::addColumn<QString>("userType");
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<qint64>("tag");
        QTest::addColumn<QString>("given");
        // The button's tag and the type handed to the screen are separate numberings: tag 2 gives
        // type 1 and tag 3 gives type 2, while tag 4 gives type 4.
        QTest::newRow("homework") << "LEARNER" << QStringList{"AssignmentViewVisibilty"} << qint64(2) << "type:1";
        QTest::newRow("assessment") << "LEARNER" << QStringList{"AssessmentVisibilty"} << qint64(3) << "type:2";
        QTest::newRow("administration") << "TEACHER" << QStringList{"GotoAdminVisibilty"} << qint64(4) << "type:4";
    }

    void onlineFeaturesOpenOverTheTopScreen()
    {
        QFETCH(QString, userType);
        QFETCH(QStringList, switches);
        QFETCH(qint64, tag);
        QFETCH(QString, given);
        setUserType(userType);
        setFeatures(switches);
        HostScreen *host = showHost();
        QPushButton *option = actionButton(host->header, tag);

        // The same button is tried offline first, where it must raise one alert and create no
        // scene.
        reachability.setOnline(false);
        tap(option);
        QCOMPARE(alerts->count(), 1);
        QVERIFY(FakeScene::made().isEmpty());

        reachability.setOnline(true);
        tap(option);
        QCOMPARE(presentedScenes(host), QStringList{"OnlineFeaturesViewController"});
        FakeScene *screen = FakeScene::made().first();
        QCOMPARE(screen->given, QStringList{given});
        // Laid over the presenting screen, not in a window of its own.
        QCOMPARE(screen->parentWidget(), host);
        // Still the one alert from the offline tap: the online tap added none.
        QCOMPARE(alerts->count(), 1);
    }

    // The sync button is off for two seconds after a resync was asked for,
    // whatever became of it; a running resync makes the tap do nothing.
    void syncButtonRestsTwoSeconds()
    {
        int signIns = 0;
        // This sign-in only counts its calls and never runs the completion, so the resync it
        // belongs to stays in progress for the later taps.
        SyncManager::setReLogin([&](const QString &, const QString &, int, std::function<void(bool)>) { ++signIns; });
        HostScreen *host = showHost();
        QPushButton *sync = actionButton(host->header, HeaderOption::TagSync);

        reachability.setOnline(false);
        tap(sync);
        QVERIFY(!sync->isEnabled());
        QCOMPARE(alerts->count(), 1); // the resync's network alert
        // Both sides of the limit are checked: with a delay of 2000 ms the button is still off at
        // 1999 and on again at 2000.
        Scheduler::shared().advance(HeaderView::SyncButtonDelayMs - 1);
        QVERIFY(!sync->isEnabled());
        Scheduler::shared().advance(1);
        QVERIFY(sync->isEnabled());

        reachability.setOnline(true);
        tap(sync);
        drain();
        QVERIFY(store()->isSynchingInProgress());
        QCOMPARE(signIns, 1);
        tap(sync); // disabled: nothing
        Scheduler::shared().advance(HeaderView::SyncButtonDelayMs);
        QVERIFY(sync->isEnabled());
        // The button is enabled this time, so the tap does reach the header. It must start no
        // second sign-in, and it must not switch the button off again either.
        tap(sync); // the resync still runs: nothing
        drain();
        QVERIFY(sync->isEnabled());
        QCOMPARE(signIns, 1);
        QCOMPARE(alerts->count(), 1);
        // No completion will end this resync, so the flag is cleared by hand in the shared store.
        store()->setIsSynchingInProgress(false);
    }

    // Sync turns itself off for a while, and Qt passes the focus of a
    // control turned off on to the next one as Tab would. A click on it
    // moves neither the focus nor the ring onto a control the user did not
    // touch, so Space then opens nothing; from the keyboard, the ring goes
    // on to the next control.
    void syncOffLeavesTheFocusWhereTheUserPutIt_data()
    {
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("clicked") << false;
        QTest::newRow("pressed from the keyboard") << true;
    }

    void syncOffLeavesTheFocusWhereTheUserPutIt()
    {
        QFETCH(bool, byKeyboard);
        FocusRing::install();
        setFeatures({"NotificationsVisibilty"});
        // With records in the list, a press that reached the notifications button would present a
        // scene, which the clicked case checks for at its end.
        setNotifications(2);
        reachability.setOnline(false);
        HostScreen *host = showHost();
        host->activateWindow();
        // Widgets get keyboard focus only in an active window, so the test waits for activation
        // before it looks at focus or ring.
        QVERIFY(QTest::qWaitForWindowActive(host));
        QPushButton *sync = actionButton(host->header, HeaderOption::TagSync);
        QPushButton *notifications = actionButton(host->header, HeaderOption::TagNotification);
        QVERIFY(sync && notifications);
        if (byKeyboard) {
            // The Tab reason makes this count as focus from the keyboard, which is what brings up
            // the ring checked next.
            sync->setFocus(Qt::TabFocusReason);
            QCOMPARE(FocusRing::ringedWidget(), sync);
            QTest::keyClick(sync, Qt::Key_Space);
            drain();
        } else {
            tap(sync);
        }
        QVERIFY(!sync->isEnabled());
        if (byKeyboard) {
            // Which control comes next is left open: it has to lie in the header and carry the
            // ring.
            QVERIFY(QApplication::focusWidget() && host->header->isAncestorOf(QApplication::focusWidget()));
            QCOMPARE(FocusRing::ringedWidget(), QApplication::focusWidget());
        } else {
            QVERIFY(!notifications->hasFocus());
            QCOMPARE(FocusRing::ringedWidget(), nullptr);
            QTest::keyClick(host, Qt::Key_Space);
            drain();
            QCOMPARE(presentedScenes(host), QStringList{});
        }
        Scheduler::shared().advance(HeaderView::SyncButtonDelayMs);
        QVERIFY(sync->isEnabled());
    }

    // A sign-out within the two seconds deletes the bar: the delayed step
    // finds no button and does nothing.
    void syncButtonDelayOutlivesTheBar()
    {
        reachability.setOnline(false);
        HostScreen *host = showHost();
        tap(actionButton(host->header, HeaderOption::TagSync));
        // Deleting the host deletes the header and its buttons as child widgets, while the delayed
        // step is still waiting in the Scheduler.
        delete host;
        Scheduler::shared().advance(HeaderView::SyncButtonDelayMs);
        // Zero shows that the step has run out and was not left waiting.
        QCOMPARE(Scheduler::shared().activeCount(), 0);
    }

    void libraryAndUnknownTagsDoNothing_data()
    {
        QTest::addColumn<qint64>("tag");
        QTest::newRow("library") << qint64(6);
        QTest::newRow("7") << qint64(7);
        QTest::newRow("-1") << qint64(-1);
    }

    void libraryAndUnknownTagsDoNothing()
    {
        QFETCH(qint64, tag);
        // With a record present, a tag wrongly taken for notifications would open the list and be
        // noticed.
        setNotifications(1);
        HostScreen *host = showHost();
        QPushButton button;
        // A loose button with just a tag goes through the same slot as the bar's own, so tags that
        // have no button there can be tried as well.
        Custom::setTag(&button, tag);
        host->header->menuOptionsButtonPressed(&button);
        drain();
        QVERIFY(host->presentedViewControllers().isEmpty());
        QCOMPARE(alerts->count(), 0);
        QVERIFY(FakeScene::made().isEmpty());
    }

    // A scene the storyboard lacks opens nothing.
    void missingScenesOpenNothing()
    {
        Storyboard empty(QStringLiteral("Main"));
        // The delegate is handed the address of a local object, so the fixture's board has to be
        // put back before this function ends.
        AppDelegate::sharedDelegate()->setMainStoryboard(&empty);
        setFeatures({"NotificationsVisibilty", "AssignmentViewVisibilty"});
        setNotifications(1);
        HostScreen *host = showHost();
        tap(host->header->headerProfileBox()->btnUsername);
        tap(actionButton(host->header, HeaderOption::TagNotification));
        tap(actionButton(host->header, HeaderOption::TagAssignment));
        QVERIFY(host->presentedViewControllers().isEmpty());
        // A missing scene is passed over silently: none of the three taps raises an alert.
        QCOMPARE(alerts->count(), 0);
        AppDelegate::sharedDelegate()->setMainStoryboard(&board);
    }
};

TAVRIX_TEST(HeaderActionsTest)
#include "HeaderActionsTest.moc"
