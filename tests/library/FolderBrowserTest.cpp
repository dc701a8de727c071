/*
 * Opens folder browsers over a real library window and checks which tiles they show, how they look
 * and where closing leads. Tests put records on the shelf, show the library, open a folder and let
 * the pending work settle before reading the browser's list or its grid model. Library and
 * browsers share one shelf, whose current folder id decides what the next refresh lists, so
 * opening and closing must keep that id in step with the screen on top. Pictures are decoded when
 * tiles are painted, so tests on pictures paint the grid and wait before they judge a colour. The
 * last test needs no screen and asks tileStateFor directly.
 */
#include "TestMain.h"

#include "GridScreensFixture.h"

#include "library/TileImageCache.h"

#include <QLabel>
#include <QPushButton>
#include <QTextDocument>

using namespace librarytest;

// The folder browser over a real library window: its list from the shelf's
// own query, the empty folder, the way back, nested browsers, and the
// download feedback on its tiles.
class FolderBrowserTest : public QObject, public GridScreensFixture
{
    Q_OBJECT

    static QStringList sorted(QStringList ids)
    {
        // Sorts its own copy of the ids, for checks where the order of the tiles does not matter.
        ids.sort();
        return ids;
    }

    // The colour of the placeholder book's cover.
    static inline const QColor kPlaceholderCover = QColor(200, 200, 200);

    // Paints the grid, which asks for the decodes of the tiles in view, and
    // waits for them.
    static void decodeShown(LibraryGridView *grid)
    {
        // Grabbing paints the viewport without waiting for the screen. Tiles out of view are not
        // painted and so ask for no decode.
        grid->viewport()->grab();
        grid->imageCache()->waitForDecodes();
        drain();
    }

    // The colour at the middle of the tile's thumbnail as painted.
    static QColor thumbnailCentre(LibraryGridView *grid, int row)
    {
        const QModelIndex index = grid->gridModel()->index(row);
        // visualRect gives a place inside the viewport only for a tile in view, so the row is
        // scrolled there first.
        grid->scrollTo(index);
        drain();
        // The place of the thumbnail depends on the tile's look, so it is worked out for this row.
        // The point is then used as a pixel of the grabbed image, which holds at a device pixel
        // ratio of 1.
        const QRectF part = TileGeometry::partRect(TilePart::Thumbnail, grid->gridModel()->lookAt(row), grid->visualRect(index));
        grid->viewport()->grab(); // the second paint draws the tile's kept picture
        return grid->viewport()->grab().toImage().pixelColor(part.center().toPoint());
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
        // Runs after every test and every data row, also after a failed one, so the screens and
        // the shelf start afresh.
        resetGridScreens();
    }

    void populates()
    {
        // With this switch on, a sub-folder gets the folder tile even though it has no picture of
        // its own.
        setFeatures({"MyResourcesVisibility"});
        putOnShelf({{"f", folderRecord("Stories")},
                    {"b1", productRecord("One", {{"parent", "f"}})},
                    {"b2", productRecord("No picture", {{"parent", "f"}})},
                    {"s", folderRecord("Inner", "f")},
                    {"r", productRecord("At the top")}});
        // Both lose their pictures, with different results: b2 is a product not downloaded and
        // drops out, while s is a folder and stays. The product r lies outside the folder and must
        // not be listed.
        QFile::remove(thumbnailPath("b2"));
        QFile::remove(thumbnailPath("s"));
        showLibrary();
        BrowseFilesViewController *browser = openFolder("f");
        QVERIFY(browser);
        QCOMPARE(browser->labelLibraryHeaderTitle->text(), QStringLiteral("Stories"));
        // No picture, no tile; the sub-folder gets the folder tile.
        QCOMPARE(sorted(browser->arrProductList()), (QStringList{"b1", "s"}));
        QCOMPARE(browser->arrGridViewData().size(), 2);
        // The row is looked up because the order of the two tiles is not part of this test.
        const int folderRow = browser->arrProductList().indexOf("s");
        QCOMPARE(browser->libraryCollectionView->gridModel()->lookAt(folderRow).kind, TileKind::Folder);
        QVERIFY(shelf()->dicDataOnDisplay().value("s").toMap().contains("listImage"));
        QVERIFY(browser->labelNoContentAvailable->isHidden());
        QVERIFY(browser->libraryCollectionView->isVisible());

        // The switch off: the sub-folder has no picture and so no tile.
        setFeatures({});
        // The entry for s still holds the folder picture from the first population. It is dropped
        // so that the next one has to decide anew with the switch off.
        shelf()->setDicDataOnDisplay({});
        browser->populateViewWithProducts({"b1", "s"}, true);
        settleBrowser(browser);
        QCOMPARE(browser->arrProductList(), QStringList{"b1"});
    }

    // A thumbnail file that is not a picture: its tile shows a placeholder
    // book and stays, in the library after a letter typed in the search and
    // in its folder after the next population; the file counts as missing
    // for the next sync.
    void brokenPictureKeepsItsTile()
    {
        setFeatures({"MyResourcesVisibility"});
        putOnShelf({{"f", folderRecord("Stories")},
                    {"top", productRecord("Broken at the top")},
                    {"b1", productRecord("One", {{"parent", "f"}})},
                    {"b2", productRecord("Broken inside", {{"parent", "f"}})}});
        // Replaces the good picture with bytes that cannot be decoded. The file exists, so the
        // failure shows up at the decode and not when the list is made.
        writeThumbnail("top", QByteArray("not a picture"));
        writeThumbnail("b2", QByteArray("not a picture"));
        LibraryViewController *library = showLibrary();
        // Brings the library's list up to date: pending work first, then the running queries, then
        // the swap delay. Reading the list before the delay has passed would give the old one.
        const auto settleLibrary = [library] {
            settleBrowser(nullptr);
            library->waitForPopulations();
            drain();
            Scheduler::shared().advance(LibraryViewController::SwapDelayMs);
            drain();
        };
        shelf()->updateBookshelf();
        settleLibrary();
        QCOMPARE(sorted(library->arrProductList()), (QStringList{"f", "top"}));
        LibraryGridView *grid = library->libraryCollectionView;
        // The failure becomes known only through a decode, so the tiles are painted before the
        // cache is asked about it.
        decodeShown(grid);
        const int row = library->arrProductList().indexOf("top");
        QVERIFY(grid->imageCache()->hasFailed(library->arrGridViewData().at(row)));
        QCOMPARE(thumbnailCentre(grid, row), kPlaceholderCover);
        QVERIFY(GridImage::isThumbnailKnownBroken(store()->dataDownloadPath(), "top"));

        library->searchFieldLibraryProducts->setText("broken");
        settleLibrary();
        // A search covers the folders too, so b2 turns up in the library beside the top-level
        // product.
        QCOMPARE(sorted(library->arrProductList()), (QStringList{"b2", "top"}));
        decodeShown(grid);
        // Matches the same two products but populates again, now that both files are known to be
        // broken. Neither tile may drop out at this point.
        library->searchFieldLibraryProducts->setText("broke");
        settleLibrary();
        QCOMPARE(sorted(library->arrProductList()), (QStringList{"b2", "top"}));
        for (const char *id : {"b2", "top"})
            QCOMPARE(thumbnailCentre(grid, library->arrProductList().indexOf(id)), kPlaceholderCover);
        library->searchFieldLibraryProducts->setText("");
        settleLibrary();

        BrowseFilesViewController *browser = openFolder("f");
        QVERIFY(browser);
        QCOMPARE(sorted(browser->arrProductList()), (QStringList{"b1", "b2"}));
        decodeShown(browser->libraryCollectionView);
        // Populates the folder once more after the failed decode, which must not remove b2.
        shelf()->updateBookshelf();
        settleBrowser(browser);
        QCOMPARE(sorted(browser->arrProductList()), (QStringList{"b1", "b2"}));
        QCOMPARE(thumbnailCentre(browser->libraryCollectionView, browser->arrProductList().indexOf("b2")), kPlaceholderCover);
        // The good picture next to it shows that the placeholder's colour comes from the broken
        // file and is not painted on every tile.
        QVERIFY(thumbnailCentre(browser->libraryCollectionView, browser->arrProductList().indexOf("b1")) != kPlaceholderCover);
    }

    // A downloaded product whose picture file is missing keeps its tile with
    // the placeholder book, in the library and in its folder, until its
    // picture arrives with the next sync; a product not downloaded stays out
    // until it has a picture.
    void downloadedProductWithoutItsPicture()
    {
        setFeatures({"MyResourcesVisibility"});
        const QVariantMap downloaded{{"isProductDownloaded", "true"}, {"isProductExtracted", "true"}, {"productProgess", "1.0"}};
        // The same downloaded state as for the top-level product, placed in the folder.
        QVariantMap inFolder = downloaded;
        inFolder.insert("parent", "f");
        putOnShelf({{"f", folderRecord("Stories")},
                    {"top", productRecord("Top", downloaded)},
                    {"b1", productRecord("One", {{"parent", "f"}})},
                    {"b2", productRecord("Two", inFolder)},
                    {"n", productRecord("Not downloaded", {{"parent", "f"}})}});
        // The removal is checked because the test means nothing if a picture is still there.
        for (const char *id : {"top", "b2", "n"})
            QVERIFY(QFile::remove(thumbnailPath(id)));
        // A colour unlike the placeholder's grey, so that the two cannot be mistaken for each
        // other.
        const QColor picture(30, 160, 90);
        // What the sync does when a product's picture comes: the file, the
        // shelf's display entry dropped, the shelf reloaded.
        const auto pictureArrives = [&picture](const QString &id) {
            // The file has to be there before the reload, and the display entry has to go, or the
            // tile could keep the handle made while the picture was missing.
            writeThumbnail(id, picture);
            shelf()->updateDicDataOnDisplay([id](QVariantMap &onDisplay) { onDisplay.remove(id); });
            shelf()->updateBookshelf();
        };

        LibraryViewController *library = showLibrary();
        const auto settleLibrary = [library] {
            settleBrowser(nullptr);
            library->waitForPopulations();
            drain();
            Scheduler::shared().advance(LibraryViewController::SwapDelayMs);
            drain();
        };
        shelf()->updateBookshelf();
        settleLibrary();
        // Products in the folder are not listed at the top level, so of the downloaded ones just
        // "top" is expected here.
        QCOMPARE(sorted(library->arrProductList()), (QStringList{"f", "top"}));
        LibraryGridView *grid = library->libraryCollectionView;
        decodeShown(grid);
        QCOMPARE(thumbnailCentre(grid, library->arrProductList().indexOf("top")), kPlaceholderCover);
        // A search's population keeps it too.
        library->searchFieldLibraryProducts->setText("top");
        settleLibrary();
        QCOMPARE(library->arrProductList(), (QStringList{"top"}));
        library->searchFieldLibraryProducts->setText("");
        settleLibrary();
        pictureArrives("top");
        settleLibrary();
        decodeShown(grid);
        // The tile was there all along; now its colour changes from the placeholder's to that of
        // the new picture.
        QCOMPARE(thumbnailCentre(grid, library->arrProductList().indexOf("top")), picture);

        BrowseFilesViewController *browser = openFolder("f");
        QVERIFY(browser);
        // b2 stays without a picture because it is downloaded. The product n has neither a picture
        // nor a download and is left out.
        QCOMPARE(sorted(browser->arrProductList()), (QStringList{"b1", "b2"}));
        decodeShown(browser->libraryCollectionView);
        QCOMPARE(thumbnailCentre(browser->libraryCollectionView, browser->arrProductList().indexOf("b2")), kPlaceholderCover);
        pictureArrives("b2");
        settleBrowser(browser);
        decodeShown(browser->libraryCollectionView);
        QCOMPARE(sorted(browser->arrProductList()), (QStringList{"b1", "b2"}));
        QCOMPARE(thumbnailCentre(browser->libraryCollectionView, browser->arrProductList().indexOf("b2")), picture);
    }

    void emptyFolder()
    {
        // A product at the top level makes sure that an empty folder does not fall back to listing
        // the whole shelf.
        putOnShelf({{"e", folderRecord("Empty")}, {"r", productRecord("At the top")}});
        showLibrary();
        BrowseFilesViewController *browser = openFolder("e");
        QCOMPARE(browser->numberOfItems(), 0);
        // The label and the grid take turns: with no items the message shows and the grid is
        // hidden.
        QVERIFY(browser->labelNoContentAvailable->isVisible());
        QCOMPARE(browser->labelNoContentAvailable->text(), text("ID_NO_CONTENT"));
        QVERIFY(browser->libraryCollectionView->isHidden());
    }

    // A folder title that looks like markup is shown as written.
    void titleShowsAsWritten()
    {
        putOnShelf({{"m", folderRecord("<b>Stories</b>")}, {"r", productRecord("At the top")}});
        showLibrary();
        BrowseFilesViewController *browser = openFolder("m");
        QVERIFY(browser);
        const QLabel *title = browser->labelLibraryHeaderTitle;
        QCOMPARE(title->text(), QStringLiteral("<b>Stories</b>"));
        // A label left on automatic format shows a text as rich if mightBeRichText says so. It
        // does for this title, so the plain format is what passes here.
        QVERIFY(title->textFormat() == Qt::PlainText || !Qt::mightBeRichText(title->text()));
    }

    void backToTheLibrary()
    {
        putOnShelf({{"f", folderRecord("Stories")}, {"b1", productRecord("One", {{"parent", "f"}})}});
        LibraryViewController *library = showLibrary();
        // A guarded pointer, because closing may delete the browser while the test still holds it.
        QPointer<BrowseFilesViewController> browser = openFolder("f");
        QCOMPARE(shelf()->currentFolderParentId(), QStringLiteral("f"));
        // A mouse user sees where the logo leads.
        QCOMPARE(browser->btnBackTavrixLogo->toolTip(), QStringLiteral("Back to the library"));
        QTest::mouseClick(browser->btnBackTavrixLogo, Qt::LeftButton);
        settleBrowser(nullptr);
        QCOMPARE(top(), library);
        // The browser may be deleted already or still waiting for it; in both cases it must be off
        // the navigation stack.
        QVERIFY(!browser || !AppDelegate::sharedDelegate()->mainNavigationController().contains(browser.data()));
        // An empty id stands for the top level, so the next refresh fills the library and not the
        // folder just left.
        QCOMPARE(shelf()->currentFolderParentId(), QString());
        QVERIFY(ShelfScreens::libraryOnTop());
        QVERIFY(!ShelfScreens::folderBrowserOnTop());
    }

    // A sub-folder opens a browser over the browser; closing it names the
    // outer folder again, so the next refresh lists the outer folder.
    void nestedBrowsers()
    {
        setFeatures({"MyResourcesVisibility"});
        putOnShelf({{"f", folderRecord("Stories")},
                    {"b1", productRecord("One", {{"parent", "f"}})},
                    {"s", folderRecord("Inner", "f")},
                    {"c1", productRecord("Deep", {{"parent", "s"}})}});
        showLibrary();
        BrowseFilesViewController *outer = openFolder("f");
        const int folderRow = outer->arrProductList().indexOf("s");
        QVERIFY(folderRow >= 0);
        // Goes through the tile's own button, so that the click has to find the row's product and
        // open it as a folder.
        clickPart(outer->libraryCollectionView, folderRow, TilePart::OpenFolderButton);
        auto *inner = qobject_cast<BrowseFilesViewController *>(top());
        // Must be a second browser and not the outer one filled with other contents, since the way
        // back depends on the outer one still being there.
        QVERIFY(inner && inner != outer);
        settleBrowser(inner);
        QCOMPARE(inner->labelLibraryHeaderTitle->text(), QStringLiteral("Inner"));
        QCOMPARE(inner->arrProductList(), QStringList{"c1"});

        inner->btnBackTavrixLogoClicked();
        settleBrowser(nullptr);
        QCOMPARE(top(), outer);
        QCOMPARE(shelf()->currentFolderParentId(), QStringLiteral("f"));
        shelf()->updateBookshelf(); // as after a download or an archive
        settleBrowser(outer);
        // The refresh follows the shelf's current folder. Had the id stayed at "s", the outer
        // browser would now list c1.
        QCOMPARE(sorted(outer->arrProductList()), (QStringList{"b1", "s"}));
    }

    // In the library, the folder tile and its open button open the same folder.
    void folderTileInTheLibrary_data()
    {
        QTest::addColumn<int>("part");
        QTest::newRow("tile") << int(TilePart::Tile);
        QTest::newRow("open button") << int(TilePart::OpenFolderButton);
    }

    void folderTileInTheLibrary()
    {
        QFETCH(int, part);
        setFeatures({"MyResourcesVisibility"});
        putOnShelf({{"f", folderRecord("Stories")}, {"b1", productRecord("One", {{"parent", "f"}})}});
        LibraryViewController *library = showLibrary();
        // Leaves the folder as the single tile, so that row 0 is certain to be the one clicked.
        populate(library, {"f"});
        clickPart(library->libraryCollectionView, 0, TilePart(part));
        auto *browser = qobject_cast<BrowseFilesViewController *>(top());
        QVERIFY(browser);
        settleBrowser(browser);
        // Both ways of opening must pass on the folder's own id, from which the browser draws its
        // list.
        QCOMPARE(browser->folderID(), QStringLiteral("f"));
        QCOMPARE(browser->arrProductList(), QStringList{"b1"});
    }

    void downloadFeedback_data()
    {
        QTest::addColumn<QString>("where"); // "shown", "absent" or "scrolled away"
        QTest::addColumn<QString>("event"); // "progress", "cancel" or "end"
        // Three places by three events give nine rows, with names such as "scrolled away, cancel".
        for (const char *where : {"shown", "absent", "scrolled away"}) {
            for (const char *event : {"progress", "cancel", "end"})
                QTest::addRow("%s, %s", where, event) << QString::fromLatin1(where) << QString::fromLatin1(event);
        }
    }

    void downloadFeedback()
    {
        QFETCH(QString, where);
        QFETCH(QString, event);
        // Forty products in the folder: the first row leaves the view when
        // the grid is scrolled to its end.
        QMap<QString, QVariantMap> records{{"f", folderRecord("Stories")}};
        for (int i = 0; i < 40; ++i) {
            const QString id = QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0'));
            // Every book is in the middle of a download at 0.2, so ring and mask are showing
            // before the event arrives.
            records.insert(id, productRecord(QStringLiteral("Book %1").arg(id),
                                             {{"parent", "f"}, {"isProductDownloading", "true"}, {"productProgess", "0.2"}}));
        }
        putOnShelf(records);
        store()->setAppSetting("HideTitleAndAuthorInfo", "0");
        showLibrary();
        BrowseFilesViewController *browser = openFolder("f");
        LibraryGridView *grid = browser->libraryCollectionView;
        LibraryGridModel *model = grid->gridModel();
        QCOMPARE(model->rowCount(), 40);
        const int row = 0;
        // The id "elsewhere" belongs to no record and no tile, as when a download from another
        // folder reports to this browser.
        const QString id = where == "absent" ? QStringLiteral("elsewhere") : model->productIDAt(row);
        if (where == "scrolled away")
            grid->scrollToBottom();
        else
            grid->scrollToTop();
        drain();
        // Makes sure that the scrolling did what the data row says. With too few rows the first
        // one would stay in view and the row would test nothing.
        QCOMPARE(grid->isRowVisible(row), where != "scrolled away");
        // Taken before the event, to tell which parts of the tile it changed and which it left
        // alone.
        const TileLook before = model->lookAt(row);

        if (event == "progress") {
            browser->updateProgressBar(0.5f, id);
        } else {
            // The shelf has reset the record: stopped, or downloaded and waiting for unpacking.
            shelf()->updateBookShelfProductsData([&](QVariantMap &all) {
                QVariantMap record = all.value(id).toMap();
                record.insert("isProductDownloading", "false");
                // Downloaded but not extracted is the state that asks for unpacking. The empty
                // "folder" value means no folder information, without which the spinner starts;
                // downloadEndWithFolderInformation covers the opposite case.
                if (event == "end") {
                    record.insert("isProductDownloaded", "true");
                    record.insert("isProductExtracted", "false");
                    record.insert("folder", "");
                }
                // Keeps the absent id from being added to the shelf as a new record.
                if (all.contains(id))
                    all.insert(id, record);
            });
            // Called after the record has changed, since the tile's new look is drawn from that
            // record.
            if (event == "cancel")
                browser->hideBookDownloadingProgressAndArchive(id);
            else
                browser->updateBookShelfOnDownloadOfProduct(id);
        }
        drain();

        const TileLook after = model->lookAt(row);
        if (where != "shown") {
            // Nothing put on the row: it shows its record.
            QVERIFY(!model->hasLookOverride(row));
            // Progress changes no record, so the look must be the same as before. After a cancel
            // or an end the record itself may have changed the look, so there just the missing
            // override is checked.
            if (event == "progress")
                QCOMPARE(after, before);
            return;
        }
        if (event == "progress") {
            QCOMPARE(after.ringValue, 0.5);
            QVERIFY(!after.ringHidden && !after.maskHidden);
            // Progress moves the ring from 0.2 to 0.5 and leaves the picture of the download
            // button as it was.
            QCOMPARE(after.downloadImage, before.downloadImage);
        } else if (event == "cancel") {
            // Cancelling leaves ring and mask on the tile, with the ring still at 0.2. Just the
            // word and the button's picture go back to "download".
            QVERIFY(!after.ringHidden && !after.maskHidden);
            QCOMPARE(after.ringValue, before.ringValue);
            QCOMPARE(after.stateWord, QStringLiteral("download"));
            QCOMPARE(after.downloadImage, QStringLiteral("download"));
        } else {
            QCOMPARE(after.state, TileStateKind::Unpacking);
            QVERIFY(after.spinner);
            QVERIFY(model->hasLookOverride(row)); // the spinner put on after the reload
        }
    }

    // A content update downloads the new content also when the product's
    // tile is scrolled out of view.
    void contentUpdateOfATileScrolledAway()
    {
        QMap<QString, QVariantMap> records{{"f", folderRecord("Stories")}};
        for (int i = 0; i < 40; ++i)
            records.insert(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')),
                           productRecord(QStringLiteral("Book %1").arg(i), {{"parent", "f"}}));
        putOnShelf(records);
        store()->setAppSetting("HideTitleAndAuthorInfo", "0");
        showLibrary();
        BrowseFilesViewController *browser = openFolder("f");
        LibraryGridView *grid = browser->libraryCollectionView;
        // Asked of the model, because which book stands in row 0 depends on the shelf's order.
        const QString id = grid->gridModel()->productIDAt(0);
        grid->scrollToBottom();
        drain();
        // The point of the test: an update that looked for the tile on the screen would find none
        // here.
        QVERIFY(!grid->isRowVisible(0));
        // Drops calls made while the screens were opening, so that the comparison below sees those
        // of the update alone.
        launch.calls.clear();
        browser->updateCellAtIndexPath(0, id);
        // Exactly one call is expected, the same as a click on the thumbnail makes, and it names
        // the product although its tile is out of view.
        QCOMPARE(launch.calls, QStringList{QStringLiteral("onClickProductThumbnail %1 0").arg(id)});
    }

    // The end of a download of a product that carries folder information
    // reloads the grid but starts no spinner.
    void downloadEndWithFolderInformation()
    {
        putOnShelf({{"f", folderRecord("Stories")}, {"b1", productRecord("One", {{"parent", "f"}, {"productType", "pdf"}})}});
        showLibrary();
        BrowseFilesViewController *browser = openFolder("f");
        shelf()->updateBookShelfProductsData([](QVariantMap &all) {
            QVariantMap record = all.value("b1").toMap();
            record.insert("isProductDownloaded", "true");
            record.insert("isProductExtracted", "true");
            // Any text counts as folder information here, even the word "false"; the empty text in
            // downloadFeedback does not.
            record.insert("folder", "false");
            all.insert("b1", record);
        });
        browser->updateBookShelfOnDownloadOfProduct("b1");
        drain();
        const TileLook look = browser->libraryCollectionView->gridModel()->lookAt(0);
        // The record is extracted as well, so the reloaded tile goes straight to its downloaded
        // look.
        QCOMPARE(look.state, TileStateKind::Downloaded);
        QVERIFY(!look.spinner);
    }

    // Deferred steps of a browser that is gone do nothing.
    void deferredStepsAfterClosing()
    {
        putOnShelf({{"f", folderRecord("Stories")}, {"b1", productRecord("One", {{"parent", "f"}})}});
        showLibrary();
        QPointer<BrowseFilesViewController> browser = openFolder("f");
        // This call and the next two each leave work for later. The browser is deleted before any
        // of it runs, so steps that kept a bare pointer would touch freed memory.
        browser->displayContentMessage(true);
        browser->updateBookShelfOnDownloadOfProduct("b1");
        browser->populateViewWithProducts({"b1"}, false);
        delete browser.data();
        // Runs the steps left waiting, now without their browser.
        settleBrowser(nullptr);
        QVERIFY(!browser);
        QVERIFY(ShelfScreens::libraryOnTop());
    }

    // A tile that showed a book waiting for its reader theme keeps no spinner
    // when it next shows a link or an external tool.
    void nothingCarriesOverBetweenProducts()
    {
        setFeatures({"MyResourcesVisibility"});
        const QVariantMap installed{{"parent", "f"}, {"isProductDownloaded", "true"}, {"isProductExtracted", "true"}};
        QVariantMap book = productRecord("Book", installed);
        // The theme t9 is listed as downloading below. Together the two make the installed book
        // wait and show a spinner.
        book.insert("readerThemeId", "t9");
        QVariantMap link = productRecord("Link", installed);
        link.insert("productType", "link");
        QVariantMap tool = productRecord("Tool", installed);
        tool.insert("productType", "EXT_RESOURCE");
        putOnShelf({{"f", folderRecord("Stories")}, {"b", book}, {"l", link}, {"t", tool}});
        shelf()->setArrReaderThemesDownloading({"t9"});
        showLibrary();
        BrowseFilesViewController *browser = openFolder("f");
        QVERIFY(browser);
        LibraryGridModel *grid = browser->libraryCollectionView->gridModel();
        for (const QString &next : {QStringLiteral("l"), QStringLiteral("t")}) {
            // The book is shown before each of the other two, so that row 0 carries a spinner at
            // the moment its product changes.
            browser->populateViewWithProducts({"b"}, false);
            settleBrowser(browser);
            // Without a spinner at this point the check after the next population would pass for
            // nothing.
            QVERIFY(grid->lookAt(0).spinner);
            browser->populateViewWithProducts({next}, false);
            settleBrowser(browser);
            QCOMPARE(browser->arrProductList(), QStringList{next});
            QVERIFY2(!grid->lookAt(0).spinner, qPrintable(next));
        }
        // The list belongs to the shelf and not to the browser, so it is emptied rather than left
        // to the next test.
        shelf()->setArrReaderThemesDownloading({});
    }

    // The browser's tiles show no preprocessing message, and mask an
    // installed product only for a forced update.
    void tileLooks_data()
    {
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<bool>("browser");
        QTest::addColumn<bool>("maskShown");
        QTest::addColumn<bool>("messageShown");

        const QVariantMap optional{{"NewContentVersion", "2"}};
        // The installed version is 1, so a new version of 2 means an update is waiting;
        // ForceUpdate is all that separates the two cases.
        const QVariantMap forced{{"NewContentVersion", "2"}, {"ForceUpdate", "true"}};
        for (const bool browser : {false, true}) {
            const char *screen = browser ? "browser" : "library";
            // An optional update masks the tile in the library but not in the browser. The forced
            // one in the next row masks it in both.
            QTest::addRow("%s: optional update", screen) << optional << browser << !browser << false;
            QTest::addRow("%s: forced update", screen) << forced << browser << true << false;
            // Nothing is to be updated here, so no mask is expected. The message appears for an
            // ebook, and in the library alone.
            QTest::addRow("%s: preprocessing", screen) << QVariantMap{{"productType", "ebook"}} << browser << false << !browser;
        }
    }

    void tileLooks()
    {
        QFETCH(QVariantMap, changes);
        QFETCH(bool, browser);
        QFETCH(bool, maskShown);
        QFETCH(bool, messageShown);
        // An installed product with equal versions, so nothing is pending until a data row lays
        // its changes over it.
        QVariantMap record = productRecord("Book", {{"isProductDownloaded", "true"}, {"isProductExtracted", "true"},
                                                    {"productType", "pdf"}, {"ContentVersion", "1"}, {"NewContentVersion", "1"}});
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            record.insert(it.key(), it.value());
        TileContext context;
        context.productID = "p";
        context.folderBrowser = browser;
        // The message is there in every row. In the update rows the product stays a pdf, and the
        // message must not show for it.
        context.preprocessingMessages = {{"p", QVariantMap{{"message", "Preparing"}, {"shouldAnimate", "1"}}}};
        const TileLook look = tileStateFor(record, context);
        // The look stores what is hidden and the table what is shown, hence the negations.
        QCOMPARE(!look.maskHidden, maskShown);
        QCOMPARE(!look.messageHidden, messageShown);
    }
};

TAVRIX_TEST(FolderBrowserTest)
#include "FolderBrowserTest.moc"
