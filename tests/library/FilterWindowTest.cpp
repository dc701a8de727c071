/*
 * Drives a real library window over the product database and compares the product ids it lists
 * after each sort, search, filter or tab change. Every test starts from the same three products,
 * which init writes to the database, the thumbnail folder and the shelf's records. The window
 * answers a change in steps: a query is asked for, runs, and its result is swapped in after a
 * delay, so tests read the list through shown(), which takes it through all of them. Filter
 * selections, the sync flag and the shelf's settings are shared state that outlives the window, so
 * init and cleanup put back what the tests change.
 */
#include "TestMain.h"

#include "FilterFixture.h"

#include "library/filters/FilterViewController.h"
#include "library/filters/FiltersScrollView.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/Sqlite.h"
#include "server/WebServices.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <sqlite3.h>

using namespace librarytest;

// The library window's sort, search, filter panel, applied-filter strip and
// resource tabs, on the real product database.
class FilterWindowTest : public QObject, public LibraryFixture
{
    Q_OBJECT

    LibraryViewController *window = nullptr;

    // Runs the shelf query the window asked for and swaps its result in.
    QStringList shown()
    {
        // The order matters: the first drain lets the change start its query, the wait lets the
        // query finish, the second drain delivers the result, and the delay swaps it in. Left out,
        // a step would give back the previous list. If no query was asked for, the list comes back
        // unchanged.
        drain();
        window->waitForPopulations();
        drain();
        runDeferred(LibraryViewController::SwapDelayMs);
        return window->arrProductList();
    }

    // Puts one top-level product everywhere the window looks for it: the database row, the picture
    // file and the shelf's record. A failed check in here leaves just this helper, and the calling
    // test goes on.
    void storeProduct(const QString &id, const QString &title, const QString &grade, bool downloaded, const QString &modified)
    {
        QVariantMap record = productRecord(title, {{"productId", id},
                                                   {"isAvlToTeachers", "0"},
                                                   {"parent", ""},
                                                   {"folder", ""},
                                                   {"isProductDownloaded", downloaded ? "true" : "false"},
                                                   {"assignmentModifiedDate", modified},
                                                   {"modifiedDate", modified}});
        // The grade goes in beside the record, as a list of values for the "grade" category, which
        // the grade filter narrows by.
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(record, id, {{"grade", QVariantList{grade}}}));
        // The row takes the time of its insert; "recent" must not hang on
        // whether the three inserts fell into one second.
        sqlite::Database db(DatabaseConnect::connectToDatabase(), sqlite::OpenMode::ReadWriteCreate);
        sqlite::Statement dated(db, QStringLiteral("UPDATE Products SET ModifiedDate = ? WHERE ProductId = ?"));
        QVERIFY(dated.bindText(1, modified) == SQLITE_OK && dated.bindText(2, id) == SQLITE_OK);
        QCOMPARE(dated.step(), SQLITE_DONE);
        writeThumbnail(id); // a product without a picture gets no tile
        // The map is a copy, so the new record reaches the shelf when the whole map is set again.
        QVariantMap records = shelf()->bookShelfProductsData();
        records.insert(id, record);
        shelf()->setBookShelfProductsData(records);
    }

private slots:
    void initTestCase()
    {
        startLibraryCore();
        useMainStoryboard();
    }

    void init()
    {
        Language::setLanguage("en");
        // Starts from no records, so that books added by another test, such as q00 to q59, do not
        // stay on the shelf.
        shelf()->setBookShelfProductsData({});
        // Ids, titles and dates are chosen to give three different orders: by title p2, p3, p1
        // (Alder, Birch, Cedar), and by newest date p1, p3, p2. Each product has its own grade,
        // and p2 alone is downloaded.
        storeProduct("p1", "Cedar", "1", false, "2024-01-03");
        storeProduct("p2", "Alder", "2", true, "2024-01-01");
        storeProduct("p3", "Birch", "3", false, "2024-01-02");
        // The shelf lists a product only if it is among the user's ids, so one missing here would
        // stay out despite its row.
        WebServices::singletonInstance()->setArrUserProductIDs({"p1", "p2", "p3"});
        storeDemoFilterRecord("LEARNER");
        clearSelections();
        // The tabs test leaves through the shared shelf, not the window, so the chosen tab is set
        // back here.
        shelf()->setSelectedResourceType(0);
        setFeatures({"FiltersVisibilty", "SearchVisibilty", "StudentSortByVisibility", "TitleSortVisibilty",
                     "RecentSortVisibilty", "MyResourcesVisibility"});
        window = showWindow();
        shelf()->updateBookshelf();
        // Every test relies on this start: the whole shelf in title order.
        QCOMPARE(shown(), (QStringList{"p2", "p3", "p1"}));
    }

    void cleanup()
    {
        cleanupWindows();
        runDeferred();
        // filterButton leaves the sync flag on. Resetting it here also covers a test that stopped
        // at a failed check.
        store()->setIsSynchingInProgress(false);
        clearSelections();
    }

    // A grade option narrows the shelf, its chip restores it; the strip
    // takes 68 points from the grid while it shows.
    void filtersNarrowTheShelf()
    {
        // Measured before the strip appears, as the base for the positions expected further down.
        const int options = window->boxContentOptions->height();
        const int content = window->boxLibraryContent->height();
        // A folder is set beforehand so that the check below can show updateFilters going back to
        // the top level.
        shelf()->setCurrentFolderParentId("folder-1");
        FilterSelections::clickOption(1, 1); // Grades 1-2
        window->updateFilters();
        QCOMPARE(shelf()->currentFolderParentId(), QString());
        // Grade 3 falls out with p3. The other two keep their title order, Alder before Cedar.
        QCOMPARE(shown(), (QStringList{"p2", "p1"}));
        auto *strip = qobject_cast<FiltersScrollView *>(window->filtersScrollView.data());
        QVERIFY(strip && strip->isVisible());
        QCOMPARE(strip->geometry(), QRect(0, options, window->boxLibraryContent->width(), 68));
        // The grid starts 68 lower and is 68 shorter, so its lower edge stays where it was.
        QCOMPARE(window->libraryCollectionView->geometry(), QRect(0, options + 68, window->boxLibraryContent->width(), content - options - 68));

        FilterSelections::clickOption(3, 0); // Downloaded
        window->updateFilters();
        // Filters of different categories must all hold: grades 1-2 leave p1 and p2, and of these
        // just p2 is downloaded.
        QCOMPARE(shown(), QStringList{"p2"});
        QCOMPARE(strip->collectionViewFilters->chips.size(), 2);

        // Chip 1 is the Downloaded pick. The test does not call updateFilters here: the cross
        // alone has to reach the window and start the query.
        strip->collectionViewFilters->chips.at(1)->btnCrossFilter->click();
        QCOMPARE(shown(), (QStringList{"p2", "p1"}));
        strip->collectionViewFilters->chips.at(0)->btnCrossFilter->click();
        QCOMPARE(shown(), (QStringList{"p2", "p3", "p1"}));
        // With the last chip gone the strip hides and the grid takes back its 68 points.
        QVERIFY(strip->isHidden());
        QCOMPARE(window->libraryCollectionView->geometry(), QRect(0, options, window->boxLibraryContent->width(), content - options));

        // Without the options bar the strip sits at the top of the content box.
        window->boxContentOptions->hide();
        FilterSelections::clickOption(1, 0);
        window->updateFilters();
        // Read without running the event loop first, so updateFilters itself must have placed both
        // the strip and the grid.
        QCOMPARE(strip->y(), 0);
        QCOMPARE(window->libraryCollectionView->geometry().top(), 68);
    }

    void sortPick()
    {
        QComboBox *sort = window->btnSortOptionsLibraryProducts;
        const int recent = sort->findText(CustomLocalizedString("ID_LABEL_OPTIONS_MENU_RECENT"));
        const int title = sort->findText(CustomLocalizedString("ID_LABEL_OPTIONS_MENU_TITLE"));
        QVERIFY(recent >= 0 && title >= 0);
        window->searchFieldLibraryProducts->setText("d"); // Cedar and Alder
        QCOMPARE(shown(), (QStringList{"p2", "p1"}));
        // Gives the field the focus, so that the check further down can show the sort pick taking
        // it away.
        window->searchFieldLibraryProducts->setFocus();

        sort->setCurrentIndex(recent);
        // Setting the index from code does not emit activated, which Qt keeps for a choice by the
        // user, so the test emits it.
        emit sort->activated(recent);
        QCOMPARE(shelf()->bookShelfDataDefaultSortType(), CustomLocalizedString("ID_LABEL_OPTIONS_MENU_RECENT"));
        QStringList byRecent = shown();
        // Sorted by id because this check is about which products remain; the order by date is
        // tested in sortPickLastsUntilTheNextFullReload.
        byRecent.sort();
        QCOMPARE(byRecent, (QStringList{"p1", "p2"})); // the search still narrows
        QVERIFY(!window->searchFieldLibraryProducts->hasFocus());
        QCOMPARE(window->searchFieldLibraryProducts->text(), QStringLiteral("d"));

        // The same item again stores and queries all the same.
        shelf()->setBookShelfDataDefaultSortType("other");
        sort->setCurrentIndex(title);
        emit sort->activated(title);
        // The value "other" planted above must be overwritten, which shows that the pick stores
        // its choice.
        QCOMPARE(shelf()->bookShelfDataDefaultSortType(), CustomLocalizedString("ID_LABEL_OPTIONS_MENU_TITLE"));
        QCOMPARE(shown(), (QStringList{"p2", "p1"}));
    }

    // A picked sort holds through light reloads only: a full reload puts the
    // tenant's default in force (the pop-up keeps showing the pick), and the
    // switches re-applied after a resynchronisation put the first item back.
    void sortPickLastsUntilTheNextFullReload()
    {
        QComboBox *sort = window->btnSortOptionsLibraryProducts;
        const QString title = CustomLocalizedString("ID_LABEL_OPTIONS_MENU_TITLE");
        const QString recent = CustomLocalizedString("ID_LABEL_OPTIONS_MENU_RECENT");
        const QStringList byTitle{"p2", "p3", "p1"};
        // Newest first: 3 January, 2 January, 1 January.
        const QStringList byRecent{"p1", "p3", "p2"};
        // Picks "recent" as a user would. Its check leaves the lambda alone when it fails, not the
        // test around it.
        auto pickRecent = [&] {
            sort->setCurrentIndex(sort->findText(recent));
            emit sort->activated(sort->currentIndex());
            QCOMPARE(shown(), byRecent);
        };

        pickRecent();
        shelf()->updateBookshelf();
        QCOMPARE(shown(), byRecent);

        shelf()->reloadBookshelf();
        QCOMPARE(shown(), byTitle);
        QCOMPARE(shelf()->bookShelfDataDefaultSortType(), title);
        // The shown item and the sort in force differ from here on, so the pop-up's text cannot be
        // taken as the current sort.
        QCOMPARE(sort->currentText(), recent);

        // The full reload has put the title order in force, so the pick is made again for the
        // second half.
        pickRecent();
        window->reloadViewsOnFeatureUpdate();
        QCOMPARE(sort->currentText(), title);
        QCOMPARE(shelf()->bookShelfDataDefaultSortType(), title);
        shelf()->updateBookshelf();
        QCOMPARE(shown(), byTitle);
    }

    // Letters typed and taken back on a shelf of some length: after each
    // key the grid holds what a fresh query of the product database gives
    // (its own LIKE over the five columns, the shelf's order), each tile
    // with the shelf's handle and found at its row.
    void keystrokesMatchFreshQueries()
    {
        QStringList assigned{"p1", "p2", "p3"};
        for (int i = 0; i < 60; ++i) {
            const QString id = QStringLiteral("q%1").arg(i, 2, 10, QLatin1Char('0'));
            // The numbers run against the ids, so q00 is "Book 59 Maple" and q59 is "Book 0 oak";
            // an order by id would not pass. "Maple" has a capital while the searches are in small
            // letters, which tests matching without regard to case.
            storeProduct(id, QStringLiteral("Book %1 %2").arg(59 - i).arg(i % 3 ? "oak" : "Maple"), "1", false, "2024-01-04");
            if (i % 10 != 9) // one in ten is not the user's
                assigned << id;
        }
        WebServices::singletonInstance()->setArrUserProductIDs(assigned);
        shelf()->updateBookshelf();
        // Six of the 60 books (q09, q19 up to q59) are not assigned, so 54 remain, and p1 to p3
        // make 57.
        QCOMPARE(shown().size(), 57);

        sqlite::Database db(DatabaseConnect::connectToDatabase(), sqlite::OpenMode::ReadOnly);
        // The expected list for a search text, read straight from the database and independent of
        // what the window keeps between keystrokes.
        const auto fresh = [&](const QString &text) {
            const QString shelfRows = QStringLiteral("SELECT ProductId FROM Products WHERE ProductType <> 'assessment' AND isAvlToTeachers IN ('0')"
                                                     " AND isProductDownloaded IN ('false','true')");
            // Without a text just the top level is listed. With one the parent condition is
            // dropped, so a search reaches into folders as well. The single value ?1 serves all
            // five columns.
            sqlite::Statement select(db, text.isEmpty() ? shelfRows + QStringLiteral(" AND parent = '' ORDER BY lower(Title)")
                                                        : shelfRows + QStringLiteral(" AND (Title LIKE ?1 OR Author LIKE ?1 OR ISBN13 LIKE ?1"
                                                                                     " OR description LIKE ?1 OR keywords LIKE ?1)"
                                                                                     " ORDER BY lower(Title)"));
            // The text is bound unescaped, so % and _ keep their LIKE meaning: "1_" asks for a 1
            // followed by any character, and the window has to read it the same way.
            if (!text.isEmpty())
                select.bindText(1, u'%' + text + u'%');
            QStringList ids;
            while (select.next()) {
                // The query knows nothing of the user's products, so the unassigned ones are left
                // out here.
                if (assigned.contains(select.text(0)))
                    ids << select.text(0);
            }
            return ids;
        };
        // Goes through longer and shorter texts, jumps to unrelated ones, an emptied field and the
        // LIKE wildcards, so that a result derived from the previous list is tried in both
        // directions.
        for (const QString text : {"m", "ma", "map", "ma", "m", "", "oak", "1", "1_", "1", "", "%5", "k 2", "", "_"}) {
            window->searchFieldLibraryProducts->setText(text);
            const QStringList ids = shown();
            QCOMPARE(ids, fresh(text));
            const QVariantMap onDisplay = shelf()->dicDataOnDisplay();
            for (int row = 0; row < ids.size(); ++row) {
                // Appending and chopping a letter makes an equal string with its own buffer, so a
                // lookup that compared string addresses would fail.
                QCOMPARE(window->gridModel()->rowOf(QString(ids.at(row)).append(u'x').chopped(1)), row); // by text, not by the string
                QCOMPARE(window->arrGridViewData().at(row), onDisplay.value(ids.at(row)).toMap().value("gridImage").value<GridImage>());
            }
        }
    }

    void searchAndDismiss()
    {
        window->searchFieldLibraryProducts->setText("b");
        QCOMPARE(shown(), QStringList{"p3"});
        window->searchFieldLibraryProducts->setText("");
        QCOMPARE(shown(), (QStringList{"p2", "p3", "p1"}));

        window->searchFieldLibraryProducts->setText("cedar");
        QCOMPARE(shown(), QStringList{"p1"});
        window->dismissSearchBar();
        QVERIFY(window->searchFieldLibraryProducts->text().isEmpty());
        // Clearing does not query by itself.
        QCOMPARE(shown(), QStringList{"p1"});
    }

    void filterButton()
    {
        const int width = window->width();
        const QRect content = window->boxLibraryContent->geometry();
        window->btnFilterProducts->click();
        drain();
        FilterViewController *panel = window->filterViewController;
        QVERIFY(panel && panel->isVisible());
        QCOMPARE(panel->filterMenudelegate(), static_cast<FilterMenuViewControllerDelegate *>(window));
        QCOMPARE(panel->geometry(), QRect(0, content.y(), 320, content.height()));
        // The panel takes 320 from the left, and the content moves right and shrinks by the same
        // amount, so its right edge stays put.
        QCOMPARE(window->boxLibraryContent->geometry(), QRect(320, content.y(), width - 320, content.height()));

        window->btnFilterProducts->click();
        drain();
        // The second click lets go of the panel instead of hiding it, and the content gets back
        // its old place.
        QVERIFY(!window->filterViewController);
        QCOMPARE(window->boxLibraryContent->geometry(), content);

        // A fresh panel each time.
        window->btnFilterProducts->click();
        drain();
        QVERIFY(window->filterViewController);

        // A resync closes an open panel and never opens one.
        store()->setIsSynchingInProgress(true);
        // Called directly, so the result does not depend on whether the button takes a click
        // during a sync.
        window->btnFilterProductsPressed();
        drain();
        QVERIFY(!window->filterViewController);
        // The panel is closed by now. A press that opened it outside a sync must leave it closed
        // here.
        window->btnFilterProductsPressed();
        drain();
        QVERIFY(!window->filterViewController);
        QCOMPARE(window->boxLibraryContent->geometry(), content);
    }

    void tabs()
    {
        shelf()->setCurrentFolderParentId("");
        window->btnSharedResources->click();
        QCOMPARE(shelf()->selectedResourceType(), quint64(2));
        QVERIFY(window->btnSharedResources->styleSheet().contains("background: rgb(65, 122, 153)"));
        QCOMPARE(shown(), QStringList{}); // every product is a class resource
        window->btnClassResources->click();
        // Coming back to the class tab has to query anew, or the empty list of the shared tab
        // would stay.
        QCOMPARE(shelf()->selectedResourceType(), quint64(0));
        QCOMPARE(shown(), (QStringList{"p2", "p3", "p1"}));
    }
};

TAVRIX_TEST(FilterWindowTest)
#include "FilterWindowTest.moc"
