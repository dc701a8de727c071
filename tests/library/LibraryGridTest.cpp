#include "TestMain.h"

#include "LibraryFixture.h"

#include "app/TenantSettingsManager.h"
#include "library/LibraryTileDelegate.h"
#include "library/TileImageCache.h"
#include "wiring/MainStoryboard.h"
#include "ui/Storyboard.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QScrollBar>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace librarytest;

// The grid's model, its population from the shelf, and the live updates of
// single tiles, on a real library window offscreen.
class LibraryGridTest : public QObject, public LibraryFixture
{
    Q_OBJECT

    // A window with a downloading tile "d" and a downloaded one "r", their
    // thumbnails decoded and drawn.
    LibraryViewController *showDownloadingAndReady(const QString &progress, const QColor &downloading, const QColor &ready)
    {
        shelf()->setBookShelfProductsData({{"d", productRecord("Downloading", {{"productProgess", progress}, {"isProductDownloading", "true"}})},
                                           {"r", productRecord("Ready", {{"isProductDownloaded", "true"}, {"productType", "pdf"}})}});
        writeThumbnail("d", downloading);
        writeThumbnail("r", ready);
        LibraryViewController *window = showWindow();
        populate(window, {"d", "r"});
        window->libraryCollectionView->viewport()->grab();
        window->libraryCollectionView->imageCache()->waitForDecodes();
        drain();
        return window;
    }

private slots:
    void initTestCase()
    {
        startLibraryCore();
    }

    void cleanup()
    {
        cleanupWindows();
        setFeatures({});
        store()->setIsSynchingInProgress(false);
    }

    void modelChecks()
    {
        LibraryGridModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setLookProvider([](const QString &id) {
            TileLook look;
            look.tag = id;
            return look;
        });
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        model.setEntries({{"a", GridImage()}, {"b", GridImage()}, {"c", GridImage()}});
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.rowOf("c"), 2);
        QCOMPARE(model.rowOf("x"), -1);

        TileLook ringed = model.lookAt(1);
        ringed.ringHidden = false;
        model.setLookOverride(1, ringed);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.first().at(0).toModelIndex().row(), 1);
        QVERIFY(!model.lookAt(1).ringHidden);
        QCOMPARE(resets.count(), 1);

        model.reload(); // drops the in-place look
        QVERIFY(model.lookAt(1).ringHidden);
        model.setEntries({});
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.rowOf("a"), -1);

        // A repeated id is found at its first row, also once rows are added
        // past the index's first size.
        QList<LibraryGridModel::Entry> many;
        for (int i = 0; i < 100; ++i)
            many.append({i == 70 ? QStringLiteral("r5") : QStringLiteral("r%1").arg(i), GridImage()});
        model.setEntries(many, LibraryGridModel::rowIndex(many));
        TileLook downloading;
        downloading.ringHidden = false;
        model.setLookOverride(3, downloading);
        QList<LibraryGridModel::Entry> whole = many;
        for (int i = 100; i < 1000; ++i)
            whole.append({i == 500 ? QStringLiteral("r7") : QStringLiteral("r%1").arg(i), GridImage()});
        // The whole list follows its first rows: rows added, the looks above kept.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.extendTo(whole, LibraryGridModel::rowIndex(whole));
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 100);
        QCOMPARE(inserted.first().at(2).toInt(), 999);
        QCOMPARE(reset.size(), 0);
        QVERIFY(!model.lookAt(3).ringHidden);
        QCOMPARE(model.rowCount(), 1000);
        for (int i = 0; i < 1000; ++i) {
            const QString id = QStringLiteral("r%1").arg(i);
            QCOMPARE(model.rowOf(id), i == 70 || i == 500 ? -1 : i);
        }
        QCOMPARE(model.rowOf("r5"), 5);
        QCOMPARE(model.rowOf("r7"), 7);
        QCOMPARE(model.rowOf("r1000"), -1);
    }

    void storyboardScene()
    {
        Storyboard board("Test");
        MainStoryboard::registerScenes(board);
        QVERIFY(board.hasSegue("SplashViewController", "splashToLibraryIdentifier"));
        QVERIFY(board.hasSegue("LoginViewController", "LoginToLibraryIdentifier"));
        std::unique_ptr<ViewController> made(board.instantiateControllerWithIdentifier("LibraryViewController"));
        QVERIFY(qobject_cast<LibraryViewController *>(made.get()));
    }

    // Cached, present, corrupt, missing and unsafe ids, a pipe and a folder
    // named as thumbnails, and folders.
    void population()
    {
        setFeatures({"MyResourcesVisibility"});
        shelf()->setBookShelfProductsData({{"cached", productRecord("Cached")},
                                           {"present", productRecord("Present")},
                                           {"corrupt", productRecord("Corrupt")},
                                           {"missing", productRecord("Missing")},
                                           {"../up", productRecord("Unsafe")},
                                           {"pipe", productRecord("Pipe")},
                                           {"dir", productRecord("Folder named as a picture")},
                                           {"folder", QVariantMap{{"folder", "true"}, {"title", "Unit 1"}}},
                                           {"folderNoImage", QVariantMap{{"folder", "true"}, {"title", "Unit 2"}}}});
        writeThumbnail("present");
        writeThumbnail("corrupt", QByteArray("not an image at all"));
        writeThumbnail("cached");
        QCOMPARE(::mkfifo(QFile::encodeName(thumbnailPath("pipe")).constData(), 0600), 0);
        QVERIFY(QDir().mkpath(thumbnailPath("dir")));
        const GridImage cachedImage = GridImage::fromFile(thumbnailPath("cached"));
        shelf()->setDicDataOnDisplay({{"cached", QVariantMap{{"gridImage", QVariant::fromValue(cachedImage)}}}});
        // Replaced while its entry is cached: the cached handle is used.
        writeThumbnail("cached", Qt::red, QSize(300, 400));
        QDir().mkpath(QFileInfo(store()->dataDownloadPath() + "/../up_GRID_THUMBNAIL.png").path());
        writeThumbnail("../up");

        const QStringList ids{"folder", "missing", "cached", "../up", "present", "corrupt", "pipe", "dir", "folderNoImage", "ghost"};
        QStringList listed;
        for (const LibraryGridModel::Entry &entry : GridPopulation::build(GridPopulation::snapshot(ids)).entries)
            listed << entry.productID;
        LibraryViewController *window = showWindow();
        QCOMPARE(CountingHeader::last()->configured, 1);
        populate(window, ids);
        // A file that is no image is found out when its tile is painted.
        QCOMPARE(window->arrProductList(), (QStringList{"folder", "cached", "present", "corrupt", "folderNoImage"}));
        for (const char *id : {"folder", "cached", "present", "corrupt", "folderNoImage"})
            QCOMPARE(window->gridModel()->rowOf(id), window->arrProductList().indexOf(id));
        QCOMPARE(window->gridModel()->rowOf("missing"), -1);
        // A list built from the folder's listing (no first screenful made
        // apart, before any tile was painted) took the same tiles.
        QCOMPARE(listed, window->arrProductList());
        QCOMPARE(window->arrGridViewData().at(1), cachedImage);
        QCOMPARE(window->arrGridViewData().at(1).size(), QSize(150, 200));
        QVERIFY(window->arrGridViewData().at(0).isFolder());
        QCOMPARE(window->arrGridViewData().at(2).path(), thumbnailPath("present"));
        QVERIFY(window->labelNoContentAvailable->isHidden());

        // The cache holds the folders (grid and list image) and the new handles.
        QVariantMap onDisplay = shelf()->dicDataOnDisplay();
        QVERIFY(onDisplay.value("folder").toMap().contains("listImage"));
        QCOMPARE(onDisplay.value("present").toMap().value("gridImage").value<GridImage>(), window->arrGridViewData().at(2));
        QVERIFY(!onDisplay.contains("pipe"));
        QVERIFY(!onDisplay.contains("dir"));

        // Painted: the corrupt file fails to decode; the next population
        // keeps its tile (a placeholder), so the product stays reachable.
        window->libraryCollectionView->viewport()->grab();
        window->libraryCollectionView->imageCache()->waitForDecodes();
        drain();
        QVERIFY(window->libraryCollectionView->imageCache()->hasFailed(window->arrGridViewData().at(3)));
        populate(window, ids);
        QCOMPARE(window->arrProductList(), (QStringList{"folder", "cached", "present", "corrupt", "folderNoImage"}));
        QVERIFY(shelf()->dicDataOnDisplay().contains("corrupt"));

        // Without the switch a folder is shown only from the cache or a thumbnail file.
        setFeatures({});
        populate(window, ids);
        QCOMPARE(window->arrProductList(), (QStringList{"folder", "cached", "present", "corrupt", "folderNoImage"}));
        shelf()->setDicDataOnDisplay({});
        writeThumbnail("folder");
        populate(window, ids);
        QCOMPARE(window->arrProductList(), (QStringList{"folder", "cached", "present", "corrupt"}));
        QVERIFY(!window->arrGridViewData().at(0).isFolder());
        // The cached entry gone, the file is taken anew.
        QCOMPARE(window->arrGridViewData().at(1).path(), thumbnailPath("cached"));
        QVERIFY(window->arrGridViewData().at(1).serial() != cachedImage.serial());
        QFile::remove(thumbnailPath("pipe"));
        QDir().rmdir(thumbnailPath("dir"));
    }

    // The folder's listing matches ids by the file names' bytes: ids
    // outside ASCII, and ids that differ from a listed name only in case or
    // by a character, find their own file or none.
    void listedNamesMatchTheirIds()
    {
        const QStringList withFile{QStringLiteral("b\u00fccher"), QStringLiteral("\u6587\u5b57"), QStringLiteral("Plain")};
        const QStringList withoutFile{QStringLiteral("bucher"), QStringLiteral("plain"), QStringLiteral("\u6587"), QStringLiteral("Plai")};
        QVariantMap records;
        for (const QString &id : withFile + withoutFile)
            records.insert(id, productRecord(id));
        shelf()->setBookShelfProductsData(records);
        for (const QString &id : withFile)
            writeThumbnail(id);
        const QStringList ids = withoutFile + withFile;
        QStringList listed;
        // No first screenful asked for: the folder is listed at once.
        for (const LibraryGridModel::Entry &entry : GridPopulation::build(GridPopulation::snapshot(ids)).entries) {
            listed << entry.productID;
            QCOMPARE(entry.image.path(), thumbnailPath(entry.productID));
        }
        QCOMPARE(listed, withFile);
        for (const QString &id : withFile)
            QFile::remove(thumbnailPath(id));
    }

    // A shelf large enough that the worker merges the new cache entries
    // itself and keeps the handles for the next population: the next lists
    // take the handles at hand, until the shelf drops an entry (a new
    // thumbnail) or the whole cache, or the cache changes behind the window.
    void populationKeepsHandles()
    {
        QVariantMap records;
        QStringList ids;
        for (int i = 0; i < 300; ++i) {
            const QString id = QStringLiteral("p%1").arg(i);
            records.insert(id, productRecord(id));
            ids << id;
            writeThumbnail(id);
        }
        shelf()->setBookShelfProductsData(records);
        LibraryViewController *window = showWindow();
        populate(window, ids);
        QCOMPARE(window->numberOfItems(), 300);
        QCOMPARE(shelf()->dicDataOnDisplay().size(), 300);
        QCOMPARE(shelf()->dicDataOnDisplay().value("p7").toMap().value("gridImage").value<GridImage>(), window->arrGridViewData().at(7));

        const QList<GridImage> first = window->arrGridViewData();

        // Same cache: the handles stay, narrower and wider lists alike.
        populate(window, ids.mid(0, 10));
        QCOMPARE(window->arrProductList(), ids.mid(0, 10));
        populate(window, ids);
        QCOMPARE(window->numberOfItems(), 300);
        QCOMPARE(window->arrGridViewData(), first);

        // The shelf drops one entry: that one gets a new handle, the others not.
        shelf()->updateDicDataOnDisplay([](QVariantMap &onDisplay) { onDisplay.remove("p5"); });
        populate(window, ids);
        QVERIFY(window->arrGridViewData().at(5) != first.at(5));
        QCOMPARE(window->arrGridViewData().at(6), first.at(6));
        QCOMPARE(shelf()->dicDataOnDisplay().value("p5").toMap().value("gridImage").value<GridImage>(), window->arrGridViewData().at(5));

        // The cache changes between the build and its store: both changes stay.
        shelf()->setDicDataOnDisplay({});
        window->populateViewWithProducts(ids, false);
        window->waitForPopulations();
        shelf()->updateDicDataOnDisplay([](QVariantMap &onDisplay) { onDisplay.insert("other", QVariantMap{{"gridImage", QVariant()}}); });
        drain();
        Scheduler::shared().advance(LibraryViewController::SwapDelayMs);
        drain();
        QCOMPARE(shelf()->dicDataOnDisplay().size(), 301);
        QVERIFY(shelf()->dicDataOnDisplay().contains("other"));
        const GridImage renewed = window->arrGridViewData().at(6);
        QVERIFY(renewed != first.at(6));
        populate(window, ids);
        QCOMPARE(window->numberOfItems(), 300);
        QCOMPARE(window->arrGridViewData().at(6), renewed);
    }

    // The new cache entries of a long list go to the shelf in id order, each
    // id once, whatever the list's order: ids of the shelf's records, ids
    // without a record, and ids listed twice.
    void cacheEntriesInIdOrder_data()
    {
        QTest::addColumn<bool>("folderTwice");
        QTest::addColumn<bool>("withoutRecords");
        QTest::newRow("each id once, each with a record") << false << false;
        QTest::newRow("a folder listed twice") << true << false;
        QTest::newRow("ids without a record") << false << true;
        QTest::newRow("both") << true << true;
    }

    void cacheEntriesInIdOrder()
    {
        QFETCH(bool, folderTwice);
        QFETCH(bool, withoutRecords);
        setFeatures({"MyResourcesVisibility"});
        QVariantMap records;
        QStringList ids;
        const QByteArray png = pngBytes(QSize(15, 20), Qt::blue);
        for (int i = 0; i < 300; ++i) {
            const QString id = QStringLiteral("k%1").arg((i * 7919) % 300, 3, 10, QChar(u'0')); // shuffled
            records.insert(id, productRecord(id));
            ids << id;
            writeThumbnail(id, png);
        }
        records.insert("kfolder", QVariantMap{{"folder", "true"}, {"title", "Unit"}});
        ids << "kfolder";
        if (folderTwice)
            ids << "k007" << "kfolder";
        for (const char *id : {"a-no-record", "z-no-record"}) {
            writeThumbnail(id, png);
            if (withoutRecords)
                ids.prepend(id);
        }
        shelf()->setBookShelfProductsData(records);
        shelf()->setDicDataOnDisplay({});

        const GridPopulation::Result result = GridPopulation::build(GridPopulation::snapshot(ids));
        QStringList expected(ids.cbegin(), ids.cend());
        expected.sort();
        expected.removeDuplicates();
        // Handed over in id order, or merged into the shelf's cache already.
        QStringList keys;
        for (const auto &[id, entry] : result.newOnDisplay)
            keys << id;
        if (keys.isEmpty())
            keys = result.mergedOnDisplay.keys();
        QCOMPARE(keys, expected);
        QCOMPARE(result.entries.size(), ids.size());
        GridPopulation::storeOnDisplay(result);
        QCOMPARE(shelf()->dicDataOnDisplay().keys(), expected);
        QVERIFY(shelf()->dicDataOnDisplay().value("kfolder").toMap().contains("listImage"));
        if (withoutRecords)
            QCOMPARE(shelf()->dicDataOnDisplay().value("z-no-record").toMap().value("gridImage").value<GridImage>().path(),
                     thumbnailPath("z-no-record"));
    }

    // The window's handles are found by the id's text whichever string
    // carries it: a thumbnail that arrives is read once, through another
    // copy of the ids, and the first copy then finds that same handle.
    void handlesFollowTheIdsText()
    {
        QVariantMap records;
        QStringList ids;
        for (int i = 0; i < 40; ++i) {
            const QString id = QStringLiteral("h%1").arg(i);
            records.insert(id, productRecord(id));
            ids << id;
            if (id != "h20")
                writeThumbnail(id);
        }
        shelf()->setBookShelfProductsData(records);
        LibraryViewController *window = showWindow();
        populate(window, ids);
        QCOMPARE(window->numberOfItems(), 39);

        writeThumbnail("h20");
        QStringList copies; // the same texts in strings of their own
        for (const QString &id : std::as_const(ids))
            copies << QString(id.constData(), id.size());
        populate(window, copies);
        QCOMPARE(window->arrProductList(), ids);
        const GridImage arrived = window->arrGridViewData().at(20);
        QVERIFY(!arrived.isNull());

        populate(window, ids);
        QCOMPARE(window->arrProductList(), ids);
        QCOMPARE(window->arrGridViewData().at(20).serial(), arrived.serial()); // not read again
        for (int row = 0; row < ids.size(); ++row)
            QCOMPARE(window->gridModel()->rowOf(copies.at(row)), row);
    }

    // A file whose header is sound and whose body is not: a placeholder,
    // also after the next population.
    void brokenBody()
    {
        shelf()->setBookShelfProductsData({{"broken", productRecord("Broken")}, {"good", productRecord("Good")}});
        QImage noise(150, 200, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y) {
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * y) % 253, (x + y * 31) % 255));
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        noise.save(&buffer, "PNG");
        writeThumbnail("broken", bytes.left(bytes.size() / 2));
        writeThumbnail("good", Qt::green);
        LibraryViewController *window = showWindow();
        populate(window, {"broken", "good"});
        QCOMPARE(window->arrProductList(), (QStringList{"broken", "good"}));
        window->libraryCollectionView->viewport()->grab(); // paints, asking for decodes
        window->libraryCollectionView->imageCache()->waitForDecodes();
        drain();
        QVERIFY(window->libraryCollectionView->imageCache()->hasFailed(window->arrGridViewData().at(0)));
        populate(window, {"broken", "good"});
        QCOMPARE(window->arrProductList(), (QStringList{"broken", "good"}));
    }

    // A long shelf: its first screenful is handed out, in order, before the
    // rest of the list is built; a window that has the whole list before
    // the first swap is due swaps it in whole, once.
    void firstScreenfulFirst()
    {
        QVariantMap records;
        QStringList ids;
        QStringList shown;
        const QByteArray png = pngBytes(QSize(150, 200), QColor(46, 134, 171));
        for (int i = 0; i < 600; ++i) {
            const QString id = QStringLiteral("s%1").arg(i, 4, 10, QChar(u'0'));
            records.insert(id, productRecord(id));
            ids << id;
            if (i % 7 != 3) { // the others have no thumbnail, so no tile
                writeThumbnail(id, png);
                shown << id;
            }
        }
        shelf()->setBookShelfProductsData(records);
        const auto idsOf = [](const QList<LibraryGridModel::Entry> &entries) {
            QStringList list;
            for (const LibraryGridModel::Entry &entry : entries)
                list << entry.productID;
            return list;
        };
        int handOuts = 0;
        QStringList handedOut;
        const GridPopulation::Result result =
            GridPopulation::build(GridPopulation::snapshot(ids), nullptr, [&](const QList<LibraryGridModel::Entry> &entries) {
                ++handOuts;
                handedOut = idsOf(entries);
            });
        QCOMPARE(handOuts, 1);
        QCOMPARE(handedOut, shown.mid(0, GridPopulation::FirstScreenEntries));
        QCOMPARE(idsOf(result.entries), shown);

        LibraryViewController *window = showWindow();
        QSignalSpy resets(window->gridModel(), &QAbstractItemModel::modelReset);
        QSignalSpy inserts(window->gridModel(), &QAbstractItemModel::rowsInserted);
        populate(window, ids);
        QCOMPARE(window->arrProductList(), shown);
        QCOMPARE(window->gridModel()->rowOf(QStringLiteral("s0599")), int(shown.size()) - 1);
        QCOMPARE(shelf()->dicDataOnDisplay().size(), shown.size());
        QCOMPARE(resets.count(), 1);
        QCOMPARE(inserts.count(), 0);
    }

    // Two populations 0.1 s apart swap in order; the grid ends with the second.
    void populationsInOrder()
    {
        shelf()->setBookShelfProductsData({{"a", productRecord("A")}, {"b", productRecord("B")}});
        writeThumbnail("a");
        writeThumbnail("b");
        LibraryViewController *window = showWindow();
        QSignalSpy resets(window->gridModel(), &QAbstractItemModel::modelReset);
        window->populateViewWithProducts({"a"}, false);
        window->waitForPopulations();
        drain();
        Scheduler::shared().advance(100);
        window->populateViewWithProducts({"b", "a"}, true);
        window->waitForPopulations();
        drain();
        QCOMPARE(window->arrProductList(), QStringList());
        Scheduler::shared().advance(100);
        drain();
        QCOMPARE(window->arrProductList(), QStringList{"a"});
        Scheduler::shared().advance(100);
        drain();
        QCOMPARE(window->arrProductList(), (QStringList{"b", "a"}));
        QCOMPARE(resets.count(), 2);
        // The header bar is rebuilt once, at the first swap that finds records.
        QCOMPARE(CountingHeader::last()->rebuilt, 1);
        window->reloadViewsOnFeatureUpdate();
        QCOMPARE(CountingHeader::last()->rebuilt, 2);
        populate(window, {"a"});
        QCOMPARE(CountingHeader::last()->rebuilt, 3);
        populate(window, {"b"});
        QCOMPARE(CountingHeader::last()->rebuilt, 3);
    }

    void noContentMessage()
    {
        LibraryViewController *window = showWindow();
        populate(window, {});
        QVERIFY(!window->labelNoContentAvailable->isHidden());
        QCOMPARE(CountingHeader::last()->rebuilt, 0); // the shelf holds no records

        shelf()->setBookShelfProductsData({{"a", productRecord("A")}});
        writeThumbnail("a");
        populate(window, {"a"});
        QVERIFY(window->labelNoContentAvailable->isHidden());
        QCOMPARE(CountingHeader::last()->rebuilt, 1);

        // None during a resync.
        store()->setIsSynchingInProgress(true);
        populate(window, {});
        QVERIFY(window->labelNoContentAvailable->isHidden());
        store()->setIsSynchingInProgress(false);
        populate(window, {});
        QVERIFY(!window->labelNoContentAvailable->isHidden());
    }

    // A window closed before its swap: nothing happens.
    void closedBeforeSwap()
    {
        shelf()->setBookShelfProductsData({{"a", productRecord("A")}});
        writeThumbnail("a");
        LibraryViewController *window = showWindow();
        window->populateViewWithProducts({"a"}, false);
        window->displayContentMessage(true);
        delete window;
        drain();
        Scheduler::shared().advance(LibraryViewController::SwapDelayMs);
        drain();
        QVERIFY(shelf()->dicDataOnDisplay().contains("a"));
    }

    // Progress, stop and end of a download for a shown, an absent and a
    // scrolled-away product: one row changes, the grid is not reset.
    void liveUpdates()
    {
        QVariantMap records;
        QStringList ids;
        for (int i = 0; i < 60; ++i) {
            const QString id = QString::number(1000 + i);
            records.insert(id, productRecord("Book " + id, {{"productType", i == 1 ? "ebook" : "pdf"}}));
            writeThumbnail(id);
            ids << id;
        }
        shelf()->setBookShelfProductsData(records);
        LibraryViewController *window = showWindow();
        populate(window, ids);
        LibraryGridModel *model = window->gridModel();
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(model, &QAbstractItemModel::dataChanged);

        window->updateProgressBar(0.4f, "1000");
        QCOMPARE(changes.count(), 1);
        TileLook look = model->lookAt(0);
        QVERIFY(!look.ringHidden && !look.maskHidden);
        QCOMPARE(look.ringValue, double(0.4f));
        QCOMPARE(look.stateWord, QStringLiteral("download"));

        window->updateProgressBar(0.5f, "absent");
        QVERIFY(!window->itemAtIndex(59));
        window->updateProgressBar(0.5f, "1059"); // not on screen
        QCOMPARE(changes.count(), 1);
        QVERIFY(model->lookAt(59).ringHidden);

        // Cancelled at 40 %: ring and mask stay, the button says "download".
        window->hideBookDownloadingProgressAndArchive("1000");
        look = model->lookAt(0);
        QVERIFY(!look.ringHidden && !look.maskHidden);
        QCOMPARE(look.ringValue, double(0.4f));
        QCOMPARE(look.stateWord, QStringLiteral("download"));
        QCOMPARE(resets.count(), 0);

        // Scrolled away, the tile loses its in-place look; back, it shows the record.
        window->libraryCollectionView->scrollToBottom();
        drain();
        QVERIFY(!window->itemAtIndex(0));
        QVERIFY(!model->hasLookOverride(0));
        window->libraryCollectionView->scrollToTop();
        drain();
        QVERIFY(model->lookAt(0).ringHidden); // the record's progress is still -1

        // A finished pdf gets the unpacking spinner after the reload; an ebook does not.
        shelf()->updateBookShelfProductsData([](QVariantMap &all) {
            for (const char *id : {"1000", "1001"}) {
                QVariantMap record = all.value(id).toMap();
                record.insert("isProductDownloaded", "true");
                record.insert("isProductExtracted", "true");
                all.insert(id, record);
            }
        });
        window->updateBookShelfOnDownloadOfProduct("1000");
        window->updateBookShelfOnDownloadOfProduct("1001");
        drain();
        QVERIFY(model->lookAt(0).spinner);
        QVERIFY(!model->lookAt(1).spinner);
        QCOMPARE(model->lookAt(0).stateWord, QStringLiteral("archive"));
        QVERIFY(window->libraryCollectionView->isAnimating());

        // A message for a downloaded ebook on screen.
        shelf()->setDicPreprocessingMessage({{"1001", QVariantMap{{"message", "Unpacking"}, {"shouldAnimate", "1"}}}});
        window->updateMessageViewWithIndex("1001");
        QVERIFY(!model->lookAt(1).messageHidden);
        QVERIFY(model->lookAt(1).dots);
        shelf()->setDicPreprocessingMessage({});
        window->updatePreprocessingMessageOnCellForProducts({"1001"});
        QVERIFY(model->lookAt(1).messageHidden);
    }

    // Downloading tiles are darkened and ringed; a downloaded one shows its thumbnail.
    void renderedTiles()
    {
        const QColor colour(230, 180, 40);
        LibraryGridView *grid = showDownloadingAndReady("0.5", colour, colour)->libraryCollectionView;

        const QSize size = TileGeometry::tileSize(false);
        for (int row = 0; row < 2; ++row) {
            QImage image(size, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            const TileLook look = grid->gridModel()->lookAt(row);
            const QRectF tile(QPointF(0, 0), size);
            grid->tileDelegate()->paintTile(&painter, tile, look, grid->gridModel()->index(row));
            painter.end();
            const QRectF thumb = TileGeometry::partRect(TilePart::Thumbnail, look, tile);
            const QColor corner = image.pixelColor(thumb.topLeft().toPoint() + QPoint(6, 6));
            const QRectF ring = TileGeometry::partRect(TilePart::Ring, look, tile);
            if (row == 0) {
                QVERIFY2(qGray(corner.rgb()) < 60, qPrintable(corner.name())); // darkened
                QVERIFY(!ring.isEmpty());
                // The ring's white arc runs clockwise from twelve o'clock.
                const QColor arc = image.pixelColor(QPoint(int(ring.center().x() + 4), int(ring.top() + 4)));
                QVERIFY2(qGray(arc.rgb()) > 200, qPrintable(arc.name()));
            } else {
                QVERIFY(ring.isEmpty());
                const QColor centre = image.pixelColor(thumb.center().toPoint());
                QVERIFY2(qAbs(centre.red() - colour.red()) < 8 && qAbs(centre.blue() - colour.blue()) < 8,
                         qPrintable(centre.name()));
            }
        }
    }

    // A tile repainted from its kept picture shows what drawing it afresh
    // shows: first sight, picture, copy, and a download that moves on.
    void repaintedTilesMatchFreshOnes()
    {
        LibraryViewController *window = showDownloadingAndReady("0.25", QColor(40, 120, 200), QColor(200, 120, 40));
        LibraryGridView *grid = window->libraryCollectionView;

        LibraryGridModel *model = grid->gridModel();
        const auto fresh = [grid, model](int row) {
            const QRect rect = grid->visualRect(model->index(row));
            QImage image(rect.size(), QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            grid->tileDelegate()->paintTile(&painter, QRectF(QPointF(0, 0), rect.size()), model->lookAt(row), model->index(row));
            painter.end();
            return image;
        };
        const auto shown = [grid, model](int row) {
            return grid->viewport()->grab(grid->visualRect(model->index(row))).toImage().convertToFormat(QImage::Format_RGB32);
        };
        for (int pass = 0; pass < 3; ++pass) {
            for (int row = 0; row < 2; ++row)
                QVERIFY2(shown(row) == fresh(row), qPrintable(QStringLiteral("pass %1, row %2").arg(pass).arg(row)));
        }
        for (float progress : {0.5f, 0.75f}) {
            window->updateProgressBar(progress, "d");
            QVERIFY(shown(0) == fresh(0));
            QVERIFY(shown(0) == fresh(0));
        }
    }

    // A click on a tile's part reaches the delegate's signal with the row.
    void clicks()
    {
        QVariantMap records;
        QStringList ids;
        for (int i = 0; i < 3000; ++i) {
            const QString id = QString::number(i);
            records.insert(id, productRecord(id));
            ids << id;
        }
        shelf()->setBookShelfProductsData(records);
        const GridImage image = GridImage::folder();
        QVariantMap onDisplay;
        for (const QString &id : ids)
            onDisplay.insert(id, QVariantMap{{"gridImage", QVariant::fromValue(image)}});
        shelf()->setDicDataOnDisplay(onDisplay);
        LibraryViewController *window = showWindow();
        populate(window, ids);
        QCOMPARE(window->numberOfItems(), 3000);
        LibraryGridView *grid = window->libraryCollectionView;
        QSignalSpy clicked(grid->tileDelegate(), &LibraryTileDelegate::partClicked);
        const QModelIndex index = grid->gridModel()->index(2500);
        grid->scrollTo(index);
        drain();
        const QRect tile = grid->visualRect(index);
        const TileLook look = grid->gridModel()->lookAt(2500);
        const QPoint button = TileGeometry::partRect(TilePart::DownloadButton, look, tile).center().toPoint();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, button);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.first().at(0).toModelIndex().row(), 2500);
        QCOMPARE(clicked.first().at(1).value<TilePart>(), TilePart::DownloadButton);
    }
};

TAVRIX_TEST(LibraryGridTest)
#include "LibraryGridTest.moc"
