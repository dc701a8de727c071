// The page each user last read in each book, kept in the reader database
// from the first save on, whatever file was seeded before.
#include "ProductDbSupport.h"
#include "ReaderDbSupport.h"
#include "TestMain.h"

#include "productdb/DatabaseReaderConnect.h"

#include <QFile>
#include <QTest>

using namespace productdbtest;

namespace {

bool save(const QString &user, const QString &book, const QString &page)
{
    return onReaderQueue([&] { return DatabaseReaderConnect::saveReadingPosition(user, book, page); });
}

QString position(const QString &user, const QString &book)
{
    return onReaderQueue([&] { return DatabaseReaderConnect::readingPosition(user, book); });
}

} // namespace

class ReadingPositionTest : public QObject
{
    Q_OBJECT

    QString m_db;

private slots:
    void init()
    {
        freshFolders();
        m_db = DatabaseReaderConnect::connectToDatabase();
    }

    // One position per user and book: the last save wins, the user's name
    // in any letter case, and nobody else's position is read.
    void theLastPageShownPerUserAndBook()
    {
        QCOMPARE(position("ann", "101"), QString());
        QVERIFY(save("Ann", "101", "p2"));
        QVERIFY(save("ann", "101", "p4"));
        QVERIFY(save("bob", "101", "p1"));
        QVERIFY(save("ann", "102", "cover"));
        QCOMPARE(position("ANN", "101"), QStringLiteral("p4"));
        QCOMPARE(position("bob", "101"), QStringLiteral("p1"));
        QCOMPARE(position("ann", "102"), QStringLiteral("cover"));
        QCOMPARE(position("cara", "101"), QString());
        QCOMPARE(rows(m_db, "SELECT COUNT(*) FROM ReadingPosition").first().first(), QStringLiteral("3"));
        // Values are bound: a quote in an id is only text.
        QVERIFY(save("o'hara", "10'1", "p1"));
        QCOMPARE(position("O'Hara", "10'1"), QStringLiteral("p1"));
    }

    void nothingToKeepWithoutAUserABookOrAPage_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("book");
        QTest::addColumn<QString>("page");
        QTest::newRow("no user") << "" << "101" << "p1";
        QTest::newRow("no book") << "ann" << "" << "p1";
        QTest::newRow("no page") << "ann" << "101" << "";
    }

    void nothingToKeepWithoutAUserABookOrAPage()
    {
        QFETCH(QString, user);
        QFETCH(QString, book);
        QFETCH(QString, page);
        QVERIFY(!save(user, book, page));
        QCOMPARE(position(user, book), QString());
    }

    // A file seeded again while the program runs (or by an older version)
    // has no table: reading finds nothing, the next save makes it.
    void aFileWithoutTheTable()
    {
        QVERIFY(save("ann", "101", "p2"));
        QFile::remove(m_db);
        QCOMPARE(DatabaseReaderConnect::connectToDatabase(), m_db);
        QCOMPARE(position("ann", "101"), QString());
        QVERIFY(save("ann", "101", "p3"));
        QCOMPARE(position("ann", "101"), QStringLiteral("p3"));
    }
};

TAVRIX_TEST(ReadingPositionTest)

#include "ReadingPositionTest.moc"
