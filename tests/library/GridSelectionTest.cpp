/*
 * Drives the library window and the folder browser through their common GridScreen interface and
 * checks that both react alike to a picked product. Each test puts a screen on top, prepares shelf
 * state, triggers one pick, notification or segue, and then reads what the fakes and probes
 * gathered: alerts shown, detail screens made, content window paths and launch calls. Those
 * recordings are shared by all rows, so the cleanup after each row must empty them before the next
 * one runs. The fixture is started once for the whole class.
 */
#include "TestMain.h"

#include "GridScreensFixture.h"

#include "library/GridScreen.h"

using namespace librarytest;

// What a pick of a product does, the same on the library window and on the
// folder browser; what a notification's id opens; the content window's
// file handed over by either screen.
class GridSelectionTest : public QObject, public GridScreensFixture
{
    Q_OBJECT

    // The screen on top: the library, or a folder browser over it.
    GridScreen *showScreen(bool browser)
    {
        // Needed for the browser too: openFolder performs its segue from whichever screen is on
        // top, so the library has to be there first.
        showLibrary();
        if (browser) {
            putOnShelf({{"f", folderRecord("Folder")}});
            openFolder("f");
        }
        return GridScreen::onTop();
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
        // Qt Test calls this after every data row, not just after every test function, so a row
        // starts with empty recordings and a fresh alert presenter.
        resetGridScreens();
    }

    void selection_data()
    {
        QTest::addColumn<bool>("browser");
        QTest::addColumn<QVariantMap>("changes"); // to a ready ebook; "missing" for no record
        QTest::addColumn<bool>("themeDownloading");
        QTest::addColumn<int>("answer"); // to the update prompt; 0 when none waits
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("details");
        QTest::addColumn<QStringList>("calls");

        // The recorder's list is compared whole, so order counts: the product id is preserved
        // before the reader sync or the launch. An update is expected without any preserve call.
        const QStringList open{"preserveLaunchProductID p", "syncAndGetReaderDataWithServer"};
        const QStringList launch{"preserveLaunchProductID p", "launchProduct p"};
        const QStringList update{"updateContentWithProductID p"};
        const QString optional = text("ID_OPTIONAL_CONTENT_UPDATE_MSG");
        const QString forced = text("ID_FORCE_CONTENT_UPDATE_MSG");
        const QVariantMap optionalUpdate{{"NewContentVersion", "1.1"}};
        const QVariantMap forcedUpdate{{"NewContentVersion", "1.1"}, {"ForceUpdate", "true"}};
        // Registers every scenario twice, once per screen, with identical expectations; a change
        // to one screen's behaviour alone fails only its "library:" or "browser:" rows.
        for (const bool browser : {false, true}) {
            const auto row = [browser](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", browser ? "browser" : "library", name);
            };
            row("no record") << browser << QVariantMap{{"missing", true}} << false << 0
                             << text("ID_CONTENT_DOES_NOT_EXIST") << QStringList() << QStringList();
            row("not downloaded") << browser << QVariantMap{{"isProductDownloaded", "false"}} << false << 0 << QString()
                                  << QStringList{"p"} << QStringList();
            // Downloaded is not enough: until the product is extracted as well, a pick leads to
            // the detail screen instead of opening it.
            row("not unpacked") << browser << QVariantMap{{"isProductExtracted", "false"}} << false << 0 << QString()
                                << QStringList{"p"} << QStringList();
            row("unpacked in capitals") << browser << QVariantMap{{"isProductExtracted", "TRUE"}} << false << 0
                                        << QString() << QStringList() << open;
            // The record's reader theme "t1" is still downloading, so the pick is dropped
            // silently: no alert, no detail screen, no launch call.
            row("theme downloading") << browser << QVariantMap() << true << 0 << QString() << QStringList() << QStringList();
            row("ePub") << browser << QVariantMap{{"productType", "ePub"}} << false << 0 << QString() << QStringList() << open;
            // The product type is matched with its case: "ebook" and "ePub" take the reader route,
            // while "EBOOK" goes to launchProduct just like "pdf".
            row("EBOOK is no book") << browser << QVariantMap{{"productType", "EBOOK"}} << false << 0 << QString()
                                    << QStringList() << launch;
            row("pdf") << browser << QVariantMap{{"productType", "pdf"}} << false << 0 << QString() << QStringList() << launch;
            row("optional, not now") << browser << optionalUpdate << false << 1000 << optional << QStringList() << open;
            row("optional, update") << browser << optionalUpdate << false << 1001 << optional << QStringList() << update;
            // Versions are compared as text, not as numbers: "1.0" and "1.00" differ, so the
            // prompt appears.
            row("1.0 against 1.00") << browser << QVariantMap{{"NewContentVersion", "1.00"}} << false << 1000 << optional
                                    << QStringList() << open;
            // Declining a forced update leaves the product closed, whereas declining an optional
            // one opens the installed content.
            row("forced, not now") << browser << forcedUpdate << false << 1000 << forced << QStringList() << QStringList();
            row("forced, update") << browser << forcedUpdate << false << 1001 << forced << QStringList() << update;
            // Esc (-1) answers the forced question's "not now"; the optional question ignores it.
            row("optional, Esc") << browser << optionalUpdate << false << -1 << optional << QStringList() << QStringList();
            row("forced, Esc") << browser << forcedUpdate << false << -1 << forced << QStringList() << QStringList();
            // ForceUpdate alone asks nothing; both versions are "1.0" here, so the book opens
            // straight away.
            row("forced, equal versions") << browser << QVariantMap{{"ForceUpdate", "true"}} << false << 0 << QString()
                                          << QStringList() << open;
            // The literal text "(null)" counts as no offered version. It differs from "1.0" and
            // ForceUpdate is set, yet no prompt is due.
            row("offered version null") << browser << QVariantMap{{"NewContentVersion", "(null)"}, {"ForceUpdate", "true"}}
                                        << false << 0 << QString() << QStringList() << open;
            // With no installed version to compare against, the offered "1.0" raises no prompt.
            row("installed version empty") << browser << QVariantMap{{"ContentVersion", ""}} << false << 0 << QString()
                                           << QStringList() << open;
        }
    }

    void selection()
    {
        QFETCH(bool, browser);
        QFETCH(QVariantMap, changes);
        QFETCH(bool, themeDownloading);
        QFETCH(int, answer);
        QFETCH(QString, message);
        QFETCH(QStringList, details);
        QFETCH(QStringList, calls);

        // The screen is shown before "p" gets its record, and "p" goes only into the shelf's
        // records, not the product database, so the pick must look the record up by id.
        GridScreen *screen = showScreen(browser);
        QVERIFY(screen);
        QVariantMap record{{"title", "Book"},         {"productType", "ebook"},      {"isProductDownloaded", "true"},
                           {"isProductExtracted", "true"}, {"readerThemeId", "t1"},   {"ContentVersion", "1.0"},
                           {"NewContentVersion", "1.0"},   {"ForceUpdate", "false"}};
        // Overrides the defaults of a ready ebook. In the "missing" row the marker lands in this
        // local record too, which does no harm because that record is never stored.
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            record.insert(it.key(), it.value());
        if (!changes.contains("missing"))
            shelf()->updateBookShelfProductsData([&](QVariantMap &records) { records.insert("p", record); });
        // Set on every row, empty list included, so that "t1" does not linger after a theme row.
        shelf()->setArrReaderThemesDownloading(themeDownloading ? QStringList{"t1"} : QStringList());

        // The index plays no part: the not-found marker and a tile's index alike.
        screen->manageSelectionOfCellWithProductId("p", browser ? 3 : GridScreen::NotFound);
        drain();
        if (answer) {
            // The record changes meanwhile: the optional prompt opens what it was asked about.
            shelf()->updateBookShelfProductsData([](QVariantMap &records) {
                // toMap() yields a copy, so the change must be inserted back. For "optional, not
                // now" the type is "pdf" by the time of the answer, yet the reader calls are
                // expected, not launchProduct.
                QVariantMap changed = records.value("p").toMap();
                changed.insert("productType", "pdf");
                records.insert("p", changed);
            });
            // pressEscape() must return true for the forced question and false for the optional
            // one.
            if (answer < 0)
                QCOMPARE(alerts->pressEscape(), message == text("ID_FORCE_CONTENT_UPDATE_MSG"));
            else
                QVERIFY(alerts->press(answer));
            drain();
        }
        // Exactly one alert, or none: a second prompt after the answer would fail here as well.
        QCOMPARE(alertMessages(), message.isEmpty() ? QStringList() : QStringList{message});
        if (!message.isEmpty())
            QCOMPARE(alerts->last().title, store()->strAppName());
        QCOMPARE(opened().details, details);
        // The probe presents itself when its view loads, so it must also have ended up on top of
        // the stack.
        if (!details.isEmpty())
            QVERIFY(qobject_cast<DetailScreenProbe *>(top()));
        QCOMPARE(launch.calls, calls);
    }

    // A notification's id: a folder opens in the browser only while "My
    // resources" are on; otherwise its record is picked like a product's.
    void notificationIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("myResources");
        QTest::addColumn<QString>("browserFolder");
        QTest::addColumn<QStringList>("details");
        QTest::addColumn<QStringList>("messages");

        QTest::newRow("folder") << "f" << true << "f" << QStringList() << QStringList();
        // With the feature off the folder is treated as a product, and its record says not
        // downloaded, hence the detail screen for "f".
        QTest::newRow("folder, switch off") << "f" << false << QString() << QStringList{"f"} << QStringList();
        // "b" lies inside folder "f", but the pick goes directly to the product and no browser
        // opens.
        QTest::newRow("product") << "b" << true << QString() << QStringList{"b"} << QStringList();
        QTest::newRow("gone") << "x" << true << QString() << QStringList() << QStringList{text("ID_CONTENT_DOES_NOT_EXIST")};
    }

    void notificationIds()
    {
        QFETCH(QString, id);
        QFETCH(bool, myResources);
        QFETCH(QString, browserFolder);
        QFETCH(QStringList, details);
        QFETCH(QStringList, messages);

        setFeatures(myResources ? QStringList{"MyResourcesVisibility"} : QStringList());
        putOnShelf({{"f", folderRecord("Folder")}, {"b", productRecord("Book", {{"parent", "f"}})}});
        LibraryViewController *library = showLibrary();
        library->manageProductLaunchThroughNotificationForProductId(id);
        // The cast gives null when no browser opened, which settleBrowser accepts. Settling comes
        // before the product list is read, because the list is filled by a database query.
        settleBrowser(qobject_cast<BrowseFilesViewController *>(top()));

        auto *browser = qobject_cast<BrowseFilesViewController *>(top());
        QCOMPARE(browser ? browser->folderID() : QString(), browserFolder);
        if (browser)
            QCOMPARE(browser->arrProductList(), QStringList{"b"});
        QCOMPARE(opened().details, details);
        QCOMPARE(alertMessages(), messages);
    }

    // Each screen hands the content window the launched file on its own
    // segue only.
    void contentWindowPath_data()
    {
        QTest::addColumn<bool>("browser");
        QTest::addColumn<QString>("segue");
        QTest::addColumn<QStringList>("paths");

        QTest::newRow("library") << false << "LibraryToMiscProductLaunchIdentifier" << QStringList{"/data/a.mp4"};
        QTest::newRow("browser") << true << "BrowseProductsToMiscProductLaunchIdentifier" << QStringList{"/data/a.mp4"};
        // The path is set here as well, but this segue leads to the folder browser, so no content
        // window may receive it.
        QTest::newRow("library, folder segue") << false << "LibraryToBrowseFolderIdentifier" << QStringList();
    }

    void contentWindowPath()
    {
        QFETCH(bool, browser);
        QFETCH(QString, segue);
        QFETCH(QStringList, paths);

        GridScreen *screen = showScreen(browser);
        // Has to precede the segue, during which the screen passes the path on.
        shelf()->setLaunchedProductPath("/data/a.mp4");
        screen->gridController()->performSegueWithIdentifier(segue);
        // Null because only the recorded paths matter here; the call still drains events and
        // advances the scheduler past the animations.
        settleBrowser(nullptr);
        QCOMPARE(opened().paths, paths);
    }
};

TAVRIX_TEST(GridSelectionTest)
#include "GridSelectionTest.moc"
