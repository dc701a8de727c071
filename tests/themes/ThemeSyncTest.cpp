// The theme sync after a sign-in: installed themes from the product
// database, compared with the themes the user's unpacked books need.
#include "ThemeFixture.h"
#include "TestMain.h"

#include "FakeAlertPresenter.h"

#include <sqlite3.h>

using namespace themetest;

namespace {

// Builds one shelf record as the sync reads it. The extracted flag is text, not a bool, so rows
// can pass spellings such as "YES" and "0".
QVariantMap book(const QString &themeId, const QVariant &version, const QString &extracted = "true",
                 const QString &type = "ebook")
{
    QVariantMap record{{"readerThemeId", themeId}, {"isProductExtracted", extracted}, {"productType", type}};
    // An invalid QVariant leaves the version key out altogether, which is a different case from a
    // version stored as an empty string.
    if (version.isValid())
        record.insert("readerThemeVersion", version);
    return record;
}

// Clears the installed themes through a connection of its own, opened on the path that
// connectToDatabase() returns. A failing QCOMPARE returns from this helper only, but it still
// marks the running test as failed.
void emptyThemeTable()
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(DatabaseConnect::connectToDatabase().toUtf8().constData(), &db), SQLITE_OK);
    // The result is kept and compared only after the close, because a failing QCOMPARE returns at
    // once and would leave the connection open.
    const int rc = sqlite3_exec(db, "DELETE FROM ReaderTheme", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QCOMPARE(rc, SQLITE_OK);
}

} // namespace

// Each case seeds three places: the ReaderTheme table with what is installed, the shelf with the
// books and the running downloads, and WebServices with the assigned product ids. runSync() then
// reports which themes were asked for. The fixture lives as long as the test object, while the
// table and the shelf are reset before each row.
class ThemeSyncTest : public QObject
{
    Q_OBJECT

    ThemeFixture f;
    fake::AlertPresenter alerts;

    // The sign-in chain runs the sync on the operations queue.
    QStringList runSync()
    {
        // The fixture's request list grows over the whole run, so the count taken here lets mid()
        // cut off what earlier rows requested.
        const int before = f.themes->requestedThemes().size();
        store()->operationsQueue().async([] { ReaderThemeManager::startReaderThemeSyncProcess(); });
        // The sync was only queued by the line above, so the queue has to be worked off before the
        // requests are read.
        drain();
        QStringList requested = f.themes->requestedThemes().mid(before);
        // Sorting makes the result independent of the order of the requests. Expected lists
        // therefore have to be written in sorted order, as in "t1", "t2".
        requested.sort();
        return requested;
    }

private slots:
    void initTestCase()
    {
        f.startSignedIn();
        alerts.setAutoAnswer(TXAlert::DefaultButton);
        // Both themes are offered in version 9, so a download stores 9 whatever version the book's
        // record names.
        for (const char *id : {"t1", "t2"})
            f.themes->setTheme(id, "9");
    }

    // Qt Test calls this before each data row as well as each plain test, so a theme downloaded in
    // one row is not found installed in the next.
    void init()
    {
        emptyThemeTable();
        // Dropping the singleton discards the books, theme map and downloading list that the
        // previous row set on the shelf.
        BookshelfManager::releaseSingletonInstance();
    }

    void downloadsWhatBooksNeed_data()
    {
        QTest::addColumn<QVariantMap>("records");
        QTest::addColumn<QStringList>("assigned");
        QTest::addColumn<QVariantMap>("installed"); // theme id → version
        QTest::addColumn<QStringList>("downloading");
        QTest::addColumn<QStringList>("expected");

        const QStringList one{"1"};
        const QStringList two{"1", "2"};
        QTest::newRow("no unpacked book") << QVariantMap{{"1", book("t1", "1", "false")}} << one << QVariantMap{}
                                          << QStringList{} << QStringList{};
        QTest::newRow("installed in that version") << QVariantMap{{"1", book("t1", "1")}} << one << QVariantMap{{"t1", "1"}}
                                                   << QStringList{} << QStringList{};
        QTest::newRow("not installed") << QVariantMap{{"1", book("t1", "1")}} << one << QVariantMap{} << QStringList{}
                                       << QStringList{"t1"};
        // Versions are compared as text: "2" and "2.0" differ, so the theme is fetched again.
        QTest::newRow("2 is not 2.0") << QVariantMap{{"1", book("t1", "2.0")}} << one << QVariantMap{{"t1", "2"}}
                                      << QStringList{} << QStringList{"t1"};
        // A higher installed version does not satisfy the book either. The sync looks for a match,
        // not for a minimum.
        QTest::newRow("installed higher") << QVariantMap{{"1", book("t1", "2")}} << one << QVariantMap{{"t1", "3"}}
                                          << QStringList{} << QStringList{"t1"};
        // A missing version does not match an installed empty one, so this theme is requested.
        QTest::newRow("record without a version") << QVariantMap{{"1", book("t1", QVariant())}} << one
                                                  << QVariantMap{{"t1", ""}} << QStringList{} << QStringList{"t1"};
        QTest::newRow("two books, one theme") << QVariantMap{{"1", book("t1", "1")}, {"2", book("t1", "1")}} << two
                                              << QVariantMap{} << QStringList{} << QStringList{"t1"};
        // Book 1 is satisfied by the installed version and book 2 is not. One unsatisfied book is
        // enough to request the theme.
        QTest::newRow("two versions, one installed") << QVariantMap{{"1", book("t1", "1")}, {"2", book("t1", "2")}} << two
                                                     << QVariantMap{{"t1", "1"}} << QStringList{} << QStringList{"t1"};
        // Neither 2 nor 3 matches the installed 1, yet the theme is requested once, not once per
        // book.
        QTest::newRow("two versions, neither installed")
            << QVariantMap{{"1", book("t1", "2")}, {"2", book("t1", "3")}} << two << QVariantMap{{"t1", "1"}}
            << QStringList{} << QStringList{"t1"};
        QTest::newRow("two themes") << QVariantMap{{"1", book("t1", "1")}, {"2", book("t2", "1")}} << two << QVariantMap{}
                                    << QStringList{} << QStringList{"t1", "t2"};
        QTest::newRow("already downloading") << QVariantMap{{"1", book("t1", "1")}} << one << QVariantMap{}
                                             << QStringList{"t1"} << QStringList{};
        QTest::newRow("ePub") << QVariantMap{{"1", book("t1", "1", "true", "ePub")}} << one << QVariantMap{}
                              << QStringList{} << QStringList{};
        // The product type is matched with its case: "Ebook" is not "ebook", and the book is
        // passed over.
        QTest::newRow("Ebook") << QVariantMap{{"1", book("t1", "1", "true", "Ebook")}} << one << QVariantMap{}
                               << QStringList{} << QStringList{};
        // A book counts only if it is both on the shelf and among the assigned ids. This row lacks
        // the second, the next one the first.
        QTest::newRow("no longer assigned") << QVariantMap{{"1", book("t1", "1")}} << QStringList{} << QVariantMap{}
                                            << QStringList{} << QStringList{};
        QTest::newRow("assigned but not on the shelf") << QVariantMap{} << one << QVariantMap{} << QStringList{}
                                                       << QStringList{};
        QTest::newRow("extracted as YES") << QVariantMap{{"1", book("t1", "1", "YES")}} << one << QVariantMap{}
                                          << QStringList{} << QStringList{"t1"};
        QTest::newRow("extracted as 0") << QVariantMap{{"1", book("t1", "1", "0")}} << one << QVariantMap{} << QStringList{}
                                        << QStringList{};
        QTest::newRow("empty theme id") << QVariantMap{{"1", book("", "1")}} << one << QVariantMap{} << QStringList{}
                                        << QStringList{};
        // An id holding a path step is never requested, even though the book is unpacked and
        // assigned.
        QTest::newRow("hostile theme id") << QVariantMap{{"1", book("../t1", "1")}} << one << QVariantMap{} << QStringList{}
                                          << QStringList{};
    }

    void downloadsWhatBooksNeed()
    {
        QFETCH(QVariantMap, records);
        QFETCH(QStringList, assigned);
        QFETCH(QVariantMap, installed);
        QFETCH(QStringList, downloading);
        QFETCH(QStringList, expected);

        // Installed themes go into the table only, not into the shelf's map, so the sync has to
        // load them itself to get these rows right.
        for (auto it = installed.cbegin(); it != installed.cend(); ++it)
            DatabaseConnect::insertOrUpdateReaderThemeInfoToTable(entry(it.key(), it.value().toString()));
        shelf()->setBookShelfProductsData(records);
        shelf()->setArrReaderThemesDownloading(downloading);
        WebServices::singletonInstance()->setArrUserProductIDs(assigned);

        QCOMPARE(runSync(), expected);
        // After the sync the list is as the row seeded it: a download that was already running
        // stays listed, and a theme requested by this run is not left behind.
        QCOMPARE(shelf()->arrReaderThemesDownloading(), downloading);
    }

    void installedThemesAreLoadedFromTheTable()
    {
        DatabaseConnect::insertOrUpdateReaderThemeInfoToTable(entry("t1", "4"));
        // Rows whose id is empty or the word "null" are stored here but must not reach the map, as
        // the comparison at the end shows.
        DatabaseConnect::insertOrUpdateReaderThemeInfoToTable(entry("", "5"));
        DatabaseConnect::insertOrUpdateReaderThemeInfoToTable(entry("null", "6"));
        // An entry the table does not hold stays; a held one is replaced.
        shelf()->setReaderThemeData({{"kept", entry("kept", "1")}, {"t1", entry("t1", "0")}});
        ReaderThemeManager::getReaderThemesDataFromDB(*shelf());
        // The extra parentheses keep the commas inside the braced map from being read as
        // separators of the macro's arguments.
        QCOMPARE(shelf()->readerThemeData(), (QVariantMap{{"kept", entry("kept", "1")}, {"t1", entry("t1", "4")}}));
    }

    void aSyncedThemeIsUpToDateAtTheNextSignIn()
    {
        // The book asks for version 9, the one the fixture serves, so the stored row can match it
        // at the second sync.
        shelf()->setBookShelfProductsData({{"1", book("t1", "9")}});
        WebServices::singletonInstance()->setArrUserProductIDs({"1"});
        QCOMPARE(runSync(), QStringList{"t1"});
        QCOMPARE(themeRow("t1"), entry("t1", "9"));
        QVERIFY(QFile::exists(themePath("t1", "/orilla-0.3.9.css")));

        // Sign-out releases the shelf; the next sign-in reloads the map.
        BookshelfManager::releaseSingletonInstance();
        // Only the books are set again. The theme map is not, so an empty request list shows that
        // version 9 was read back from the table.
        shelf()->setBookShelfProductsData({{"1", book("t1", "9")}});
        QCOMPARE(runSync(), QStringList{});
    }
};

TAVRIX_TEST(ThemeSyncTest)
#include "ThemeSyncTest.moc"
