/*
 * Checks that Qt values survive the trip to an XML property list and back, and that the file
 * helpers around it fail without losing data. The conversion tests stay in memory with toXml and
 * fromData. The file tests each work on f.plist in a temporary folder of their own, which is
 * removed when the test returns.
 */
#include "TestMain.h"

#include "util/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

// Qt Test runs the private slots as tests, and a slot ending in "_data" first fills the rows that
// its partner reads with QFETCH. The class is defined in a .cpp, so its moc output has to be
// included at the end.
class PropertyListTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QVariant>("value");
        // Kept apart from the input because some types change on the way: an int returns as
        // qlonglong and a QStringList as a QVariantList.
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("text") << QVariant(QStringLiteral("é & <b> \"q\"")) << QVariant(QStringLiteral("é & <b> \"q\""));
        QTest::newRow("empty text") << QVariant(QStringLiteral("")) << QVariant(QStringLiteral(""));
        QTest::newRow("int") << QVariant(42) << QVariant(qlonglong(42));
        QTest::newRow("negative") << QVariant(qlonglong(-5)) << QVariant(qlonglong(-5));
        QTest::newRow("int64 max") << QVariant(std::numeric_limits<qlonglong>::max())
                                   << QVariant(std::numeric_limits<qlonglong>::max());
        QTest::newRow("real") << QVariant(2.5) << QVariant(2.5);
        QTest::newRow("true") << QVariant(true) << QVariant(true);
        QTest::newRow("false") << QVariant(false) << QVariant(false);
        // The length 3 is needed: read as a C string, the literal would end at its leading NUL and
        // leave empty data.
        QTest::newRow("data") << QVariant(QByteArray("\0\1\2", 3)) << QVariant(QByteArray("\0\1\2", 3));
        const QDateTime date(QDate(2024, 3, 3), QTime(14, 5, 9), QTimeZone::utc());
        QTest::newRow("date") << QVariant(date) << QVariant(date);
        // Apple's reference date for property lists is 1 January 2001, so counted from there this
        // date is a negative number of seconds.
        const QDateTime before2001(QDate(1999, 12, 31), QTime(23, 59, 58), QTimeZone::utc());
        QTest::newRow("date before 2001") << QVariant(before2001) << QVariant(before2001);
        QTest::newRow("nested") << QVariant(QVariantMap{{"a", QVariantList{1, "x", QVariantMap{{"b", false}}}}})
                                << QVariant(QVariantMap{{"a", QVariantList{qlonglong(1), "x", QVariantMap{{"b", false}}}}});
        QTest::newRow("string list") << QVariant(QStringList{"p1", "p2"}) << QVariant(QVariantList{"p1", "p2"});
    }
    void roundTrip()
    {
        QFETCH(QVariant, value);
        QFETCH(QVariant, expected);
        const QVariantMap root{{QStringLiteral("k"), value}};
        const QVariant back = PropertyList::fromData(PropertyList::toXml(root));
        QCOMPARE(back.typeId(), int(QMetaType::QVariantMap));
        const QVariant got = back.toMap().value(QStringLiteral("k"));
        // The type is compared first because QVariant compares numbers across types: int 42 equals
        // qlonglong 42, so the last check alone would miss a changed type.
        QCOMPARE(got.typeId(), expected.typeId());
        QCOMPARE(got, expected);
    }

    // Values a property list cannot hold are dropped, wherever they sit.
    void sanitizedDropsNonPlistValues()
    {
        const QVariant null = QVariant::fromValue(nullptr);
        // The unusable values sit at the top level, in a map, in a list and in a map within that
        // list, so the clean-up has to recurse.
        const QVariantMap dirty{
            {"keep", "x"},
            {"null", null},
            {"invalid", QVariant()},
            {"inner", QVariantMap{{"n", null}, {"ok", 1}}},
            {"list", QVariantList{null, "a", QVariantMap{{"n", null}}}},
            {"nan", std::numeric_limits<double>::quiet_NaN()},
        };
        QVERIFY(!PropertyList::isPropertyListValue(dirty));
        const QVariantMap clean = PropertyList::sanitized(dirty);
        QVERIFY(PropertyList::isPropertyListValue(clean));
        // A container stays even when its contents go: {"n": null} becomes an empty map, and the
        // list [null, "a", {"n": null}] shrinks to ["a", {}], which moves later items up.
        const QVariantMap expected{
            {"keep", "x"},
            {"inner", QVariantMap{{"ok", 1}}},
            {"list", QVariantList{"a", QVariantMap{}}}};
        QCOMPARE(clean, expected);
        // JSON values are taken as what they hold.
        const QJsonObject json{{"a", 1}, {"n", QJsonValue::Null}, {"l", QJsonArray{"x", QJsonValue::Null}}};
        // The extra parentheses around the expected map keep the macro from splitting its
        // arguments at the commas inside the braces.
        QCOMPARE(PropertyList::sanitized(QVariant(json)).toMap(),
                 (QVariantMap{{"a", qlonglong(1)}, {"l", QVariantList{"x"}}}));
        // A dictionary holding a null still writes, without the null.
        const QVariantMap back = PropertyList::fromData(PropertyList::toXml(dirty)).toMap();
        QCOMPARE(back.value("keep").toString(), QStringLiteral("x"));
        QVERIFY(!back.contains("null"));
    }

    void readDictionaryStatuses()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.plist"));
        QCOMPARE(PropertyList::readDictionary(path).status, PropertyList::ReadStatus::Missing);

        QFile file(path);
        // Opening for writing and closing at once leaves a file of zero bytes, which has a status
        // apart from Damaged.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(PropertyList::readDictionary(path).status, PropertyList::ReadStatus::Empty);

        // Damaged covers bytes that are no list, XML cut off inside a dictionary, and also a
        // well-formed list whose root is an array, since only a dictionary is accepted as root.
        for (const QByteArray &bad : {QByteArray("garbage"), QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>"),
                                      PropertyList::toXml(QVariant(QVariantList{1, 2}))}) {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bad);
            file.close();
            const auto read = PropertyList::readDictionary(path);
            QCOMPARE(read.status, PropertyList::ReadStatus::Damaged);
            QVERIFY(read.dictionary.isEmpty());
        }

        QVERIFY(PropertyList::writeAtomically(path, QVariantMap{{"a", "b"}}));
        const auto read = PropertyList::readDictionary(path);
        QCOMPARE(read.status, PropertyList::ReadStatus::Ok);
        QCOMPARE(read.dictionary, (QVariantMap{{"a", "b"}}));
    }

    // A write that cannot happen leaves the previous file as it was.
    void failedWriteKeepsPreviousFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.plist"));
        QVERIFY(PropertyList::writeAtomically(path, QVariantMap{{"v", 1}}));
        QString error;
        // A null as the root leaves nothing to write, unlike a null inside a dictionary, which is
        // merely dropped.
        QVERIFY(!PropertyList::writeAtomically(path, QVariant::fromValue(nullptr), &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(PropertyList::readDictionary(path).dictionary.value("v").toLongLong(), 1);
        // The parent folder does not exist and the write does not create it.
        QVERIFY(!PropertyList::writeAtomically(dir.filePath(QStringLiteral("missing/f.plist")), QVariantMap{}, &error));
        // No temporary file is left beside the real one.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("f.plist")});
    }

    void keepAsideRenamesWithoutOverwriting()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.plist"));
        QStringList aside;
        // Both rounds use the same path, with content "0" and then "1". The second finds an
        // earlier copy already set aside, so it needs a new name; the "0" read at the end shows
        // that the first copy survived.
        for (int i = 0; i < 2; ++i) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::number(i));
            file.close();
            aside << PropertyList::keepAside(path);
            QVERIFY(!aside.last().isEmpty());
            QVERIFY(!QFile::exists(path));
        }
        QVERIFY(aside[0] != aside[1]);
        QFile first(aside[0]);
        QVERIFY(first.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll(), QByteArray("0"));
    }

    // Binary lists are refused whole, before libplist sees them: it aborts
    // the process on some damaged ones (a dictionary key holding NUL).
    void binaryListsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("list");
        // {key: "x"}: a dictionary, its key and its value, one byte per reference.
        auto binary = [](const QByteArray &key, char keyMarker) {
            QByteArray list = "bplist00";
            list += QByteArray::fromHex("d10102");
            const int keyAt = int(list.size());
            list += char(keyMarker) + key;
            const int valueAt = int(list.size());
            list += QByteArray::fromHex("5178");
            const int table = int(list.size());
            // The offset table, one byte per object in the order dictionary, key, value. For the
            // key "ab" it holds 8, 11 and 14, and itself starts at 16.
            list += char(8) + QByteArray(1, char(keyAt)) + QByteArray(1, char(valueAt));
            // The 32-byte trailer: six zero bytes, an offset size and a reference size of 1, then
            // three 8-byte big-endian numbers for the object count (3), the root object (0) and
            // the position of the offset table.
            list += QByteArray(6, '\0') + QByteArray::fromHex("0101") + QByteArray::fromHex("0000000000000003") +
                    QByteArray(8, '\0') + QByteArray(7, '\0') + char(table);
            return list;
        };
        // A well-formed list is refused as well, so the refusal rests on the format and not on
        // finding damage.
        QTest::newRow("clean key") << binary("ab", 0x52);
        QTest::newRow("NUL in an ASCII key") << binary(QByteArray("a\0b", 3), 0x53);
        // The marker 0x62 counts two UTF-16 units, not bytes, so four bytes follow: "a", then NUL.
        QTest::newRow("NUL in a UTF-16 key") << binary(QByteArray("\0a\0\0", 4), 0x62);
        QTest::newRow("found by fuzzing") << QByteArray::fromHex(
            "62706c6973743030d80104020305060708090a0b1011121314536269705464617461546c697374516e546e616d65526f"
            "6e5172547768656e1400000000000000008000000000000000420001a20c0d5161d10e0f516ba013ffffffffffffffff"
            "53616e6e09233fd00000000000003341c5c8ef5000000008191d2227292a313338494c4f515456576064656e00000000"
            "00000101000000000000001500000000000000000000000000000077");
    }
    void binaryListsAreRefused()
    {
        QFETCH(QByteArray, list);
        QVERIFY(!PropertyList::fromData(list).isValid());
    }
};

TAVRIX_TEST(PropertyListTest)
#include "PropertyListTest.moc"
