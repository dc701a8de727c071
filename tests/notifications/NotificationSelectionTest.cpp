// The notification list's actions: opening it from the header's option, a
// click on a row (closing, marking, routing) and marking all read.
#include "NotificationScreenFixture.h"
#include "TestMain.h"

#include "ui/FocusRing.h"
#include "ui/ProgressSpinner.h"

#include <QScrollArea>

using namespace screentest;

namespace {

// Reads the flag from the manager's shared list, not from a cell, so it shows what was stored. The
// first record with the id wins. An absent id gives "(none)", which equals neither "0" nor "1", so
// a lost record fails the comparison instead of passing as unread.
QString listFlag(const QString &id)
{
    for (const NotificationVO &record : NotificationDataManager::notificationList()) {
        if (record.strNotificationId == id)
            return record.strNotificationIsRead;
    }
    return QStringLiteral("(none)");
}

} // namespace

// The cases share one fixture. Most seed records and open the list through openList, act on it,
// then call drain() so that queued work runs before they look. Results are read outside the list
// screen (the manager's records, the fake screens, the alerts), because a click normally destroys
// that screen.
class NotificationSelectionTest : public QObject
{
    Q_OBJECT

    NotificationScreenFixture f;

    // What a click led to, in one line: "library:<id>", "feature:<id>:<type>",
    // "alert:<message>" or "nothing".
    QString outcome(FakeLibraryScreen *library, int alertsBefore) const
    {
        // The parts come in a fixed order, whatever order they happened in: library, feature
        // screens, alerts. They are joined by a space, so a click with two effects matches no
        // single expected value. A feature screen given {"id:17-item", "type:1"} reads
        // "feature:id:17-item,type:1"; a launch path or header title would show up there too.
        QStringList seen;
        if (library && !library->launched.isEmpty())
            seen << QStringLiteral("library:") + library->launched.join(u',');
        // made() holds guarded pointers, so a screen destroyed meanwhile is null here and is
        // skipped.
        for (const QPointer<FakeFeatureScreen> &screen : FakeFeatureScreen::made()) {
            if (screen)
                seen << QStringLiteral("feature:") + screen->given.join(u',');
        }
        // The presenter's record may already hold alerts from before the click; starting at the
        // earlier count leaves those out.
        const QList<fake::AlertPresenter::Shown> shown = f.alerts.shown();
        for (qsizetype i = alertsBefore; i < shown.size(); ++i)
            seen << QStringLiteral("alert:") + shown.at(i).alert.message;
        return seen.isEmpty() ? QStringLiteral("nothing") : seen.join(u' ');
    }

private slots:
    // Runs once, ahead of the data functions and cases, so the texts looked up in
    // clickRouting_data come after the screens' set-up.
    void initTestCase() { f.startScreens(); }
    // Runs before each data row as well as before each plain case, so no row sees the screens or
    // the shelf of the previous one.
    void init() { f.resetScreens(); }

    void opensAsAPopoverBelowTheOption()
    {
        HostScreen *host = f.showHost();
        QVERIFY(!NotificationViewController::isPresentedBy(host));
        NotificationViewController *list = f.openList(host, {note("1"), note("2")});
        QVERIFY(list);
        QVERIFY(NotificationViewController::isPresentedBy(host));
        QVERIFY(list->isWindow());
        QCOMPARE(list->windowType(), Qt::Popup);
        QCOMPARE(list->size(), QSize(350, 600));
        // The box sits at y 10 in the host and is 40 high, so the popover's top must be at the
        // host's y 50, compared in screen coordinates. The x position is left unchecked.
        QCOMPARE(list->y(), host->optionBox->mapToGlobal(QPoint(0, host->optionBox->height())).y());
        QCOMPARE(list->otlTableView->numberOfRows(), 2);

        // A click outside closes it, and the host presents nothing any more.
        QPointer<NotificationViewController> guard(list);
        // The point is outside the popup's rectangle. A Qt popup gets such presses itself and
        // closes on them.
        QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(-20, -20));
        // The guard turns null when the list is destroyed, which may need further turns of the
        // event loop, so the check is retried.
        QTRY_VERIFY(!guard);
        QVERIFY(!NotificationViewController::isPresentedBy(host));
    }

    // Before the list appears the table has no rows.
    void noRowsBeforeItAppears()
    {
        // With a record in the shared list, zero rows below can't be put down to an empty list:
        // the table has no data source yet.
        f.seed({note("1")});
        NotificationViewController list;
        list.loadViewIfNeeded();
        QCOMPARE(list.otlTableView->numberOfRows(), 0);
        QVERIFY(!list.otlTableView->dataSource());
        QVERIFY(!list.cellReloadCallFromCellSelection);
    }

    void clickRouting_data()
    {
        QTest::addColumn<QString>("entityType");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("libraryOnTop");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("expected");

        // The expected alerts use the same lookup as the application, so the rows hold whatever
        // the wording is.
        const QString notFound = CustomLocalizedString("ID_ASSIGNMENT_NOT_FOUND_MSG");
        const QString offline = CustomLocalizedString("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG");
        // The clicked record is note "17", whose entity id is "10" followed by the id: 1017.
        QTest::newRow("product, library on top") << "Product" << "Assignment" << "feedback-prompt" << true << true
                                                 << "library:1017";
        QTest::newRow("collaboration, library on top") << "Collaboration" << "Blog" << "" << true << true << "library:1017";
        // Without a library on top there is no one to launch the product, and no alert is raised
        // either.
        QTest::newRow("product, another screen on top") << "Product" << "Assignment" << "" << false << true << "nothing";
        // The entity type is decided before category and type: "delete-assignment" leads to a
        // not-found alert for a Blog entity below, yet an Assessment still opens its screen, with
        // feature type 2.
        QTest::newRow("assessment") << "Assessment" << "Question" << "delete-assignment" << false << true
                                    << "feature:id:17-item,type:2";
        QTest::newRow("assessment offline") << "Assessment" << "Assessment" << "" << true << false << "alert:" + offline;
        QTest::newRow("Assignment, evaluate-prompt") << "Assignment" << "Assignment" << "evaluate-prompt" << true << true
                                                     << "feature:id:17-item,type:1";
        // The lower-case "product" does not count as "Product": the library is on top and still
        // launches nothing. The record is then judged by its category and type.
        QTest::newRow("Question, feedback-prompt") << "product" << "Question" << "feedback-prompt" << true << true
                                                   << "nothing";
        // This alert appears while online, so it comes from the notification's type and not from
        // the connection.
        QTest::newRow("AssignmentQuestion, delete-assignment") << "Blog" << "AssignmentQuestion" << "delete-assignment"
                                                               << true << true << "alert:" + notFound;
        QTest::newRow("Question, another type") << "" << "Question" << "new-assignment" << true << true
                                                << "feature:id:17-item,type:1";
        // The type "graded" would open the feature screen, which needs the network, so offline the
        // alert takes its place.
        QTest::newRow("Assignment, another type, offline") << "Assignment" << "Assignment" << "graded" << true << false
                                                           << "alert:" + offline;
        QTest::newRow("category in other letter case") << "Assignment" << "assignment" << "new-assignment" << true << true
                                                       << "nothing";
        QTest::newRow("other category") << "Blog" << "Blog" << "" << true << true << "nothing";
    }

    // Every click closes the list and marks the row's notification read
    // before its target opens.
    void clickRouting()
    {
        QFETCH(QString, entityType);
        QFETCH(QString, category);
        QFETCH(QString, type);
        QFETCH(bool, libraryOnTop);
        QFETCH(bool, online);
        QFETCH(QString, expected);

        FakeLibraryScreen *library = nullptr;
        // The inner assignment keeps the library's own type for outcome(); with a plain host,
        // library stays null and outcome() skips it.
        HostScreen *host = libraryOnTop ? (library = f.showHost<FakeLibraryScreen>()) : f.showHost();
        f.reachability.setOnline(online);
        const int alertsBefore = f.alerts.count();
        // Row 0 is note 16 and row 1 is note 17, the one under test. The lambda may capture by
        // reference because note() calls it before returning.
        QPointer<NotificationViewController> list = f.openList(host, {note("16"), note("17", [&](NotificationVO &r) {
                                                                   r.strEntityType = entityType;
                                                                   r.strNotificationCategory = category;
                                                                   r.strNotificationType = type;
                                                               })});
        QVERIFY(list);
        NotificationScreenFixture::clickRow(list, 1);
        drain();
        QTRY_VERIFY(!list);
        QCOMPARE(listFlag("17"), QStringLiteral("1"));
        QCOMPARE(listFlag("16"), QStringLiteral("0"));
        // The count is stored apart from the records: openList set it to 1 although two records
        // are unread. One click takes it to 0 while note 16 stays unread.
        QCOMPARE(NotificationDataManager::unreadNotificationCount(), 0);
        QCOMPARE(outcome(library, alertsBefore), expected);
        // The reset before this row emptied made(), so its first entry is the screen this click
        // opened.
        if (expected.startsWith("feature:")) {
            // Over the top screen, fading in.
            FakeFeatureScreen *feature = FakeFeatureScreen::made().constFirst();
            QCOMPARE(feature->presentingViewController(), host);
            QCOMPARE(feature->parentWidget(), host);
        }
    }

    // A selection of no row, or of a row past the list, does nothing.
    void noRowSelectedDoesNothing()
    {
        HostScreen *host = f.showHost<FakeLibraryScreen>();
        NotificationViewController *list = f.openList(host, {note("1", [](NotificationVO &r) { r.strEntityType = "Product"; })});
        QVERIFY(list);
        // Counter-check: with the same set-up a valid row does mark the record, so the unchanged
        // flag further down is due to the row numbers.
        list->otlTableView->selectRow(0);
        drain();
        QCOMPARE(listFlag("1"), QStringLiteral("1"));

        // The reset deletes all windows, so host and list dangle until they are assigned again
        // below.
        f.resetScreens();
        host = f.showHost<FakeLibraryScreen>();
        list = f.openList(host, {note("1", [](NotificationVO &r) { r.strEntityType = "Product"; })});
        QVERIFY(list);
        list->otlTableView->selectRow(-1);
        list->otlTableView->selectRow(5);
        QCOMPARE(list->otlTableView->selectedRow(), -1);
        // Called directly, so that the handler surely runs with no row selected, even if the
        // refused selections above sent no notice.
        list->tableViewSelectionDidChange();
        drain();
        QVERIFY(NotificationViewController::isPresentedBy(host));
        QCOMPARE(listFlag("1"), QStringLiteral("0"));
        QVERIFY(static_cast<FakeLibraryScreen *>(host)->launched.isEmpty());
    }

    // The list changed under the open screen: the click still marks and
    // opens the notification its row showed.
    void clickActsOnTheRecordTheRowShowed()
    {
        auto *library = f.showHost<FakeLibraryScreen>();
        const auto product = [](const QString &entity) {
            // The inner lambda keeps its own copy of the id, because it is called after the outer
            // one has returned.
            return [entity](NotificationVO &r) {
                r.strEntityType = "Product";
                r.strEntityID = entity;
            };
        };
        QPointer<NotificationViewController> list =
            f.openList(library, {note("1", product("501")), note("2", product("502"))}, 2);
        QVERIFY(list);
        // The stored order is now the reverse of the shown one. Row 0 still shows note 1 with
        // entity 501, while index 0 of the stored list is note 2 with 502; looking the row up in
        // the stored list would launch 502 and mark the wrong record.
        NotificationDataManager::replaceNotificationList({note("2", product("502")), note("1", product("501"))});
        NotificationScreenFixture::clickRow(list, 0);
        drain();
        QCOMPARE(library->launched, QStringList{"501"});
        QCOMPARE(listFlag("1"), QStringLiteral("1"));
        QCOMPARE(listFlag("2"), QStringLiteral("0"));
    }

    // Busy from the click until 0.5 s after the table reloaded from the
    // marked list; the table takes no clicks meanwhile.
    void markAll()
    {
        auto *library = f.showHost<FakeLibraryScreen>();
        const NotificationList records{note("1", [](NotificationVO &r) { r.strEntityType = "Product"; }), note("2"),
                                       note("3")};
        // The fake service gets the same three ids as the seeded list, so both sides speak of the
        // same notifications.
        f.notifications->setNotifications("ann", entries({"1", "2", "3"}));
        NotificationViewController *list = f.openList(library, records, 3);
        QVERIFY(list);
        QVERIFY(list->btnMarkAllAsRead->isEnabled());
        QVERIFY(!NotificationScreenFixture::cellAt(list, 0)->isCellReadByUser());

        QTest::mouseClick(list->btnMarkAllAsRead, Qt::LeftButton);
        // Checked before drain(): the busy state must be set within the click itself, leaving no
        // gap for a second click.
        QVERIFY(list->otlLoaderView->isVisible());
        QVERIFY(list->otlLoaderView->isAnimating());
        QVERIFY(!list->otlTableView->isEnabled());
        QVERIFY(!list->btnMarkAllAsRead->isEnabled());

        drain();
        // Reloaded: every row read, the button off; still busy.
        QCOMPARE(f.notifications->calls(Service::MarkAll).size(), 1);
        QCOMPARE(NotificationDataManager::unreadNotificationCount(), 0);
        QCOMPARE(list->otlTableView->numberOfRows(), 3);
        // The cells are fetched anew for each row, since the reload may have replaced the earlier
        // ones.
        for (int row = 0; row < 3; ++row)
            QVERIFY(NotificationScreenFixture::cellAt(list, row)->isCellReadByUser());
        QVERIFY(!list->btnMarkAllAsRead->isEnabled());
        QCOMPARE(list->btnMarkAllAsRead->palette().color(QPalette::ButtonText), QColor(113, 113, 113));
        QVERIFY(list->otlLoaderView->isVisible());
        QVERIFY(!list->otlTableView->isEnabled());
        // This click lands on a disabled table, so it must neither close the list nor launch the
        // product of row 0.
        NotificationScreenFixture::clickRow(list, 0);
        drain();
        QVERIFY(NotificationViewController::isPresentedBy(library));
        QVERIFY(library->launched.isEmpty());

        // The manual clock stops one millisecond short of the delay, then takes the last one,
        // which pins the end of the busy state exactly.
        Scheduler::shared().advance(NotificationViewController::SettleDelayMs - 1);
        QVERIFY(list->otlLoaderView->isVisible());
        QVERIFY(!list->otlTableView->isEnabled());
        Scheduler::shared().advance(1);
        QVERIFY(!list->otlLoaderView->isVisible());
        QVERIFY(!list->otlLoaderView->isAnimating());
        QVERIFY(list->otlTableView->isEnabled());
        // The button stays off after the busy state ends, because nothing is left unread.
        QVERIFY(!list->btnMarkAllAsRead->isEnabled());

        // Now the table answers clicks again.
        QPointer<NotificationViewController> guard(list);
        NotificationScreenFixture::clickRow(list, 0);
        drain();
        QTRY_VERIFY(!guard);
        // Row 0 is note "1", a Product, so its entity id is "10" followed by "1".
        QCOMPARE(library->launched, QStringList{"101"});
    }

    // The list closed while all are being marked: the follow-up finds no
    // screen and does nothing.
    void markAllAfterTheListClosed()
    {
        HostScreen *host = f.showHost();
        f.notifications->setNotifications("ann", entries({"1", "2"}));
        QPointer<NotificationViewController> list = f.openList(host, {note("1"), note("2")}, 2);
        QVERIFY(list);
        // No drain() between marking and dismissing, so the list is told to close while the
        // marking's follow-up may still be pending.
        list->btnMarkAllAsClicked();
        list->dismissController();
        QTRY_VERIFY(!list);
        drain();
        // Lets the settle delay run out with the list gone; a follow-up that still reached for the
        // screen would fail here. The flags below are set all the same, as the records don't
        // belong to the screen.
        Scheduler::shared().advance(NotificationViewController::SettleDelayMs);
        QCOMPARE(listFlag("1"), QStringLiteral("1"));
        QCOMPARE(listFlag("2"), QStringLiteral("1"));
    }

    // Opened from the keyboard, the list takes the keys: the arrows move a
    // framed row, Tab goes to "Mark all as read" (ringed) and back, Return
    // marks all or opens the framed row; the focus then returns to the
    // option that opened the list, as it does after Escape.
    void keysWorkTheList()
    {
        auto *library = f.showHost<FakeLibraryScreen>();
        // Qt gives keyboard focus to widgets of the active window, so the focus checks below
        // depend on this.
        QApplication::setActiveWindow(library);
        QVERIFY(QTest::qWaitForWindowActive(library));
        library->optionButton->setFocus(Qt::TabFocusReason);
        // The fixture connects nothing to this button. The key press just makes the keyboard the
        // latest input; openList does the opening.
        QTest::keyClick(library->optionButton, Qt::Key_Return);
        const NotificationList records{note("1", [](NotificationVO &r) { r.strEntityType = "Product"; }), note("2"),
                                       note("3")};
        f.notifications->setNotifications("ann", entries({"1", "2", "3"}));
        QPointer<NotificationViewController> list = f.openList(library, records, 3);
        QVERIFY(list);
        NotificationTableView *table = list->otlTableView;
        QTRY_COMPARE(QApplication::focusWidget(), table);
        QCOMPARE(table->currentRow(), 0);
        QVERIFY(table->currentRowFrame()->isVisible());
        QCOMPARE(table->currentRowFrame()->geometry(), table->rectOfRow(0));
        QCOMPARE(FocusRing::ringedWidget(), nullptr); // one frame, on the row
        // Sends the key to whichever widget has the focus at that moment, so each step also
        // depends on the focus having moved as expected before it.
        const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
            QTest::keyClick(QApplication::focusWidget(), k, m);
            drain();
        };
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        QCOMPARE(table->currentRow(), 2);
        // Three rows: two steps lead from 0 to 2, and a third stays there instead of wrapping
        // round.
        key(Qt::Key_Down);
        QCOMPARE(table->currentRow(), 2);
        key(Qt::Key_Home);
        QCOMPARE(table->currentRow(), 0);
        QCOMPARE(table->currentRowFrame()->geometry(), table->rectOfRow(0));
        QCOMPARE(table->selectedRow(), -1); // moving opens nothing

        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), list->btnMarkAllAsRead);
        QCOMPARE(FocusRing::ringedWidget(), list->btnMarkAllAsRead);
        // The row's frame goes when the table loses the focus, so a single widget is marked at a
        // time.
        QVERIFY(!table->currentRowFrame()->isVisible());
        key(Qt::Key_Return);
        QCOMPARE(f.notifications->calls(Service::MarkAll).size(), 1);
        // The table is disabled until the delay has passed, and a disabled widget can't take the
        // focus set below.
        Scheduler::shared().advance(NotificationViewController::SettleDelayMs);
        drain();
        QVERIFY(table->isEnabled());

        table->setFocus(Qt::TabFocusReason);
        QCOMPARE(table->currentRow(), 0);
        key(Qt::Key_Return);
        QTRY_VERIFY(!list);
        QCOMPARE(library->launched, QStringList{"101"});
        QTRY_COMPARE(QApplication::focusWidget(), library->optionButton);

        // Escape closes the list; the focus is back on the option.
        list = f.openList(library, records, 0);
        QVERIFY(list);
        QTRY_COMPARE(QApplication::focusWidget(), list->otlTableView);
        key(Qt::Key_Escape);
        // Either a hidden or an already destroyed list counts as closed.
        QTRY_VERIFY(!list || !list->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), library->optionButton);
        // The ring is back too, not just the focus, as the list was left by a key.
        QCOMPARE(FocusRing::ringedWidget(), library->optionButton);
    }
};

// The test class has Q_OBJECT and is defined in a .cpp file, so its moc output has to be included
// after the class.
TAVRIX_TEST(NotificationSelectionTest)
#include "NotificationSelectionTest.moc"
