// Shelf product records: the new-record path, the refresh through the
// product database, records rebuilt from rows, and where they are changed.
#include "ShelfFixture.h"
#include "TestMain.h"

#include "FakeAlertPresenter.h"
#include "app/Language.h"

#include "util/DispatchQueue.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <thread>

using namespace shelftest;

namespace {

// Builds a catalogue item as the server would send it, with the product id as a number. Entries in
// changes replace or add keys, and an invalid QVariant removes one: item("12", {{"contentVersion",
// QVariant()}}) has no contentVersion at all. The title is always "Book " plus the id unless
// changed, which the tests use to tell which item a record came from.
QVariantMap item(const QString &id, const QVariantMap &changes = {})
{
    QVariantMap base{{"productId", id.toLongLong()},
                     {"productType", "ebook"},
                     {"title", "Book " + id},
                     {"isbn13", "978" + id},
                     {"downloadPath", "http://127.0.0.1/content/" + id + ".zip"},
                     {"renderMetadata", "epubReader|2.1"},
                     {"thumbnailVersion", 1},
                     {"contentVersion", "2.0"},
                     {"assignmentModifiedDate", "2024-05-01"},
                     {"isAvlToTeachers", 0},
                     {"filterList", QVariantList{QVariantMap{{"name", "subjects"}, {"range", "Science,Math"}}}}};
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isValid())
            base.insert(it.key(), it.value());
        else
            base.remove(it.key());
    }
    return base;
}

// A product row as a catalogue write leaves it, with its download state.
void storeRow(const QString &id, const QVariantMap &state)
{
    QVariantMap record = item(id);
    // The item carries the id as a number, while the row is written with it as text.
    record.insert("productId", id);
    // Inserting a whole map overwrites keys that are already there, so the given state wins over
    // the item's defaults.
    record.insert(state);
    QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(record, id, {}));
}

} // namespace

class ShelfRecordTest : public QObject
{
    Q_OBJECT

    ShelfFixture f;

private slots:
    // One fixture serves the whole class, so the server, the sign-in and the database carry over
    // from test to test.
    void initTestCase() { f.startSignedIn(); }

    // Empties the shelf's records, messages and id list and takes the screens off the stack. It
    // deletes no product rows, so a test that needs an id without a row must pick one that no
    // earlier test has stored.
    void init()
    {
        shelf()->setBookShelfProductsData({});
        shelf()->setDicPreprocessingMessage({});
        shelf()->setBookShelfProductIDList({});
        setStack({});
    }

    // Each row changes the base item and names one key of the finished record with the value it
    // must have. Flags and ids are expected as text, such as "true" and "12", even where the item
    // sends a bool or a number.
    void newRecordKeys_data()
    {
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected"); // invalid: the key is absent

        QTest::newRow("folder true") << QVariantMap{{"folder", true}, {"parent", QVariantMap{{"parentId", 12}}}} << "folder" << QVariant("true");
        QTest::newRow("folder parent") << QVariantMap{{"folder", true}, {"parent", QVariantMap{{"parentId", 12}}}} << "parent" << QVariant("12");
        QTest::newRow("folder false") << QVariantMap{{"folder", false}, {"parent", QVariantMap{{"parentId", 5}}}} << "folder" << QVariant("false");
        // The folder key is false here, yet it still counts: with it present, 0 turns into "2". In
        // the teacher resource row below, 1 stays 1 and only becomes text.
        QTest::newRow("folder key: own resource") << QVariantMap{{"folder", false}, {"isAvlToTeachers", 0}} << "isAvlToTeachers" << QVariant("2");
        QTest::newRow("folder key: parent text as sent") << QVariantMap{{"folder", true}, {"parent", ""}} << "parent" << QVariant("");
        QTest::newRow("folder key: no parent, none") << QVariantMap{{"folder", false}} << "parent" << QVariant();
        // A parent object without a parentId falls back to "0", unlike a missing parent, which
        // leaves the key out of the record.
        QTest::newRow("parent without id") << QVariantMap{{"folder", false}, {"parent", QVariantMap{}}} << "parent" << QVariant("0");
        // Without a folder key the parent that was sent is not used: parentId 5 gives an empty
        // text.
        QTest::newRow("no folder key: no parent") << QVariantMap{{"parent", QVariantMap{{"parentId", 5}}}} << "parent" << QVariant("");
        QTest::newRow("no folder key: folder empty") << QVariantMap{} << "folder" << QVariant("");
        QTest::newRow("teacher resource") << QVariantMap{{"isAvlToTeachers", 1}} << "isAvlToTeachers" << QVariant("1");
        // Two parts split at the bar keep only the first, so "epubReader|2.1" becomes
        // "epubReader". One part or three are left as they are in a new record; a refresh treats
        // three parts differently, see refreshKeepsDownloadState.
        QTest::newRow("reader type") << QVariantMap{{"renderMetadata", "epubReader|2.1"}} << "renderMetadata" << QVariant("epubReader");
        QTest::newRow("one word") << QVariantMap{{"renderMetadata", "pdf"}} << "renderMetadata" << QVariant("pdf");
        QTest::newRow("three parts") << QVariantMap{{"renderMetadata", "a|b|c"}} << "renderMetadata" << QVariant("a|b|c");
        QTest::newRow("null metadata") << QVariantMap{{"renderMetadata", "null"}} << "renderMetadata" << QVariant("null");
        QTest::newRow("no metadata") << QVariantMap{{"renderMetadata", QVariant()}} << "renderMetadata" << QVariant();
        // A book starts as not downloaded and archived. The link types below have nothing to fetch
        // and start as downloaded, extracted and not archived; "LtI_tOoL" shows that the type is
        // matched without regard to case.
        QTest::newRow("book not downloaded") << QVariantMap{} << "isProductDownloaded" << QVariant("false");
        QTest::newRow("book archived") << QVariantMap{} << "isArchived" << QVariant("true");
        QTest::newRow("link downloaded") << QVariantMap{{"productType", "LtI_tOoL"}} << "isProductDownloaded" << QVariant("true");
        QTest::newRow("link extracted") << QVariantMap{{"productType", "link"}} << "isProductExtracted" << QVariant("true");
        QTest::newRow("link not archived") << QVariantMap{{"productType", "EXT_RESOURCE"}} << "isArchived" << QVariant("false");
        QTest::newRow("link downloading") << QVariantMap{{"productType", "External Resources"}} << "isProductDownloading" << QVariant("true");
        // Progress sent with the item is not taken over, so "0.5" becomes "-1", the value for
        // never downloaded. Only an empty text stays as it is.
        QTest::newRow("progress reset") << QVariantMap{{"productProgess", "0.5"}} << "productProgess" << QVariant("-1");
        QTest::newRow("empty progress stays") << QVariantMap{{"productProgess", ""}} << "productProgess" << QVariant("");
        QTest::newRow("size reset") << QVariantMap{} << "totalSize" << QVariant("null");
        // Brackets, spaces and the line break are removed and the commas stay, so two tags come
        // out as "bigcats,sealife".
        QTest::newRow("keywords") << QVariantMap{{"listTagName", "(big cats),\n(sea life)"}} << "keywords" << QVariant("bigcats,sealife");
        // The item's key is contentVersion and the record's is ContentVersion; map keys are case
        // sensitive, so these are two different keys. A missing version is stored as the text
        // "null".
        QTest::newRow("no content version") << QVariantMap{{"contentVersion", QVariant()}} << "ContentVersion" << QVariant("null");
        QTest::newRow("content version") << QVariantMap{} << "ContentVersion" << QVariant("2.0");
        QTest::newRow("no launch tool") << QVariantMap{} << "launchToolId" << QVariant("");
        QTest::newRow("null description") << QVariantMap{{"description", "NULL"}} << "description" << QVariant("");
        QTest::newRow("thumbnail flag") << QVariantMap{} << "isThumbnailDownloaded" << QVariant("true");
        // The base item does send this date, so the row proves that a new record leaves it out.
        QTest::newRow("no assignment date") << QVariantMap{} << "assignmentModifiedDate" << QVariant();
        // A key without a rule of its own passes through with its type, so the number 3 is still a
        // number.
        QTest::newRow("other keys stay") << QVariantMap{{"totalContent", 3}} << "totalContent" << QVariant(3);
    }
    void newRecordKeys()
    {
        QFETCH(QVariantMap, changes);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        // The number 12 and the text "12" name the same product.
        shelf()->setProductsData({item("7"), item("12", changes), item("12", {{"title", "second"}})}, "12");
        drain();
        // The record arrives on the shelf through queued work, so it can be read only after
        // drain().
        const QVariantMap record = shelf()->productRecord("12");
        QVERIFY(!record.isEmpty());
        // Three items were passed: 7, the changed 12, and another 12 titled "second". The title
        // "Book 12" shows that the first item with a matching id is used.
        QCOMPARE(record.value("title").toString(), QStringLiteral("Book 12"));
        if (expected.isValid())
            QCOMPARE(record.value(key), expected);
        else
            QVERIFY2(!record.contains(key), qPrintable(key));
        QCOMPARE(record.value("gridThumbnailPath").toString(), thumbnailFile("12", "_GRID_THUMBNAIL"));
        // Only the start is compared, because the query goes on with the device's own id. The full
        // query is checked in downloadQuery.
        QVERIFY(record.value("downloadPath").toString().startsWith("http://127.0.0.1/content/12.zip?productid=12&devicetype=mac"));
    }

    void newRecordReachesDatabaseAndLibrary()
    {
        FakeLibrary library;
        setStack({&library});
        // The ids are assigned to the user first, so that the reload which FakeLibrary asks for at
        // a notice can show both products.
        WebServices::singletonInstance()->setArrUserProductIDs({"31", "32"});
        shelf()->setBookShelfProductsDataWithValue(item("31"), "31");
        shelf()->setBookShelfProductsDataWithValue(item("32"), "32");
        drain();
        QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct("31").value("title").toString(), QStringLiteral("Book 31"));
        const QStringList collection = DatabaseConnect::getProductIdFromProductCollection("All Books").split(u',');
        QVERIFY(collection.contains("31") && collection.contains("32"));
        // The two products may be announced together or one by one, so the exact number of notices
        // is left open.
        QVERIFY(library.newIcons >= 1);
        QVERIFY(!library.populated.isEmpty());
        // An earlier reload may have come when only one product was stored, so the last one
        // counts. It is sorted because the order shown is not part of this test.
        QStringList shown = library.populated.last();
        shown.sort();
        QCOMPARE(shown, (QStringList{"31", "32"}));
    }

    void existingRecordKeepsStateButVersion()
    {
        // The shelf already holds product 41, and the incoming item differs in title and has no
        // thumbnail version. Of the three keys checked, only the version changes, to the text
        // "(null)"; the title and the download state stay.
        shelf()->setBookShelfProductsData({{"41", QVariantMap{{"isProductDownloaded", "true"}, {"thumbnailVersion", "1"}, {"title", "Old"}}}});
        shelf()->setBookShelfProductsDataWithValue(item("41", {{"thumbnailVersion", QVariant()}, {"title", "New"}}), "41");
        drain();
        const QVariantMap record = shelf()->productRecord("41");
        QCOMPARE(record.value("thumbnailVersion").toString(), QStringLiteral("(null)"));
        QCOMPARE(record.value("isProductDownloaded").toString(), QStringLiteral("true"));
        QCOMPARE(record.value("title").toString(), QStringLiteral("Old"));
        // The row is written all the same.
        QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct("41").value("title").toString(), QStringLiteral("New"));
    }

    // A row that cannot be written (a full disk) takes the product off the
    // shelf with its pictures, and the user reads why: once for every write
    // that fails while the alert is open, and again after it was answered.
    void failedRowWriteRemovesRecordAndThumbnails()
    {
        fake::AlertPresenter alerts;
        writeFile(thumbnailFile("51", "_GRID_THUMBNAIL"), "grid");
        writeFile(thumbnailFile("51", "_LIST_THUMBNAIL"), "list");
        shelf()->setBookShelfProductsData({{"51", QVariantMap{{"title", "Before"}}}});
        FakeLibrary library;
        setStack({&library});
        // With the table renamed, a write to Products fails just as a write to a full disk would,
        // without having to fill one.
        execSql("ALTER TABLE Products RENAME TO ProductsAside");
        // The guard also puts the table back when a check below fails and returns early; without
        // it every later test would find no Products table.
        const auto renameBack = qScopeGuard([] { execSql("ALTER TABLE ProductsAside RENAME TO Products"); });
        shelf()->setBookShelfProductsDataWithValue(item("51"), "51");
        drain();
        QVERIFY(shelf()->productRecord("51").isEmpty());
        QVERIFY(!QFile::exists(thumbnailFile("51", "_GRID_THUMBNAIL")));
        QVERIFY(!QFile::exists(thumbnailFile("51", "_LIST_THUMBNAIL")));
        // A product that was not stored must not be announced to the library.
        QCOMPARE(library.newIcons, 0);
        QCOMPARE(alerts.count(), 1);
        QCOMPARE(alerts.last().message, CustomLocalizedString("ID_LIBRARY_NOT_STORED_MSG"));
        QVERIFY(alerts.last().message.contains("disk is full"));

        shelf()->setBookShelfProductsDataWithValue(item("52"), "52");
        drain();
        // The first alert has not been answered yet, so the second failure adds no other.
        QCOMPARE(alerts.count(), 1);
        QVERIFY(alerts.press(1000));
        shelf()->setBookShelfProductsDataWithValue(item("53"), "53");
        drain();
        // The alert was answered before this failure, so a new one has to appear.
        QCOMPARE(alerts.count(), 2);
        QVERIFY(shelf()->productRecord("53").isEmpty());
    }

    // New products queued together are written together; one whose row is
    // refused leaves the shelf alone, the others stay and are collected.
    void refusedRowInABatchKeepsTheOthers()
    {
        // ABORT undoes only the refused statement and leaves earlier changes of the same
        // transaction in place, so the other two rows can still be committed.
        execSql("CREATE TRIGGER refuse72 BEFORE INSERT ON Products WHEN NEW.ProductId = '72' BEGIN SELECT RAISE(ABORT, 'refused'); END");
        // Nothing is drained between the calls, which lets the three writes wait in the queue
        // together.
        for (const QString id : {"71", "72", "73"})
            shelf()->setBookShelfProductsDataWithValue(item(id), id);
        drain();
        // The trigger is dropped before the first check, since a failing check returns at once and
        // would leave it in the database for the tests that follow.
        execSql("DROP TRIGGER refuse72");
        QVERIFY(shelf()->productRecord("72").isEmpty());
        QVERIFY(DatabaseConnect::getProductsDataFromProductTableForProduct("72").isEmpty());
        const QStringList collection = DatabaseConnect::getProductIdFromProductCollection("All Books").split(u',');
        QVERIFY(!collection.contains("72"));
        for (const QString id : {"71", "73"}) {
            QCOMPARE(shelf()->productRecord(id).value("title").toString(), "Book " + id);
            QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct(id).value("title").toString(), "Book " + id);
            QVERIFY(collection.contains(id));
        }
    }

    // Products shelved a few milliseconds apart, as their pictures come, are
    // written together: every row, "All Books" holding each id once in the
    // order they came, the library told once.
    void productsComingApartAreWrittenTogether()
    {
        FakeLibrary library;
        // Reloads are turned off so that the notices counted at the end come only from the writes.
        library.reloadOnNewIcons = false;
        setStack({&library});
        const QStringList ids{"201", "202", "203", "204"};
        QElapsedTimer shelving;
        shelving.start();
        for (const QString &id : ids) {
            shelf()->setBookShelfProductsDataWithValue(item(id), id);
            // The record reaches the shelf and its write is queued.
            QCoreApplication::processEvents();
            // The pause comes after the events have run, so the write is already waiting when the
            // next product arrives. Four products take at least 40 ms in all.
            QThread::msleep(10);
        }
        drain();
        for (const QString &id : ids)
            QCOMPARE(DatabaseConnect::getProductsDataFromProductTableForProduct(id).value("title").toString(), "Book " + id);
        const QStringList collection = DatabaseConnect::getProductIdFromProductCollection("All Books").split(u',');
        // The list is read back as separate ids, so a product that was added twice would be
        // counted twice.
        for (const QString &id : ids)
            QCOMPARE(collection.count(id), 1);
        // The collection still holds ids from earlier tests, so only its tail is compared: the
        // last four entries must be 201 to 204 in that order.
        QCOMPARE(collection.mid(collection.size() - ids.size()), ids);
        // A machine too busy to shelve them within the write's wait may
        // write them in more than one transaction.
        if (shelving.elapsed() < 100)
            QCOMPARE(library.newIcons, 1);
        else
            QVERIFY(library.newIcons >= 1 && library.newIcons <= ids.size());
    }

    // Each row gives a filter list in the server's form, with the values in one text, and the map
    // of name to value list that it must turn into.
    void filterConversion_data()
    {
        QTest::addColumn<QVariantList>("filterList");
        QTest::addColumn<QVariantMap>("expected");
        QTest::newRow("split") << QVariantList{QVariantMap{{"name", "Subject"}, {"range", "Science,Math"}}}
                               << QVariantMap{{"Subject", QVariantList{"Science", "Math"}}};
        // The range is cut at each comma and nothing is trimmed or dropped: "1, 2," gives "1", "
        // 2" with its space, and an empty text after the last comma.
        QTest::newRow("blank kept") << QVariantList{QVariantMap{{"name", "Grade"}, {"range", "1, 2,"}}}
                                    << QVariantMap{{"Grade", QVariantList{"1", " 2", ""}}};
        // An empty range adds no entry, rather than a name with one empty value. An entry without
        // a name is skipped as well.
        QTest::newRow("empty range") << QVariantList{QVariantMap{{"name", "Grade"}, {"range", ""}}} << QVariantMap{};
        QTest::newRow("no name") << QVariantList{QVariantMap{{"range", "x"}}} << QVariantMap{};
        // For a repeated name the later range replaces the earlier one; the two are not merged.
        QTest::newRow("later wins") << QVariantList{QVariantMap{{"name", "G"}, {"range", "1"}}, QVariantMap{{"name", "G"}, {"range", "2"}}}
                                    << QVariantMap{{"G", QVariantList{"2"}}};
    }
    void filterConversion()
    {
        QFETCH(QVariantList, filterList);
        QFETCH(QVariantMap, expected);
        // The second argument is the same for all rows and appears in none of the expected maps,
        // so it must not affect the result.
        QCOMPARE(BookshelfManager::prepareProductFilterListDataForDBWithValue(filterList, "ignored"), expected);
    }

    void downloadQuery()
    {
        // The device id differs between machines, so it is read here and put into the expected
        // text.
        const QString device = store()->deviceUniqueID();
        QCOMPARE(shelf()->prepareDownloadURLForProduct("P1"),
                 QStringLiteral("?productid=P1&devicetype=mac&uuid=%1&tenant=demotenant&appid=tavrix-demo-app&version=2.0").arg(device));
        // An id cannot add a parameter of its own.
        QVERIFY(shelf()->prepareDownloadURLForProduct("1&tenant=x").startsWith("?productid=1%26tenant%3Dx&devicetype=mac"));
    }

    void refreshKeepsDownloadState()
    {
        // The row describes a finished download. The refresh sends none of these keys, so they
        // must survive in the row and come back in the record.
        storeRow("61", {{"isProductDownloaded", "true"}, {"isProductExtracted", "true"}, {"isArchived", "false"}, {"productProgess", "1.0"}});
        FakeLibrary library;
        setStack({&library});
        shelf()->updateProductsData({item("61", {{"title", "Renamed"}, {"renderMetadata", "a|b|c"}})}, "61");
        drain();
        // init() emptied the shelf, so this record can only come from the refresh.
        const QVariantMap record = shelf()->productRecord("61");
        QCOMPARE(record.value("title").toString(), QStringLiteral("Renamed"));
        // A refresh keeps the first part even when there are three, whereas a new record leaves
        // "a|b|c" whole.
        QCOMPARE(record.value("renderMetadata").toString(), QStringLiteral("a"));
        QCOMPARE(record.value("isProductDownloaded").toString(), QStringLiteral("true"));
        QCOMPARE(record.value("isProductExtracted").toString(), QStringLiteral("true"));
        QVERIFY(record.contains("ISBN13")); // rebuilt from the row
        QVERIFY(library.newIcons >= 1);
    }

    // Records that a refresh makes from their rows reach the shelf on the
    // main thread; the library's last notice comes after the last of them,
    // however many were stored while a notice waited.
    void lastNoticeFollowsEveryRefreshedRecord()
    {
        QStringList ids;
        // Many rows give the database queue time to store further records while an earlier notice
        // is still waiting for the main thread.
        for (int i = 0; i < 40; ++i) {
            ids << QString::number(9100 + i);
            storeRow(ids.last(), {});
        }
        FakeLibrary library;
        library.reloadOnNewIcons = false;
        // Starts at -1 so that a library that was never told cannot pass for one that was.
        qsizetype onShelfAtLastNotice = -1;
        library.onNewIcons = [&] {
            // Each notice overwrites the number, so what remains is how many of the 40 records
            // were on the shelf at the last one.
            onShelfAtLastNotice = std::count_if(ids.cbegin(), ids.cend(), [](const QString &id) { return shelf()->hasProductRecord(id); });
        };
        setStack({&library});
        for (const QString &id : ids)
            shelf()->updateProductsData({item(id)}, id);
        // Every record and notice waits for the main thread, in the order
        // they were sent.
        store()->databaseQueue().waitUntilIdle();
        // Waiting for the queue ran no events on this thread, so the records and notices have
        // piled up until now and are delivered here in one go.
        drain();
        QCOMPARE(onShelfAtLastNotice, ids.size());
    }

    // A refresh that changes nothing in the row keeps the record the shelf
    // holds; one that changes the row rebuilds the record from it.
    void unchangedRefreshKeepsRecord()
    {
        // The row exists before the refresh, because a refresh without a row makes no record, as
        // refreshWithoutRowChangesNoRecord shows.
        storeRow("63", {});
        shelf()->updateProduct("63", item("63"));
        drain();
        QVERIFY(shelf()->productRecord("63").contains("ISBN13")); // rebuilt from the row
        // The mark is put on the shelf's record only and not in the row. It therefore survives as
        // long as the record is kept and goes back to "false" once the record is rebuilt, which is
        // how the checks below tell the two cases apart.
        shelf()->updateBookShelfProductsData([](QVariantMap &records) {
            // value() returns a copy, so the changed record has to be inserted again to take
            // effect.
            QVariantMap record = records.value("63").toMap();
            record.insert("isSelectedForArchive", "true");
            records.insert("63", record);
        });
        drain();

        // The same item is sent again, so the row stays as it is and the marked record must not be
        // replaced.
        shelf()->updateProduct("63", item("63"));
        drain();
        QCOMPARE(shelf()->productRecord("63").value("isSelectedForArchive").toString(), QStringLiteral("true"));

        // The new title changes the row, so the record is rebuilt and the mark is lost along with
        // the old title.
        shelf()->updateProduct("63", item("63", {{"title", "Renamed"}}));
        drain();
        QCOMPARE(shelf()->productRecord("63").value("title").toString(), QStringLiteral("Renamed"));
        QCOMPARE(shelf()->productRecord("63").value("isSelectedForArchive").toString(), QStringLiteral("false"));
    }

    // A new record keeps of the server's item only what is read of it.
    void newRecordHoldsNoWholeItem()
    {
        // Adds an image address and a key that the shelf does not know to the usual item, to see
        // that neither is carried into the record.
        shelf()->setProductsData({item("64", {{"thumnailImage", "http://127.0.0.1/t.png"}, {"someServerKey", "x"}})}, "64");
        drain();
        const QVariantMap record = shelf()->productRecord("64");
        // contentVersion must be gone in this spelling only; the record keeps the version under
        // ContentVersion.
        for (const char *gone : {"filterList", "thumnailImage", "contentVersion", "someServerKey"})
            QVERIFY2(!record.contains(QLatin1String(gone)), gone);
        // The id stays the number from the item and is not turned into text, although the shelf
        // files the record under the text "64".
        QCOMPARE(record.value("productId"), QVariant(64LL)); // as sent
        QCOMPARE(record.value("isbn13").toString(), QStringLiteral("97864"));
    }

    void refreshWithoutRowChangesNoRecord()
    {
        // Product 62 is on the shelf but has no row. The refresh must neither create one nor let
        // the new title through to the record.
        shelf()->setBookShelfProductsData({{"62", QVariantMap{{"title", "Kept"}}}});
        shelf()->updateProductsData({item("62", {{"title", "Other"}, {"renderMetadata", "null"}})}, "62");
        drain();
        QCOMPARE(shelf()->productRecord("62").value("title").toString(), QStringLiteral("Kept"));
        QVERIFY(DatabaseConnect::getProductsDataFromProductTableForProduct("62").isEmpty());
    }

    // Each row gives the stored download state, the size of a partial file, and the progress and
    // cancelled flag the restored record must have.
    void restoredRecord_data()
    {
        QTest::addColumn<QString>("downloaded");
        QTest::addColumn<QString>("progress");
        QTest::addColumn<QString>("totalSize");
        QTest::addColumn<int>("partialBytes"); // -1: no partial file
        QTest::addColumn<QString>("expectedProgress");
        QTest::addColumn<QString>("cancelled");

        // The progress is worked out from the file on disk and replaces the stored "0": 1048576 of
        // 4194304 bytes is a quarter, written with six decimals as "0.250000".
        QTest::newRow("partial file") << "false" << "0" << "4194304" << 1048576 << "0.250000" << "true";
        QTest::newRow("no partial file") << "false" << "0.5" << "4194304" << -1 << "0.5" << "true";
        // "-1" means no download was ever begun, so the record is not marked as cancelled. The
        // unfinished downloads in the rows around it are.
        QTest::newRow("never downloaded") << "false" << "-1" << "null" << -1 << "-1" << "false";
        // Without a usable total there is nothing to divide by, so the 100 bytes on disk are
        // ignored and the stored progress stays. A total of "0" is handled the same way.
        QTest::newRow("size null keeps progress") << "false" << "0.5" << "null" << 100 << "0.5" << "true";
        QTest::newRow("size 0 keeps progress") << "false" << "0.5" << "0" << 100 << "0.5" << "true";
        QTest::newRow("finished 1") << "true" << "1" << "10" << -1 << "1" << "false";
        // A finished download stored as "1.0" or "1.000000" is not cancelled.
        QTest::newRow("finished 1.0") << "true" << "1.0" << "10" << -1 << "1.0" << "false";
        QTest::newRow("finished 1.000000") << "true" << "1.000000" << "10" << -1 << "1.000000" << "false";
    }
    void restoredRecord()
    {
        QFETCH(QString, downloaded);
        QFETCH(QString, progress);
        QFETCH(QString, totalSize);
        QFETCH(int, partialBytes);
        QFETCH(QString, expectedProgress);
        QFETCH(QString, cancelled);
        // The counter is static so that it keeps counting across the data rows. Each row gets an
        // id of its own, starting at 701, and no state from the row before.
        static int serial = 700;
        const QString id = QString::number(++serial);
        storeRow(id, {{"isProductDownloaded", downloaded}, {"productProgess", progress}, {"totalSize", totalSize}});
        const QString partial = dataFolder() + "/Incomplete/Caches" + id;
        // A file left at this path would change the progress, so it is removed before the rows
        // that expect none.
        QFile::remove(partial);
        if (partialBytes >= 0)
            writeFile(partial, QByteArray(partialBytes, 'x'));
        shelf()->getProductsDataFromDBForProduct(id);
        drain();
        const QVariantMap record = shelf()->productRecord(id);
        QCOMPARE(record.value("productProgess").toString(), expectedProgress);
        QCOMPARE(record.value("isDownloadCancelled").toString(), cancelled);
        // The restored downloading flag follows the stored downloaded flag, so it is "true" for a
        // finished download and "false" for one that was broken off.
        QCOMPARE(record.value("isProductDownloading").toString(), downloaded);
        QCOMPARE(record.value("isSelectedForArchive").toString(), QStringLiteral("false"));
    }

    void productIdListIsTheAssignedRows()
    {
        for (const char *id : {"12", "13", "14"})
            storeRow(QString::fromLatin1(id), {});
        // 11 is assigned but has no row, 14 has a row but is not assigned, and 12 is assigned
        // twice. The result is 12 and 13, each once.
        WebServices::singletonInstance()->setArrUserProductIDs({"11", "12", "12", "13"});
        QStringList ids = shelf()->getProductIdList();
        ids.sort();
        QCOMPARE(ids, (QStringList{"12", "13"}));
    }

    void restoredSessionShowsStageOne()
    {
        // Of the three stored products only 81 is downloaded but not yet extracted. 82 is
        // finished, 83 was not downloaded, and 84, assigned below, has no row.
        storeRow("81", {{"isProductDownloaded", "true"}, {"isProductExtracted", "false"}});
        storeRow("82", {{"isProductDownloaded", "true"}, {"isProductExtracted", "true"}});
        storeRow("83", {{"isProductDownloaded", "false"}});
        WebServices::singletonInstance()->setArrUserProductIDs({"81", "82", "83", "84"});
        store()->databaseQueue().async([] { shelf()->getProductsDataFromDBForSkipLogin(); });
        drain();
        // The id list takes all assigned products, even 84 without a row, while the records below
        // exist only for products that have one.
        QCOMPARE(shelf()->bookShelfProductIDList(), (QStringList{"81", "82", "83", "84"}));
        QStringList recorded = shelf()->bookShelfProductsData().keys();
        // keys() of a map comes sorted, so this list needs no sorting before the comparison.
        QCOMPARE(recorded, (QStringList{"81", "82", "83"}));
        const QVariantMap messages = shelf()->dicPreprocessingMessage();
        // Only the product that still has to be extracted gets a message, with the text of the
        // first stage and the animation switched on.
        QCOMPARE(messages.keys(), QStringList{"81"});
        QCOMPARE(messages.value("81").toMap().value("shouldAnimate").toString(), QStringLiteral("1"));
        QCOMPARE(messages.value("81").toMap().value("message").toString(), CustomLocalizedString("ID_PREPROCESSING_MESSAGE_STAGE1"));
    }

    // Whatever thread asks, the shelf's containers change on the main thread.
    void containersChangeOnTheMainThread()
    {
        QThread *changedOn = nullptr;
        std::thread worker([&] {
            shelf()->updateBookShelfProductsData([&](QVariantMap &records) {
                changedOn = QThread::currentThread();
                records.insert("91", QVariantMap{{"title", "From a worker"}});
            });
        });
        // join() blocks the main thread, so the call in the worker must return without waiting for
        // the change to be made there; otherwise both threads would wait for each other.
        worker.join();
        // The change itself runs here. It writes to changedOn by reference, so it has to happen
        // before the test returns.
        drain();
        QCOMPARE(changedOn, QThread::currentThread());
        QCOMPARE(shelf()->productRecord("91").value("title").toString(), QStringLiteral("From a worker"));
    }
};

TAVRIX_TEST(ShelfRecordTest)
#include "ShelfRecordTest.moc"
