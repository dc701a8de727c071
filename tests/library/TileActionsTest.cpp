/*
 * Clicks the parts of product tiles and checks what each click leads to. A test puts records on
 * the shelf, opens the library (or a folder browser over it), fills the grid and clicks a part by
 * its row. The results are then read from the fixture's recorders: alert messages, launch calls
 * and opened detail screens, along with the shelf record and the tile's look. The recorders, the
 * shelf and the network switch are shared by the tests, so cleanup resets the screens after each
 * one.
 */
#include "TestMain.h"

#include "GridScreensFixture.h"

#include "library/GridScreen.h"

#include <QLineEdit>

using namespace librarytest;

// The product tile's actions, driven by clicks on the tiles of a real
// library window (and a folder browser over it).
class TileActionsTest : public QObject, public GridScreensFixture
{
    Q_OBJECT

    LibraryViewController *library = nullptr;

    // A library showing "a" and "p" (row 1) with these records.
    void showTiles(const QVariantMap &p, const QVariantMap &a = productRecord("Other"))
    {
        // The records and thumbnails are in place before the library is opened and filled. Tile
        // "p" sits at row 1 behind "a", so an action that used row 0 by mistake would show up in
        // the recorded calls.
        shelf()->setBookShelfProductsData({{"a", a}, {"p", p}});
        writeThumbnail("a");
        writeThumbnail("p");
        library = showLibrary();
        populate(library, {"a", "p"});
        QCOMPARE(library->numberOfItems(), 2);
    }

    // Makes one counter entry for each running download. The ids d0, d1 and so on never match "p",
    // so the tile under test is not among them.
    static void setRunningDownloads(int count)
    {
        QVariantMap counter;
        for (int i = 0; i < count; ++i)
            counter.insert(QStringLiteral("d%1").arg(i), 1);
        shelf()->setDicProductDownloadCounter(counter);
    }

    // Returns a copy of the look as it is now, so it must be called again after a click to see the
    // change.
    TileLook lookOfP() const { return library->gridModel()->lookAt(1); }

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
        // Cleared so that no test can reach the window of the one before.
        library = nullptr;
        resetGridScreens();
    }

    // A click on the download button is refused when the device is offline, or when it would start
    // a sixth download. A refusal shows an alert and makes no launch call.
    void downloadDecision_data()
    {
        QTest::addColumn<bool>("downloading");
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("running");
        QTest::addColumn<QString>("progress");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<QString>("storedProgress");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("ringShown");
        QTest::addColumn<QString>("image");

        const QStringList click{"onClickProductThumbnail p 1"};
        const QString limit = text("ID_MAX_DOWNLOAD_LIMIT_MSG");
        const QString offline = text("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG");
        // Four running leaves room for a fifth. A product that never started is stored as "-1" and
        // moves to "0" as it starts, which also brings up the ring.
        QTest::newRow("start, four running") << false << true << 4 << "-1" << QString() << "0" << click << true << "pause_download";
        // A resumed download keeps its stored progress instead of going back to "0".
        QTest::newRow("resume at 0.4") << false << true << 4 << "0.4" << QString() << "0.4" << click << true << "pause_download";
        QTest::newRow("five running, not started") << false << true << 5 << "-1" << limit << "-1" << QStringList() << false << "download";
        // At "0" nothing has been fetched yet, so the refusal puts the progress back to "-1" and
        // the ring goes away. At "0.4", in the next row, there is something to resume, so both
        // stay.
        QTest::newRow("five running, at 0") << false << true << 5 << "0" << limit << "-1" << QStringList() << false << "download";
        QTest::newRow("five running, at 0.4") << false << true << 5 << "0.4" << limit << "0.4" << QStringList() << true << "download";
        // Pausing adds no download, so the limit does not hold it back.
        QTest::newRow("pause with five running") << true << true << 5 << "0.4" << QString() << "0.4" << click << true << "download";
        QTest::newRow("offline start") << false << false << 4 << "-1" << offline << "-1" << QStringList() << false << "download";
        // Offline, even a pause is refused: the image stays pause_download because the download
        // still counts as running.
        QTest::newRow("offline pause") << true << false << 4 << "0.4" << offline << "0.4" << QStringList() << true << "pause_download";
    }

    void downloadDecision()
    {
        QFETCH(bool, downloading);
        QFETCH(bool, online);
        QFETCH(int, running);
        QFETCH(QString, progress);
        QFETCH(QString, alert);
        QFETCH(QString, storedProgress);
        QFETCH(QStringList, calls);
        QFETCH(bool, ringShown);
        QFETCH(QString, image);

        // The shelf keeps its flags as the texts "true" and "false", not as booleans.
        showTiles(productRecord("Book", {{"productProgess", progress}, {"isProductDownloading", downloading ? "true" : "false"}}));
        setRunningDownloads(running);
        network->setOnline(online);
        // A precondition: with this word the button downloads, while with "archive" the same
        // button would ask about archiving.
        QCOMPARE(lookOfP().stateWord, QStringLiteral("download"));

        clickPart(library->libraryCollectionView, 1, TilePart::DownloadButton);
        QCOMPARE(alertMessages(), alert.isEmpty() ? QStringList() : QStringList{alert});
        QCOMPARE(shelf()->productRecord("p").value("productProgess").toString(), storedProgress);
        QCOMPARE(launch.calls, calls);
        const TileLook look = lookOfP();
        QCOMPARE(!look.ringHidden, ringShown);
        // The ring and the mask come and go together.
        QCOMPARE(look.maskHidden, !ringShown);
        QCOMPARE(look.downloadImage, image);
        QCOMPARE(look.stateWord, QStringLiteral("download"));
    }

    // The content update's call for a ready product opens it, network or not;
    // an index past the grid only reloads the shelf.
    void decisionFromTheContentUpdate()
    {
        putOnShelf({{"a", productRecord("Other")},
                    {"p", productRecord("Book", {{"isProductDownloaded", "true"}, {"isProductExtracted", "true"}})}});
        // The shelf holds two products but the grid is filled with "p" alone, so "p" is at index 0
        // and index 1 lies past the end.
        library = showLibrary();
        populate(library, {"p"});
        network->setOnline(false);
        library->updateCellAtIndexPath(0, "p");
        QCOMPARE(launch.calls, QStringList{"onClickProductThumbnail p 0"});
        QCOMPARE(alerts->count(), 0);

        // Emptied so that the check below sees only what the second call does.
        launch.calls.clear();
        library->updateCellAtIndexPath(1, "p");
        settleBrowser(nullptr);
        library->waitForPopulations();
        drain();
        // The reloaded grid is swapped in after a delay, so the populations must finish first,
        // then the scheduler passes SwapDelayMs, and a last drain completes the swap.
        Scheduler::shared().advance(LibraryViewController::SwapDelayMs);
        drain();
        QVERIFY(launch.calls.isEmpty());
        QCOMPARE(library->numberOfItems(), 2); // the shelf's own list, reloaded
    }

    void archive_data()
    {
        // The tag of the alert button to press; a negative value stands for the Esc key.
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("queued");
        QTest::newRow("cancel") << 1000 << QStringList();
        QTest::newRow("ok") << 1001 << QStringList{"p"};
        QTest::newRow("Esc") << -1 << QStringList();
    }

    void archive()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, queued);
        // A downloaded and extracted product turns the download button into the archive button.
        showTiles(productRecord("Book", {{"isProductDownloaded", "true"}, {"isProductExtracted", "true"}, {"productType", "pdf"}}));
        QCOMPARE(lookOfP().stateWord, QStringLiteral("archive"));
        clickPart(library->libraryCollectionView, 1, TilePart::DownloadButton);
        QCOMPARE(alerts->count(), 1);
        QCOMPARE(alerts->last().title, text("ID_ARCHIVE"));
        QCOMPARE(alerts->last().message, text("ID_ARCHIVE_CONTENT"));
        // Cancel is the default button, so confirming the alert without choosing does not archive.
        QCOMPARE(alerts->last().defaultButton, text("ID_ALERT_BUTTON_TITLE_CANCEL"));
        QVERIFY(answer < 0 ? alerts->pressEscape() : alerts->press(answer));
        drain();
        // The archive itself starts a second later.
        QCOMPARE(shelf()->arrArchiveEBooks(), queued);
        // Archiving must not open the product, whichever answer is given.
        QVERIFY(launch.calls.isEmpty());
    }

    // The other buttons and the tile's own click, on either screen.
    void buttons_data()
    {
        QTest::addColumn<bool>("browser");
        QTest::addColumn<QVariantMap>("record");
        // The part travels through the table as an int and is cast back to TilePart before the
        // click.
        QTest::addColumn<int>("part");
        QTest::addColumn<QStringList>("details");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("messages");

        // Every record names "f" as its parent, so the same record can be shown in the library's
        // grid and inside the opened folder.
        const QVariantMap notDownloaded = productRecord("Book", {{"parent", "f"}});
        const QVariantMap link = productRecord("Link", {{"parent", "f"}, {"isProductDownloaded", "true"},
                                                       {"isProductExtracted", "true"}, {"productType", "link"}});
        const QVariantMap tool = productRecord("Tool", {{"parent", "f"}, {"isProductDownloaded", "true"},
                                                       {"isProductExtracted", "true"}, {"productType", "EXT_RESOURCE"}});
        // The two versions differ, which is what brings up the update button.
        const QVariantMap update = productRecord("Book", {{"parent", "f"}, {"isProductDownloaded", "true"},
                                                         {"isProductExtracted", "true"}, {"productType", "pdf"},
                                                         {"ContentVersion", "1"}, {"NewContentVersion", "2"}});
        for (const bool browser : {false, true}) {
            // The return type must be spelled out: plain auto would drop the reference, and the
            // values have to be streamed into the row that QTest keeps.
            const auto row = [browser](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", browser ? "browser" : "library", name);
            };
            row("info") << browser << notDownloaded << int(TilePart::InfoButton) << QStringList{"p"} << QStringList() << QStringList();
            row("tile") << browser << notDownloaded << int(TilePart::Tile) << QStringList{"p"} << QStringList() << QStringList();
            // The list also fixes the order: the product's id is preserved before the launch.
            row("launch") << browser << link << int(TilePart::LaunchButton) << QStringList()
                          << QStringList{"preserveLaunchProductID p", "launchProduct p"} << QStringList();
            row("external tool") << browser << tool << int(TilePart::ExternalButton) << QStringList()
                                 << QStringList{"setupKRTDialogWorkflowForProduct p"} << QStringList();
            // The click only asks; nothing is launched or opened until the alert is answered.
            row("content update") << browser << update << int(TilePart::UpdateButton) << QStringList() << QStringList()
                                  << QStringList{text("ID_OPTIONAL_CONTENT_UPDATE_MSG")};
        }
    }

    void buttons()
    {
        QFETCH(bool, browser);
        QFETCH(QVariantMap, record);
        QFETCH(int, part);
        QFETCH(QStringList, details);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, messages);

        putOnShelf({{"f", folderRecord("Folder")}, {"p", record}});
        library = showLibrary();
        LibraryGridView *grid = library->libraryCollectionView;
        // In the browser the folder's content fills the grid, while the library is filled by hand.
        // Either way "p" ends up at row 0.
        if (browser) {
            grid = openFolder("f")->libraryCollectionView;
        } else {
            populate(library, {"p"});
        }
        QCOMPARE(grid->gridModel()->productIDAt(0), QStringLiteral("p"));
        clickPart(grid, 0, TilePart(part));
        QCOMPARE(opened().details, details);
        QCOMPARE(launch.calls, calls);
        QCOMPARE(alertMessages(), messages);
    }

    // A tile's click ends the library's search edit, from the library only.
    void searchFieldFocus()
    {
        showTiles(productRecord("Book"));
        QLineEdit *search = library->searchFieldLibraryProducts;
        library->activateWindow();
        // A widget gets keyboard focus only in the active window, and that may take some events to
        // arrive, hence the retrying check below.
        QApplication::setActiveWindow(library);
        search->setFocus();
        QTRY_VERIFY(search->hasFocus());
        // The tile's handler is called directly, without a mouse press, so the loss of focus can
        // only come from the handler.
        CustomLibraryCell(library->gridModel(), 1).btnProductCellClicked();
        QVERIFY(!search->hasFocus());
        QCOMPARE(opened().details, QStringList{"p"});

        // The detail screen is closed first, so that the folder opens over the library and not
        // over it.
        Utility::dismissViewController(top()); // the detail screen
        settleBrowser(nullptr);
        putOnShelf({{"f", folderRecord("Folder")}, {"b", productRecord("Book", {{"parent", "f"}})}});
        BrowseFilesViewController *browser = openFolder("f");
        QVERIFY(browser);
        search->setFocus();
        QTRY_VERIFY(search->hasFocus());
        CustomLibraryCell(browser->libraryCollectionView->gridModel(), 0).btnProductCellClicked();
        QVERIFY(search->hasFocus());
        // The details list grows through the whole test, so "p" from the first click is still in
        // front.
        QCOMPARE(opened().details, (QStringList{"p", "b"}));
    }
};

TAVRIX_TEST(TileActionsTest)
#include "TileActionsTest.moc"
