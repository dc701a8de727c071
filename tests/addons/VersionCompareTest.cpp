/*
 * Checks how VersionCompare orders versions and which texts it takes as numeric, using two data
 * tables that each feed the slot of the same name. Qt Test runs a slot once for every row of its
 * _data partner, matching columns by name and type, so a column and its QFETCH must change
 * together. Expected orderings are the exact values -1, 0 and 1, not just a sign.
 */
#include "TestMain.h"

#include "util/VersionCompare.h"

#include <QTest>

class VersionCompareTest : public QObject
{
    Q_OBJECT

private slots:
    void compare_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        QTest::newRow("numbers, not texts") << "9" << "48414" << -1;
        QTest::newRow("longer number") << "100000" << "48414" << 1;
        QTest::newRow("equal") << "48414" << "48414" << 0;
        QTest::newRow("components") << "1.10" << "1.9" << 1;
        QTest::newRow("missing component is zero") << "1.0" << "1" << 0;
        QTest::newRow("extra component") << "1.0.1" << "1" << 1;
        QTest::newRow("leading zeros") << "1.002" << "1.2" << 0;
        // The numbers have 30 digits and differ by one in the last, so neither a 64-bit integer
        // nor a double could tell them apart.
        QTest::newRow("beyond 64 bits") << "123456789012345678901234567890" << "123456789012345678901234567889" << 1;
        QTest::newRow("suffix after the number") << "2.1b" << "2.1a" << 1;
        QTest::newRow("suffix case ignored") << "2.1-RC" << "2.1-rc" << 0;
        QTest::newRow("blanks around") << " 3.1 " << "3.1" << 0;
        QTest::newRow("empty is zero") << "" << "0" << 0;
        QTest::newRow("text without digits orders after zero") << "beta" << "0" << 1;
    }
    void compare()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(VersionCompare::compare(a, b), expected);
        // The swapped operands must give the negated result: "9" against "48414" is -1, the
        // reverse is 1.
        QCOMPARE(VersionCompare::compare(b, a), -expected);
    }

    void isNumeric_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("numeric");
        QTest::newRow("plain") << "48414" << true;
        QTest::newRow("dotted") << "2.1.0" << true;
        QTest::newRow("blanks around") << " 7 " << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("(null)") << "(null)" << false;
        QTest::newRow("trailing dot") << "1." << false;
        QTest::newRow("double dot") << "1..2" << false;
        QTest::newRow("letters") << "1.2b" << false;
        QTest::newRow("sign") << "-1" << false;
        // U+0661 is a digit to QChar::isDigit(), so a check built on that alone fails here.
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("\u0661") << false;
    }
    void isNumeric()
    {
        QFETCH(QString, version);
        QFETCH(bool, numeric);
        QCOMPARE(VersionCompare::isNumeric(version), numeric);
    }
};

TAVRIX_TEST(VersionCompareTest)
#include "VersionCompareTest.moc"
