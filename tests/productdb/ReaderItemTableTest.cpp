/*
 * Runs the reader-item table operations against a real SQLite file and compares the whole table,
 * the answers and the log lines. Before each test a new database is filled with the fixture rows;
 * operations then run on the reader-database queue, while the checks read the file through
 * connections of their own. Writes are described as rows removed from and added to the fixture,
 * reads as one sorted text. In this table isDirty "true" marks a synchronised row and "false" one
 * that still has to be uploaded. The later tests cover edits during an upload, a held lock,
 * failing commits and inserts, and a missing database.
 */
#include "ProductDbSupport.h"
#include "ReaderDbSupport.h"
#include "TestMain.h"

#include "productdb/DatabaseReaderConnect.h"
#include "productdb/Sqlite.h"

#include <QElapsedTimer>
#include <QTest>

#include <sqlite3.h>

#include <functional>

using namespace productdbtest;

namespace {

// Transaction_ID|Login_ID|ProductID|Page_Num|Product_Data_Type|Product_Data|
// CreatedDate|LastModified|Action|isDirty, "<NULL>" for NULL.
const QStringList kFixture{
    "a1|anna|b1|p1|2|{\"n\":\"a1\"}|c1|m1|insert|true",
    "a2|anna|b1|p2|2.0|{\"n\":\"a2\"}|c2|m2|insert|false",
    "a3|anna|b1|p3|3|{\"n\":\"a3\"}|c3|m3|update|false",
    "a4|anna|b2|p1|2|{\"n\":\"a4\"}|c4|m4|insert|true",
    "a5|anna|b2|p1|2.5|{\"n\":\"a5\"}|c5|m5|insert|false",
    "b1|ben|b1|p1|2|{\"n\":\"b1\"}|c6|m6|insert|false",
    "b2|ben|b1|p1|2.0|{\"n\":\"b2\"}|c7|m7|insert|true",
    "n1|anna|b1|p4|2|<NULL>|c8|m8|insert|false",
    "it's|anna|b'1|p1|2|{\"n\":\"q\"}|c9|m9|insert|true",
    "50%|o'hara|b1|p1|2|{\"n\":\"pct\"}|c10|m10|insert|false",
};

QString readerDb()
{
    return DatabaseReaderConnect::connectToDatabase();
}

// Writes straight to the file, past the operations under test, so the fixture doesn't depend on
// them. The column separator can't occur inside a value, and each row text needs ten values in
// table order.
void insertRows(const QString &path, const QStringList &rowTexts)
{
    sqlite::Database db(path, sqlite::OpenMode::ReadWrite);
    // One transaction for all rows. If a check fails, the helper returns before the commit, and
    // closing the connection drops the rows inserted so far.
    QVERIFY(db.begin());
    for (const QString &row : rowTexts) {
        sqlite::Statement insert(db, "INSERT INTO ProductInformation VALUES (?,?,?,?,?,?,?,?,?,?)");
        const QStringList values = row.split(u'|');
        // SQLite counts parameters from 1, so value i goes to i + 1. "<NULL>" is stored as a real
        // NULL, which the tests need to tell from an empty text.
        for (int i = 0; i < values.size(); ++i)
            values.at(i) == "<NULL>" ? insert.bindNull(i + 1) : insert.bindText(i + 1, values.at(i));
        QCOMPARE(insert.step(), SQLITE_DONE);
    }
    QVERIFY(db.commit());
}

// tableRows() sorts its result, so the fixture has to be sorted the same way before the two are
// compared.
QStringList sortedFixture()
{
    QStringList rows = kFixture;
    rows.sort();
    return rows;
}

// Gives the table in the row format of kFixture. SELECT without ORDER BY promises no order, hence
// the sort.
QStringList tableRows(const QString &path)
{
    QStringList out;
    for (const QStringList &row : rows(path, "SELECT * FROM ProductInformation"))
        out << row.join(u'|');
    out.sort();
    return out;
}

// Enough to mark an item as sent, since marking looks at the id and the text. The remaining fields
// stay empty, which shows as empty columns when such a record gets inserted.
DataObjectReaderVO item(const QString &id, const QString &json = QString(""))
{
    DataObjectReaderVO record;
    record.transactionId = id;
    record.strJSON = json;
    return record;
}

// The user and book pair that selects the rows for a delete.
DataObjectReaderVO owner(const QString &user, const QString &book)
{
    DataObjectReaderVO record;
    record.userName = user;
    record.content_id = book;
    return record;
}

// Fills all ten columns, with fixed values for the less important ones: full("s1", "anna", "b1")
// is stored as s1|anna|b1|p9|2|{"n":"s1"}|c|m|insert|true. The record counts as synchronised
// unless a test sets isDirty to "false".
DataObjectReaderVO full(const QString &id, const QString &user, const QString &book)
{
    DataObjectReaderVO record;
    record.transactionId = id;
    record.userName = user;
    record.content_id = book;
    record.object_id = "p9";
    record.type_id = "2";
    record.strJSON = "{\"n\":\"" + id + "\"}";
    record.creationDate = "c";
    record.modifyDate = "m";
    record.action = "insert";
    record.isDirty = "true";
    return record;
}

// The order in which texts are read isn't part of what the tests check, so they are sorted before
// being joined with blanks.
QString sortedTexts(QStringList texts)
{
    texts.sort();
    return texts.join(u' ');
}

// One line per book. QVariantMap iterates in key order, so "b1" comes before "b2" without further
// sorting.
QString booksText(const QVariantMap &books)
{
    QStringList out;
    for (auto it = books.cbegin(); it != books.cend(); ++it)
        out << it.key() + ": " + sortedTexts(it.value().toStringList());
    return out.join(u'\n');
}

// One write and its effect, told as a difference from the fixture. A changed row needs its old
// text in removed and its new text in added; two empty lists demand an untouched table.
struct WriteCase
{
    const char *name;
    std::function<bool()> operation; // false: an operation answered wrongly
    QStringList removed;
    QStringList added;
};

const QList<WriteCase> &writeCases()
{
    using C = DatabaseReaderConnect;
    // The list is static because the rows hand over just an index into it, and the operations run
    // later in writes(). Operations without an answer of their own return true and are judged by
    // the table alone. Ids, users and books with quotes must be matched as whole values.
    static const QList<WriteCase> cases{
        {"mark the sent text", [] { C::updateDataToProductInformationTable({item("a2", "{\"n\":\"a2\"}")}); return true; },
         {"a2|anna|b1|p2|2.0|{\"n\":\"a2\"}|c2|m2|insert|false"},
         {"a2|anna|b1|p2|2.0|{\"n\":\"a2\"}|c2|m2|insert|true"}},
        {"mark with a text that was changed since", [] { C::updateDataToProductInformationTable({item("a3", "{\"n\":\"old\"}")}); return true; },
         {}, {}},
        {"mark an id with a quote and a percent sign",
         [] { C::updateDataToProductInformationTable({item("50%", "{\"n\":\"pct\"}"), item("x' OR '1'='1", "{\"n\":\"a2\"}")}); return true; },
         {"50%|o'hara|b1|p1|2|{\"n\":\"pct\"}|c10|m10|insert|false"},
         {"50%|o'hara|b1|p1|2|{\"n\":\"pct\"}|c10|m10|insert|true"}},
        {"delete synchronised rows of a user in capitals", [] { C::deleteDataFromProductInformationTable(owner("ANNA", "b1")); return true; },
         {"a1|anna|b1|p1|2|{\"n\":\"a1\"}|c1|m1|insert|true"}, {}},
        {"delete with a quoted book id", [] { C::deleteDataFromProductInformationTable(owner("anna", "b'1")); return true; },
         {"it's|anna|b'1|p1|2|{\"n\":\"q\"}|c9|m9|insert|true"}, {}},
        {"delete with injection texts",
         [] {
             // Taken as plain values, these texts name a book and a user that don't exist, so no
             // row may disappear.
             C::deleteDataFromProductInformationTable(owner("anna", "b1' OR '1'='1"));
             C::deleteDataFromProductInformationTable(owner("x' OR 1=1 --", "b1"));
             return true;
         },
         {}, {}},
        {"insert skips records without a usable id",
         [] {
             // Null fields of an inserted record are stored as NULL, and the user name is stored
             // in small letters: "New.User" becomes new.user.
             DataObjectReaderVO withNulls = full("x1", "New.User", "b3");
             withNulls.object_id = QString();
             withNulls.modifyDate = QString();
             // The ids "(null)", "NULL" and the empty text are skipped without holding up the
             // others. The last id is unusual but usable, and it is stored letter for letter.
             C::insertDataToProductInformationTable({withNulls, full("(null)", "anna", "b3"), full("", "anna", "b3"),
                                                     full("NULL", "anna", "b3"), full("x2'); DROP TABLE ProductInformation; --", "anna", "b3")});
             return true;
         },
         {},
         {"x1|new.user|b3|<NULL>|2|{\"n\":\"x1\"}|c|<NULL>|insert|true",
          "x2'); DROP TABLE ProductInformation; --|anna|b3|p9|2|{\"n\":\"x2'); DROP TABLE ProductInformation; --\"}|c|m|insert|true"}},
        {"change of a stored item keeps user, book, page and creation date",
         [] {
             // The record names another user, book and creation date on purpose. The row is found
             // by the user and book arguments, and the stored values of these columns, and the
             // page, win over the record's.
             DataObjectReaderVO change = full("a1", "zed", "b9");
             change.strJSON = "{\"n\":\"a1 changed\"}";
             change.modifyDate = "m99";
             change.action = "update";
             change.isDirty = "false";
             change.creationDate = "c99";
             return C::updateAnnotationDataToProductInformationTable(change, "Anna", "b1");
         },
         {"a1|anna|b1|p1|2|{\"n\":\"a1\"}|c1|m1|insert|true"},
         {"a1|anna|b1|p1|2|{\"n\":\"a1 changed\"}|c1|m99|update|false"}},
        {"change without a modification date stores (null)",
         [] {
             // The update path stores a null date as the text "(null)", unlike the insert path,
             // which stores NULL.
             DataObjectReaderVO change = item("it's", "{\"n\":\"q2\"}");
             change.modifyDate = QString();
             change.action = "update";
             change.isDirty = "false";
             return C::updateAnnotationDataToProductInformationTable(change, "anna", "b'1");
         },
         {"it's|anna|b'1|p1|2|{\"n\":\"q\"}|c9|m9|insert|true"},
         {"it's|anna|b'1|p1|2|{\"n\":\"q2\"}|c9|(null)|update|false"}},
        {"change of an item whose stored text is NULL adds a row",
         [] {
             // A row with a NULL text isn't taken as a stored item, so the change goes in as a new
             // row beside it. Two rows with the id n1 then exist, which also shows that the table
             // accepts a repeated Transaction_ID.
             DataObjectReaderVO change = item("n1", "{\"n\":\"n1\"}");
             change.isDirty = "false";
             return C::updateAnnotationDataToProductInformationTable(change, "anna", "b1");
         },
         {}, {"n1|anna|b1|||{\"n\":\"n1\"}||||false"}},
        {"change of an unknown item inserts it as the user's of the book",
         [] {
             // The new row takes its user and book from the arguments, as anna and b3, since the
             // record leaves both empty. The second call checks that a record without a usable id
             // is refused on this path too.
             DataObjectReaderVO change = item("x3", "{\"n\":\"x3\"}");
             change.type_id = "2";
             change.modifyDate = "m";
             change.action = "update";
             change.isDirty = "false";
             return C::updateAnnotationDataToProductInformationTable(change, "Anna", "b3")
                 && !C::updateAnnotationDataToProductInformationTable(item("(null)", "{}"), "anna", "b3");
         },
         {}, {"x3|anna|b3||2|{\"n\":\"x3\"}||m|update|false"}},
        // Rows of another user or book keep their text and their synced state,
        // whichever of the two differs, and get no twin under the asking user.
        {"change of another user's or book's item is refused",
         [] {
             // Here "b1" is the id of ben's row, not the book of the same name.
             DataObjectReaderVO change = item("b1", "{\"n\":\"tampered\"}");
             change.isDirty = "false";
             DataObjectReaderVO otherBook = item("a4", "{\"n\":\"tampered\"}");
             otherBook.isDirty = "false";
             DataObjectReaderVO injected = item("b2", "{\"n\":\"tampered\"}");
             // In turn: the wrong user, the wrong book, a quoted user, a quoted book and an empty
             // user. The chain stops at the first call that isn't refused.
             return !C::updateAnnotationDataToProductInformationTable(change, "anna", "b1")
                 && !C::updateAnnotationDataToProductInformationTable(otherBook, "anna", "b1")
                 && !C::updateAnnotationDataToProductInformationTable(injected, "anna' OR '1'='1", "b1")
                 && !C::updateAnnotationDataToProductInformationTable(injected, "ben", "b1' OR '1'='1")
                 && !C::updateAnnotationDataToProductInformationTable(injected, "", "b1");
         },
         {}, {}},
        {"new item of the user's book, whatever the record names",
         [] {
             // The arguments decide the owner: the record says ben and b2, the row says anna and
             // b1. An unusable id or an empty book is refused with false.
             return C::insertAnnotationDataToProductInformationTable(full("x4", "ben", "b2"), "ANNA", "b1")
                 && !C::insertAnnotationDataToProductInformationTable(full("(null)", "anna", "b1"), "anna", "b1")
                 && !C::insertAnnotationDataToProductInformationTable(full("x5", "anna", "b1"), "anna", "");
         },
         {}, {"x4|anna|b1|p9|2|{\"n\":\"x4\"}|c|m|insert|true"}},
        {"new item with another user's or book's id is refused",
         [] {
             // Id b1 belongs to ben and a4 to anna's other book. Accepting either would give two
             // owners one id.
             return !C::insertAnnotationDataToProductInformationTable(full("b1", "anna", "b1"), "anna", "b1")
                 && !C::insertAnnotationDataToProductInformationTable(full("a4", "anna", "b1"), "anna", "b1");
         },
         {}, {}},
        {"replace one user's synchronised rows of a book",
         [] { return C::replaceSynchronisedDataInProductInformationTable("Anna", "b1", {full("s1", "anna", "b1"), full("s2", "anna", "b1")}); },
         {"a1|anna|b1|p1|2|{\"n\":\"a1\"}|c1|m1|insert|true"},
         {"s1|anna|b1|p9|2|{\"n\":\"s1\"}|c|m|insert|true", "s2|anna|b1|p9|2|{\"n\":\"s2\"}|c|m|insert|true"}},
        {"replace a quoted book",
         [] { return C::replaceSynchronisedDataInProductInformationTable("anna", "b'1", {full("s3", "anna", "b'1")}); },
         {"it's|anna|b'1|p1|2|{\"n\":\"q\"}|c9|m9|insert|true"}, {"s3|anna|b'1|p9|2|{\"n\":\"s3\"}|c|m|insert|true"}},
        {"replace with no usable record deletes nothing",
         [] {
             // Deleting first would lose a1 with nothing to take its place, so a list without a
             // usable record has to be answered with false.
             return !C::replaceSynchronisedDataInProductInformationTable("anna", "b1", {})
                 && !C::replaceSynchronisedDataInProductInformationTable("anna", "b1", {full("(null)", "anna", "b1")});
         },
         {}, {}},
    };
    return cases;
}

// The operation turns its answer into text, which lets lists and maps of books share one expected
// type.
struct ReadCase
{
    const char *name;
    std::function<QString()> operation;
    QString expected;
};

const QList<ReadCase> &readCases()
{
    using C = DatabaseReaderConnect;
    // Types are matched by their whole number: "2" finds 2 and 2.0, "2.5" finds 2 and 2.5, and a
    // text that merely starts with 2 finds what "2" finds. Rows with a NULL text, such as n1, are
    // left out of the answers, and a user is found whatever the case of the letters.
    static const QList<ReadCase> cases{
        {"type 2 finds 2 and 2.0, not NULL texts", [] { return sortedTexts(C::getDataFromProductInformationTable("anna", "b1", "2")); },
         "{\"n\":\"a1\"} {\"n\":\"a2\"}"},
        {"user in capitals", [] { return sortedTexts(C::getDataFromProductInformationTable("ANNA", "b1", "2")); },
         "{\"n\":\"a1\"} {\"n\":\"a2\"}"},
        {"type 2.5 finds 2 and 2.5", [] { return sortedTexts(C::getDataFromProductInformationTable("anna", "b2", "2.5")); },
         "{\"n\":\"a4\"} {\"n\":\"a5\"}"},
        {"type 3", [] { return sortedTexts(C::getDataFromProductInformationTable("anna", "b1", "3")); }, "{\"n\":\"a3\"}"},
        {"quoted user", [] { return sortedTexts(C::getDataFromProductInformationTable("O'Hara", "b1", "2")); }, "{\"n\":\"pct\"}"},
        {"quoted book", [] { return sortedTexts(C::getDataFromProductInformationTable("anna", "b'1", "2")); }, "{\"n\":\"q\"}"},
        {"injection in the user", [] { return sortedTexts(C::getDataFromProductInformationTable("anna' OR '1'='1", "b1", "2")); }, ""},
        {"injection in the type", [] { return sortedTexts(C::getDataFromProductInformationTable("anna", "b1", "2' OR '1'='1")); },
         "{\"n\":\"a1\"} {\"n\":\"a2\"}"},
        {"unsynchronised of one user", [] { return booksText(C::getUnsyncedDataFromProductInformationTable("Anna")); },
         "b1: {\"n\":\"a2\"} {\"n\":\"a3\"}\nb2: {\"n\":\"a5\"}"},
        {"unsynchronised of a quoted user", [] { return booksText(C::getUnsyncedDataFromProductInformationTable("o'hara")); },
         "b1: {\"n\":\"pct\"}"},
        {"unsynchronised with injection", [] { return booksText(C::getUnsyncedDataFromProductInformationTable("x' OR '1'='1")); }, ""},
        {"all unsynchronised texts", [] { return sortedTexts(C::getDataFromProductInformationTable()); },
         "{\"n\":\"a2\"} {\"n\":\"a3\"} {\"n\":\"a5\"} {\"n\":\"b1\"} {\"n\":\"pct\"}"},
    };
    return cases;
}

} // namespace

// The reader-item table on a fixture of two users (and one with a quote in
// the name), two books, types "2" and "2.0", a NULL text and ids with a
// quote and a percent sign.
class ReaderItemTableTest : public QObject
{
    Q_OBJECT

    QString m_db;

private slots:
    // Runs before each test and each data row, so no row sees the changes of another. The folders
    // come first because the database path is asked for afterwards, and the fixture goes in last.
    void init()
    {
        freshFolders();
        sqlite::Database::setOpenObserverForTesting(nullptr);
        // The lock test shortens this timeout for the whole process, so it is put back here.
        DatabaseReaderConnect::setBusyTimeoutForTesting(sqlite::Database::kBusyTimeoutMs);
        m_db = readerDb();
        insertRows(m_db, kFixture);
    }

    // Also runs after a failed check has left a test early, so a failing commit hook can't reach
    // the next test.
    void cleanup()
    {
        sqlite::Database::setOpenObserverForTesting(nullptr);
    }

    void writes_data()
    {
        // An index is enough here and spares registering the case types, with their std::function,
        // as Qt metatypes.
        QTest::addColumn<int>("index");
        for (int i = 0; i < writeCases().size(); ++i)
            QTest::newRow(writeCases().at(i).name) << i;
    }
    void writes()
    {
        QFETCH(int, index);
        const WriteCase &c = writeCases().at(index);
        // The operation's own answer is checked first, on the queue it belongs to; the table
        // follows after the queue is idle.
        QVERIFY(onReaderQueue(c.operation));
        QStringList expected = kFixture;
        // A removed row must be in the fixture, so a typing mistake in the table of cases is
        // reported with the row's text.
        for (const QString &row : c.removed)
            QVERIFY2(expected.removeOne(row), qPrintable(row));
        expected << c.added;
        expected.sort();
        QCOMPARE(tableRows(m_db), expected);
    }

    void reads_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < readCases().size(); ++i)
            QTest::newRow(readCases().at(i).name) << i;
    }
    void reads()
    {
        QFETCH(int, index);
        const ReadCase &c = readCases().at(index);
        QCOMPARE(onReaderQueue(c.operation), c.expected);
        // A read may not change anything, not even the synchronised state of the rows it returns.
        QCOMPARE(tableRows(m_db), sortedFixture());
    }

    void logLines()
    {
        LogCapture log;
        onReaderQueue([] {
            DatabaseReaderConnect::insertDataToProductInformationTable({full("x1", "anna", "b3"), full("", "anna", "b3"), full("x2", "anna", "b3")});
            DatabaseReaderConnect::updateDataToProductInformationTable({item("not stored", "{}"), item("a2", "{\"n\":\"a2\"}")});
            // Two rows go with this one call, a1 and the a2 marked just before, but it logs a
            // single line.
            DatabaseReaderConnect::deleteDataFromProductInformationTable(owner("anna", "b1"));
            // A change of a stored item logs the same update text as marking does, which makes the
            // third of the lines counted below.
            DatabaseReaderConnect::updateAnnotationDataToProductInformationTable(item("a3", "{}"), "anna", "b1");
        });
        // Three records were passed, but the one with the empty id is skipped without a line.
        QCOMPARE(log.count("data insertSQL to DB : ProductInformation Table"), 2);
        // An id that is not stored is "marked" too: the statement ran.
        QCOMPARE(log.count("data updateSQL to DB : ProductInformation Table"), 3);
        QCOMPARE(log.count("data deleteSQL to DB : ProductInformation Table"), 1);
        QCOMPARE(log.countContaining("Failed"), 0);
    }

    // The page changes an item while its upload is on the way: the answer
    // for the old text leaves the new text unsynchronised, and the next
    // upload sends it.
    void markAfterAConcurrentEditKeepsTheEdit()
    {
        // Asks anew on each call, so the steps below see the state of that moment.
        const auto unsynced = [] { return onReaderQueue([] { return DatabaseReaderConnect::getUnsyncedDataFromProductInformationTable("carl"); }); };
        DataObjectReaderVO created = full("e1", "Carl", "b5");
        created.strJSON = "{\"v\":1}";
        created.isDirty = "false";
        onReaderQueue([&] { DatabaseReaderConnect::insertDataToProductInformationTable({created}); });
        // The text as an upload would take it. It is kept because marking compares it with what is
        // stored when the answer arrives.
        const QString sent = unsynced().value("b5").toStringList().value(0);
        QCOMPARE(sent, QStringLiteral("{\"v\":1}"));

        DataObjectReaderVO edit = item("e1", "{\"v\":2}");
        edit.modifyDate = "m2";
        edit.action = "update";
        edit.isDirty = "false";
        // Both steps run in one block, the edit first. The mark then looks for e1 with {"v":1},
        // finds {"v":2} stored and changes nothing.
        onReaderQueue([&] {
            DatabaseReaderConnect::updateAnnotationDataToProductInformationTable(edit, "carl", "b5");
            DatabaseReaderConnect::updateDataToProductInformationTable({item("e1", sent)});
        });
        QCOMPARE(scalar(m_db, "SELECT isDirty FROM ProductInformation WHERE Transaction_ID = 'e1'"), QStringLiteral("false"));
        QCOMPARE(unsynced().value("b5").toStringList(), QStringList{"{\"v\":2}"});

        // A download now leaves the edit in place.
        onReaderQueue([] { DatabaseReaderConnect::replaceSynchronisedDataInProductInformationTable("carl", "b5", {full("e9", "carl", "b5")}); });
        // The replacement deletes synchronised rows only, so e1 survives it. The downloaded e9 is
        // stored as synchronised and doesn't appear here.
        QCOMPARE(unsynced().value("b5").toStringList(), QStringList{"{\"v\":2}"});

        // This time the text equals the stored one, so the mark takes effect and carl has nothing
        // left to upload.
        onReaderQueue([] { DatabaseReaderConnect::updateDataToProductInformationTable({item("e1", "{\"v\":2}")}); });
        QCOMPARE(scalar(m_db, "SELECT isDirty FROM ProductInformation WHERE Transaction_ID = 'e1'"), QStringLiteral("true"));
        QVERIFY(unsynced().isEmpty());
    }

    // Another connection holds the file's lock: the insert and the by-book
    // read give up after a few waits, and the queue goes on.
    void aHeldLockIsWaitedOutAFewTimesOnly()
    {
        // Short waits keep the test quick; the time limit further down is then far out of reach
        // for a working retry.
        DatabaseReaderConnect::setBusyTimeoutForTesting(100);
        // The read finds both of anna's books before the lock is taken, so the empty answer later
        // can be put down to the lock.
        QCOMPARE(onReaderQueue([] { return DatabaseReaderConnect::getUnsyncedDataFromProductInformationTable("anna"); }).size(), 2);

        sqlite::Database holder(m_db, sqlite::OpenMode::ReadWrite);
        // The exclusive transaction shuts out readers as well as writers, which is why the read
        // below fails too.
        QVERIFY(holder.exec("BEGIN EXCLUSIVE"));
        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        const QVariantMap books = onReaderQueue([] {
            DatabaseReaderConnect::insertDataToProductInformationTable({full("x1", "anna", "b1")});
            return DatabaseReaderConnect::getUnsyncedDataFromProductInformationTable("anna");
        });
        // Far above the three short waits of each; only a hang reaches it.
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
        // A read that gives up returns an empty map, the same answer as for a user with nothing to
        // upload; the log is what tells them apart.
        QVERIFY(books.isEmpty());
        QCOMPARE(log.count(QStringLiteral("Failed to insert data to DB : ProductInformation Table %1").arg(SQLITE_BUSY)), 1);
        // The read is tried three times, with one prepare failure each, and then reports its final
        // failure once.
        QCOMPARE(log.countContaining("getUnsyncedDataFromProductInformationTable]: prepare failure"), 3);
        QCOMPARE(log.count("Failed to selectSQL data to DB : ProductInformation Table"), 1);
        QCOMPARE(log.count("data insertSQL to DB : ProductInformation Table"), 0);

        // Once the lock is gone the same queue works again. The insert that gave up isn't made up
        // for later, so the row count stays that of the fixture.
        QVERIFY(holder.exec("ROLLBACK"));
        QCOMPARE(tableRows(m_db).size(), kFixture.size());
        QCOMPARE(onReaderQueue([] { return DatabaseReaderConnect::getUnsyncedDataFromProductInformationTable("anna"); }).size(), 2);
    }

    // A COMMIT that fails rolls the whole transaction back and logs
    // failures, never success.
    void aFailedCommitRollsBack()
    {
        // This first use of the queue happens before the hook is installed, so it runs with
        // commits still working.
        onReaderQueue([] { DatabaseReaderConnect::getDataFromProductInformationTable(); });
        // SQLite turns a COMMIT into a rollback when the commit hook returns a value other than
        // zero, and reports SQLITE_CONSTRAINT. The observer puts the hook on connections as they
        // are opened.
        sqlite::Database::setOpenObserverForTesting([](sqlite3 *db) {
            sqlite3_commit_hook(db, [](void *) { return 1; }, nullptr);
        });
        LogCapture log;
        const bool replaced = onReaderQueue([] {
            DatabaseReaderConnect::insertDataToProductInformationTable({full("x1", "anna", "b1"), full("x2", "anna", "b1")});
            DatabaseReaderConnect::updateDataToProductInformationTable({item("a2", "{\"n\":\"a2\"}")});
            return DatabaseReaderConnect::replaceSynchronisedDataInProductInformationTable("anna", "b1", {full("s1", "anna", "b1")});
        });
        // Removed before the checks, so the connections that read the table below carry no hook.
        sqlite::Database::setOpenObserverForTesting(nullptr);

        QVERIFY(!replaced);
        QCOMPARE(tableRows(m_db), sortedFixture());
        // Two failures come from the plain insert of x1 and x2 and one from s1 in the replacement.
        // Each record is reported, although a single commit failed for the pair.
        QCOMPARE(log.count(QStringLiteral("Failed to insert data to DB : ProductInformation Table %1").arg(SQLITE_CONSTRAINT)), 3);
        QCOMPARE(log.count(QStringLiteral("Failed to updateSQL data to DB : ProductInformation Table>>>> %1").arg(SQLITE_CONSTRAINT)), 1);
        // The replacement's delete is undone together with its insert, so it has to be logged as
        // failed although the statement itself ran.
        QCOMPARE(log.count(QStringLiteral("Failed to deleteSQL data to DB : ProductInformation Table>>>> %1").arg(SQLITE_CONSTRAINT)), 1);
        // Success may be logged only after the commit; a line written straight after the statement
        // would show up in these three counts.
        QCOMPARE(log.countContaining("data insertSQL"), 0);
        QCOMPARE(log.countContaining("data updateSQL"), 0);
        QCOMPARE(log.countContaining("data deleteSQL"), 0);
    }

    // One failing insert: the plain insert stores the others, the
    // replacement keeps the old rows.
    void aFailedInsert()
    {
        // RAISE(ABORT) undoes the one failing statement and leaves the transaction open, so what
        // happens to the other rows is up to the calling code.
        exec(m_db, "CREATE TRIGGER refuse BEFORE INSERT ON ProductInformation WHEN NEW.Transaction_ID = 'bad' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        LogCapture log;
        onReaderQueue([] {
            DatabaseReaderConnect::insertDataToProductInformationTable({full("x1", "anna", "b3"), full("bad", "anna", "b3"), full("x2", "anna", "b3")});
        });
        QCOMPARE(log.count(QStringLiteral("Failed to insert data to DB : ProductInformation Table %1").arg(SQLITE_CONSTRAINT)), 1);
        QCOMPARE(log.count("data insertSQL to DB : ProductInformation Table"), 2);
        QCOMPARE(tableRows(m_db).size(), kFixture.size() + 2);

        // Taken after the first insert, so it holds x1 and x2 as well as the fixture.
        const QStringList before = tableRows(m_db);
        // s1 goes in before "bad" fails, and a1 is due to be replaced. Both steps must be undone,
        // otherwise the book would be left half replaced.
        QVERIFY(!onReaderQueue([] {
            return DatabaseReaderConnect::replaceSynchronisedDataInProductInformationTable("anna", "b1", {full("s1", "anna", "b1"), full("bad", "anna", "b1")});
        }));
        QCOMPARE(tableRows(m_db), before);
    }

    // No file (the seed cannot be copied): writes change nothing, reads log
    // and give their empty result.
    void noDatabase()
    {
        // m_db still names the file made in init(), so the table can be read directly at the end
        // although the operations no longer reach a database.
        TavrixManager::singletonInstance()->setReaderDataPath(QString());
        LogCapture log;
        const bool empty = onReaderQueue([] {
            DatabaseReaderConnect::insertDataToProductInformationTable({full("x1", "anna", "b1")});
            return DatabaseReaderConnect::getDataFromProductInformationTable("anna", "b1", "2").isEmpty()
                && DatabaseReaderConnect::getUnsyncedDataFromProductInformationTable("anna").isEmpty();
        });
        QVERIFY(empty);
        // One line for each of the two reads. Their empty results alone would look like a user
        // without items.
        QCOMPARE(log.count("Failed to selectSQL data to DB : ProductInformation Table"), 2);
        QCOMPARE(tableRows(m_db).size(), kFixture.size());
    }
};

TAVRIX_TEST(ReaderItemTableTest)
#include "ReaderItemTableTest.moc"
