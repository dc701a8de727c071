// Parsed answers keep QJsonDocument's types and values exactly, while
// repeated keys and short values share one string.
#include "TestMain.h"

#include "util/JsonVariant.h"

#include <QJsonDocument>
#include <QTest>

class JsonVariantTest : public QObject
{
    Q_OBJECT

private slots:
    void sameAsQt_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("object") << QByteArray("{\"a\":1,\"b\":\"x\",\"c\":null,\"d\":true,\"e\":false}");
        QTest::newRow("numbers") << QByteArray("[0,-1,1.5,9007199254740993,1e300,-0.0,3.0]");
        QTest::newRow("nested") << QByteArray("{\"p\":[{\"id\":\"1\",\"k\":[\"a\",{\"z\":[]}]},{\"id\":\"2\",\"k\":{}}],\"q\":{\"r\":{\"s\":\"t\"}}}");
        QTest::newRow("texts") << QByteArray("[\"\", \"é\\u2028\\\"\\\\\", \"a much longer title than the shared limit allows\"]");
        QTest::newRow("empty array") << QByteArray("[]");
    }
    void sameAsQt()
    {
        QFETCH(QByteArray, json);
        const QJsonDocument document = QJsonDocument::fromJson(json);
        QVERIFY(!document.isNull());
        const QVariant ours = JsonVariant::fromDocument(document);
        const QVariant qt = document.toVariant();
        QCOMPARE(ours, qt);
        // Equal variants may still differ in type (1 as int or double).
        QCOMPARE(QJsonDocument::fromVariant(ours).toJson(), QJsonDocument::fromVariant(qt).toJson());
        QCOMPARE(ours.typeId(), qt.typeId());
    }

    void repeatsShareOneString()
    {
        const QJsonDocument document =
            QJsonDocument::fromJson("[{\"productId\":\"1\",\"isArchived\":\"false\"},{\"productId\":\"2\",\"isArchived\":\"false\"}]");
        const QVariantList list = JsonVariant::fromDocument(document).toList();
        const QVariantMap first = list.at(0).toMap();
        const QVariantMap second = list.at(1).toMap();
        QVERIFY(first.firstKey().isSharedWith(second.firstKey()));
        QVERIFY(first.value("isArchived").toString().isSharedWith(second.value("isArchived").toString()));
        QCOMPARE(second.value("productId").toString(), QStringLiteral("2"));
    }
};

TAVRIX_TEST(JsonVariantTest)

#include "JsonVariantTest.moc"
