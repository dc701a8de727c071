/*
 * Drives the library window's filter panel through its widgets and checks rows, heights, texts,
 * stored selections and the settings file. Each case starts from the demo record with no
 * selections, opens the panel with the window's filter button and then clicks rows, select buttons
 * or the switch. A click changes state held in the store or the shelf, drain() lets queued reloads
 * run, and runDeferred() also advances the scheduler so that delayed layout reaches the widgets.
 * Widget geometry is therefore read after runDeferred(), while the panel's own heights can be read
 * after drain().
 */
#include "TestMain.h"

#include "FilterFixture.h"

#include "library/filters/DynamicFilterCell.h"
#include "library/filters/FilterViewController.h"
#include "library/filters/FiltersScrollView.h"
#include "ui/ToggleSwitch.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace librarytest;

// The filter panel: its rows, their heights and expanded states, its option
// rows and select buttons, and the title-and-author switch.
class FilterPanelTest : public QObject, public LibraryFixture
{
    Q_OBJECT

    LibraryViewController *window = nullptr;

    // The filter button toggles the panel, so it is clicked only when none is open; a second call
    // leaves the panel open. The result is null if the click opened nothing, and a pointer from
    // before closePanel() must not be used again.
    FilterViewController *openPanel()
    {
        if (!window->filterViewController)
            window->btnFilterProducts->click();
        drain();
        return window->filterViewController;
    }

    void closePanel()
    {
        if (window->filterViewController)
            window->btnFilterProducts->click();
        drain();
    }

    // Finds a category by id among the rows the panel shows, or gives -1. With a hidden category
    // in the record this number differs from the record row that selection keys use, so it can
    // serve as the category number only when nothing is hidden before it.
    int rowOf(FilterViewController *panel, const QString &id)
    {
        for (int r = 0; r < panel->numberOfRows(); ++r) {
            if (panel->categoryAtRow(r).value("id").toString() == id)
                return r;
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        startLibraryCore();
        useMainStoryboard();
    }

    // Record, selections and resource type live outside the window and would carry over from the
    // case before, so they are reset first and the window is then shown on known state.
    void init()
    {
        storeDemoFilterRecord();
        clearSelections();
        shelf()->setSelectedResourceType(0);
        window = showWindow();
    }

    // The windows go first; advancing the scheduler afterwards uses up layout steps they left due,
    // so that none fires in the next case. The setting returns to "0", titles shown, because cases
    // here store other values.
    void cleanup()
    {
        cleanupWindows();
        runDeferred();
        store()->setAppSetting("HideTitleAndAuthorInfo", "0");
    }

    void rowsAndHeights()
    {
        // A stored teacherResources category is never listed; the rest keep
        // the record's order.
        QVariantMap record = store()->dicFilterInfo();
        // toMap() and toList() return copies, so the changed list has to be put back level by
        // level and the record stored again.
        QVariantMap body = record.value("userAccSrvRes").toMap();
        QVariantList categories = body.value("contentFilter").toList();
        // Inserting at 2 moves subjects to record row 3 and DownloadStatus to 4, while the panel
        // shows them at rows 2 and 3.
        categories.insert(2, QVariantMap{{"id", "teacherResources"}, {"title", "Hidden"}, {"filterList", QVariantList{}}});
        body.insert("contentFilter", categories);
        record.insert("userAccSrvRes", body);
        store()->setDicFilterInfo(record);

        FilterViewController *panel = openPanel();
        QVERIFY(panel);
        QStringList ids;
        for (int r = 0; r < panel->numberOfRows(); ++r)
            ids << panel->categoryAtRow(r).value("id").toString();
        QCOMPARE(ids, (QStringList{"Resources", "grade", "subjects", "DownloadStatus"}));
        QCOMPARE(panel->recordRowOfRow(2), qint64(3)); // keys still use the record's rows
        QCOMPARE(panel->expandedRowsIdArray(), QStringList{"Resources"});

        // A short title gives a 44-point header; the Download Status title
        // shows in the selected language.
        QCOMPARE(panel->heightOfRow(1), 44.0);
        runDeferred();
        DynamicFilterCell *download = panel->tableDynamicFilters()->cellAtRow(3);
        QCOMPARE(download->labelFilterCategory->text(), CustomLocalizedString("ID_DOWNLOAD_FILTER_TITLE_TEXT"));
        QCOMPARE(download->scrollViewSubCategoryFilters->height(), 0);

        // Two short options: 2 × (30 + 2) plus the select buttons' 30.
        download->btnFilterCategory->click();
        drain();
        QCOMPARE(panel->heightOfTableAtIndex(3), 94.0);
        // An open row is its header plus its table, 44 + 94 = 138 points; shut, the table counts
        // 0.
        QCOMPARE(panel->heightOfRow(3), 44.0 + 94.0);
        // The panel already knows the height, but the scroll view's own geometry is checked after
        // the deferred step that applies it.
        runDeferred();
        QCOMPARE(download->scrollViewSubCategoryFilters->height(), 94);
        QCOMPARE(download->imgDisclosureMarkArrowFilter->pixmap().isNull(), false);
        QCOMPARE(download->tableViewSubCategoryFilters->rowViews.size(), 2);

        // The cached height stays across collapse, expand and a narrower table.
        download->btnFilterCategory->click();
        drain();
        QCOMPARE(panel->heightOfTableAtIndex(3), 0.0);
        window->resize(700, 900);
        panel->resize(120, panel->height());
        download->btnFilterCategory->click();
        drain();
        QCOMPARE(panel->heightOfTableAtIndex(3), 94.0);
        // Several categories are open at once; reloads keep them.
        QCOMPARE(panel->expandedRowsIdArray(), (QStringList{"Resources", "DownloadStatus"}));
        panel->tableDynamicFilters()->reloadData();
        QCOMPARE(panel->expandedRowsIdArray(), (QStringList{"Resources", "DownloadStatus"}));
        // After this use the panel reports the later layout delay; a newly opened one starts from
        // the first delay again, as the end of the case checks.
        QCOMPARE(panel->afterDelayMs(), FilterViewController::LaterLayoutDelayMs);

        // Reopened, only the first category is open again.
        closePanel();
        panel = openPanel();
        QCOMPARE(panel->expandedRowsIdArray(), QStringList{"Resources"});
        QCOMPARE(panel->afterDelayMs(), FilterViewController::FirstLayoutDelayMs);
    }

    // The record keeps the texts of the language it was built in; the panel
    // and the chips show the local categories in the language chosen since.
    void localTextsFollowTheLanguage()
    {
        closePanel();
        // A failing QCOMPARE returns from the function at once, so the guard puts English back on
        // every way out and later cases do not run in German.
        const auto restore = qScopeGuard([] { Language::setLanguage("en"); });
        Language::setLanguage("de");
        storeDemoFilterRecord();
        const QVariantMap german = store()->dicFilterInfo();
        Language::setLanguage("en");
        QCOMPARE(store()->dicFilterInfo(), german); // not rebuilt

        // Reads the English table directly, so the expected texts do not depend on the language
        // selected at the moment.
        const auto english = [](const char *key) { return Language::loadTable("en").value(QString::fromLatin1(key)); };
        FilterViewController *panel = openPanel();
        runDeferred();
        DynamicFilterCell *download = panel->tableDynamicFilters()->cellAtRow(rowOf(panel, "DownloadStatus"));
        QCOMPARE(download->labelFilterCategory->text(), english("ID_DOWNLOAD_FILTER_TITLE_TEXT"));
        DynamicFilterCell *resources = panel->tableDynamicFilters()->cellAtRow(rowOf(panel, "Resources"));
        QCOMPARE(resources->labelFilterCategory->text(), english("ID_RESOURCES_FILTER_TEXT"));
        // A tenant's category keeps its own title.
        QCOMPARE(panel->tableDynamicFilters()->cellAtRow(rowOf(panel, "grade"))->labelFilterCategory->text(),
                 panel->categoryAtRow(rowOf(panel, "grade")).value("title").toString());

        download->btnFilterCategory->click();
        drain();
        runDeferred();
        // Check box and radio rows are both read through DynamicFilterOptionRow, so one helper
        // serves the download and the resources category. The category must have built its rows:
        // the download one was just opened, Resources is open from the start.
        const auto labels = [](DynamicFilterCell *cell) {
            QStringList texts;
            for (QWidget *row : cell->tableViewSubCategoryFilters->rowViews)
                texts << qobject_cast<DynamicFilterOptionRow *>(row)->label()->text();
            return texts;
        };
        QCOMPARE(labels(download), (QStringList{english("ID_DOWNLOAD_FILTER_DOWNLOADED_TEXT"),
                                                english("ID_DOWNLOAD_FILTER_PENDING_DOWNLOAD_TEXT")}));
        runDeferred();
        QCOMPARE(labels(resources), (QStringList{english("ID_CLASS_RESOURCES_FILTER_TEXT"), english("ID_TECHER_RESOURCES_FILTER_TEXT"),
                                                 english("ID_MY_RESOURCES_FILTER_TEXT")}));

        // The chip of a chosen option too.
        qobject_cast<DynamicFilterOptionRow *>(download->tableViewSubCategoryFilters->rowViews.at(0))->button()->click();
        drain();
        // Index 0 is the only chip, as init() cleared the selections and a single option was
        // clicked.
        auto *strip = qobject_cast<FiltersScrollView *>(window->filtersScrollView);
        QVERIFY(strip);
        QCOMPARE(strip->filterTitleForIndex(0), english("ID_DOWNLOAD_FILTER_DOWNLOADED_TEXT"));
    }

    // A tenant's option named like a download option shows the language's
    // words only when its name is exactly that, in any letter case; blanks
    // around it keep the name as it is (the chip trims them, the panel not).
    void tenantOptionLabels()
    {
        closePanel();
        // One tenant category in place of the demo's two gives the rows Resources, state,
        // DownloadStatus. The panel is opened afterwards, so it is built from this record.
        storeDemoFilterRecord("TEACHER", {QVariantMap{{"id", "state"},
                                                      {"title", "State"},
                                                      {"filterList", QVariantList{filterOption("a", "  dOWNLOADED ", "1"),
                                                                                  filterOption("b", "PENDING download", "2"),
                                                                                  filterOption("c", "Grade 1", "3")}}}});
        FilterViewController *panel = openPanel();
        runDeferred();
        DynamicFilterCell *cell = panel->tableDynamicFilters()->cellAtRow(rowOf(panel, "state"));
        cell->btnFilterCategory->click();
        drain();
        runDeferred();
        QStringList labels;
        for (QWidget *row : cell->tableViewSubCategoryFilters->rowViews)
            labels << qobject_cast<DynamicFilterOptionRow *>(row)->label()->text();
        QCOMPARE(labels, (QStringList{"  dOWNLOADED ", CustomLocalizedString("ID_DOWNLOAD_FILTER_PENDING_DOWNLOAD_TEXT"), "Grade 1"}));
    }

    // With the teacher kind left out, Resources has two radio rows, and a row's position no longer
    // equals the resource type it picks.
    void resourcesWithTwoKinds()
    {
        storeDemoFilterRecord("TEACHER", demoServerCategories(), {"ClassResourcesVisibility", "MyResourcesVisibility"});
        FilterViewController *panel = openPanel();
        // 2 × (30 + 2) = 64, without the 30 that the check box categories add for select buttons;
        // the hidden header checked below goes with this.
        QCOMPARE(panel->heightOfTableAtIndex(0), 64.0);
        runDeferred();
        DynamicFilterCell *resources = panel->tableDynamicFilters()->cellAtRow(0);
        QVERIFY(resources->tableViewSubCategoryFilters->headerView->isHidden());
        QCOMPARE(resources->tableViewSubCategoryFilters->rowViews.size(), 2);
        auto *mine = qobject_cast<DynamicFilterRadioOptionTableCellView *>(resources->tableViewSubCategoryFilters->rowViews.at(1));
        QVERIFY(mine);
        QVERIFY(!mine->btnRadioOptionFilters->isChecked());
        mine->btnRadioOptionFilters->click();
        drain();
        // My Resources sits at row 1 here but still picks type 2. For a teacher the type is kept
        // on the shelf and not as a selection, so the selection records stay empty.
        QCOMPARE(shelf()->selectedResourceType(), quint64(2));
        QVERIFY(mine->btnRadioOptionFilters->isChecked());
        auto *classRow = qobject_cast<DynamicFilterRadioOptionTableCellView *>(resources->tableViewSubCategoryFilters->rowViews.at(0));
        QVERIFY(!classRow->btnRadioOptionFilters->isChecked());
        QVERIFY(store()->dicFilterSelectionInfo().isEmpty());
    }

    // The first category is normally open from the start; without any category there must be
    // neither a row nor an expanded id.
    void emptyRecord()
    {
        store()->setDicFilterInfo({});
        FilterViewController *panel = openPanel();
        QCOMPARE(panel->numberOfRows(), 0);
        QVERIFY(panel->expandedRowsIdArray().isEmpty());
    }

    // Check boxes follow the records, also after select and deselect all,
    // and every change reaches the window.
    void optionRows()
    {
        FilterViewController *panel = openPanel();
        // Serves both as panel row and as category number in FilterSelections, which works because
        // the demo record hides nothing: grade is row 1 in both.
        const int grade = rowOf(panel, "grade");
        DynamicFilterCell *cell = panel->tableDynamicFilters()->cellAtRow(grade);
        cell->btnFilterCategory->click();
        drain();
        runDeferred();
        QCOMPARE(cell->tableViewSubCategoryFilters->rowViews.size(), 3);
        QCOMPARE(cell->selectAll->text(), CustomLocalizedString("ID_SELECT_ALL_TEXT"));
        QCOMPARE(cell->selectAll->geometry().topLeft(), QPoint(0, 0));
        QCOMPARE(cell->selectAll->height(), DynamicFilterTableView::HeaderHeight);
        QVERIFY(cell->selectAll->width() >= 80);
        QVERIFY(cell->selectAll->width() >= cell->selectAll->sizeHint().width());

        // Looks the check box up at every call, so a reload that replaces the row views leaves no
        // stale pointer in use.
        auto box = [&](int o) {
            return qobject_cast<DynamicFilterCheckBoxTableCellView *>(cell->tableViewSubCategoryFilters->rowViews.at(o))->btnCheckBoxFilterOption;
        };
        box(1)->click();
        drain();
        QVERIFY(FilterSelections::isSelected(grade, 1));
        QVERIFY(window->filtersScrollView && window->filtersScrollView->isVisible());

        cell->selectAll->click();
        drain();
        QVERIFY(box(0)->isChecked() && box(1)->isChecked() && box(2)->isChecked());
        // Option 1 was selected already, so select all adds options 0 and 2: three entries, no
        // duplicate.
        QCOMPARE(store()->arrFilterSelectionOrder().size(), 3);

        // A record change from elsewhere shows at the next reload.
        FilterSelections::removeSelection(FilterSelections::selectionKey(grade, 2));
        // Asks for the reload; without it the box could go on showing the removed option 2 as
        // checked.
        window->updateFilters();
        drain();
        QVERIFY(!box(2)->isChecked());

        cell->deSelectAll->click();
        drain();
        QVERIFY(!box(0)->isChecked() && !box(1)->isChecked());
        QVERIFY(store()->dicFilterSelectionInfo().isEmpty());
        QVERIFY(window->filtersScrollView->isHidden());

        // A panel gone before its cells' layout steps: nothing happens.
        panel->tableDynamicFilters()->reloadData();
        // The reload leaves layout steps due, and the panel is shut before their time;
        // runDeferred() then reaches that time with the panel gone.
        closePanel();
        runDeferred();
    }

    // Unchecked stores "1", checked "0"; the grid is reloaded before the
    // settings file is written.
    void titleAndAuthorSwitch()
    {
        // An invalid QVariant stands for no stored value, which counts as titles shown, so the
        // switch is on.
        store()->setAppSetting("HideTitleAndAuthorInfo", QVariant());
        FilterViewController *panel = openPanel();
        QVERIFY(panel->toggleSwitch()->isChecked());
        QCOMPARE(panel->labelShowProductTitleInfo->text(), CustomLocalizedString("ID_DISPLAY_BOOK_AND_AUTHOR_INFO"));

        // The dash means no reset was seen, as against an empty setting read during one.
        QString storedAtReload = "-";
        // Disconnected when the case returns: the grid outlives it.
        QObject caseScope;
        // caseScope is declared after the string and so destroyed before it, also when a failing
        // check returns early; the lambda then cannot write to a string that is gone.
        connect(window->gridModel(), &QAbstractItemModel::modelReset, &caseScope,
                [&] { storedAtReload = readPlist(settingsPath()).value("HideTitleAndAuthorInfo").toString(); });
        panel->toggleSwitch()->click();
        QCOMPARE(store()->appSetting("HideTitleAndAuthorInfo").toString(), QStringLiteral("1"));
        drain();
        QVERIFY(storedAtReload != "-");
        // The model was reset, yet the file did not hold "1" at that moment; the next check finds
        // it there, which proves the order of reload and write.
        QVERIFY(storedAtReload != "1");
        QCOMPARE(readPlist(settingsPath()).value("HideTitleAndAuthorInfo").toString(), QStringLiteral("1"));
        QCOMPARE(window->sizeForItem(), QSize(150, 225));

        // Switching back on stores "0" and does not remove the setting; the panel opened afresh
        // below reads it as shown.
        panel->toggleSwitch()->click();
        drain();
        QCOMPARE(readPlist(settingsPath()).value("HideTitleAndAuthorInfo").toString(), QStringLiteral("0"));
        closePanel();
        QVERIFY(openPanel()->toggleSwitch()->isChecked());
    }

    // The switch reads the setting as the tiles do: shown unless it reads
    // as true.
    // Tab in the panel reaches the switch and each open category's
    // controls; a shut category's select buttons and the lists that hold the
    // controls are no stops.
    void tabStopsAreTheControls()
    {
        FilterViewController *panel = openPanel();
        runDeferred();
        const QList<QWidget *> stops = panel->tabStops();
        QVERIFY(stops.contains(panel->toggleSwitch()));
        DynamicFilterCell *resources = panel->tableDynamicFilters()->cellAtRow(0);
        DynamicFilterCell *subjects = panel->tableDynamicFilters()->cellAtRow(rowOf(panel, "subjects"));
        QVERIFY(resources && subjects);
        QVERIFY(stops.contains(resources->btnFilterCategory));
        QVERIFY(stops.contains(subjects->btnFilterCategory));
        // A shut category may have no select buttons yet, so a null pointer passes as well as a
        // button left out of the stops.
        QVERIFY(!subjects->selectAll || !stops.contains(subjects->selectAll));
        QVERIFY(!subjects->deSelectAll || !stops.contains(subjects->deSelectAll));
        for (QWidget *stop : stops)
            QVERIFY2(!qobject_cast<QAbstractScrollArea *>(stop), qPrintable(stop->objectName()));

        subjects->btnFilterCategory->click();
        drain();
        runDeferred();
        const QList<QWidget *> open = panel->tabStops();
        QVERIFY(subjects->selectAll && open.contains(subjects->selectAll) && open.contains(subjects->deSelectAll));
    }

    // The setting hides and the switch shows, so checked is the opposite of how the stored value
    // reads. Strings count like booleans: "1", "true" and "YES" all read as true.
    void switchFollowsTheStoredSetting_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("checked");
        QTest::newRow("absent") << QVariant() << true;
        QTest::newRow("0") << QVariant("0") << true;
        QTest::newRow("no") << QVariant("no") << true;
        QTest::newRow("1") << QVariant("1") << false;
        QTest::newRow("true") << QVariant("true") << false;
        QTest::newRow("YES") << QVariant("YES") << false;
        QTest::newRow("boolean true") << QVariant(true) << false;
        QTest::newRow("boolean false") << QVariant(false) << true;
    }
    // The panel is closed before the value is stored, so the switch takes its state from a new
    // opening and not from a change made while it was open.
    void switchFollowsTheStoredSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, checked);
        closePanel();
        store()->setAppSetting("HideTitleAndAuthorInfo", stored);
        QCOMPARE(openPanel()->toggleSwitch()->isChecked(), checked);
    }
};

TAVRIX_TEST(FilterPanelTest)
#include "FilterPanelTest.moc"
