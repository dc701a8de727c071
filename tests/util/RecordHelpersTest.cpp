/*
 * Checks the helpers that read and change loosely typed record data, where a missing value may
 * come as an absent string, a JSON null or the word null written out. Most tests are tables of an
 * input and its exact result, and the rest check a few calls in a row on one map. Absent and empty
 * strings are told apart throughout, because Qt's comparison treats them as equal.
 */
#include "TestMain.h"

#include "util/RecordHelpers.h"

#include <QTest>

#include <limits>

// Several slots have the name of the function they test, so the calls inside are written with a
// leading :: to reach the global function. Without it the name would find the slot itself.
class RecordHelpersTest : public QObject
{
    Q_OBJECT

private slots:
    void isStringValid_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("absent") << QString() << false;
        QTest::newRow("empty") << QStringLiteral("") << false;
        QTest::newRow("null") << QStringLiteral("null") << false;
        QTest::newRow("NULL") << QStringLiteral("NULL") << false;
        QTest::newRow("Null") << QStringLiteral("Null") << false;
        QTest::newRow("(null)") << QStringLiteral("(null)") << false;
        QTest::newRow("(NULL)") << QStringLiteral("(NULL)") << false;
        // Blanks are not trimmed: a single space counts as text, and in the next row a leading
        // space keeps null from being taken for the missing-value word.
        QTest::newRow("blank") << QStringLiteral(" ") << true;
        QTest::newRow("leading blank null") << QStringLiteral(" null") << true;
        QTest::newRow("none") << QStringLiteral("none") << true;
        QTest::newRow("zero") << QStringLiteral("0") << true;
        QTest::newRow("nullable") << QStringLiteral("nullable") << true;
    }
    void isStringValid()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(::isStringValid(text), valid);
        // An absent string is passed as an invalid variant, so the overload for variants is held
        // to the same answer as the one for strings.
        QCOMPARE(::isStringValid(text.isNull() ? QVariant() : QVariant(text)), valid);
    }

    void isStringValidOfRecordValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("text");
        QTest::newRow("invalid variant") << QVariant() << false << QString();
        // A variant holding nullptr is what Qt makes of a JSON null. It is a valid QVariant, so
        // checking isValid() alone would not catch it.
        QTest::newRow("json null") << QVariant::fromValue(nullptr) << false << QString();
        QTest::newRow("number") << QVariant(42) << true << QStringLiteral("42");
        QTest::newRow("zero") << QVariant(0) << true << QStringLiteral("0");
        QTest::newRow("bool") << QVariant(true) << true << QStringLiteral("true");
        // Containers have no text form here: they give an empty string that is present, unlike the
        // absent string for the two kinds of null above.
        QTest::newRow("map") << QVariant(QVariantMap{{"a", 1}}) << false << QStringLiteral("");
        QTest::newRow("list") << QVariant(QVariantList{1}) << false << QStringLiteral("");
        QTest::newRow("string null") << QVariant(QStringLiteral("(null)")) << false << QStringLiteral("");
    }
    void isStringValidOfRecordValues()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, valid);
        QFETCH(QString, text);
        QCOMPARE(::isStringValid(value), valid);
        const QString result = ::validStringValue(value);
        QCOMPARE(result, text);
        // QCOMPARE takes an absent and an empty string as equal, so the difference needs this
        // second check.
        QCOMPARE(result.isNull(), text.isNull());
    }

    void validStringValue()
    {
        const QString abc = QStringLiteral("abc");
        const QString result = ::validStringValue(abc);
        QCOMPARE(result, abc);
        QVERIFY(result.constData() == abc.constData()); // the same text, not a copy
        QCOMPARE(::validStringValue(QStringLiteral("NULL")), QStringLiteral(""));
        // Rejected text becomes empty but not absent; only an absent input stays absent, as the
        // last check shows.
        QVERIFY(!::validStringValue(QStringLiteral("NULL")).isNull());
        QVERIFY(!::validStringValue(QStringLiteral("")).isNull());
        QVERIFY(::validStringValue(QString()).isNull());
    }

    void isValidData()
    {
        QVERIFY(!isValid(QByteArray()));
        QVERIFY(!isValid(QByteArray("")));
        // Validity goes by length and not by content: one zero byte is data.
        QVERIFY(isValid(QByteArray(1, '\0')));
    }

    void customObjectAtIndex_data()
    {
        QTest::addColumn<QVariantList>("array");
        QTest::addColumn<quint64>("index");
        QTest::addColumn<QVariant>("expected");
        const QVariantList three{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        QTest::newRow("last") << three << quint64(2) << QVariant(QStringLiteral("c"));
        QTest::newRow("past end") << three << quint64(3) << QVariant();
        // Converted to a signed 64-bit number this index would become -1, which would pass a check
        // against the upper end only.
        QTest::newRow("largest index") << three << std::numeric_limits<quint64>::max() << QVariant();
        QTest::newRow("empty array") << QVariantList() << quint64(0) << QVariant();
    }
    void customObjectAtIndex()
    {
        QFETCH(QVariantList, array);
        QFETCH(quint64, index);
        QFETCH(QVariant, expected);
        const QVariant result = ::customObjectAtIndex(array, index);
        // Tells an out-of-range result, an invalid variant, from an element that is merely empty.
        QCOMPARE(result.isValid(), expected.isValid());
        QCOMPARE(result, expected);
    }

    void setValidObject()
    {
        // Starts with a value under k to show that a missing value overwrites it with an empty
        // string and neither keeps the old value nor removes the key.
        QVariantMap d{{QStringLiteral("k"), 1}};
        ::setValidObject(d, QVariant(), QStringLiteral("k"));
        QCOMPARE(d.value(QStringLiteral("k")), QVariant(QStringLiteral("")));

        ::setValidObject(d, QVariant::fromValue(nullptr), QStringLiteral("n"));
        QCOMPARE(d.value(QStringLiteral("n")), QVariant(QStringLiteral("")));

        const QVariantMap before = d;
        ::setValidObject(d, QVariant(5), QString());
        // An absent key leaves the map as it was, though the value is good.
        QCOMPARE(d, before);

        ::setValidObject(d, QVariant(5), QStringLiteral(""));
        // Only an absent key is refused: an empty key and the word null are both stored as they
        // are, which differs from setValue().
        QCOMPARE(d.value(QStringLiteral("")), QVariant(5));
        ::setValidObject(d, QVariant(6), QStringLiteral("null"));
        QCOMPARE(d.value(QStringLiteral("null")), QVariant(6));
    }

    void setValue_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariantMap>("expected");
        // The map already has an entry named null, so a write that wrongly accepted that key would
        // change 2 to 9 and show up in the comparison.
        const QVariantMap start{{QStringLiteral("k"), 1}, {QStringLiteral("null"), 2}};
        QTest::newRow("null key") << QStringLiteral("null") << QVariant(9) << start;
        QTest::newRow("(NULL) key") << QStringLiteral("(NULL)") << QVariant(9) << start;
        QTest::newRow("empty key") << QStringLiteral("") << QVariant(9) << start;
        QTest::newRow("absent key") << QString() << QVariant(9) << start;
        // An invalid value means removal here, where setValidObject() would store an empty string.
        QTest::newRow("absent value removes") << QStringLiteral("k") << QVariant() << QVariantMap{{QStringLiteral("null"), 2}};
        QTest::newRow("remove missing") << QStringLiteral("x") << QVariant() << start;
        QTest::newRow("replace") << QStringLiteral("k") << QVariant(3) << QVariantMap{{QStringLiteral("k"), 3}, {QStringLiteral("null"), 2}};
    }
    void setValue()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QVariantMap, expected);
        // Has to match the start map of the data function, since the rows that expect no change
        // compare against that one.
        QVariantMap d{{QStringLiteral("k"), 1}, {QStringLiteral("null"), 2}};
        ::setValue(d, value, key);
        QCOMPARE(d, expected);
    }

    void objectForCaseInsensitiveKey()
    {
        const QVariantMap d{{QStringLiteral("Smil"), QStringLiteral("yes")}, {QStringLiteral("other"), 1}};
        QCOMPARE(::objectForCaseInsensitiveKey(d, QStringLiteral("SMIL")), QVariant(QStringLiteral("yes")));
        // The whole key must match; having a stored key as its beginning is not enough.
        QVERIFY(!::objectForCaseInsensitiveKey(d, QStringLiteral("smile")).isValid());
        QVERIFY(!::objectForCaseInsensitiveKey(QVariantMap(), QStringLiteral("SMIL")).isValid());
        // Keys that differ only in case: the first in the map's order wins.
        const QVariantMap twins{{QStringLiteral("KEY"), 1}, {QStringLiteral("key"), 2}};
        // Capitals sort before small letters, so KEY comes first in the map and its value 1 is
        // returned. The lookup text equals neither key exactly.
        QCOMPARE(::objectForCaseInsensitiveKey(twins, QStringLiteral("Key")), QVariant(1));
    }

    void removeOccuranceOfStrings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("expected");
        // The strings are removed one after another from what is left so far: abc without b is ac,
        // and then ac is removed as well.
        QTest::newRow("b then ac") << QStringLiteral("abc") << QStringList{"b", "ac"} << QStringLiteral("");
        // In the other order ac does not occur in abc, so only b goes. The ac that this leaves is
        // not looked at again.
        QTest::newRow("ac then b") << QStringLiteral("abc") << QStringList{"ac", "b"} << QStringLiteral("ac");
        // The match takes the first two letters and leaves one; matches do not overlap.
        QTest::newRow("non-overlapping") << QStringLiteral("aaa") << QStringList{"aa"} << QStringLiteral("a");
        QTest::newRow("case-sensitive") << QStringLiteral("ABC") << QStringList{"b"} << QStringLiteral("ABC");
        QTest::newRow("no list") << QStringLiteral("abc") << QStringList() << QStringLiteral("abc");
        QTest::newRow("absent") << QString() << QStringList{"a"} << QString();
    }
    void removeOccuranceOfStrings()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, list);
        QFETCH(QString, expected);
        const QString result = ::removeOccuranceOfStrings(text, list);
        QCOMPARE(result, expected);
        // An absent text has to stay absent rather than turn into an empty one.
        QCOMPARE(result.isNull(), expected.isNull());
    }
};

TAVRIX_TEST(RecordHelpersTest)
#include "RecordHelpersTest.moc"
