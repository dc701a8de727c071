/*
 * Holds compacted records against the plain QVariantMap they stand for, with the map as the
 * reference. Table rows are turned into records from a map, or from parsed JSON through a
 * converter, and are then read back whole and key by key. The lookup functions are asked the same
 * questions of a plain map wrapped in a QVariant, because they take both forms. The remaining
 * tests settle what an invalid variant counts as and when two records are equal.
 */
#include "TestMain.h"

#include "shelf/CompactRecord.h"
#include "util/JsonVariant.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QTest>

class CompactRecordTest : public QObject
{
    Q_OBJECT

private slots:
    void readsAsTheMap_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::newRow("empty") << QVariantMap{};
        QTest::newRow("one key") << QVariantMap{{"productId", "12"}};
        // Keys that sort by case and by length, and values of every kind a
        // record holds, including a JSON null and an invalid value.
        QTest::newRow("mixed") << QVariantMap{{"title", "Book"},
                                              {"Title", "other"},
                                              {"ForceUpdate", "null"},
                                              {"productId", 12LL},
                                              {"parent", QVariantMap{{"parentId", 3}}},
                                              {"filterList", QVariantList{"a", 1}},
                                              {"description", QVariant::fromValue(nullptr)},
                                              {"totalSize", QVariant()},
                                              {"isArchived", true}};
    }
    void readsAsTheMap()
    {
        QFETCH(QVariantMap, map);
        const QVariant compact = CompactRecord::compact(map);
        QCOMPARE(compact.toMap(), map);
        QCOMPARE(compact.value<QVariantMap>(), map);
        QCOMPARE(compact.toMap().keys(), map.keys());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // An entry that holds an invalid value, like "totalSize" in the mixed row, reads the
            // same as a missing key, so valueOf alone cannot show that it is there. The contains
            // checks below tell the two apart.
            QCOMPARE(CompactRecord::valueOf(compact, it.key()), it.value());
            QCOMPARE(CompactRecord::valueOf(QVariant(map), it.key()), it.value());
            QVERIFY(CompactRecord::contains(compact, it.key()));
            QVERIFY(CompactRecord::contains(QVariant(map), it.key()));
        }
        QVERIFY(!CompactRecord::valueOf(compact, "missing").isValid());
        // "titl" is the start of the key "title" in the mixed row, so a lookup that stopped
        // comparing at the shorter length would wrongly find it.
        QVERIFY(!CompactRecord::valueOf(compact, "titl").isValid());
        QVERIFY(!CompactRecord::contains(compact, "missing"));
        QVERIFY(!CompactRecord::contains(compact, "titl"));
        QVERIFY(!CompactRecord::contains(QVariant(map), "missing"));
        QCOMPARE(CompactRecord::isEmpty(compact), map.isEmpty());
        QCOMPARE(CompactRecord::isEmpty(QVariant(map)), map.isEmpty());
    }

    // A record made straight from a parsed object is the one made from the
    // object's map: the same keys in the same order, the same values.
    void madeFromJsonAsFromItsMap_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty") << QByteArray("{}");
        QTest::newRow("catalogue item")
            << QByteArray(R"({"productId": 12, "title": "Book", "Title": "other", "ForceUpdate": "null", "description": null,)"
                          R"( "isArchived": true, "price": 1.5, "filterList": [{"name": "Grade", "values": ["1", 2]}],)"
                          R"( "parent": {"parentId": 3}, "a longer text than any shared one": "x"})");
        // Keys that sort apart as UTF-16 and as code points.
        QTest::newRow("beyond the basic plane") << QByteArray(R"({"\ud83d\ude00": 1, "\uffff": 2, "z": 3})");
        // Both routes start from the same parsed document, so they must agree on a single "b",
        // whichever of its values the parser kept.
        QTest::newRow("a repeated key") << QByteArray(R"({"b": 1, "a": 2, "b": 3})");
    }
    void madeFromJsonAsFromItsMap()
    {
        QFETCH(QByteArray, json);
        QString error;
        const QJsonDocument document = JsonVariant::parse(json, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        JsonVariant::Converter converter;
        const QVariant compact = CompactRecord::compact(document.object(), converter);
        const QVariantMap map = JsonVariant::fromDocument(document).toMap();
        QCOMPARE(compact, CompactRecord::compact(map));
        QCOMPARE(compact.toMap(), map);
        // QString keys order by UTF-16 unit. In the row beyond the basic plane the surrogate pair
        // begins with 0xD83D, below 0xFFFF, so the order is "z", the pair, then U+FFFF; by code
        // point the last two would change places.
        QCOMPARE(compact.toMap().keys(), map.keys());
    }

    // A missing record reads as empty, as its toMap() does.
    void missingRecordIsEmpty() { QVERIFY(CompactRecord::isEmpty(QVariant())); }

    // Records of the same keys share the key list, not their values.
    void equalOnlyWithEqualValues()
    {
        const QVariant first = CompactRecord::compact({{"productId", "1"}, {"title", "A"}});
        QCOMPARE(first, CompactRecord::compact({{"productId", "1"}, {"title", "A"}}));
        QVERIFY(first != CompactRecord::compact({{"productId", "2"}, {"title", "A"}}));
        // The values match and only one key differs, so equality has to look at the keys too.
        QVERIFY(first != CompactRecord::compact({{"productId", "1"}, {"name", "A"}}));
        // This record has the same keys as the first one but must give its own "B", not the "A"
        // stored under that key there.
        QCOMPARE(CompactRecord::valueOf(CompactRecord::compact({{"productId", "2"}, {"title", "B"}}), "title"), QVariant("B"));
    }
};

TAVRIX_TEST(CompactRecordTest)
#include "CompactRecordTest.moc"
