/*
 * Checks how a reader item record becomes JSON text and log text, and how a server annotation
 * object becomes a record. A table from field names to member pointers lets the test rows name
 * fields as text, and two helpers fill records through it. The slots ending in _data supply the
 * rows; the slot of the same name then fetches one row, builds the record, converts it and
 * compares. JSON results are parsed before they are compared, so the order of keys plays no part,
 * while log text is compared letter by letter.
 */
#include "LogCapture.h"
#include "TestMain.h"

#include "productdb/DataObjectReaderVO.h"
#include "productdb/DatabaseReaderConnect.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <map>

namespace {

using Field = QString DataObjectReaderVO::*;

// Every field by its name, for tables that set fields by name.
const std::map<QString, Field> &fields()
{
    // Built once, on the first call, and shared by the helpers and by the "every field" row. A
    // QString field missing here is left out of every test that loops over the table, so a new
    // field of the record needs an entry.
    static const std::map<QString, Field> all{
        {"title", &DataObjectReaderVO::title},
        {"visibility", &DataObjectReaderVO::visibility},
        {"transactionId", &DataObjectReaderVO::transactionId},
        {"content_id", &DataObjectReaderVO::content_id},
        {"type_id", &DataObjectReaderVO::type_id},
        {"object_id", &DataObjectReaderVO::object_id},
        {"userName", &DataObjectReaderVO::userName},
        {"strJSON", &DataObjectReaderVO::strJSON},
        {"creationDate", &DataObjectReaderVO::creationDate},
        {"modifyDate", &DataObjectReaderVO::modifyDate},
        {"action", &DataObjectReaderVO::action},
        {"isDirty", &DataObjectReaderVO::isDirty},
        {"tinCanType", &DataObjectReaderVO::tinCanType},
        {"data", &DataObjectReaderVO::data},
        {"coord_x", &DataObjectReaderVO::coord_x},
        {"coord_y", &DataObjectReaderVO::coord_y},
        {"body_text", &DataObjectReaderVO::body_text},
        {"tenant", &DataObjectReaderVO::tenant},
        {"index", &DataObjectReaderVO::index},
        {"pageTitle", &DataObjectReaderVO::pageTitle},
        {"href", &DataObjectReaderVO::href},
        {"date", &DataObjectReaderVO::date},
        {"path", &DataObjectReaderVO::path},
        {"color", &DataObjectReaderVO::color},
        {"style", &DataObjectReaderVO::style},
        {"cfi", &DataObjectReaderVO::cfi},
        {"type", &DataObjectReaderVO::type},
        {"src", &DataObjectReaderVO::src},
        {"zenthoUserId", &DataObjectReaderVO::zenthoUserId},
        {"zenthusStatusId", &DataObjectReaderVO::zenthusStatusId},
        {"zenthoSharedByFullName", &DataObjectReaderVO::zenthoSharedByFullName},
    };
    return all;
}

// Fields that values doesn't name keep what a new record holds, the empty text. A name missing
// from fields() makes at() throw std::out_of_range, so a misspelt row can't pass unnoticed.
DataObjectReaderVO recordWith(const QVariantMap &values)
{
    DataObjectReaderVO record;
    // A null QVariant becomes a null QString, which lets a row ask for null as something different
    // from the empty text.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        record.*fields().at(it.key()) = it.value().isNull() ? QString() : it.value().toString();
    return record;
}

// Every field holding its own name with "v" in front ("vtitle", …).
DataObjectReaderVO everyFieldSet()
{
    // The values differ from field to field, so two fields swapped in an output show up as a
    // mismatch.
    DataObjectReaderVO record;
    for (const auto &[name, field] : fields())
        record.*field = "v" + name;
    return record;
}

// Text that isn't a JSON object also gives an empty map, so an empty result stands for "{}" and
// for unreadable text alike.
QVariantMap parsedObject(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object().toVariantMap();
}

} // namespace

// The reader item record: its JSON text, its log text, and the conversion
// of server annotation objects.
class ReaderItemRecordTest : public QObject
{
    Q_OBJECT

private slots:
    void jsonText_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QVariantMap>("expected");

        QTest::newRow("new record") << QVariantMap{} << QVariantMap{};
        // The transaction id is written under two keys: "t1" comes out as transactionId and again
        // as id.
        QTest::newRow("id and book") << QVariantMap{{"transactionId", "t1"}, {"content_id", "b1"}}
                                     << QVariantMap{{"transactionId", "t1"}, {"id", "t1"}, {"content_id", "b1"}};
        // An empty text, a null and the words null or (null) in these spellings write no key at
        // all. Two spaces count as a value, so path is the one key left.
        QTest::newRow("null texts left out, blanks kept")
            << QVariantMap{{"title", "NULL"}, {"data", "Null"}, {"href", "(null)"}, {"style", ""}, {"color", QVariant()},
                           {"path", "  "}, {"cfi", "(NULL)"}}
            << QVariantMap{{"path", "  "}};
        // tinCanType has no key of its own. Its value goes out as type, and only while the type
        // field holds nothing, as the next row shows.
        QTest::newRow("type from tinCanType") << QVariantMap{{"tinCanType", "statement"}} << QVariantMap{{"type", "statement"}};
        QTest::newRow("type wins over tinCanType")
            << QVariantMap{{"tinCanType", "statement"}, {"type", "note"}} << QVariantMap{{"type", "note"}};
        // strJSON receives the result, so writing its old content would nest one JSON text inside
        // the next.
        QTest::newRow("strJSON and player ids never written")
            << QVariantMap{{"strJSON", "{\"x\":1}"}, {"zenthoUserId", "u"}, {"zenthusStatusId", "s"}, {"zenthoSharedByFullName", "n"}}
            << QVariantMap{};
        QTest::newRow("quotes and unicode kept") << QVariantMap{{"body_text", "say \"hi\"\n é"}}
                                                 << QVariantMap{{"body_text", "say \"hi\"\n é"}};

        // The same "v" plus name values as everyFieldSet(), but as a map, because the row goes
        // through recordWith().
        QVariantMap all;
        for (const auto &[name, field] : fields())
            all.insert(name, "v" + name);
        // The 31 fields give 27 keys: strJSON, tinCanType and the three zentho and zenthus fields
        // drop out, and id is added. Note that visibility is written as visibility_id.
        QTest::newRow("every field")
            << all
            << QVariantMap{{"title", "vtitle"},         {"visibility_id", "vvisibility"}, {"transactionId", "vtransactionId"},
                           {"id", "vtransactionId"},    {"creationDate", "vcreationDate"}, {"modifyDate", "vmodifyDate"},
                           {"body_text", "vbody_text"}, {"tenant", "vtenant"},           {"action", "vaction"},
                           {"object_id", "vobject_id"}, {"userName", "vuserName"},       {"content_id", "vcontent_id"},
                           {"coord_x", "vcoord_x"},     {"coord_y", "vcoord_y"},         {"type_id", "vtype_id"},
                           {"index", "vindex"},         {"pageTitle", "vpageTitle"},     {"href", "vhref"},
                           {"date", "vdate"},           {"color", "vcolor"},             {"path", "vpath"},
                           {"type", "vtype"},           {"style", "vstyle"},             {"isDirty", "visDirty"},
                           {"cfi", "vcfi"},             {"data", "vdata"},               {"src", "vsrc"}};
    }
    void jsonText()
    {
        QFETCH(QVariantMap, values);
        QFETCH(QVariantMap, expected);
        DataObjectReaderVO record = recordWith(values);
        record.setJsonData();
        // The text must be compact. A line break inside a value is escaped as a backslash and an
        // n, so a raw one could come only from indented output.
        QVERIFY2(!record.strJSON.contains(u'\n') && !record.strJSON.contains(QLatin1String("\": ")), qPrintable(record.strJSON));
        QCOMPARE(parsedObject(record.strJSON), expected);
    }

    void logText()
    {
        // The literal fixes the order and the spelling of the labels, "visibilty" included. The
        // transaction id appears a second time as iD, and cfi has no line.
        QCOMPARE(everyFieldSet().description(),
                 QStringLiteral("title :: vtitle\nvisibilty :: vvisibility\ntransactionId :: vtransactionId\n"
                                "content_id :: vcontent_id\ntype_id :: vtype_id\nobject_id :: vobject_id\n"
                                "userName :: vuserName\nstrJSON :: vstrJSON\ncreationDate :: vcreationDate\n"
                                "modifyDate :: vmodifyDate\naction :: vaction\nisDirty :: visDirty\n"
                                "tinCanType :: vtinCanType\ncoord_x :: vcoord_x\ncoord_y :: vcoord_y\n"
                                "body_text :: vbody_text\ntenant :: vtenant\nindex :: vindex\npageTitle :: vpageTitle\n"
                                "href :: vhref\ndate :: vdate\npath :: vpath\ncolor :: vcolor\nstyle :: vstyle\n"
                                "data :: vdata\ntype :: vtype\nsrc :: vsrc\niD :: vtransactionId\n"
                                "zenthoUserID :: vzenthoUserId\nzenthoStatusID :: vzenthusStatusId\n"
                                "zenthoSharedByFullName :: vzenthoSharedByFullName"));

        // A new record: 31 lines, each ending in " :: "; no value reads "(null)".
        DataObjectReaderVO empty;
        // Splitting at line breaks counts the fields correctly here because the values of a new
        // record are empty and bring no breaks of their own.
        const QStringList lines = empty.description().split(u'\n');
        QCOMPARE(lines.size(), 31);
        for (const QString &line : lines)
            QVERIFY2(line.endsWith(QLatin1String(" :: ")), qPrintable(line));
        // Only null reads "(null)" in the log; the empty text leaves nothing after the separator.
        // The line breaks on both sides of the searched text make sure that the whole line
        // matches.
        empty.userName = QString();
        QVERIFY(empty.description().contains(QLatin1String("\nuserName :: (null)\n")));
    }

    // isEmpty() is true for a null QString as well, so isNull() is what tells the two apart. The
    // JSON and log rules rely on a new record starting with empty texts, not nulls.
    void emptyAndNullStayApart()
    {
        DataObjectReaderVO record;
        QVERIFY(!record.title.isNull() && record.title.isEmpty());
        record.title = QString();
        QVERIFY(record.title.isNull());
    }

    void conversion_data()
    {
        QTest::addColumn<QString>("annotation");
        QTest::addColumn<QVariantMap>("expected"); // fields not named stay ""

        QTest::newRow("empty object") << "{}" << QVariantMap{};
        QTest::newRow("texts unchanged")
            << "{\"transactionId\":\"t1\",\"content_id\":\"b1\",\"userName\":\"Anna\",\"object_id\":\"p4\",\"action\":\"update\",\"cfi\":\"/4/2\"}"
            << QVariantMap{{"transactionId", "t1"}, {"content_id", "b1"}, {"userName", "Anna"},
                           {"object_id", "p4"},     {"action", "update"}, {"cfi", "/4/2"}};
        // A JSON null is stored as the six letters "<null>", which is neither a null QString nor
        // the empty text.
        QTest::newRow("null") << "{\"title\":null}" << QVariantMap{{"title", "<null>"}};
        QTest::newRow("whole number") << "{\"type_id\":7}" << QVariantMap{{"type_id", "7"}};
        // JSON has one number type, so 7 and 7.0 must give the same text, without a trailing ".0".
        QTest::newRow("whole number written with a fraction") << "{\"type_id\":7.0}" << QVariantMap{{"type_id", "7"}};
        QTest::newRow("fraction") << "{\"type_id\":7.5}" << QVariantMap{{"type_id", "7.5"}};
        // This id doesn't fit into 32 bits, and a default double format would shorten it to an
        // exponent form. All 13 digits have to come through.
        QTest::newRow("long id") << "{\"transactionId\":1700000000123}" << QVariantMap{{"transactionId", "1700000000123"}};
        // Booleans turn into "1" and "0", not into the words "true" and "false" that the item
        // table stores for isDirty.
        QTest::newRow("true and false") << "{\"isDirty\":true,\"index\":false}" << QVariantMap{{"isDirty", "1"}, {"index", "0"}};
        // The value lands in tinCanType while the type field stays empty, so setJsonData() later
        // writes it back under type.
        QTest::newRow("type fills tinCanType") << "{\"type\":\"highlight\"}" << QVariantMap{{"tinCanType", "highlight"}};
        // These keys fill no field, yet they stay in strJSON, which conversion() checks against
        // the whole input object.
        QTest::newRow("id, src and unknown keys ignored") << "{\"id\":\"other\",\"src\":\"a.mp3\",\"zenthoUserId\":\"z\",\"extra\":1}"
                                                          << QVariantMap{};
        QTest::newRow("nested values as compact JSON")
            << "{\"data\":{\"b\":[1,2]},\"coord_x\":[1,\"x\"]}" << QVariantMap{{"data", "{\"b\":[1,2]}"}, {"coord_x", "[1,\"x\"]"}};
    }
    void conversion()
    {
        QFETCH(QString, annotation);
        QFETCH(QVariantMap, expected);
        const QVariantMap object = QJsonDocument::fromJson(annotation.toUtf8()).object().toVariantMap();
        const DataObjectReaderVO record = DatabaseReaderConnect::convertAnnotationDicToDataObjectReaderVO(object);

        // Fields the row doesn't name are expected to be empty, so a value that lands in the wrong
        // field fails the comparison of the log texts below.
        DataObjectReaderVO wanted = recordWith(expected);
        // The whole object, unread keys included, survives in strJSON.
        QCOMPARE(parsedObject(record.strJSON), object);
        QVERIFY(!record.strJSON.contains(u'\n'));
        // The expected record has no strJSON of its own. Its content was compared above, so it is
        // copied over to let the two log texts match on that line.
        wanted.strJSON = record.strJSON;
        QCOMPARE(record.description(), wanted.description());
    }

    // setJsonData() replaces the received text with one built from the fields. The incoming id was
    // never stored, so transactionId supplies it, and "note" makes the round trip through
    // tinCanType back to type.
    void rebuiltJsonCarriesTheTransactionIdAsId()
    {
        DataObjectReaderVO record = DatabaseReaderConnect::convertAnnotationDicToDataObjectReaderVO(
            {{"transactionId", "t1"}, {"id", "something else"}, {"type", "note"}});
        record.setJsonData();
        QCOMPARE(parsedObject(record.strJSON), (QVariantMap{{"transactionId", "t1"}, {"id", "t1"}, {"type", "note"}}));
    }

    // An object gives a map and an array gives a list. Anything else gives an invalid QVariant,
    // which callers can tell from an empty map or list.
    void parseOfAJsonText()
    {
        LogCapture log;
        // QVariant compares numbers by value, so the int 2 matches whichever number type the
        // parser produced.
        QCOMPARE(DatabaseReaderConnect::convertDataObjectReaderVOToAnnotationDic("{\"a\":\"1\",\"b\":[2]}"),
                 QVariant(QVariantMap{{"a", "1"}, {"b", QVariantList{2}}}));
        QCOMPARE(DatabaseReaderConnect::convertDataObjectReaderVOToAnnotationDic("[1,\"x\"]"), QVariant(QVariantList{1, "x"}));
        // The last text is valid JSON but neither an object nor an array, so it is refused like
        // the null, empty, cut-off and plain ones.
        for (const QString &text : {QString(), QString(""), QString("{\"a\":"), QString("plain"), QString("\"text\"")})
            QVERIFY2(!DatabaseReaderConnect::convertDataObjectReaderVOToAnnotationDic(text).isValid(), qPrintable(text));
        // Refused texts are reported through the return value alone; the log has to stay silent.
        QVERIFY(log.lines().isEmpty());
    }
};

TAVRIX_TEST(ReaderItemRecordTest)
#include "ReaderItemRecordTest.moc"
