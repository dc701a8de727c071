/*
 * Checks that sqlite::Statement::utf8 returns the same UTF-8 bytes for a file in any of three
 * encodings, and keeps NULL apart from empty text.
 */
#include "TestMain.h"

#include "productdb/Sqlite.h"

#include <QTemporaryDir>
#include <QTest>

// A column's UTF-8 text as a statement hands it out, whatever the file's own
// encoding and the value's type.
class StatementTextTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;

private slots:
    void readsUtf8_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::newRow("UTF-8 file") << QStringLiteral("UTF-8");
        QTest::newRow("UTF-16le file") << QStringLiteral("UTF-16le");
        QTest::newRow("UTF-16be file") << QStringLiteral("UTF-16be");
    }

    void readsUtf8()
    {
        QFETCH(QString, encoding);
        QVERIFY(m_folder.isValid());
        sqlite::Database db;
        QVERIFY(db.open(m_folder.filePath(encoding + QStringLiteral(".db")), sqlite::OpenMode::ReadWriteCreate));
        // SQLite accepts an encoding only before the first table exists, so this must precede
        // CREATE TABLE.
        QVERIFY(db.exec(QStringLiteral("PRAGMA encoding = '%1'").arg(encoding)));
        // Without a declared type, v leaves 42 an integer, so utf8 has to convert it.
        QVERIFY(db.exec(QStringLiteral("CREATE TABLE t (n INTEGER, v)")));
        QVERIFY(db.exec(QStringLiteral("INSERT INTO t VALUES (1, 'abc'), (2, ''), (3, 'B\u00dcCHER \u6587'), (4, NULL), (5, 42)")));
        sqlite::Statement select(db, QStringLiteral("SELECT v, lower(v) FROM t ORDER BY n"));
        const QList<QByteArray> expected{"abc", "", QStringLiteral("B\u00dcCHER \u6587").toUtf8(), QByteArray(), "42"};
        for (const QByteArray &value : expected) {
            QVERIFY(select.next());
            for (int column : {0, 1}) {
                const QByteArrayView read = select.utf8(column);
                // QByteArray treats null and empty as equal, so the bytes alone would not tell the
                // rows '' and NULL apart.
                QCOMPARE(read.isNull(), value.isNull());
                // lower() folds ASCII letters only.
                QCOMPARE(read.toByteArray(), column == 0 ? value : value.toLower());
            }
        }
        QVERIFY(!select.next());
    }
};

TAVRIX_TEST(StatementTextTest)
#include "StatementTextTest.moc"
