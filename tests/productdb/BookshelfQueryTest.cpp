/*
 * Checks the bookshelf and id list queries of DatabaseConnect against a small product database,
 * comparing the ids found and, where a sort is asked for, their order. initTestCase fills the
 * database once and all tests share it, so a test that adds or changes rows has to put them back
 * before it ends. Filters and user type are set globally rather than passed to the query, and
 * cleanup resets them after each test and data row. Where expected answers are not written out,
 * they come from plain SQL run over the same rows.
 */
#include "LogCapture.h"
#include "ProductDbSupport.h"
#include "TestMain.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/ShelfIdTable.h"
#include "productdb/Sqlite.h"

#include <QTest>

#include <future>
#include <limits>
#include <memory>

using namespace productdbtest;

namespace {

// One product as it is written to the database. Most members are texts because they go into the
// record unchanged, so "0" and "true" here are what the queries compare with.
struct FixtureProduct
{
    const char *id;
    const char *title;
    const char *author;
    const char *type;
    const char *downloaded;
    // Stored as isAvlToTeachers. A teacher with resource group 0 is shown only products with "0",
    // a student with group 1 only those with "1".
    const char *resourceGroup;
    // Id of the folder that holds the product, empty at the top level. Without search, filter or
    // folder the shelf shows only the top level.
    const char *parent;
    // The Lexile sort does not go by plain text: "BR" comes before an empty level, and that before
    // "410L".
    const char *readingLevel;
    // Key of the theme sort. The values 1 to 8 are distinct, so that sort has exactly one right
    // answer.
    int order;
    const char *modified;
    QStringList grades;
    QStringList subjects;
    const char *description = "";
};

// Eight products: two folders' worth of items, three resource groups, two
// download states, two filter categories and an assessment.
const QList<FixtureProduct> &fixture()
{
    // Dates, titles and orders are chosen so that the sorts disagree: 102 is first by theme, third
    // by title and by date among the top level products. A change here moves expected lists all
    // over the file.
    static const QList<FixtureProduct> products{
        {"101", "Ocean Life", "Ann Reed", "ebook", "true", "0", "", "520L", 3, "2024-01-05 10:00:00 +0000", {"3"}, {"science"}},
        {"102", "Desert Winds", "Bo Kim", "ebook", "false", "0", "", "300L", 1, "2024-01-03 10:00:00 +0000", {"4"}, {"science"}},
        {"103", "100% Facts_Book", "Cy O'Neil", "audio", "true", "1", "", "BR", 2, "2024-01-07 10:00:00 +0000", {"3"}, {"math"}},
        {"0042", "apple tales", "Di Park", "video", "false", "2", "", "700L", 5, "2024-01-01 10:00:00 +0000", {"5"}, {},
         "A whale of a story"},
        {"F1", "Folder Alpha", "", "folder", "true", "0", "", "", 4, "2024-01-02 10:00:00 +0000", {}, {}},
        {"201", "Ocean Notes", "Ed Quinn", "ebook", "true", "0", "F1", "410L", 6, "2024-01-06 10:00:00 +0000", {"3"}, {"science"}},
        {"202", "Mountain Book", "Fay Ross", "ebook", "false", "1", "F1", "600L", 7, "2024-01-04 10:00:00 +0000", {"4"}, {}},
        {"901", "Ocean Quiz", "Gil Tran", "assessment", "true", "0", "", "100L", 8, "2024-01-08 10:00:00 +0000", {"3"}, {"science"}},
    };
    return products;
}

// Holds the assessment 901 and the products inside F1 too, so when they are absent from a result
// it is the query that left them out, not the id list.
QStringList allIds()
{
    QStringList ids;
    for (const FixtureProduct &p : fixture())
        ids << QLatin1String(p.id);
    return ids;
}

// Turns the short names of the data rows into the texts the queries recognize. Any other name
// gives "Unsorted", for which updateBookShelf still answers in some order, while the functions
// that return a sorted list give no value.
QString sortText(const QString &sort)
{
    if (sort == QLatin1String("recent"))
        return CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_RECENT"));
    if (sort == QLatin1String("title"))
        return CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_TITLE"));
    if (sort == QLatin1String("theme"))
        return CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_THEME"));
    if (sort == QLatin1String("lexile"))
        return QStringLiteral("Lexile Level");
    return QStringLiteral("Unsorted");
}

void setFilters(const QVariantMap &filters)
{
    TavrixManager::singletonInstance()->updateDicFilterForSQLQuery([&](QVariantMap &dic) { dic = filters; });
}

// Equal to none of the groups 0, 1 and 2 in the fixture, so a student with this resource group
// gets an empty shelf.
constexpr quint64 kAllBits = std::numeric_limits<quint64>::max();

} // namespace

Q_DECLARE_METATYPE(quint64)

class BookshelfQueryTest : public QObject
{
    Q_OBJECT

    QString m_db;

private slots:
    // Runs once, before the first test. The later row counts of 8 products and 12 filter rows rest
    // on what is written here.
    void initTestCase()
    {
        freshFolders();
        m_db = productDb();
        for (const FixtureProduct &p : fixture()) {
            QVariantMap filters;
            // An empty category is left out of the map altogether. F1 therefore has no filters at
            // all and cannot pass a grade filter, even when products inside it do.
            if (!p.grades.isEmpty())
                filters.insert("grade", p.grades);
            if (!p.subjects.isEmpty())
                filters.insert("subjects", p.subjects);
            // The ISBN is built from the id, 202 giving 97800000202, so every product shares the
            // prefix 97800000 and a few more digits single one out.
            const QVariantMap record = shelfRecord(p.id, {{"title", p.title},
                                                          {"author", p.author},
                                                          {"productType", p.type},
                                                          {"isProductDownloaded", p.downloaded},
                                                          {"isAvlToTeachers", p.resourceGroup},
                                                          {"parent", p.parent},
                                                          {"folder", QString(p.id).startsWith('F') ? "true" : "false"},
                                                          {"readingLevel", p.readingLevel},
                                                          {"productOrder", p.order},
                                                          {"description", p.description},
                                                          {"isbn13", QStringLiteral("97800000%1").arg(p.id)}});
            QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(record, p.id, filters));
            // The modified date is overwritten after the insert, so that the recent order follows
            // the fixture's dates.
            exec(m_db, QStringLiteral("UPDATE Products SET ModifiedDate = '%1' WHERE ProductId = '%2'").arg(p.modified, p.id));
        }
    }

    // Resetting here rather than at the end of a test matters because a failed QCOMPARE returns
    // from the test at once, and its filters would then shape the next one.
    void cleanup()
    {
        setFilters({});
        setUserType(QString());
    }

    void query_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QVariantMap>("filters");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("user");
        QTest::addColumn<quint64>("resourceGroup");
        QTest::addColumn<QString>("sort");
        QTest::addColumn<QVariant>("ids"); // invalid: every fixture id
        QTest::addColumn<QStringList>("expected");

        const QVariantMap none;
        // An invalid QVariant means the whole fixture list. It has to differ from a valid empty
        // list, which is a case of its own and must give an empty shelf.
        const QVariant all;
        // 201 and 202 are hidden because they lie in F1, and 901 because it is an assessment. The
        // five others sort by title without regard to case, so "apple tales" comes before "Desert
        // Winds".
        QTest::newRow("top level, everyone, title")
            << "" << none << "" << "other" << quint64(0) << "title" << all << QStringList{"103", "0042", "102", "F1", "101"};
        QTest::newRow("top level, recent")
            << "" << none << "" << "other" << quint64(0) << "recent" << all << QStringList{"103", "101", "102", "F1", "0042"};
        QTest::newRow("teacher sees one group")
            << "" << none << "" << "teacher" << quint64(0) << "title" << all << QStringList{"102", "F1", "101"};
        QTest::newRow("student, teacher resources") << "" << none << "" << "student" << quint64(1) << "title" << all << QStringList{"103"};
        QTest::newRow("no resource feature") << "" << none << "" << "student" << kAllBits << "title" << all << QStringList{};
        // A search looks inside folders, so 201 appears next to 101. "Ocean Quiz" matches too but
        // stays out as an assessment.
        QTest::newRow("search spans folders") << "ocean" << none << "" << "other" << quint64(0) << "title" << all << QStringList{"101", "201"};
        QTest::newRow("search ignores case") << "OCEAN" << none << "" << "other" << quint64(0) << "title" << all << QStringList{"101", "201"};
        QTest::newRow("search author") << "fay" << none << "" << "other" << quint64(0) << "title" << all << QStringList{"202"};
        QTest::newRow("search description") << "whale" << none << "" << "other" << quint64(0) << "title" << all << QStringList{"0042"};
        QTest::newRow("search isbn") << "0000202" << none << "" << "other" << quint64(0) << "title" << all << QStringList{"202"};
        QTest::newRow("single quote") << "O'Neil" << none << "" << "other" << quint64(0) << "title" << all << QStringList{"103"};
        QTest::newRow("double quote") << "\"" << none << "" << "other" << quint64(0) << "title" << all << QStringList{};
        QTest::newRow("search and grade, recent") << "ocean" << QVariantMap{{"grade", QStringList{"'3'"}}} << "" << "other" << quint64(0)
                                                  << "recent" << all << QStringList{"201", "101"};
        // A filter also looks inside folders and brings in 201 and 202, while the folder F1
        // itself, having no grade, disappears.
        QTest::newRow("two grades span folders") << "" << QVariantMap{{"grade", QStringList{"'3'", "'4'"}}} << "" << "other" << quint64(0)
                                                 << "title" << all << QStringList{"103", "102", "202", "101", "201"};
        // Both categories must match: 103 has grade 3 but is math, and 102 is science but grade 4.
        QTest::newRow("categories intersect")
            << "" << QVariantMap{{"grade", QStringList{"'3'"}}, {"subjects", QStringList{"'science'"}}} << "" << "other" << quint64(0)
            << "title" << all << QStringList{"101", "201"};
        QTest::newRow("filter names any case")
            << "" << QVariantMap{{"GRADE", QStringList{"'5'"}}} << "" << "other" << quint64(0) << "title" << all << QStringList{"0042"};
        // DownloadStatus is compared with the product's own download state, not with its filter
        // rows, which is why F1 can pass. The levels run BR, empty, 410L, 520L.
        QTest::newRow("downloaded only, lexile") << "" << QVariantMap{{"DownloadStatus", QStringList{"'true'"}}} << "" << "other" << quint64(0)
                                                 << "lexile" << all << QStringList{"103", "F1", "201", "101"};
        QTest::newRow("pending and grade 4") << ""
                                             << QVariantMap{{"DownloadStatus", QStringList{"'false'"}}, {"grade", QStringList{"'4'"}}}
                                             << "" << "other" << quint64(0) << "title" << all << QStringList{"102", "202"};
        // This key excludes no product by itself, yet it counts as a filter: the products inside
        // F1 are listed as well, in the order 1 to 7 of their theme numbers.
        QTest::newRow("teacher resources key alone, theme")
            << "" << QVariantMap{{"teacherResources", QStringList{"1"}}} << "" << "other" << quint64(0) << "theme" << all
            << QStringList{"102", "103", "101", "F1", "0042", "201", "202"};
        QTest::newRow("folder") << "" << none << "F1" << "other" << quint64(0) << "title" << all << QStringList{"202", "201"};
        // Only 202 has "mountain" in its title, yet both products of the folder are expected. A
        // filter, in contrast, does narrow an open folder, as the next row shows.
        QTest::newRow("folder ignores search") << "mountain" << none << "F1" << "other" << quint64(0) << "title" << all
                                               << QStringList{"202", "201"};
        QTest::newRow("folder and grade") << "" << QVariantMap{{"grade", QStringList{"'4'"}}} << "F1" << "other" << quint64(0) << "title"
                                          << all << QStringList{"202"};
        // Being in the id list does not lift a product out of its folder: 201 is listed but stays
        // hidden.
        QTest::newRow("id list narrows") << "" << none << "" << "other" << quint64(0) << "title" << QVariant(QStringList{"101", "102", "201"})
                                         << QStringList{"102", "101"};
        QTest::newRow("empty id list") << "" << none << "" << "other" << quint64(0) << "title" << QVariant(QStringList{}) << QStringList{};
        // Compared as numbers, "42" and "0042" would be equal; as texts only the second finds the
        // product.
        QTest::newRow("ids are texts") << "" << none << "" << "other" << quint64(0) << "title" << QVariant(QStringList{"42", "0042"})
                                       << QStringList{"0042"};
        // A category the database does not know gives an empty shelf instead of being ignored,
        // which would show everything.
        QTest::newRow("unknown filter category") << "" << QVariantMap{{"publisher", QStringList{"'x'"}}} << "" << "other" << quint64(0)
                                                 << "title" << all << QStringList{};
    }
    void query()
    {
        QFETCH(QString, search);
        QFETCH(QVariantMap, filters);
        QFETCH(QString, folder);
        QFETCH(QString, user);
        QFETCH(quint64, resourceGroup);
        QFETCH(QString, sort);
        QFETCH(QVariant, ids);
        QFETCH(QStringList, expected);

        // Filters and user type must be in place before updateBookShelf is called, since neither
        // is among its arguments.
        setFilters(filters);
        setUserType(user);
        const BookshelfQueryState state{sortText(sort), QStringLiteral("All Books"), resourceGroup, folder};
        const QStringList productIds = ids.isValid() ? ids.toStringList() : allIds();
        LogCapture log;
        QCOMPARE(DatabaseConnect::updateBookShelf(search, productIds, state), expected);
        // Whatever it finds, or fails to, the query logs nothing.
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.all()));
        // Ids that are not there yet when the rows are read: the rows wait.
        auto later = std::async(std::launch::deferred, [productIds] {
            // A deferred task runs only when its result is first asked for, so the table cannot
            // exist yet when the query starts. The lambda holds its own copy of the ids for that
            // later moment.
            return std::make_shared<const ShelfIdTable>(productIds);
        });
        // The overload that takes a future has to give the same answer as the one with a ready
        // list.
        QCOMPARE(DatabaseConnect::updateBookShelf(search, later.share(), state), expected);
    }

    // The ids' table finds each id by its UTF-8 text, ASCII or not, at its
    // first place; a repeated id counts once.
    void idTable()
    {
        const QStringList ids{"p1", QStringLiteral("caf\u00e9"), "p1", QString(), QStringLiteral("\U0001F4DA-book"), "p2", "p1\u00e9"};
        const ShelfIdTable table(ids);
        // Seven entries with "p1" twice make six distinct ids. The null string counts as one of
        // them and is found as empty text.
        QCOMPARE(table.distinctCount(), 6);
        // Places are positions in the caller's list, not a running count of distinct ids: the
        // repeated "p1" still takes up place 2, so the empty id is at 3. The misses are an
        // unaccented look-alike, a shorter prefix and a text cut in the middle of a UTF-8
        // character.
        const std::pair<QByteArray, qsizetype> cases[] = {
            {"p1", 0}, {"caf\xc3\xa9", 1}, {"", 3}, {"\xf0\x9f\x93\x9a-book", 4}, {"p2", 5}, {"p1\xc3\xa9", 6},
            {"cafe", -1}, {"p", -1}, {"p1\xc3", -1},
        };
        for (const auto &[utf8, place] : cases) {
            QCOMPARE(table.find(utf8), place);
            // -1 is no position, so only a found place can be turned back into its text.
            if (place >= 0)
                QCOMPARE(table.utf8At(place), QByteArrayView(utf8));
        }
    }

    // '%' and '_' in a search stand for any run of characters and any one
    // character: the shelf answers as SQLite's own LIKE over the same rows.
    void searchWildcards_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("found");
        // Seven is the fixture without its assessment; a lone wildcard matches every product that
        // has some text.
        QTest::newRow("percent") << "%" << 7;
        QTest::newRow("underscore") << "_" << 7;
        // Found in "Ocean Life", "Ocean Notes", "Mountain Book" and in the author "Cy O'Neil", so
        // the run may be of any length and in any searched column.
        QTest::newRow("a run between") << "o%n" << 4;
        QTest::newRow("one character between") << "o_e" << 2;
        QTest::newRow("both") << "1%s_b" << 1;
        QTest::newRow("a plain word") << "ocean" << 2;
    }
    void searchWildcards()
    {
        QFETCH(QString, search);
        QFETCH(int, found);
        // Reference answer from SQLite. The typed text is bound once as ?1 and used for all five
        // columns, and its own % and _ stay active inside the pattern.
        const auto byLike = [this](const QString &typed) {
            QStringList ids;
            for (const QStringList &row :
                 rows(m_db,
                      QStringLiteral("SELECT ProductId FROM Products WHERE ProductType <> 'assessment' AND (Title LIKE '%' || ?1 || '%' "
                                     "OR Author LIKE '%' || ?1 || '%' OR ISBN13 LIKE '%' || ?1 || '%' "
                                     "OR description LIKE '%' || ?1 || '%' OR keywords LIKE '%' || ?1 || '%') ORDER BY lower(Title)"),
                      {typed}))
                ids << row.first();
            return ids;
        };
        setUserType(QStringLiteral("other"));
        const BookshelfQueryState state{sortText("title"), "All Books", 0, ""};
        // Checks the reference itself first; otherwise two empty lists would agree and the
        // comparison below would prove nothing.
        QCOMPARE(byLike(search).size(), found);
        QCOMPARE(DatabaseConnect::updateBookShelf(search, allIds(), state), byLike(search));
        // Letter by letter, from the rows already read.
        for (int letters = 1; letters <= search.size(); ++letters)
            QCOMPARE(DatabaseConnect::updateBookShelf(search.left(letters), allIds(), state), byLike(search.left(letters)));
    }

    void unsortedGivesTheSameSet()
    {
        const BookshelfQueryState state{sortText("none"), "All Books", 0, ""};
        QStringList ids = DatabaseConnect::updateBookShelf("", allIds(), state);
        // No order is promised for an unsorted shelf, so the ids are sorted before they are
        // compared.
        ids.sort();
        QCOMPARE(ids, (QStringList{"0042", "101", "102", "103", "F1"}));
    }

    // A product stored twice (as an older version could leave it) is one
    // tile, with filters or without; a shorter id list is followed.
    void repeatedRowShowsOnce()
    {
        // Copies the complete row, so the two differ in nothing but their rowid.
        exec(m_db, QStringLiteral("INSERT INTO Products SELECT * FROM Products WHERE ProductId = '101'"));
        const BookshelfQueryState state{sortText("title"), "All Books", 0, ""};
        QStringList ids = allIds();
        QCOMPARE(DatabaseConnect::updateBookShelf("", ids, state), (QStringList{"103", "0042", "102", "F1", "101"}));
        QCOMPARE(DatabaseConnect::updateBookShelf("ocean", ids, state), (QStringList{"101", "201"}));
        setFilters({{"grade", QStringList{"'3'"}}});
        QCOMPARE(DatabaseConnect::updateBookShelf("", ids, state), (QStringList{"103", "101", "201"}));
        setFilters({});
        // Removes only the copy, which has the higher rowid. Deleting by ProductId would take the
        // fixture's row as well and break the tests that follow.
        exec(m_db, QStringLiteral("DELETE FROM Products WHERE rowid = (SELECT max(rowid) FROM Products WHERE ProductId = '101')"));

        ids.removeOne(QStringLiteral("101"));
        QCOMPARE(DatabaseConnect::updateBookShelf("", ids, state), (QStringList{"103", "0042", "102", "F1"}));
    }
    // The title order is the one SQLite gives ORDER BY lower(Title): a title
    // without a value first, then bytewise with only ASCII letters folded,
    // a title before a longer one that starts with it.
    void titleOrderIsSQLites()
    {
        const QStringList titles{"zebra crossing", "Zebra", "\u00c4rger", "\u00e4rger", "", "a", "A1", "a b", "\u00c9clair",
                                 "10 Tales", "9 Tales", "Apple", "apple pie", "~tilde", "Zz"};
        QStringList ids;
        for (int i = 0; i < titles.size(); ++i) {
            const QString id = QStringLiteral("T%1").arg(i);
            ids << id;
            // The parent "titles" keeps these rows apart from the fixture: asking for that folder
            // returns them alone, and one DELETE by parent removes them. They are written without
            // filters.
            QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(
                shelfRecord(id, {{"title", titles.at(i)}, {"productType", "ebook"}, {"isProductDownloaded", "false"},
                                 {"isAvlToTeachers", "0"}, {"parent", "titles"}, {"folder", "false"}}),
                id, {}));
        }
        ids << QStringLiteral("T-null");
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(
            shelfRecord(ids.last(), {{"title", "x"}, {"productType", "ebook"}, {"isProductDownloaded", "false"},
                                     {"isAvlToTeachers", "0"}, {"parent", "titles"}, {"folder", "false"}}),
            ids.last(), {}));
        // lower(NULL) is NULL, which SQLite sorts before every text, the empty title included.
        exec(m_db, QStringLiteral("UPDATE Products SET Title = NULL WHERE ProductId = 'T-null'"));

        QStringList bySQLite;
        {
            // The block ends this connection and its statement before the rows are deleted below.
            sqlite::Database db(m_db, sqlite::OpenMode::ReadOnly);
            sqlite::Statement select(db, QStringLiteral("SELECT ProductId FROM Products WHERE parent = 'titles' ORDER BY lower(Title)"));
            while (select.next())
                bySQLite << select.text(0);
        }
        const BookshelfQueryState state{sortText("title"), "All Books", 0, "titles"};
        const QStringList found = DatabaseConnect::updateBookShelf("", ids, state);
        // The rows go before anything is compared, because a failed comparison leaves the function
        // and would keep them for the next tests.
        exec(m_db, QStringLiteral("DELETE FROM Products WHERE parent = 'titles'"));
        // Makes sure that all 16 rows, 15 titles and the NULL one, were really written and read.
        QCOMPARE(bySQLite.size(), ids.size());
        QCOMPARE(bySQLite.first(), QStringLiteral("T-null"));
        QCOMPARE(found, bySQLite);
    }

    // The caller's list may repeat an id and hold ids beyond ASCII: each row
    // shows once, matched exactly (not by case), as the caller's string.
    void callersIdsMatchExactly()
    {
        const QString accented = QStringLiteral("l\u00fc-7");
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(
            shelfRecord(accented, {{"title", "Aardvarks"}, {"productType", "ebook"}, {"isProductDownloaded", "false"},
                                   {"isAvlToTeachers", "0"}, {"parent", ""}, {"folder", "false"}}),
            accented, {}));
        const BookshelfQueryState state{sortText("title"), "All Books", 0, ""};
        // Two ids appear twice, one differs from a stored id only in case, and one has no row.
        // Just the first two may show, "Aardvarks" before "Desert Winds".
        const QStringList ids{accented, "102", accented, "102", QStringLiteral("L\u00dc-7"), "nowhere"};
        const QStringList found = DatabaseConnect::updateBookShelf("", ids, state);
        exec(m_db, QStringLiteral("DELETE FROM Products WHERE ProductId = '%1'").arg(accented));
        QCOMPARE(found, (QStringList{accented, "102"}));
        // Equal data pointers mean that the result shares the caller's string instead of holding a
        // new one made from the database text.
        QVERIFY(found.first().constData() == ids.first().constData());
    }

    // A search typed letter by letter reads the rows once and tests their
    // texts in memory: each answer is the one SQL's own contains_text gives,
    // and a change of the data, of the caller's ids or of the order is seen
    // at the next letter.
    void searchTypedLetterByLetter()
    {
        // Reference answer from SQL. The search is bound, but the order has to be put into the
        // statement text because a sort expression cannot be a bound value. Ids and repeats are
        // sorted out afterwards in C++.
        const auto bySQL = [this](const QString &search, const QString &order, const QStringList &ids) {
            QStringList found;
            for (const QStringList &row :
                 rows(m_db,
                      QStringLiteral("SELECT ProductId FROM Products WHERE ProductType <> 'assessment' "
                                     "AND contains_text(?, Title, Author, ISBN13, description, keywords) ORDER BY %1")
                          .arg(order),
                      {search})) {
                if (ids.contains(row.first()) && !found.contains(row.first()))
                    found << row.first();
            }
            return found;
        };
        const BookshelfQueryState byTitle{sortText("title"), "All Books", 0, ""};
        // The words reach different columns: title, ISBN, description in another case, a title
        // with a percent sign, and an author with a quote. With "Ocean Notes" both 101 and 201
        // match up to the space, and only 201 from the "N" on.
        for (const QString &word : {QStringLiteral("Ocean Notes"), QStringLiteral("97800000"), QStringLiteral("a WHALE"),
                                    QStringLiteral("100%"), QStringLiteral("o'n")}) {
            for (int letters = 1; letters <= word.size(); ++letters) {
                const QString search = word.left(letters);
                QCOMPARE(DatabaseConnect::updateBookShelf(search, allIds(), byTitle), bySQL(search, "lower(Title)", allIds()));
            }
        }

        // Written by another connection, then by the program's own.
        QCOMPARE(DatabaseConnect::updateBookShelf("ocean", allIds(), byTitle), (QStringList{"101", "201"}));
        // 102 now matches a search that was just answered, so an answer taken from rows kept in
        // memory would miss it.
        exec(m_db, QStringLiteral("UPDATE Products SET Title = 'Ocean Deep' WHERE ProductId = '102'"));
        QCOMPARE(DatabaseConnect::updateBookShelf("ocean", allIds(), byTitle), (QStringList{"102", "101", "201"}));
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(
            shelfRecord("104", {{"title", "Oceans of Facts"}, {"productType", "ebook"}, {"isProductDownloaded", "false"},
                                {"isAvlToTeachers", "0"}, {"parent", ""}, {"folder", "false"}}),
            "104", {}));
        // The new product is not in the fixture's list and can show only once the caller lists it.
        // "Oceans" sorts after "Ocean Notes" because a space is lower than "s".
        const QStringList withNew = allIds() << QStringLiteral("104");
        QCOMPARE(DatabaseConnect::updateBookShelf("ocean", withNew, byTitle), (QStringList{"102", "101", "201", "104"}));
        // Together with the next line this brings the fixture back. The list still names 104, so
        // its absence below comes from the deleted row.
        exec(m_db, QStringLiteral("DELETE FROM Products WHERE ProductId = '104'"));
        exec(m_db, QStringLiteral("UPDATE Products SET Title = 'Desert Winds' WHERE ProductId = '102'"));
        QCOMPARE(DatabaseConnect::updateBookShelf("ocean", withNew, byTitle), (QStringList{"101", "201"}));

        // Other ids, another order.
        QCOMPARE(DatabaseConnect::updateBookShelf("ocean", {"201", "999"}, byTitle), QStringList{"201"});
        const BookshelfQueryState recent{sortText("recent"), "All Books", 0, ""};
        // Going from title to recent order must not reuse the old sequence: 201 is newer than 101
        // and now comes first.
        QCOMPARE(DatabaseConnect::updateBookShelf("o", allIds(), recent), bySQL("o", "ModifiedDate DESC", allIds()));
        QCOMPARE(DatabaseConnect::updateBookShelf("oc", allIds(), recent), (QStringList{"201", "101"}));
    }

    // Outside text never changes what the statement does.
    void injectionAttempts_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QVariantMap>("filters");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("expected");
        const QVariantMap none;
        // Each row puts quotes, brackets or SQL words into one input. Taken as plain text it
        // matches nothing, while any widening of the condition would show up as extra ids.
        QTest::newRow("search closes the pattern") << "x\" OR 1=1 OR Title LIKE \"" << none << allIds() << QStringList{};
        QTest::newRow("search drops a table") << "'); DROP TABLE Products; --" << none << allIds() << QStringList{};
        QTest::newRow("filter name") << "" << QVariantMap{{"grade IN ('3') OR 1=1 --", QStringList{"'3'"}}} << allIds() << QStringList{};
        QTest::newRow("filter value") << "" << QVariantMap{{"grade", QStringList{"'3') OR ('1'='1"}}} << allIds() << QStringList{};
        QTest::newRow("download value") << "" << QVariantMap{{"DownloadStatus", QStringList{"'true') OR ('1'='1"}}} << allIds()
                                        << QStringList{};
        // A single list entry made to look like the end of an id list; as one text it is the id of
        // no product.
        QTest::newRow("id") << "" << none << QStringList{"101) OR (1=1"} << QStringList{};
        QTest::newRow("id with quote") << "" << none << QStringList{"101', '102"} << QStringList{};
    }
    void injectionAttempts()
    {
        QFETCH(QString, search);
        QFETCH(QVariantMap, filters);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, expected);
        setFilters(filters);
        const BookshelfQueryState state{sortText("title"), "All Books", 0, ""};
        QCOMPARE(DatabaseConnect::updateBookShelf(search, ids, state), expected);
        // An empty result alone would not reveal a changed table, so the rows are counted too. The
        // 12 filter rows are the fixture's seven grades and five subjects.
        QCOMPARE(scalar(m_db, "SELECT count(*) FROM Products"), QStringLiteral("8"));
        QCOMPARE(scalar(m_db, "SELECT count(*) FROM ProductFilters"), QStringLiteral("12"));
    }

    void idLists()
    {
        // Ids without a row, in input order; duplicates judged each time.
        QCOMPARE(DatabaseConnect::getFreeBookDataFromProductTable({"x1", "101", "42", "x1"}), (QStringList{"x1", "42", "x1"}));
        QVERIFY(DatabaseConnect::getFreeBookDataFromProductTable({}).isEmpty());
        // Every stored id counts here, the assessment and the folder contents included. A missing
        // value would turn into size 0 and fail.
        QCOMPARE(DatabaseConnect::getProductIDFromProductTable().value_or(QStringList{}).size(), 8);

        // Unlike the shelf, this search returns the assessment 901, which has the latest date and
        // so comes first.
        QCOMPARE(DatabaseConnect::getProductIDListForSearchTerm("ocean", sortText("recent"), allIds()),
                 (QStringList{"901", "201", "101"}));
        // Title and author only, and the search's % and _ are LIKE's wildcards.
        QCOMPARE(DatabaseConnect::getProductIDListForSearchTerm("0%F", sortText("title"), allIds()), QStringList{"103"});
        QCOMPARE(DatabaseConnect::getProductIDListForSearchTerm("%", sortText("title"), {"102", "901", "nowhere"}),
                 (QStringList{"102", "901"}));
        QCOMPARE(DatabaseConnect::getProductIDListForSearchTerm("w_n", sortText("title"), allIds()), (QStringList{"102"}));
        // "whale" occurs only in the description of 0042, which this search does not read.
        QCOMPARE(DatabaseConnect::getProductIDListForSearchTerm("whale", sortText("title"), allIds()), QStringList{});
        QVERIFY(DatabaseConnect::getProductIDListForSearchTerm("ocean", sortText("title"), {}).isEmpty());
        QCOMPARE(DatabaseConnect::getSortedProductIDListForSortingType("Lexile Level", {"101", "102", "103"}).value(),
                 (QStringList{"103", "102", "101"}));
        // A sort it does not know gives no value at all, which callers must keep apart from the
        // empty list that a known sort gives for no ids.
        QVERIFY(!DatabaseConnect::getSortedProductIDListForSortingType("Unsorted", {"101"}).has_value());
        QCOMPARE(DatabaseConnect::getSortedProductIDListForSortingType(sortText("theme"), {}).value(), QStringList{});
    }

    // The ids are passed in as 101, 102, 103, F1 and come back by theme number 1 to 4. The display
    // mode then keeps all of them, those not downloaded, or those downloaded.
    void finalListFollowsDisplayMode_data()
    {
        QTest::addColumn<QString>("displayMode");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("all") << "All Books" << QStringList{"102", "103", "101", "F1"};
        QTest::newRow("pending") << "Pending Download" << QStringList{"102"};
        QTest::newRow("downloaded") << "Downloaded" << QStringList{"103", "101", "F1"};
    }
    void finalListFollowsDisplayMode()
    {
        QFETCH(QString, displayMode);
        QFETCH(QStringList, expected);
        const BookshelfQueryState state{sortText("theme"), displayMode, 0, ""};
        QCOMPARE(DatabaseConnect::getFinalProductIDListFromProductIDs({"101", "102", "103", "F1"}, state).value(), expected);
        // Without a known sort there is no value in any display mode, not even for an id that
        // exists.
        const BookshelfQueryState unsorted{sortText("none"), displayMode, 0, ""};
        QVERIFY(!DatabaseConnect::getFinalProductIDListFromProductIDs({"101"}, unsorted).has_value());
    }
};

// The class is declared in a source file, so the moc output included below has to follow it;
// without that the members declared by Q_OBJECT would have no definition.
TAVRIX_TEST(BookshelfQueryTest)
#include "BookshelfQueryTest.moc"
