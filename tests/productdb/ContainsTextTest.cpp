/*
 * Puts the same search and text through SQLite's LIKE and through contains_text on one in-memory
 * database, and compares both with a table of expected results. initTestCase opens the connection
 * that the later tests share. answer() prepares one SQL text, binds its values and folds the
 * outcome into a small integer, so a caller can tell false from NULL and from a statement that did
 * not run. No table is needed, as each query is a bare SELECT over bound or literal values.
 */
#include "TestMain.h"

#include "productdb/Sqlite.h"

#include <QTest>

#include <sqlite3.h>

// contains_text(search, text...) must answer as LIKE does for the pattern
// the bookshelf search builds ('%' and '_' in the search are LIKE's own
// wildcards), on every connection the client opens.
class ContainsTextTest : public QObject
{
    Q_OBJECT

    sqlite::Database m_db;

    // 1, 0 or NULL (-1) as SQLite answers it.
    int answer(const QString &sql, const QList<QVariant> &values)
    {
        sqlite3_stmt *statement = nullptr;
        const QByteArray text = sql.toUtf8();
        // A length of -1 makes SQLite read up to the terminating zero, which constData() supplies.
        // The -2 returned on failure equals none of the answers 1, 0 and -1.
        if (sqlite3_prepare_v2(m_db.handle(), text.constData(), -1, &statement, nullptr) != SQLITE_OK) {
            qWarning() << sqlite3_errmsg(m_db.handle());
            return -2;
        }
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &v = values.at(i);
            // Null has to be tested first: an invalid QVariant would otherwise reach the last
            // branch and be bound as empty text, which LIKE answers with 0 or 1 rather than NULL.
            if (v.isNull()) {
                sqlite3_bind_null(statement, i + 1);
            } else if (v.typeId() == QMetaType::QByteArray) {
                const QByteArray bytes = v.toByteArray();
                // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; the local array is
                // gone by the time the statement is stepped.
                sqlite3_bind_blob(statement, i + 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
            } else if (v.typeId() == QMetaType::Int) {
                sqlite3_bind_int(statement, i + 1, v.toInt());
            } else {
                const QByteArray utf8 = v.toString().toUtf8();
                // The explicit byte count carries a zero byte inside the text into the binding.
                // With -1 the binding itself would cut the text there.
                sqlite3_bind_text(statement, i + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            }
        }
        int result = -2;
        // The column has to be read before the finalize below, which ends the life of the row.
        // When no row comes back, the result stays -2.
        if (sqlite3_step(statement) == SQLITE_ROW)
            result = sqlite3_column_type(statement, 0) == SQLITE_NULL ? -1 : (sqlite3_column_int(statement, 0) ? 1 : 0);
        sqlite3_finalize(statement);
        return result;
    }

private slots:
    void initTestCase() { QVERIFY(m_db.open(QStringLiteral(":memory:"), sqlite::OpenMode::ReadWriteCreate)); }

    void matchesLike_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QVariant>("text");
        QTest::addColumn<bool>("found");

        // The length is given because a plain C string would end at the zero; the five bytes are
        // a, b, 0, c, d.
        const QByteArray withNul("ab\0cd", 5);
        QTest::newRow("inside") << "cea" << QVariant("Ocean") << true;
        QTest::newRow("whole") << "ocean" << QVariant("ocean") << true;
        QTest::newRow("start and end") << "oc" << QVariant("Oc") << true;
        QTest::newRow("longer than the text") << "oceans" << QVariant("ocean") << false;
        QTest::newRow("ascii case") << "OCEAN" << QVariant("deep ocean") << true;
        QTest::newRow("mixed case") << "oCeAn" << QVariant("OcEaN") << true;
        QTest::newRow("non-ascii exact") << "é" << QVariant("café") << true;
        QTest::newRow("non-ascii case differs") << "É" << QVariant("café") << false;
        QTest::newRow("umlaut case differs") << "ÄB" << QVariant("äb") << false;
        QTest::newRow("sharp s is not ss") << "ss" << QVariant("Straße") << false;
        QTest::newRow("percent, any text") << "%" << QVariant("facts") << true;
        QTest::newRow("percent, empty text") << "%" << QVariant("") << true;
        QTest::newRow("percent, a run") << "1%s" << QVariant("100 facts") << true;
        QTest::newRow("percent, runs in order") << "s%1" << QVariant("100 facts") << false;
        // The built pattern is %a%a%, which needs two separate letters a. The single one in "xa"
        // cannot serve both runs.
        QTest::newRow("percent, runs do not overlap") << "a%a" << QVariant("xa") << false;
        QTest::newRow("percent, empty run") << "a%%b" << QVariant("ab") << true;
        QTest::newRow("underscore, one character") << "_" << QVariant("x") << true;
        QTest::newRow("underscore, empty text") << "_" << QVariant("") << false;
        QTest::newRow("underscore, a wide character") << "_" << QVariant("é") << true;
        // é takes two bytes in UTF-8 but is one character, so a match that counted bytes would
        // find "__" here.
        QTest::newRow("underscores, a wide character is one") << "__" << QVariant("é") << false;
        QTest::newRow("underscore inside") << "a_c" << QVariant("xabcx") << true;
        QTest::newRow("underscore inside, case") << "A_C" << QVariant("aÉc") << true;
        QTest::newRow("underscore needs one") << "a_c" << QVariant("ac") << false;
        QTest::newRow("underscore matches itself") << "a_b" << QVariant("a_b") << true;
        QTest::newRow("both") << "o_e%n" << QVariant("Ocean") << true;
        QTest::newRow("both, too short") << "o_e%n_" << QVariant("Ocean") << false;
        QTest::newRow("backslash") << "a\\b" << QVariant("xa\\by") << true;
        QTest::newRow("backslash needs one") << "a\\b" << QVariant("ab") << false;
        QTest::newRow("empty search") << "" << QVariant("anything") << true;
        QTest::newRow("empty search, empty text") << "" << QVariant("") << true;
        QTest::newRow("empty text") << "a" << QVariant("") << false;
        QTest::newRow("null text") << "a" << QVariant() << false;
        QTest::newRow("empty search, null text") << "" << QVariant() << false;
        QTest::newRow("number") << "23" << QVariant(1234) << true;
        QTest::newRow("blob") << "ab" << QVariant(QByteArray("abc")) << false;
        // From offset 0 the match breaks at the third a; it has to start again at offset 1, where
        // "aab" fits.
        QTest::newRow("repeated prefix") << "aab" << QVariant("aaab") << true;
        // The pattern %ab, zero, cd% is read only up to the zero, as %ab. The closing % is lost,
        // so the text has to end in "ab": "xxab" does, "abx" does not.
        QTest::newRow("nul ends the search") << QString::fromUtf8(withNul) << QVariant("xxab") << true;
        QTest::newRow("nul: what stays ends the text") << QString::fromUtf8(withNul) << QVariant("abx") << false;
        QTest::newRow("nul ends the text") << "cd" << QVariant(QString::fromUtf8(withNul)) << false;
        // Here %a_ remains of the pattern. In "xab" the b fills the underscore at the end; in
        // "abx" an x is left over.
        QTest::newRow("nul after a wildcard: what stays ends the text")
            << QString::fromUtf8(QByteArray("a_\0c", 4)) << QVariant("xab") << true;
        QTest::newRow("nul after a wildcard, not at the end") << QString::fromUtf8(QByteArray("a_\0c", 4)) << QVariant("abx") << false;
    }
    void matchesLike()
    {
        QFETCH(QString, search);
        QFETCH(QVariant, text);
        QFETCH(bool, found);
        const QString pattern = u'%' + search + u'%';
        // The argument orders differ: LIKE takes the text before the pattern, while contains_text
        // takes the search before the text.
        const int like = answer(QStringLiteral("SELECT ? LIKE ?"), {text, pattern});
        // Checking LIKE first proves the expected value itself. Comparing with 1 folds NULL into
        // "not found", which the null text rows rely on.
        QCOMPARE(like == 1, found);
        QCOMPARE(answer(QStringLiteral("SELECT contains_text(?, ?)"), {search, text}) == 1, found);
    }

    // Any column that holds the search is enough; NULL columns hold nothing.
    void anyColumn()
    {
        const QString sql = QStringLiteral("SELECT contains_text(?, ?, ?, ?)");
        QCOMPARE(answer(sql, {"sea", QVariant(), "none", "Seashell"}), 1);
        QCOMPARE(answer(sql, {"sea", QVariant(), "none", "shell"}), 0);
        // With NULL in all text columns the answer is 0, not NULL as LIKE would give; only a NULL
        // search yields NULL.
        QCOMPARE(answer(sql, {"sea", QVariant(), QVariant(), QVariant()}), 0);
        QCOMPARE(answer(QStringLiteral("SELECT contains_text(?)"), {"sea"}), 0);
        QCOMPARE(answer(QStringLiteral("SELECT contains_text(NULL, 'sea')"), {}), -1);
    }
};

TAVRIX_TEST(ContainsTextTest)
#include "ContainsTextTest.moc"
