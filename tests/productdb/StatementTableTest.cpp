/*
 * Checks how learning statements are stored, read, paged and deleted in ProductTinCanInformation,
 * and how the upgrade gives that table its owner columns. The first class calls
 * DatabaseReaderConnect on the reader queue and mostly checks the outcome with plain SQL on the
 * same file, so the write path is not judged by the read path alone. The second class writes a
 * reader file by hand, stamps it with a version, runs AppUpgrade and looks at the columns it finds
 * afterwards. Both start each test from fresh folders, because the tests share one database path.
 */
#include "FakeAlertPresenter.h"
#include "ProductDbSupport.h"
#include "ReaderDbSupport.h"
#include "TestMain.h"

#include "productdb/AppUpgrade.h"
#include "productdb/DatabaseReaderConnect.h"
#include "productdb/Sqlite.h"
#include "util/DispatchQueue.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

using namespace productdbtest;

namespace {

// Already in lower case, the form the table stores, so expected rows can name this owner
// unchanged.
const LearningStatementOwner kAnn{"ann", "school-a"};

QString statementsDb()
{
    return DatabaseReaderConnect::connectToDatabase();
}

// The lambda holds the arguments by reference, so it has to finish before this returns.
// onReaderQueue waits for it, which is also how the reads below get their results back.
void insert(const QVariant &statement, const LearningStatementOwner &owner = kAnn)
{
    onReaderQueue([&] { DatabaseReaderConnect::insertDataToProductTinCanInformationTable(statement, owner); });
}

// The type defaults to an empty text, not to an invalid QVariant: an empty type is stored, while
// an invalid one makes the insert refuse the whole statement.
QVariantList texts(const QString &id, const QString &json, const QString &type = QString(""))
{
    return {id, json, type};
}

// TinCanType|Transaction_ID|TinCanObject|Login_ID|Tenant_ID in row order.
QStringList tableRows()
{
    QStringList out;
    // Ordering by rowid gives insertion order, so expected lists can follow the order of the
    // insert calls. A NULL column is printed as a visible marker and so differs from an empty
    // text.
    for (const QStringList &row :
         rows(statementsDb(), "SELECT TinCanType, Transaction_ID, TinCanObject, Login_ID, Tenant_ID FROM ProductTinCanInformation ORDER BY rowid"))
        out << row.join(u'|');
    return out;
}

DataObjectReaderVO withId(const QString &id)
{
    DataObjectReaderVO record;
    record.transactionId = id;
    return record;
}

QStringList jsonOf(const QList<StoredLearningStatement> &statements)
{
    QStringList out;
    for (const StoredLearningStatement &s : statements)
        out << s.json;
    return out;
}

} // namespace

// The learning-statement table: inserts with their owner, the reads, the
// deletes by statement id and by row id.
class StatementTableTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        freshFolders();
        // The timeout is static and insertRetriesAreBounded lowers it to 20 ms; without this reset
        // the tests after it would inherit the short wait.
        DatabaseReaderConnect::setBusyTimeoutForTesting(sqlite::Database::kBusyTimeoutMs);
    }

    void insertStoresTextsAndOwner()
    {
        LogCapture log;
        insert(texts("s1", "{\"id\":\"s1\",\"verb\":\"é\"}"));
        // The mixed-case owner must come out as ann and school-a, so that later comparisons by
        // owner do not depend on how the name was typed.
        insert(texts("s2", "{\"id\":\"s2\"}", "page"), {"Ann", "School-A"});
        // Two cases in one: a QStringList is accepted as well as a QVariantList, and an empty
        // owner is stored as NULL in both columns, not as empty text.
        insert(QStringList{"s3", "{}", ""}, {});
        QCOMPARE(tableRows(), (QStringList{"|s1|{\"id\":\"s1\",\"verb\":\"é\"}|ann|school-a",
                                           "page|s2|{\"id\":\"s2\"}|ann|school-a",
                                           "|s3|{}|<NULL>|<NULL>"}));
        QCOMPARE(log.count("ProductTinCanInformation Table Record Inserted"), 3);
        QCOMPARE(log.countContaining("Data to be inserted to Tincan db : [\"s1\""), 1);
    }

    void insertRefusesAnythingButThreeTexts_data()
    {
        QTest::addColumn<QVariant>("statement");
        QTest::newRow("two texts") << QVariant(QVariantList{"s1", "{}"});
        QTest::newRow("four texts") << QVariant(QVariantList{"s1", "{}", "", "x"});
        // The id must already be a text: 1 is refused, not turned into "1".
        QTest::newRow("a number for the id") << QVariant(QVariantList{1, "{}", ""});
        QTest::newRow("an object for the JSON") << QVariant(QVariantList{"s1", QVariantMap{{"id", "s1"}}, ""});
        // Has three entries, so the count alone would let it through; the last one is refused
        // because it holds no text, unlike the empty type of s3 above.
        QTest::newRow("no type") << QVariant(QVariantList{"s1", "{}", QVariant()});
        QTest::newRow("a text") << QVariant(QStringLiteral("s1"));
        QTest::newRow("nothing") << QVariant();
    }
    void insertRefusesAnythingButThreeTexts()
    {
        QFETCH(QVariant, statement);
        LogCapture log;
        insert(statement);
        QCOMPARE(tableRows(), QStringList());
        QCOMPARE(log.count("ProductTinCanInformation Table: refused a statement that is not three texts (id, JSON, type)"), 1);
    }

    // A lock that never goes away costs a bounded number of tries, then the
    // statement is given up with a log line and the queue goes on.
    void insertRetriesAreBounded()
    {
        // Three tries at about 20 ms each stay far below the 5000 ms allowed further down, which
        // leaves room for a slow machine.
        DatabaseReaderConnect::setBusyTimeoutForTesting(20);
        sqlite::Database holder(statementsDb(), sqlite::OpenMode::ReadWrite);
        // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the
        // insert from the other connection finds the database busy on each try.
        QVERIFY(holder.exec("BEGIN IMMEDIATE"));
        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        insert(texts("s1", "{}"));
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(log.count("ProductTinCanInformation s1 status could be set to draft."), 3);
        QCOMPARE(log.count("ProductTinCanInformation s1: not stored after 3 attempts"), 1);
        // With the lock gone the table is still empty: the statement was dropped after its third
        // try and is not waiting to be written later.
        holder.rollback();
        QCOMPARE(tableRows(), QStringList());
    }

    void readsKeepRowOrderAndBindTheId()
    {
        insert(texts("b", "{\"n\":1}", "t1"));
        insert(texts("it's", "{\"n\":2}"));
        insert(texts("b", "{\"n\":3}", "t3"));
        // Written with plain SQL because the insert call refuses a statement without texts. It
        // leaves the type and the JSON NULL.
        exec(statementsDb(), "INSERT INTO ProductTinCanInformation (TinCanType, Transaction_ID, TinCanObject) VALUES (NULL, 'n', NULL)");
        // The row with the NULL text keeps its place as an empty entry, so the result has as many
        // entries as the table has rows.
        QCOMPARE(onReaderQueue([] { return DatabaseReaderConnect::getDataFromProductTinCanInformationTable(); }),
                 (QStringList{"{\"n\":1}", "{\"n\":2}", "{\"n\":3}", ""}));
        // The result is one flat list of type and id pairs. The two rows with id b give t1, b and
        // t3, b, four entries in all.
        QCOMPARE(onReaderQueue([] { return DatabaseReaderConnect::getRecordFromProductTinCanInformationTable(withId("b")); }),
                 (QStringList{"t1", "b", "t3", "b"}));
        QCOMPARE(onReaderQueue([] { return DatabaseReaderConnect::getRecordFromProductTinCanInformationTable(withId("it's")); }),
                 (QStringList{"", "it's"}));
        // Pasted into the SQL, this id would make the condition true for all rows; as a bound
        // value it is only an odd text that matches none.
        QCOMPARE(onReaderQueue([] { return DatabaseReaderConnect::getRecordFromProductTinCanInformationTable(withId("' OR '1'='1")); }),
                 QStringList());
        QCOMPARE(onReaderQueue([] { return DatabaseReaderConnect::getRecordFromProductTinCanInformationTable(withId("n")); }),
                 (QStringList{"", "n"}));
    }

    // An older file gained TinCanType at the end of its columns: the reads
    // still find the statement text.
    void readAllOnAnOlderColumnOrder()
    {
        const QString path = statementsDb();
        // The columns now stand as Transaction_ID, TinCanObject, TinCanType. A read that took the
        // JSON from its usual third position would return the type instead. The owner columns are
        // absent too, so these reads must not ask for them.
        exec(path, "DROP TABLE ProductTinCanInformation;"
                   "CREATE TABLE ProductTinCanInformation (Transaction_ID TEXT, TinCanObject TEXT);"
                   "ALTER TABLE ProductTinCanInformation ADD COLUMN TinCanType TEXT DEFAULT null;"
                   "INSERT INTO ProductTinCanInformation (Transaction_ID, TinCanObject) VALUES ('old', '{\"id\":\"old\"}')");
        QCOMPARE(onReaderQueue([] { return DatabaseReaderConnect::getDataFromProductTinCanInformationTable(); }),
                 QStringList{"{\"id\":\"old\"}"});
        QCOMPARE(onReaderQueue([] { return DatabaseReaderConnect::getRecordFromProductTinCanInformationTable(withId("old")); }),
                 (QStringList{"", "old"}));
    }

    void deleteByStatementIdRemovesEveryRowWithIt()
    {
        insert(texts("a", "{1}"));
        insert(texts("it's", "{2}"));
        insert(texts("a", "{3}"));
        LogCapture log;
        onReaderQueue([] { DatabaseReaderConnect::deleteDataToProductTinCanInformationTable(withId("a")); });
        // The quoted id would empty the table if it were pasted into the SQL; the row with it's
        // has to survive this call.
        onReaderQueue([] { DatabaseReaderConnect::deleteDataToProductTinCanInformationTable(withId("' OR '1'='1")); });
        QCOMPARE(tableRows(), QStringList{"|it's|{2}|ann|school-a"});
        onReaderQueue([] { DatabaseReaderConnect::deleteDataToProductTinCanInformationTable(withId("it's")); });
        QCOMPARE(tableRows(), QStringList());
        // A delete that matches nothing completes too.
        QCOMPARE(log.count("data deleteSQL to DB : ProductTinCanInformation Table"), 3);
    }

    // The upload's pages: the tenant's rows, whoever made them, and rows of
    // no known tenant, after a row id, at most `limit` of them.
    void pagesHoldTheTenantsRowsInOrder()
    {
        insert(texts("1", "ann-1"));
        insert(texts("2", "ben-1"), {"ben", "school-a"});
        insert(texts("3", "ann-other-school"), {"ann", "school-b"});
        // No owner means a NULL tenant. Such a row turns up in the pages of whichever tenant asks,
        // here both school-a and school-b.
        insert(texts("4", "unknown"), {});
        insert(texts("5", "ann-2"), {"ANN", "School-A"});
        // Names no owner columns, which leaves them NULL like rows written before those columns
        // existed.
        exec(statementsDb(), "INSERT INTO ProductTinCanInformation (TinCanType, Transaction_ID, TinCanObject) VALUES ('', '6', 'old')");
        insert(texts("7", "ann-3"));

        // The row id is an exclusive lower bound. Passing 0 starts at the first row, since SQLite
        // numbers these rows from 1.
        const auto page = [](const QString &tenant, qint64 after, int limit) {
            return onReaderQueue([&] { return DatabaseReaderConnect::getStatementsFromProductTinCanInformationTable(tenant, after, limit); });
        };
        const QList<StoredLearningStatement> all = page(kAnn.tenantID, 0, 100);
        QCOMPARE(jsonOf(all), (QStringList{"ann-1", "ben-1", "unknown", "ann-2", "old", "ann-3"}));
        QCOMPARE(all.at(2).transactionId, QStringLiteral("4"));
        const QList<StoredLearningStatement> first = page(kAnn.tenantID, 0, 2);
        QCOMPARE(jsonOf(first), (QStringList{"ann-1", "ben-1"}));
        // The first page ended at row 2. Row 3 belongs to school-b and is passed over, so the page
        // holds rows 4 and 5: the limit counts matching rows, not the rows passed on the way.
        QCOMPARE(jsonOf(page(kAnn.tenantID, first.last().rowId, 2)), (QStringList{"unknown", "ann-2"}));
        // The tenant asked for is matched without regard to case: School-B finds the row stored as
        // school-b.
        QCOMPARE(jsonOf(page("School-B", 0, 100)), (QStringList{"ann-other-school", "unknown", "old"}));
    }

    void deleteByRowIdsRemovesOnlyThoseRows()
    {
        insert(texts("a", "1"));
        insert(texts("a", "2"));
        insert(texts("b", "3"));
        // Two rows share the id a, so only the row ids can tell them apart; they are read back
        // because the insert does not return them.
        const QList<StoredLearningStatement> stored = onReaderQueue(
            [] { return DatabaseReaderConnect::getStatementsFromProductTinCanInformationTable(kAnn.tenantID, 0, 10); });
        LogCapture log;
        onReaderQueue([&] { DatabaseReaderConnect::deleteStatementsFromProductTinCanInformationTable({stored.at(0).rowId, stored.at(2).rowId}); });
        QCOMPARE(tableRows(), QStringList{"|a|2|ann|school-a"});
        // The log line is written once for each row id, not once for the call.
        QCOMPARE(log.count("data deleteSQL to DB : ProductTinCanInformation Table"), 2);
    }
};

// The owner columns reach reader databases of every older version and
// current ones that lack them; a newer application's file is left alone.
class StatementOwnerColumnsTest : public QObject
{
    Q_OBJECT

    QString m_reader;

    // Builds a reader file whose statement table has no owner columns, with one row to show that
    // data survives. The version is set separately, so a file can claim to be current and still
    // lack the columns.
    void writeFile(qint64 version)
    {
        QFile::remove(m_reader);
        exec(m_reader, "CREATE TABLE ProductInformation (Transaction_ID TEXT, Login_ID TEXT);"
                       "CREATE TABLE ProductTinCanInformation (TinCanType TEXT, Transaction_ID TEXT, TinCanObject TEXT);"
                       "CREATE TABLE AssignmentDetails (AssignmentID TEXT, LoginID TEXT, AssignmentData TEXT, SyncStatus TEXT);"
                       "INSERT INTO ProductTinCanInformation VALUES ('', 's1', '{\"id\":\"s1\"}')");
        exec(m_reader, QStringLiteral("PRAGMA user_version = %1").arg(version));
    }

private slots:
    void init()
    {
        freshFolders();
        m_reader = TavrixManager::singletonInstance()->readerDataPath() + "/0000000000000001.db";
    }

    void seededFileHasThem()
    {
        QCOMPARE(columns(statementsDb(), "ProductTinCanInformation"),
                 (QStringList{"TinCanType", "Transaction_ID", "TinCanObject", "Login_ID", "Tenant_ID"}));
    }

    void upgradeAddsThem_data()
    {
        QTest::addColumn<qint64>("version");
        QTest::addColumn<bool>("added");
        QTest::newRow("an older version") << qint64(1) << true;
        // The version alone must not decide: a file already stamped 2000 still gets the columns if
        // it lacks them.
        QTest::newRow("the current version") << qint64(2000) << true;
        QTest::newRow("a newer version") << qint64(2001) << false;
    }
    void upgradeAddsThem()
    {
        QFETCH(qint64, version);
        QFETCH(bool, added);
        writeFile(version);
        // Has to exist before the upgrade starts and until the queues are idle, because alerts are
        // shown later, from the main queue.
        fake::AlertPresenter alerts;
        AppUpgrade upgrade;
        upgrade.updateDatabaseSchema();
        DispatchQueue::waitUntilAllIdle();
        const QStringList present = columns(m_reader, "ProductTinCanInformation");
        QCOMPARE(present.contains("Login_ID") && present.contains("Tenant_ID"), added);
        QCOMPARE(scalar(m_reader, "SELECT TinCanObject FROM ProductTinCanInformation WHERE Transaction_ID = 's1'"),
                 QStringLiteral("{\"id\":\"s1\"}"));
        if (!added)
            return;
        // A second start finds them and changes nothing.
        AppUpgrade again;
        again.updateDatabaseSchema();
        DispatchQueue::waitUntilAllIdle();
        QCOMPARE(columns(m_reader, "ProductTinCanInformation").count("Login_ID"), 1);
        // Goes through the normal insert path, which shows that the added columns are filled in
        // and do not merely exist.
        insert(texts("s2", "{}"));
        QCOMPARE(scalar(m_reader, "SELECT Login_ID FROM ProductTinCanInformation WHERE Transaction_ID = 's2'"), QStringLiteral("ann"));
    }
};

// The moc include has to stay at the end of the file: classes with Q_OBJECT in a .cpp file need
// their generated code after their definitions.
TAVRIX_TEST(StatementTableTest)
TAVRIX_TEST(StatementOwnerColumnsTest)
#include "StatementTableTest.moc"
