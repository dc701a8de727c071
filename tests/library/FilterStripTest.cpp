/*
 * Checks the chips of applied filters and the shared filter popover without a library window: a
 * bare host widget holds the strip, and a counting delegate notes how often the strip reports a
 * change. Tests pick options through FilterSelections, call reloadData on the strip where they
 * need chips, and then read the chips, the scroll position or the store. The selections live in
 * the shared store and not in the strip, so init resets them before building a new strip.
 * Scrolling after a reload waits on a timer, which the tests move on with runDeferred.
 */
#include "TestMain.h"

#include "FilterFixture.h"

#include "library/filters/FiltersScrollView.h"
#include "library/filters/LibraryFilterPopover.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace librarytest;

// The applied-filter strip's chips, scrolling and removals, and the shared
// filter popover.
class FilterStripTest : public QObject, public LibraryFixture
{
    Q_OBJECT

    QWidget *host = nullptr;
    // A child of host and deleted with it, so the pointer is good from init until host goes.
    FiltersScrollView *strip = nullptr;
    CountingFilterDelegate delegate;

private slots:
    void initTestCase()
    {
        startLibraryCore();
    }

    void init()
    {
        // chipTitles stores a filter record of its own, so the demo record has to be put back
        // before each test.
        storeDemoFilterRecord();
        clearSelections();
        host = new QWidget;
        host->resize(1000, 100);
        strip = new FiltersScrollView(QRect(0, 0, 1000, FiltersScrollView::StripHeight), host);
        strip->delegate = &delegate;
        // The delegate outlives the strips, and crossAndClearAll compares absolute counts, so the
        // counter starts from 0 each time.
        delegate.updates = 0;
        host->show();
        drain();
    }

    void cleanup()
    {
        // Takes the strip along as its child. A test that deleted host itself has set it to null,
        // which delete accepts.
        delete host;
        // Runs the steps a strip left waiting while the strip is already gone, so that none of
        // them falls into the next test.
        runDeferred();
        uitest::deleteAllWindows();
    }

    void chipTitles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        // The two download states are recognised whatever the case and the blanks around them: "
        // dOWNLOADED " still gets the localized title.
        QTest::newRow("downloaded") << "  dOWNLOADED " << CustomLocalizedString("ID_DOWNLOAD_FILTER_DOWNLOADED_TEXT");
        QTest::newRow("pending") << "PENDING download" << CustomLocalizedString("ID_DOWNLOAD_FILTER_PENDING_DOWNLOAD_TEXT");
        // Another name is shown as it is, with one blank added at each end.
        QTest::newRow("other") << "Grade 1" << " Grade 1 ";
    }
    void chipTitles()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        // One category with one option: the category is addressed as 1 and the option as 0, so
        // exactly one chip must come out.
        storeDemoFilterRecord("TEACHER", {QVariantMap{{"id", "grade"}, {"title", "Grade"}, {"filterList", QVariantList{filterOption("x", name, "1")}}}});
        FilterSelections::clickOption(1, 0);
        strip->reloadData();
        QCOMPARE(strip->filterTitleForIndex(0), title);
        QCOMPARE(strip->collectionViewFilters->chips.size(), 1);
        QCOMPARE(strip->collectionViewFilters->chips.first()->labelFilterTitle->text(), title);
    }

    void chipSizes()
    {
        // A chip is 45 wider than its title, held between 60 and 400: 5 + 45 = 50 is raised to 60,
        // 100 + 45 gives 145, and 500 + 45 = 545 is cut to 400.
        QCOMPARE(FiltersScrollView::chipSizeForTitleWidth(5), QSize(60, 30));
        QCOMPARE(FiltersScrollView::chipSizeForTitleWidth(100), QSize(145, 30));
        QCOMPARE(FiltersScrollView::chipSizeForTitleWidth(500), QSize(400, 30));
    }

    void scrolling_data()
    {
        QTest::addColumn<int>("documentWidth");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        // A button moves the strip by 200 and stops at the ends. With 1000 of content in a view of
        // 400 the last position is 600, so 500 to the right ends at 600 and 150 to the left ends
        // at 0.
        QTest::newRow("left from 150") << 1000 << "left" << 150 << 0;
        QTest::newRow("left from 500") << 1000 << "left" << 500 << 300;
        QTest::newRow("left from 0") << 1000 << "left" << 0 << 0;
        QTest::newRow("right from 500") << 1000 << "right" << 500 << 600;
        QTest::newRow("right from 100") << 1000 << "right" << 100 << 300;
        QTest::newRow("right from 600") << 1000 << "right" << 600 << 600;
        QTest::newRow("extreme from 0") << 1000 << "extreme" << 0 << 600;
        // Content of 300 fits into the view of 400, so there is nowhere to scroll and the position
        // stays 0.
        QTest::newRow("narrow right") << 300 << "right" << 0 << 0;
        QTest::newRow("narrow extreme") << 300 << "extreme" << 0 << 0;
    }
    void scrolling()
    {
        QFETCH(int, documentWidth);
        QFETCH(QString, action);
        QFETCH(int, from);
        QFETCH(int, to);
        strip->scrollViewFilters->resize(400, strip->scrollViewFilters->height());
        strip->collectionViewFilters->resize(documentWidth, 40);
        // The scroll bar takes its range from the new sizes; without this a start such as 500
        // could be clamped to the old range.
        drain();
        QCOMPARE(strip->scrollViewFilters->viewport()->width(), 400);
        strip->scrollViewFilters->horizontalScrollBar()->setValue(from);
        // setValue clamps silently, so the start position is checked before the button is tried.
        QCOMPARE(strip->scrollPosition(), from);
        if (action == "left")
            strip->btnLeftDirectionScroll->click();
        else if (action == "right")
            strip->btnRightDirectionScroll->click();
        else
            strip->scrollToExtremeRight();
        QCOMPARE(strip->scrollPosition(), to);
    }

    // Every reload shows the newest chip 0.2 s later, with the buttons
    // level with the chips.
    void reloadScrollsToTheNewest()
    {
        for (int o = 0; o < 3; ++o)
            FilterSelections::clickOption(1, o);
        for (int o = 0; o < 2; ++o)
            FilterSelections::clickOption(2, o);
        FilterSelections::clickOption(3, 1);
        // Six chips in a strip of 500 are wider than the view, which the scrolling below depends
        // on.
        strip->resize(500, FiltersScrollView::StripHeight);
        strip->reloadData();
        drain();
        QVERIFY(strip->collectionViewFilters->width() > strip->scrollViewFilters->viewport()->width());
        // The reload has laid out the chips but its scroll still waits for the delay, so the strip
        // stands at the start.
        QCOMPARE(strip->scrollPosition(), 0);
        runDeferred(FiltersScrollView::ScrollDelayMs);
        QCOMPARE(strip->scrollPosition(), strip->collectionViewFilters->width() - strip->scrollViewFilters->viewport()->width());
        const int centre = strip->btnClearAllFilters->geometry().center().y();
        // Centres are whole pixels, so widgets of different heights can be one pixel apart though
        // they are level.
        QVERIFY(qAbs(strip->btnLeftDirectionScroll->geometry().center().y() - centre) <= 1);

        // A strip gone before its step: nothing happens.
        strip->reloadData();
        delete host;
        // Keeps cleanup from deleting the host a second time.
        host = nullptr;
        runDeferred(FiltersScrollView::ScrollDelayMs);
    }

    void crossAndClearAll()
    {
        FilterSelections::clickOption(1, 1);
        FilterSelections::clickOption(2, 0);
        strip->reloadData();
        CustomFilterCell *first = strip->collectionViewFilters->chips.at(0);
        first->btnCrossFilter->click();
        QCOMPARE(delegate.updates, 1);
        // The first chip was the grade pick. The order keeps the entry of the second pick, and the
        // grade key leaves the query values together with its chip.
        QCOMPARE(store()->arrFilterSelectionOrder(), QVariantList{"3"});
        QVERIFY(!store()->dicFilterForSQLQuery().contains("grade"));

        strip->btnClearAllFilters->click();
        // Clearing everything reports to the delegate once more, so the count goes from 1 to 2.
        QCOMPARE(delegate.updates, 2);
        QVERIFY(store()->dicFilterSelectionInfo().isEmpty());
        QVERIFY(store()->arrFilterSelectionOrder().isEmpty());
        QVERIFY(store()->dicFilterForSQLQuery().isEmpty());
        QCOMPARE(strip->btnClearAllFilters->text(), CustomLocalizedString("ID_FILTER_CLEAR_ALL"));
    }

    void popover()
    {
        LibraryFilterPopover *first = LibraryFilterPopover::sharedInstance();
        QCOMPARE(LibraryFilterPopover::sharedInstance(), first);
        QCOMPARE(first->popoverDesignType(), qint64(0));
        QVERIFY(!first->sourceView());

        // A shown popover closes before the new one is made.
        first->initPopoverType(0, host)->showRelativeToSourceView();
        QVERIFY(first->isVisible());
        // The earlier popover may be deleted or just hidden by the next call. The guarded pointer
        // lets the check below accept both.
        QPointer<LibraryFilterPopover> shown(first);
        LibraryFilterPopover *second = LibraryFilterPopover::sharedInstanceOfType(7, strip);
        QVERIFY(second != first);
        QVERIFY(!shown || !shown->isVisible());
        QCOMPARE(second->popoverDesignType(), qint64(7));
        QCOMPARE(second->sourceView(), strip);
        QCOMPARE(LibraryFilterPopover::sharedInstance(), second);

        // Closing drops the shared one; the next one is new.
        second->showRelativeToSourceView();
        QPointer<LibraryFilterPopover> gone(second);
        second->close();
        drain();
        LibraryFilterPopover *third = LibraryFilterPopover::sharedInstance();
        // The guarded pointer shows that the closed popover was destroyed. Comparing addresses
        // would prove nothing, since a new popover may be given the freed one's address.
        QVERIFY(!gone);
        QVERIFY(third);

        // An older popover closing late leaves the newer shared one alone.
        third->show();
        // Gives up the shared popover without closing it, so that third and fourth exist side by
        // side.
        LibraryFilterPopover::releaseSharedInstance();
        LibraryFilterPopover *fourth = LibraryFilterPopover::sharedInstance();
        third->close();
        drain();
        QCOMPARE(LibraryFilterPopover::sharedInstance(), fourth);
        // It was never shown, so no close will dispose of it and the test deletes it.
        delete fourth;
    }
};

TAVRIX_TEST(FilterStripTest)
#include "FilterStripTest.moc"
