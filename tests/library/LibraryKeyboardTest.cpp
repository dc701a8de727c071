#include "TestMain.h"

#include "GridScreensFixture.h"

#include "app/Language.h"
#include "library/LibraryTileDelegate.h"
#include "library/filters/FilterViewController.h"
#include "ui/FocusRing.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>

using namespace librarytest;

// The library window without a mouse: Tab from the header to the grid with
// a visible ring on each control, arrows between tiles with a frame on the
// current one, and Return or Space doing what a click does.
class LibraryKeyboardTest : public QObject, public GridScreensFixture
{
    Q_OBJECT

    LibraryViewController *library = nullptr;

    void showActiveLibrary(const QMap<QString, QVariantMap> &records)
    {
        setFeatures({"FiltersVisibilty", "StudentSortByVisibility", "TeacherSortByVisibility", "TitleSortVisibilty",
                     "RecentSortVisibilty", "SearchVisibilty", "MyResourcesVisibility"});
        putOnShelf(records);
        library = showLibrary();
        populate(library, records.keys());
        QCOMPARE(library->numberOfItems(), records.size());
        QApplication::setActiveWindow(library);
        QVERIFY(QTest::qWaitForWindowActive(library));
    }

    static QWidget *press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *to = QApplication::focusWidget();
        QTest::keyClick(to ? to : QApplication::activeWindow(), key, modifiers);
        drain();
        return QApplication::focusWidget();
    }

    static bool hasColourAlongLeftEdge(const QImage &image, const QRect &rect, const QColor &colour)
    {
        const QRgb wanted = colour.rgb();
        for (int x = rect.left(); x < rect.left() + 4; ++x) {
            if (image.pixel(x, rect.center().y()) == wanted)
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        startGridScreens();
    }

    void cleanupTestCase()
    {
        stopGridScreens();
    }

    void cleanup()
    {
        resetGridScreens();
    }

    void tabGoesFromTheHeaderToTheGrid()
    {
        showActiveLibrary({{"b1", productRecord("One")}, {"b2", productRecord("Two")}});
        const QList<QWidget *> stops = library->tabStops();
        const auto at = [&stops](QWidget *widget) { return stops.indexOf(widget); };
        QVERIFY(at(library->btnTavrixLogo) >= 0);
        QVERIFY(at(library->btnTavrixLogo) < at(library->btnFilterProducts));
        QVERIFY(at(library->btnFilterProducts) < at(library->searchFieldLibraryProducts));
        QVERIFY(at(library->searchFieldLibraryProducts) < at(library->btnSortOptionsLibraryProducts));
        QVERIFY(at(library->btnSortOptionsLibraryProducts) < at(library->libraryCollectionView));
        QCOMPARE(stops.last(), library->libraryCollectionView);

        QList<QWidget *> visited;
        for (qsizetype i = 0; i < stops.size(); ++i) {
            QWidget *now = press(Qt::Key_Tab);
            visited << now;
            // Every control but the grid shows the ring; the grid frames its tile.
            QCOMPARE(FocusRing::ringedWidget(), now == library->libraryCollectionView ? nullptr : now);
        }
        QCOMPARE(visited, stops);
        QCOMPARE(press(Qt::Key_Tab), stops.first());
        QCOMPARE(press(Qt::Key_Backtab), stops.last());
        QCOMPARE(press(Qt::Key_Tab, Qt::ShiftModifier), stops.at(stops.size() - 2));
    }

    // The ring is drawn: the flat filter button shows it at its edge once
    // reached by Tab, and not after a click gave it the focus.
    void theRingIsPainted()
    {
        showActiveLibrary({{"b1", productRecord("One")}});
        QPushButton *filter = library->btnFilterProducts;
        while (QApplication::focusWidget() != filter)
            QVERIFY(press(Qt::Key_Tab) != library->libraryCollectionView);
        QVERIFY(hasColourAlongLeftEdge(filter->grab().toImage(), filter->rect(), FocusRing::colour()));
        QTest::mouseClick(library->searchFieldLibraryProducts, Qt::LeftButton);
        drain();
        QCOMPARE(FocusRing::ringedWidget(), nullptr);
        filter->setFocus(Qt::MouseFocusReason);
        QVERIFY(!hasColourAlongLeftEdge(filter->grab().toImage(), filter->rect(), FocusRing::colour()));
    }

    void arrowsMoveTheFramedTile()
    {
        QMap<QString, QVariantMap> records;
        for (int i = 0; i < 14; ++i)
            records.insert(QStringLiteral("b%1").arg(i, 2, 10, QLatin1Char('0')), productRecord(QStringLiteral("Book %1").arg(i)));
        showActiveLibrary(records);
        LibraryGridView *grid = library->libraryCollectionView;
        grid->setFocus(Qt::TabFocusReason);
        drain();
        QCOMPARE(grid->currentIndex().row(), 0);
        QCOMPARE(press(Qt::Key_Right), grid);
        QCOMPARE(grid->currentIndex().row(), 1);
        press(Qt::Key_Left);
        QCOMPARE(grid->currentIndex().row(), 0);
        // Down lands on the tile under the first one.
        const QRect first = grid->visualRect(grid->model()->index(0, 0));
        int below = -1;
        for (int row = 1; row < grid->model()->rowCount() && below < 0; ++row) {
            const QRect rect = grid->visualRect(grid->model()->index(row, 0));
            if (rect.top() > first.top() && rect.left() == first.left())
                below = row;
        }
        QVERIFY(below > 1);
        press(Qt::Key_Down);
        QCOMPARE(grid->currentIndex().row(), below);

        // The current tile carries the frame, its neighbour none.
        press(Qt::Key_Up);
        press(Qt::Key_Right);
        const QImage shot = grid->viewport()->grab().toImage();
        const QColor frame = LibraryTileDelegate::FocusFrameColour();
        QVERIFY(hasColourAlongLeftEdge(shot, grid->visualRect(grid->model()->index(1, 0)), frame));
        QVERIFY(!hasColourAlongLeftEdge(shot, grid->visualRect(grid->model()->index(0, 0)), frame));

        // A new population (a sync's) keeps the place on the same product.
        const QString current = grid->gridModel()->productIDAt(1);
        QStringList reordered = records.keys();
        std::reverse(reordered.begin(), reordered.end());
        populate(library, reordered);
        QCOMPARE(grid->gridModel()->productIDAt(grid->currentIndex().row()), current);
        press(Qt::Key_Right);
        QCOMPARE(grid->currentIndex().row(), int(reordered.indexOf(current)) + 1);
    }

    // Keeping the current tile across a population never scrolls the grid:
    // the tiles under the pointer stay where they are.
    void aPopulationDoesNotScrollTheGrid()
    {
        QMap<QString, QVariantMap> records;
        for (int i = 0; i < 24; ++i)
            records.insert(QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')), productRecord(QStringLiteral("Book %1").arg(i)));
        showActiveLibrary(records);
        LibraryGridView *grid = library->libraryCollectionView;
        grid->setCurrentIndex(grid->model()->index(0, 0));
        QScrollBar *bar = grid->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        const int scrolled = bar->value();
        populate(library, records.keys());
        QCOMPARE(grid->currentIndex().row(), 0);
        QCOMPARE(bar->value(), scrolled);
    }

    void keysActLikeAClick_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("onFolder");
        QTest::newRow("Return on a product") << int(Qt::Key_Return) << false;
        QTest::newRow("Enter on a product") << int(Qt::Key_Enter) << false;
        QTest::newRow("Space on a product") << int(Qt::Key_Space) << false;
        QTest::newRow("Return on a folder") << int(Qt::Key_Return) << true;
    }

    void keysActLikeAClick()
    {
        QFETCH(int, key);
        QFETCH(bool, onFolder);
        showActiveLibrary({{"a", productRecord("First")},
                           {"p", productRecord("Book")},
                           {"f", folderRecord("Stories")},
                           {"q", productRecord("Inside", {{"parent", "f"}})}});
        LibraryGridView *grid = library->libraryCollectionView;
        const int row = grid->gridModel()->rowOf(onFolder ? QStringLiteral("f") : QStringLiteral("p"));
        QVERIFY(row >= 0);
        grid->setFocus(Qt::TabFocusReason);
        grid->setCurrentIndex(grid->gridModel()->index(row));
        QTest::keyClick(grid, Qt::Key(key));
        drain();
        if (onFolder) {
            settleBrowser(qobject_cast<BrowseFilesViewController *>(top()));
            QVERIFY(qobject_cast<BrowseFilesViewController *>(top()));
            QCOMPARE(opened().details, QStringList());
        } else {
            // Not downloaded: a click on it shows its details.
            QCOMPARE(opened().details, QStringList{"p"});
        }
    }

    // Return and Space on a focused header button click it.
    void keysClickAHeaderButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void keysClickAHeaderButton()
    {
        QFETCH(int, key);
        showActiveLibrary({{"b1", productRecord("One")}});
        library->btnFilterProducts->setFocus(Qt::TabFocusReason);
        QTest::keyClick(library->btnFilterProducts, Qt::Key(key));
        drain();
        QVERIFY(library->filterViewController);
        QVERIFY(library->filterViewController->isVisible());
    }

    // Escape closes the filter panel as a second press of its button does,
    // the selections untouched, and the focus goes back to that button.
    void escapeClosesTheFilterPanel()
    {
        showActiveLibrary({{"b1", productRecord("One")}});
        const QVariantMap selections = store()->dicFilterSelectionInfo();
        library->btnFilterProducts->setFocus(Qt::TabFocusReason);
        QTest::keyClick(library->btnFilterProducts, Qt::Key_Return);
        drain();
        QPointer<FilterViewController> panel = library->filterViewController.data();
        QVERIFY(panel);
        // The focus inside the panel: Tab goes there from the sub-header.
        QWidget *inPanel = panel;
        const QList<QWidget *> stops = library->tabStops();
        const qsizetype button = stops.indexOf(library->btnFilterProducts);
        for (qsizetype i = button + 1; i < stops.size(); ++i) {
            if (panel->isAncestorOf(stops.at(i))) {
                inPanel = stops.at(i);
                break;
            }
        }
        inPanel->setFocus(Qt::TabFocusReason);
        QTest::keyClick(inPanel, Qt::Key_Escape);
        drain();
        QVERIFY(!library->filterViewController);
        QVERIFY(!panel || !panel->isVisible());
        QCOMPARE(library->boxLibraryContent->x(), 0);
        QCOMPARE(QApplication::focusWidget(), library->btnFilterProducts);
        QCOMPARE(store()->dicFilterSelectionInfo(), selections);
        // With no panel open Escape leaves the library as it is.
        QTest::keyClick(library->btnFilterProducts, Qt::Key_Escape);
        drain();
        QVERIFY(library->isVisible());
        QVERIFY(!library->filterViewController);
    }

    // The filter panel opened with Return and closed with Escape before the
    // keyboard went into it: the focus stays on Filter, ringed, and never
    // jumps to the window.
    void escapeRightAfterOpeningTheFilterPanelStaysOnFilter()
    {
        showActiveLibrary({{"b1", productRecord("One")}});
        while (QApplication::focusWidget() != library->btnFilterProducts)
            QVERIFY(press(Qt::Key_Tab) != library->libraryCollectionView);
        press(Qt::Key_Return);
        QVERIFY(library->filterViewController);
        QCOMPARE(QApplication::focusWidget(), library->btnFilterProducts);
        press(Qt::Key_Escape);
        QVERIFY(!library->filterViewController);
        QCOMPARE(QApplication::focusWidget(), library->btnFilterProducts);
        QCOMPARE(FocusRing::ringedWidget(), library->btnFilterProducts);
    }

    // Ctrl+F puts the keyboard into the search from anywhere in the
    // library; Escape there empties it (the shelf is asked again) and the
    // focus stays in it.
    void findKeyAndEscapeInTheSearch()
    {
        showActiveLibrary({{"b1", productRecord("One")}, {"b2", productRecord("Two")}});
        LibraryGridView *grid = library->libraryCollectionView;
        grid->setFocus(Qt::TabFocusReason);
        QCOMPARE(press(Qt::Key_F, Qt::ControlModifier), library->searchFieldLibraryProducts);
        QTest::keyClicks(library->searchFieldLibraryProducts, QStringLiteral("Two"));
        drain();
        QCOMPARE(library->searchFieldLibraryProducts->text(), QStringLiteral("Two"));
        QCOMPARE(press(Qt::Key_Escape), library->searchFieldLibraryProducts);
        QCOMPARE(library->searchFieldLibraryProducts->text(), QString());
        QVERIFY(library->isVisible());
        // Ctrl+F again selects what the search holds, to type over it.
        QTest::keyClicks(library->searchFieldLibraryProducts, QStringLiteral("On"));
        grid->setFocus(Qt::TabFocusReason);
        QCOMPARE(press(Qt::Key_F, Qt::ControlModifier), library->searchFieldLibraryProducts);
        QCOMPARE(library->searchFieldLibraryProducts->selectedText(), QStringLiteral("On"));
    }

    // The menu key (or Shift+F10) on the framed tile opens a menu of its
    // buttons; a choice does what a click on the button does.
    void menuKeyOpensTheTileButtons_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    }

    void menuKeyOpensTheTileButtons()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        showActiveLibrary({{"a", productRecord("First")},
                           {"p", productRecord("Book", {{"isProductDownloaded", "true"}, {"isProductExtracted", "true"}})}});
        LibraryGridView *grid = library->libraryCollectionView;
        grid->setFocus(Qt::TabFocusReason);
        grid->setCurrentIndex(grid->gridModel()->index(grid->gridModel()->rowOf(QStringLiteral("p"))));
        QTest::keyClick(grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        drain();
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QStringList names;
        for (QAction *action : menu->actions())
            names << action->text();
        QCOMPARE(names, (QStringList{CustomLocalizedString(QStringLiteral("ID_ARCHIVE")),
                                     CustomLocalizedString(QStringLiteral("ID_BOOK_INFO"))}));
        QCOMPARE(menu->activeAction(), menu->actions().first());
        // Escape closes the menu; the grid keeps the focus and its tile.
        QTest::keyClick(menu, Qt::Key_Escape);
        drain();
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QCOMPARE(QApplication::focusWidget(), grid);

        // Archive asks first, as the tile's button does.
        QTest::keyClick(grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        drain();
        menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        const int alertsBefore = alerts->count();
        QTest::keyClick(menu, Qt::Key_Return);
        drain();
        QTRY_COMPARE(alerts->count(), alertsBefore + 1);
        QCOMPARE(alerts->last().message, CustomLocalizedString(QStringLiteral("ID_ARCHIVE_CONTENT")));

        // Details opens the product's details.
        QTest::keyClick(grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        drain();
        menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
        drain();
        QTRY_COMPARE(opened().details, QStringList{"p"});
    }
};

TAVRIX_TEST(LibraryKeyboardTest)
#include "LibraryKeyboardTest.moc"
