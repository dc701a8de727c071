#include "TestMain.h"

#include "shelf/CompactRecord.h"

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
            QCOMPARE(CompactRecord::valueOf(compact, it.key()), it.value());
            QCOMPARE(CompactRecord::valueOf(QVariant(map), it.key()), it.value());
            QVERIFY(CompactRecord::contains(compact, it.key()));
            QVERIFY(CompactRecord::contains(QVariant(map), it.key()));
        }
        QVERIFY(!CompactRecord::valueOf(compact, "missing").isValid());
        QVERIFY(!CompactRecord::valueOf(compact, "titl").isValid());
        QVERIFY(!CompactRecord::contains(compact, "missing"));
        QVERIFY(!CompactRecord::contains(compact, "titl"));
        QVERIFY(!CompactRecord::contains(QVariant(map), "missing"));
        QCOMPARE(CompactRecord::isEmpty(compact), map.isEmpty());
        QCOMPARE(CompactRecord::isEmpty(QVariant(map)), map.isEmpty());
    }

    // A missing record reads as empty, as its toMap() does.
    void missingRecordIsEmpty() { QVERIFY(CompactRecord::isEmpty(QVariant())); }

    // Records of the same keys share the key list, not their values.
    void equalOnlyWithEqualValues()
    {
        const QVariant first = CompactRecord::compact({{"productId", "1"}, {"title", "A"}});
        QCOMPARE(first, CompactRecord::compact({{"productId", "1"}, {"title", "A"}}));
        QVERIFY(first != CompactRecord::compact({{"productId", "2"}, {"title", "A"}}));
        QVERIFY(first != CompactRecord::compact({{"productId", "1"}, {"name", "A"}}));
        QCOMPARE(CompactRecord::valueOf(CompactRecord::compact({{"productId", "2"}, {"title", "B"}}), "title"), QVariant("B"));
    }
};

TAVRIX_TEST(CompactRecordTest)
#include "CompactRecordTest.moc"
