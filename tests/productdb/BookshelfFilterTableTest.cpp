/*
 * Puts updateBookShelf through changes of the filters, the id list and the stored filter rows, and
 * checks that each answer fits the current state and not the one before. init sets up four
 * products for each test. applyFilters replaces the filters held by the TavrixManager singleton
 * and query passes only search, ids and state, so filters must be set before the query they are
 * meant for. The failure test adds SQLite hooks, switched by two global flags, to make a commit or
 * an insert fail on demand.
 */
#include "ProductDbSupport.h"
#include "TestMain.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/Sqlite.h"

#include <QTest>

#include <sqlite3.h>

#include <atomic>

using namespace productdbtest;

// The kept connection keeps the caller's ids that pass the filter
// categories between bookshelf queries: what it keeps must follow every
// change of the filters, the ids and the product data.
namespace {

// Values carry their own single quotes. Values of one category are alternatives, while categories
// narrow each other: grade 3 or 5 lets p1, p2 and p3 pass, grade 3 with science only p1.
const QVariantMap kGrades35{{"grade", QStringList{"'3'", "'5'"}}};
const QVariantMap kGrade3Science{{"grade", QStringList{"'3'"}}, {"subjects", QStringList{"'science'"}}};
const QStringList kIds{"p1", "p2", "p3", "p4"};

// Globals, because the SQLite hooks below are plain function pointers, and a lambda turned into
// one cannot capture anything.
std::atomic<bool> gFailCommits{false};
std::atomic<bool> gDenyFilteredInsert{false};

void applyFilters(const QVariantMap &filters)
{
    TavrixManager::singletonInstance()->updateDicFilterForSQLQuery([&](QVariantMap &dic) { dic = filters; });
}

QStringList query(const QString &search, const QStringList &ids = kIds)
{
    const BookshelfQueryState state{CustomLocalizedString(QStringLiteral("ID_LABEL_OPTIONS_MENU_TITLE")), QStringLiteral("All Books"),
                                    0, QString()};
    return DatabaseConnect::updateBookShelf(search, ids, state);
}

} // namespace

class BookshelfFilterTableTest : public QObject
{
    Q_OBJECT

    QString m_db;

    void writeProduct(const char *id, const char *title, const QString &grade, const QString &subject)
    {
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(shelfRecord(id, {{"title", title}, {"parent", ""}}), id,
                                                                  {{"grade", QStringList{grade}}, {"subjects", QStringList{subject}}}));
    }

private slots:
    // Kept connections are released before the folders are renewed, so that no test starts on a
    // connection that still holds the previous test's database or hooks.
    void init()
    {
        DatabaseConnect::releaseKeptConnections();
        freshFolders();
        m_db = productDb();
        writeProduct("p1", "Ocean One", "3", "science");
        writeProduct("p2", "Ocean Two", "5", "math");
        writeProduct("p3", "Forest", "3", "math");
        writeProduct("p4", "Ocean Four", "4", "science");
        setUserType(QString());
    }

    // The observer, the flags and the filters all outlive a test object's slot. Clearing them here
    // also covers a test that a failed comparison left early.
    void cleanup()
    {
        sqlite::Database::setOpenObserverForTesting(nullptr);
        gFailCommits = false;
        gDenyFilteredInsert = false;
        applyFilters({});
    }

    void followsFiltersAndIds()
    {
        applyFilters(kGrades35);
        QCOMPARE(query("ocean"), (QStringList{"p1", "p2"}));
        QCOMPARE(query("ocea"), (QStringList{"p1", "p2"}));
        QCOMPARE(query(""), (QStringList{"p3", "p1", "p2"}));
        applyFilters(kGrade3Science);
        QCOMPARE(query("ocean"), QStringList{"p1"});
        applyFilters({{"grade", QStringList{"'4'"}}});
        QCOMPARE(query("ocean"), QStringList{"p4"});
        // Back to filters used before: an answer still built from grade 4 would give p4 here.
        applyFilters(kGrades35);
        QCOMPARE(query("ocean"), (QStringList{"p1", "p2"}));
        QCOMPARE(query("ocean", {"p2", "p4"}), QStringList{"p2"});
        QCOMPARE(query("ocean", {"p4"}), QStringList{});
        QCOMPARE(query("ocean"), (QStringList{"p1", "p2"}));
        applyFilters({});
        QCOMPARE(query("ocean"), (QStringList{"p4", "p1", "p2"}));
    }

    // Another connection (the upgrade, another process) and the client's own
    // write path both change what passes the filters.
    void followsProductData()
    {
        applyFilters(kGrades35);
        QCOMPARE(query("ocean"), (QStringList{"p1", "p2"}));

        // p4 moves from grade 4 to 5 and now passes; "Ocean Four" sorts before "Ocean One".
        exec(m_db, "UPDATE ProductFilters SET grade = '5' WHERE ProductId = 'p4'");
        QCOMPARE(query("ocean"), (QStringList{"p4", "p1", "p2"}));
        // Without a filter row p1 matches no grade, so it drops out although its product row is
        // still there.
        exec(m_db, "DELETE FROM ProductFilters WHERE ProductId = 'p1'");
        QCOMPARE(query("ocean"), (QStringList{"p4", "p2"}));

        writeProduct("p2", "Ocean Two", "4", "math");
        QCOMPARE(query("ocean"), QStringList{"p4"});
        writeProduct("p1", "Ocean One", "3", "science");
        QCOMPARE(query("ocean"), (QStringList{"p4", "p1"}));
    }

    // A query that fails after rebuilding the table leaves nothing behind
    // that a later query takes for the current filters.
    void failureLeavesNoStaleTable()
    {
        // The observer reaches only connections opened from now on, so it has to be set before the
        // query that is to fail. A commit hook that returns nonzero turns the commit into a
        // rollback.
        sqlite::Database::setOpenObserverForTesting([](sqlite3 *db) {
            sqlite3_commit_hook(db, [](void *) { return gFailCommits ? 1 : 0; }, nullptr);
            sqlite3_set_authorizer(
                db,
                [](void *, int action, const char *table, const char *, const char *, const char *) {
                    return gDenyFilteredInsert && action == SQLITE_INSERT && qstrcmp(table, "BookshelfFiltered") == 0 ? SQLITE_DENY
                                                                                                                      : SQLITE_OK;
                },
                nullptr);
        });
        applyFilters(kGrades35);
        QCOMPARE(query("ocean"), (QStringList{"p1", "p2"}));

        // Rebuilt for the new filters, then rolled back with the query.
        applyFilters(kGrade3Science);
        gFailCommits = true;
        QCOMPARE(query("ocean"), QStringList{});
        gFailCommits = false;
        // Same filters as the failed query. If they were taken as already applied, the rolled back
        // table for grades 3 and 5 would answer p1 and p2.
        QCOMPARE(query("ocean"), QStringList{"p1"});

        // The rebuild itself fails (a statement not prepared before, so
        // that the authorizer sees it).
        applyFilters({{"subjects", QStringList{"'math'"}}});
        gDenyFilteredInsert = true;
        QCOMPARE(query("ocean"), QStringList{});
        gDenyFilteredInsert = false;
        QCOMPARE(query("ocean"), QStringList{"p2"});
        // p1 and p2 share neither grade nor subject, so a leftover of the math rows would show as
        // p2.
        applyFilters(kGrade3Science);
        QCOMPARE(query("ocean"), QStringList{"p1"});
    }
};

TAVRIX_TEST(BookshelfFilterTableTest)
#include "BookshelfFilterTableTest.moc"
