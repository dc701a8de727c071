// The shelf holder's tenant defaults and sync animation relay, and the shelf
// refresh handing its ordered list to the screen on top.
#include "ShelfFixture.h"
#include "TestMain.h"

#include "app/TavrixManager.h"

#include <QSemaphore>

#include <atomic>

using namespace shelftest;

namespace {

// Replaces the whole switch table, so a feature left out of the list is absent from it, not stored
// as off.
void setSwitches(const QStringList &enabled)
{
    QVariantMap table;
    for (const QString &feature : enabled)
        table.insert(feature, QVariantMap{{"visibilty", true}});
    store()->setDicBookshelfConfigParamInfo(table);
}

// Puts each product both in the database table and in the shelf's records in memory; an id without
// a record is not shown. The title is 1000 minus the id, so "1" becomes "Title 999" and "4"
// becomes "Title 996", and sorting by title gives 4, 3, 2, 1.
void storeProducts(const QStringList &ids)
{
    QVariantMap records;
    for (const QString &id : ids) {
        // Titles sort in the reverse order of the ids.
        QVariantMap record{{"productId", id}, {"productType", "ebook"}, {"title", QStringLiteral("Title %1").arg(1000 - id.toInt())},
                           {"isAvlToTeachers", "0"}, {"isProductDownloaded", "false"}, {"folder", ""}, {"parent", ""}};
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(record, id, {}));
        records.insert(id, record);
    }
    shelf()->setBookShelfProductsData(records);
}

} // namespace

// The products are stored once and shared by the tests of this class. init() does not reset the
// shelf's records, so a test that changes them has to put them back itself.
class ShelfRefreshTest : public QObject
{
    Q_OBJECT

    ShelfFixture f;

private slots:
    void initTestCase()
    {
        f.start();
        storeProducts({"1", "2", "3", "4"});
    }

    void init()
    {
        // The fake screens are locals of the test that just ended and are destroyed by now, so the
        // stack has to let go of them before anything is refreshed.
        setStack({});
        setSwitches({});
        // "4" has a record but is not assigned, and "9" is assigned but has no record. Neither may
        // appear, which leaves 3, 2, 1 as the expected list.
        WebServices::singletonInstance()->setArrUserProductIDs({"1", "2", "3", "9"});
        shelf()->setCurrentFolderParentId(QString());
        // Comes after the switches are cleared, because it derives the sort from them.
        shelf()->configureDefaultSortTypeForMultiTenant();
    }

    // Rows with two switches settle which one wins: recent beats lexile, lexile beats product
    // order, and title beats product order. The order inside a row has no effect, since the
    // switches end up in a map.
    void defaultSortType_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<QString>("sortType");
        QTest::newRow("none") << QStringList{} << CustomLocalizedString("ID_LABEL_OPTIONS_MENU_TITLE");
        QTest::newRow("recent and lexile") << QStringList{"RecentSortVisibilty", "LexileSortVisibilty"} << CustomLocalizedString("ID_LABEL_OPTIONS_MENU_RECENT");
        QTest::newRow("lexile") << QStringList{"LexileSortVisibilty", "ProductOrderSortVisibilty"} << QStringLiteral("Lexile Level");
        QTest::newRow("product order") << QStringList{"ProductOrderSortVisibilty"} << CustomLocalizedString("ID_LABEL_OPTIONS_MENU_THEME");
        QTest::newRow("title first") << QStringList{"ProductOrderSortVisibilty", "TitleSortVisibilty"} << CustomLocalizedString("ID_LABEL_OPTIONS_MENU_TITLE");
    }
    void defaultSortType()
    {
        QFETCH(QStringList, switches);
        QFETCH(QString, sortType);
        setSwitches(switches);
        shelf()->configureDefaultSortTypeForMultiTenant();
        QCOMPARE(shelf()->bookShelfDataDefaultSortType(), sortType);
    }

    // Class beats mine, and teacher beats mine. The casts are needed because QTest requires a
    // streamed value to have exactly the type of its column.
    void defaultResourceType_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<quint64>("resourceType");
        QTest::newRow("none") << QStringList{} << BookshelfManager::NoResourceType;
        QTest::newRow("class") << QStringList{"MyResourcesVisibility", "ClassResourcesVisibility"} << quint64(0);
        QTest::newRow("teacher") << QStringList{"TeacherResourcesVisibility", "MyResourcesVisibility"} << quint64(1);
        QTest::newRow("mine") << QStringList{"MyResourcesVisibility"} << quint64(2);
    }
    void defaultResourceType()
    {
        QFETCH(QStringList, switches);
        QFETCH(quint64, resourceType);
        setSwitches(switches);
        shelf()->configureDefaultResourceTypeForMultiTenant();
        QCOMPARE(shelf()->selectedResourceType(), resourceType);
        QCOMPARE(shelf()->queryState().resourceType, resourceType);
    }

    // Start, stop and the animating query reach the library when it is on top and are dropped
    // while the detail screen covers it. A covered start also leaves the search alone, which is
    // why one dismissal is expected after two starts. The animation goes on until a stop comes
    // with the library on top again.
    void syncAnimationOnlyWithLibraryOnTop()
    {
        FakeLibrary library;
        FakeProductDetail detail;
        library.search = "cats";
        setStack({&library, &detail});
        shelf()->startSyncViewAnimation();
        QVERIFY(!library.animating);
        QVERIFY(!shelf()->isSyncViewAnimating());

        setStack({&library});
        shelf()->startSyncViewAnimation();
        QVERIFY(library.animating);
        QCOMPARE(library.dismissedSearch, 1);
        QVERIFY(library.search.isEmpty());
        QVERIFY(shelf()->isSyncViewAnimating());

        setStack({&library, &detail});
        QVERIFY(!shelf()->isSyncViewAnimating()); // still running underneath
        shelf()->stopSyncViewAnimation();
        QVERIFY(library.animating);
        setStack({&library});
        shelf()->stopSyncViewAnimation();
        QVERIFY(!library.animating);
    }

    // Records still assigned, in the order of the sort.
    void refreshHandsOrderedListToLibrary()
    {
        FakeLibrary library;
        setStack({&library});
        shelf()->updateBookshelf();
        drain();
        // Sorted by title: 3 is Title 997, 2 is Title 998 and 1 is Title 999.
        QCOMPARE(library.populated, (QList<QStringList>{{"3", "2", "1"}}));
        QCOMPARE(library.forceFlags, QList<bool>{false});

        shelf()->forceReloadBookshelf();
        drain();
        QCOMPARE(library.forceFlags.last(), true);
    }

    // The shown ids are kept between refreshes: a change of the assigned
    // list or of the records, in place or whole, is followed.
    void refreshFollowsAssignedAndRecords()
    {
        FakeLibrary library;
        setStack({&library});
        const QVariantMap records = shelf()->bookShelfProductsData();
        const auto refreshed = [&library] {
            shelf()->updateBookshelf();
            drain();
            return library.populated.last();
        };
        QCOMPARE(refreshed(), (QStringList{"3", "2", "1"}));
        // Changed in place, without a call of the setter, so a refresh that relied on the setter
        // to notice changes would miss it. "4" is Title 996 and goes first.
        WebServices::singletonInstance()->updateArrUserProductIDs([](QStringList &ids) { ids << "4"; });
        QCOMPARE(refreshed(), (QStringList{"4", "3", "2", "1"}));
        // The id stays assigned and its row stays in the database; losing the record in memory is
        // enough to hide it.
        shelf()->updateBookShelfProductsData([](QVariantMap &shelved) { shelved.remove("2"); });
        QCOMPARE(refreshed(), (QStringList{"4", "3", "1"}));
        shelf()->setBookShelfProductsData(records);
        QCOMPARE(refreshed(), (QStringList{"4", "3", "2", "1"}));
        WebServices::singletonInstance()->setArrUserProductIDs({"1"});
        QCOMPARE(refreshed(), QStringList{"1"});
        // An id the server lists twice is shown once, with or without a
        // record for every assigned id.
        WebServices::singletonInstance()->setArrUserProductIDs({"1", "3", "1"});
        QCOMPARE(refreshed(), (QStringList{"3", "1"}));
        WebServices::singletonInstance()->setArrUserProductIDs({"1", "3", "1", "9"});
        QCOMPARE(refreshed(), (QStringList{"3", "1"}));
    }

    void searchTextOfTheLibraryNarrows()
    {
        FakeLibrary library;
        // The search text is read from the library screen. "Title 998" belongs to id 2, as 1000 -
        // 2 = 998.
        library.search = "Title 998";
        setStack({&library});
        shelf()->updateBookshelf();
        drain();
        QCOMPARE(library.populated.last(), QStringList{"2"});
    }

    // The list goes to the screen on top. With the product detail there, neither the library under
    // it nor the browser, which has left the stack, gets one, so the browser's count stays at 1.
    void folderBrowserOnTopGetsTheList()
    {
        FakeLibrary library;
        FakeFolderBrowser browser;
        setStack({&library, &browser});
        shelf()->forceReloadBookshelf();
        drain();
        QVERIFY(library.populated.isEmpty());
        QCOMPARE(browser.populated.size(), 1);

        FakeProductDetail detail;
        setStack({&library, &detail});
        shelf()->reloadBookshelf();
        drain();
        QVERIFY(library.populated.isEmpty());
        QCOMPARE(browser.populated.size(), 1);
    }

    // updateBookshelf() keeps the sort that is set, while reloadBookshelf() derives it again from
    // the switches and so overwrites the user's choice.
    void reloadReappliesTheTenantSort()
    {
        FakeLibrary library;
        setStack({&library});
        shelf()->setBookShelfDataDefaultSortType("picked by the user");
        shelf()->updateBookshelf();
        drain();
        QCOMPARE(shelf()->bookShelfDataDefaultSortType(), QStringLiteral("picked by the user"));
        setSwitches({"ProductOrderSortVisibilty"});
        shelf()->reloadBookshelf();
        drain();
        QCOMPARE(shelf()->bookShelfDataDefaultSortType(), CustomLocalizedString("ID_LABEL_OPTIONS_MENU_THEME"));
    }

    // Reloads asked for while one waits are served by the waiting one.
    void reloadsCoalesce()
    {
        FakeLibrary library;
        setStack({&library});
        for (int i = 0; i < 200; ++i)
            shelf()->reloadBookshelf();
        drain();
        QCOMPARE(library.populated.size(), 1);
        // A reload asked for after the waiting one has run must start a new run, not be swallowed
        // by it.
        shelf()->reloadBookshelf();
        drain();
        QCOMPARE(library.populated.size(), 2);
    }

    // Reloads asked for while one runs (its query held up behind the
    // catalogue's writes) are served by one more run, not one each.
    void reloadsWhileOneRunsAreServedByOneMore()
    {
        FakeLibrary library;
        setStack({&library});
        // Starts with no permits, so the job below blocks the database queue until release() is
        // called. The flag is atomic because the job sets it on another thread.
        QSemaphore release;
        std::atomic<bool> holding{false};
        TavrixManager::singletonInstance()->databaseQueue().async([&] {
            holding = true;
            release.acquire();
        });
        // Waits until the job holds the queue, so the query of the first reload has to line up
        // behind it.
        QTRY_VERIFY(holding);
        shelf()->reloadBookshelf();
        for (int i = 0; i < 50; ++i) {
            // Lets the first reload start and get stuck on its query, so that the calls in this
            // loop come while it runs rather than while it waits.
            QCoreApplication::processEvents();
            shelf()->reloadBookshelf();
        }
        QCoreApplication::processEvents();
        release.release();
        drain();
        QCOMPARE(library.populated.size(), 2);
    }

    void emptiedShelfShowsNothing()
    {
        FakeLibrary library;
        setStack({&library});
        const QVariantMap kept = shelf()->bookShelfProductsData();
        shelf()->setBookShelfProductsData({});
        shelf()->updateBookshelf();
        drain();
        // Put back before the comparison, because a failing QCOMPARE returns at once and would
        // leave the shelf empty for the next tests.
        shelf()->setBookShelfProductsData(kept);
        QCOMPARE(library.populated.last(), QStringList{});
    }

    void lightRedraws()
    {
        FakeLibrary library;
        FakeFolderBrowser browser;
        setStack({&library, &browser});
        shelf()->reloadCollectionView();
        drain();
        QCOMPARE(browser.gridReloads, 1);
        QCOMPARE(library.gridReloads, 0);
        // Goes to the library even though the browser covers it, and is compared without a drain,
        // so it has to arrive within the call.
        shelf()->reloadBookshelfForTheme("5");
        QCOMPARE(library.themeReloads, QStringList{"5"});
    }
};

TAVRIX_TEST(ShelfRefreshTest)
#include "ShelfRefreshTest.moc"
