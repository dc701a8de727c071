// Parsed answers keep QJsonDocument's types and values exactly, while
// repeated keys and short values share one string.
#include "LogCapture.h"
#include "TestMain.h"

#include "util/JsonVariant.h"

#include <QJsonDocument>
#include <QTest>

// The conversion rows take QJsonDocument::toVariant() as the reference, so no expected variants
// are written out by hand. Sharing needs a test of its own, because two equal strings compare the
// same whether or not they use one buffer.
class JsonVariantTest : public QObject
{
    Q_OBJECT

private slots:
    void sameAsQt_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("object") << QByteArray("{\"a\":1,\"b\":\"x\",\"c\":null,\"d\":true,\"e\":false}");
        // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a conversion that went
        // through double would give 9007199254740992 and fail the comparison.
        QTest::newRow("numbers") << QByteArray("[0,-1,1.5,9007199254740993,1e300,-0.0,3.0]");
        // The keys id and k occur in both objects of the list, and k holds a list first and a map
        // the second time, so a shared key must not carry anything over from its earlier value.
        QTest::newRow("nested") << QByteArray("{\"p\":[{\"id\":\"1\",\"k\":[\"a\",{\"z\":[]}]},{\"id\":\"2\",\"k\":{}}],\"q\":{\"r\":{\"s\":\"t\"}}}");
        // The line separator reaches the parser as a JSON escape and the accented letter as raw
        // bytes; both must come out as the same text Qt gives.
        QTest::newRow("texts") << QByteArray("[\"\", \"é\\u2028\\\"\\\\\", \"a much longer title than the shared limit allows\"]");
        QTest::newRow("empty array") << QByteArray("[]");
        // A key was kept by reference into the shared strings while its
        // value's new strings grew (and moved) them.
        QTest::newRow("key outlives a growing string set") << QByteArray(
            "{\"object\":{\"code\":\"200\",\"Message\":\"StEPUB\",\"isDowoadable\":\"okess\",\"productList\":[{\""
            "produczId\":\"050\",\"title\":\"Tide Pool\",\"tDF{pe\":\"s\",\"prooductId\":\"101\",\"title\":\"Tide"
            " Pool\",\"type\":\"EPUB\",\"isDowoadable\":\"true\",\"size\":1234,\"price\":2.0,\"tags]\":[\"^\",\"b"
            "\"],\"d\":\"EPUB\",\"null},e\":1234,\"price\":1.5,\"tags\":[\"^\",\"b\"],\"thumb\":null},{\"p..oduct"
            "Id\":102,\"title\":\"\",\"typoductId\":102,\"tit+e\":\"\",\"type\":\"PDF\",\"childrtiisDoId\":\"101\""
            ",\"tilet\":\"Tide Pool\",\"tDFype\":\"EPUB\",\"isDowoadable\":\"true\",\"size\":1234,\"e\":\"(n})\","
            "\"age\":\"1bc\",\"flag\":true,\"n\":-1e30,\"price\":1.5,\"|ags\":[\"^\",\"b\"],\"thumb\":null},{\"pr"
            "odssage\":\"StEPUB\",\"\":\"\",\"te\":1234,\"price\":1.5,\"tags\":[\"^\",\"b\"],\"table\":\"true\",\""
            "siznull},e\":1234,\"price\":1.5,\"tags\":[\"^\",\"b\"],\"thumb\":null},{\"p..oducwId\":102,\"title\""
            ":\"\",\"typoductId\":102,\"tit+e\":\"\",\"type\":\"PDF\",\"children\":[]}]}}\x0a");
        // Each of the 500 outer keys has an object with a key and a text of its own: k0 holds v0
        // with t0, k1 holds v1 with t1. New strings therefore keep arriving between reading an
        // outer key and storing its value.
        QByteArray wide = "{\"outer\":{";
        for (int i = 0; i < 500; ++i)
            wide += (i ? "," : "") + QByteArray("\"k") + QByteArray::number(i) + "\":{\"v" + QByteArray::number(i) + "\":\"t" + QByteArray::number(i) + "\"}";
        QTest::newRow("many new keys inside each value") << wide + "}}";
    }
    // Both conversions start from one parsed document, so a difference can only come from the
    // conversion and not from the parsing.
    void sameAsQt()
    {
        QFETCH(QByteArray, json);
        const QJsonDocument document = QJsonDocument::fromJson(json);
        // A row that failed to parse would compare two conversions of nothing and prove little, so
        // it stops here.
        QVERIFY(!document.isNull());
        const QVariant ours = JsonVariant::fromDocument(document);
        const QVariant qt = document.toVariant();
        QCOMPARE(ours, qt);
        // Equal variants may still differ in type (1 as int or double).
        QCOMPARE(QJsonDocument::fromVariant(ours).toJson(), QJsonDocument::fromVariant(qt).toJson());
        // Checks the outermost type alone, map or list; what lies inside is covered by the two
        // comparisons above.
        QCOMPARE(ours.typeId(), qt.typeId());
    }

    void repeatsShareOneString()
    {
        const QJsonDocument document =
            QJsonDocument::fromJson("[{\"productId\":\"1\",\"isArchived\":\"false\"},{\"productId\":\"2\",\"isArchived\":\"false\"}]");
        const QVariantList list = JsonVariant::fromDocument(document).toList();
        const QVariantMap first = list.at(0).toMap();
        const QVariantMap second = list.at(1).toMap();
        // QVariantMap sorts its keys, so firstKey() is isArchived in both maps. isSharedWith()
        // looks at the buffer, where an equality check would also pass for two separate copies.
        QVERIFY(first.firstKey().isSharedWith(second.firstKey()));
        QVERIFY(first.value("isArchived").toString().isSharedWith(second.value("isArchived").toString()));
        // A value that differs between the records must stay its own: sharing goes by content, not
        // by position or key.
        QCOMPARE(second.value("productId").toString(), QStringLiteral("2"));
    }

    // Good input parses as Qt parses it; bad input gives a null document and
    // its reason, and the naming form logs that reason once.
    void parseReportsErrors_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("good");
        QTest::newRow("object") << QByteArray("{\"a\":[1,2]}") << true;
        QTest::newRow("array") << QByteArray("[\"x\"]") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("cut off") << QByteArray("{\"a\":") << false;
        // A complete object followed by one stray character is refused as a whole; the part
        // already read is not returned.
        QTest::newRow("trailing garbage") << QByteArray("{}x") << false;
        QTest::newRow("html error page") << QByteArray("<html>502</html>") << false;
    }
    void parseReportsErrors()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, good);
        // Starts out filled so that a good parse has to clear it: if parse() left the text alone
        // on success, isEmpty() would be false where good is true.
        QString error = QStringLiteral("stale");
        const QJsonDocument document = JsonVariant::parse(data, &error);
        QCOMPARE(error.isEmpty(), good);
        QCOMPARE(document.isNull(), !good);
        if (good)
            QCOMPARE(document, QJsonDocument::fromJson(data));

        // Created after the first parse, so the count below concerns the call that names its
        // input.
        LogCapture log;
        const QJsonDocument logged = JsonVariant::parse(data, "Test answer");
        QCOMPARE(logged, document);
        // Both directions matter: a good answer must leave no such line, and a bad one must leave
        // exactly one, not one for each step that notices the failure.
        QCOMPARE(log.countContaining(QStringLiteral("Test answer: not JSON")), good ? 0 : 1);
    }
};

TAVRIX_TEST(JsonVariantTest)

#include "JsonVariantTest.moc"
