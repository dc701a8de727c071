/*
 * Opens a real library window under different user types, feature lists and shelf values, and
 * checks the widgets, layout and shelf state that result. Each test sets its inputs first and
 * calls showWindow after them, because the set-up under test runs as the window appears. Delayed
 * work runs on the shared Scheduler, so a test advances it by hand and then drains before it looks
 * at the outcome. The shelf and settings store are shared with the window, and tests both seed
 * them and read back what the window wrote.
 */
#include "TestMain.h"

#include "LibraryFixture.h"

#include "app/Language.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace librarytest;

// The window's set-up: feature switches by user type, the sort choice,
// the search box's place, the resource tabs and the grid's height.
class LibraryWindowTest : public QObject, public LibraryFixture
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startLibraryCore();
    }

    void cleanup()
    {
        cleanupWindows();
    }

    // Each row gives a user type and its features, then the state they must lead to. The values
    // must be streamed in the order of the columns, while the test fetches them by column name.
    void switches_data()
    {
        QTest::addColumn<QString>("userType");
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<QStringList>("sortItems");
        QTest::addColumn<bool>("sortShown");
        QTest::addColumn<QString>("sortType"); // "-" when unchanged
        QTest::addColumn<bool>("filterShown");
        QTest::addColumn<bool>("searchShown");
        QTest::addColumn<bool>("tabsShown");

        const QString title = CustomLocalizedString("ID_LABEL_OPTIONS_MENU_TITLE");
        const QString theme = CustomLocalizedString("ID_LABEL_OPTIONS_MENU_THEME");
        const QString recent = CustomLocalizedString("ID_LABEL_OPTIONS_MENU_RECENT");
        // The order matches the box's items: title, theme, recent. ProductOrderSortVisibilty is
        // the switch behind the theme item.
        const QStringList allSorts{"TitleSortVisibilty", "ProductOrderSortVisibilty", "RecentSortVisibilty"};

        // The teacher's sort switch does nothing for a LEARNER: even with all three sort items on,
        // the box stays empty and the shelf's sort type is not touched.
        QTest::newRow("student, sort off") << "LEARNER" << (QStringList{"TeacherSortByVisibility"} + allSorts)
                                           << QStringList() << false << "-" << false << false << false;
        QTest::newRow("student, all sorts") << "LEARNER"
                                            << (QStringList{"StudentSortByVisibility", "SearchVisibilty", "FiltersVisibilty"} + allSorts)
                                            << QStringList{title, theme, recent} << true << title << true << true << false;
        // A single sort item leaves nothing to choose, so the box and its caption stay hidden, yet
        // that item still becomes the shelf's sort type.
        QTest::newRow("teacher, one sort") << "TEACHER" << QStringList{"TeacherSortByVisibility", "RecentSortVisibilty", "SearchVisibilty"}
                                           << QStringList{recent} << false << recent << false << true << false;
        // With the sort switch on and no item to go with it, the sort type is overwritten with an
        // empty string. That differs from "-", where the old value stays.
        QTest::newRow("teacher, no sort item") << "TEACHER" << QStringList{"TeacherSortByVisibility"} << QStringList() << false
                                               << "" << false << false << false;
        QTest::newRow("student with tabs") << "LEARNER" << QStringList{"MyResourcesVisibility", "SearchVisibilty"}
                                           << QStringList() << false << "-" << false << true << true;
        // The same switch that gives a student the tabs gives a teacher none.
        QTest::newRow("teacher, tabs switch on") << "TEACHER" << QStringList{"MyResourcesVisibility"} << QStringList() << false
                                                 << "-" << false << false << false;
    }

    void switches()
    {
        QFETCH(QString, userType);
        QFETCH(QStringList, features);
        QFETCH(QStringList, sortItems);
        QFETCH(bool, sortShown);
        QFETCH(QString, sortType);
        QFETCH(bool, filterShown);
        QFETCH(bool, searchShown);
        QFETCH(bool, tabsShown);

        setUserType(userType);
        setFeatures(features);
        // A marker value that no sort item uses. Rows with "-" expect to find it again after
        // set-up, which proves that nothing was written.
        shelf()->setBookShelfDataDefaultSortType("before");
        LibraryViewController *window = showWindow();

        QStringList items;
        for (int i = 0; i < window->btnSortOptionsLibraryProducts->count(); ++i)
            items << window->btnSortOptionsLibraryProducts->itemText(i);
        QCOMPARE(items, sortItems);
        // isHidden() reports the widget's own hidden flag whatever its parents do, so these checks
        // read the choice made by the set-up.
        QCOMPARE(!window->btnSortOptionsLibraryProducts->isHidden(), sortShown);
        QCOMPARE(!window->labelSortByProducts->isHidden(), sortShown);
        QCOMPARE(shelf()->bookShelfDataDefaultSortType(), sortType == "-" ? QStringLiteral("before") : sortType);
        QCOMPARE(!window->btnFilterProducts->isHidden(), filterShown);
        QCOMPARE(!window->searchBox->isHidden(), searchShown);
        QCOMPARE(!window->boxContentOptions->isHidden(), tabsShown);

        // The search box ends 10 points left of the sort caption, or 10
        // points from the right edge.
        const int searchRight = window->searchBox->x() + window->searchBox->width();
        // x() plus width() is the first pixel past the box, unlike QRect::right(). In a window 800
        // wide without the sort caption, the sum must be 790.
        QCOMPARE(searchRight, sortShown ? window->labelSortByProducts->x() - 10 : window->width() - 10);

        // The grid fills the content box below the options strip.
        const int content = window->boxLibraryContent->height();
        QCOMPARE(window->libraryCollectionView->height(),
                 tabsShown ? content - window->boxContentOptions->height() : content);
        // The height alone would also match a grid placed too high or too low, so the bottom edges
        // are compared as well.
        QCOMPARE(window->libraryCollectionView->geometry().bottom(), window->boxLibraryContent->rect().bottom());
    }

    // A screen reader names the sort by its caption, which carries the
    // order chosen and follows a new choice: on Linux the box's own name is
    // its value, so the caption comes as its label.
    void sortIsSpokenByItsCaptionAndOrder()
    {
        setUserType("LEARNER");
        setFeatures({"StudentSortByVisibility", "TitleSortVisibilty", "RecentSortVisibilty"});
        LibraryViewController *window = showWindow();
        QComboBox *sort = window->btnSortOptionsLibraryProducts;
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(sort);
        QVERIFY(node);
        // The relations are asked for anew on each call, so the second call sees the caption after
        // the choice has changed.
        const auto labels = [node] {
            QStringList names;
            for (const auto &[label, relation] : node->relations(QAccessible::Label))
                names << label->text(QAccessible::Name);
            return names;
        };
        const QString caption = CustomLocalizedString("ID_LABEL_OPTIONS_MENU_SORT_BY");
        // Comparing with a list of one also proves that the box has exactly one label.
        QCOMPARE(labels(), QStringList{caption + u' ' + CustomLocalizedString("ID_LABEL_OPTIONS_MENU_TITLE")});
        // The order is in the spoken name only; the caption on screen stays without it.
        QCOMPARE(window->labelSortByProducts->text(), caption);
        // With the title and recent sorts switched on, the box holds two items, and index 1 is
        // recent.
        sort->setCurrentIndex(1);
        QCOMPARE(labels(), QStringList{caption + u' ' + CustomLocalizedString("ID_LABEL_OPTIONS_MENU_RECENT")});
    }

    // The tab look follows the resource type 0.1 s after the switches.
    void tabs()
    {
        setUserType("LEARNER");
        setFeatures({"MyResourcesVisibility"});
        shelf()->setSelectedResourceType(2);
        LibraryViewController *window = showWindow();
        // Right after showing, the delayed step has not run, so the tab still has no style of its
        // own.
        QVERIFY(window->btnSharedResources->styleSheet().isEmpty());
        // Moves the scheduler on by the delay without waiting in real time; drain then lets the
        // resulting work finish.
        Scheduler::shared().advance(LibraryViewController::TabLookDelayMs);
        drain();
        QVERIFY(window->btnSharedResources->styleSheet().contains("background: rgb(65, 122, 153)"));
        QVERIFY(window->btnClassResources->styleSheet().contains("background: white"));

        shelf()->setSelectedResourceType(1); // neither tab: unchanged
        // Called directly, so no delay applies. The look left by type 2 must survive.
        window->manageSelectionDeselectionstateofResourceType();
        QVERIFY(window->btnSharedResources->styleSheet().contains("background: rgb(65, 122, 153)"));

        // A window gone before its tab look: nothing happens.
        window->featureConfigurations();
        // featureConfigurations schedules the tab look again, and the window is deleted before it
        // falls due. Advancing past the delay would then run a callback on a dead window if it
        // were not dropped.
        delete window;
        Scheduler::shared().advance(LibraryViewController::TabLookDelayMs);
        drain();
    }

    // Each tab holds its title with room on both sides, in every language
    // ("Archivos compartidos" touched its edges).
    void tabTitlesFit_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "fr", "de", "es"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }

    void tabTitlesFit()
    {
        QFETCH(QString, language);
        const QString before = Language::selectedLanguage();
        // The guard puts the language back even when a failed check returns early. It holds a
        // reference to before, so it must be declared after it and be destroyed first.
        const auto restore = qScopeGuard([&before] { Language::setLanguage(before); });
        // The language has to change before the window is made, so that the tabs get their titles
        // in it.
        Language::setLanguage(language);
        setUserType("LEARNER");
        setFeatures({"MyResourcesVisibility"});
        shelf()->setSelectedResourceType(0);
        LibraryViewController *window = showWindow();
        Scheduler::shared().advance(LibraryViewController::TabLookDelayMs);
        drain();
        for (QPushButton *tab : {window->btnClassResources, window->btnSharedResources}) {
            const int text = tab->fontMetrics().horizontalAdvance(tab->text());
            // At least 12 pixels on each side: a title 130 wide needs a tab of 154 or more.
            QVERIFY2(tab->width() - text >= 2 * 12, qPrintable(QStringLiteral("%1: %2 of %3").arg(tab->text()).arg(text).arg(tab->width())));
            QVERIFY(window->viewResourceType->rect().contains(tab->geometry()));
        }
        QCOMPARE(window->btnClassResources->width(), window->btnSharedResources->width());
    }

    // Set-up once; later appearances reload the grid and go back to the root folder.
    void appearances()
    {
        setUserType("LEARNER");
        setFeatures({"SearchVisibilty"});
        LibraryViewController *window = showWindow();
        QVERIFY(window->isViewDidLoadInvoked());
        // Unlike isHidden(), isVisible() also needs every parent to be shown.
        QVERIFY(window->libraryCollectionView->isVisible());
        QVERIFY(window->searchFieldLibraryProducts->isVisible());
        QVERIFY(!window->labelNoContentAvailable->isVisible());
        QCOMPARE(CountingHeader::last()->configured, 1);
        QCOMPARE(AppDelegate::sharedDelegate()->mainNavigationController().last(), window);
        QCOMPARE(window->labelLibraryHeaderTitle->text(), CustomLocalizedString("ID_LABEL_SCREEN_TITLE_LIBRARY"));
        QCOMPARE(window->searchFieldLibraryProducts->placeholderText(), CustomLocalizedString("ID_SEARCH_PLACEHOLDER"));
        window->searchFieldLibraryProducts->setText("tide");
        QCOMPARE(window->searchFieldText(), QStringLiteral("tide"));

        // A folder other than the root, so that the return to the root on the next appearance can
        // be seen.
        shelf()->setCurrentFolderParentId("folder-1");
        // The spy starts after the first load, so it counts only the reset caused by showing the
        // window again.
        QSignalSpy resets(window->gridModel(), &QAbstractItemModel::modelReset);
        window->hide();
        window->show();
        drain();
        QCOMPARE(CountingHeader::last()->configured, 1);
        QCOMPARE(shelf()->currentFolderParentId(), QString());
        QCOMPARE(resets.count(), 1);
        // Hiding the title and author takes 90 from the item's height, 315 to 225. The setting is
        // read on each call, so the new size shows without a reload.
        QCOMPARE(window->sizeForItem(), QSize(150, 315));
        store()->setAppSetting("HideTitleAndAuthorInfo", "1");
        QCOMPARE(window->sizeForItem(), QSize(150, 225));
        // The store outlives this window, so the setting is put back for the tests that follow.
        store()->setAppSetting("HideTitleAndAuthorInfo", "0");
    }
};

TAVRIX_TEST(LibraryWindowTest)
#include "LibraryWindowTest.moc"
