/*
 * Pins down the exact text results of the HTML and character clean-up functions, including results
 * that differ from what a browser would show. Nearly all of it is tables of input and expected
 * output, each fed to a single function. Three functions replace entities and are easily confused:
 * they differ in the names they know, in whether case matters and in the order of replacement.
 * That order decides what becomes of a text such as &amp;lt;, so a change of order shows up as a
 * failed row.
 */
#include "TestMain.h"

#include "util/HTMLText.h"

#include <QTest>

#include <limits>

namespace {
// Builds a string from raw UTF-16 units, for control characters, private-use characters and zero.
// Note that chars({0}) is a string of length one holding a null character, not an empty string.
QString chars(std::initializer_list<char16_t> codes)
{
    QString s;
    for (char16_t c : codes)
        s += QChar(c);
    return s;
}
} // namespace

class HTMLTextTest : public QObject
{
    Q_OBJECT

private slots:
    void decode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::newRow("latin-1 entity") << QStringLiteral("&eacute;") << QStringLiteral(u"\u00E9");
        QTest::newRow("entity names keep their case") << QStringLiteral("&Agrave;&agrave;") << QStringLiteral(u"\u00C0\u00E0");
        QTest::newRow("first and last latin-1 entity") << QStringLiteral("&nbsp;&yuml;") << QStringLiteral(u"\u00A0\u00FF");
        QTest::newRow("capitals are no entity") << QStringLiteral("&NBSP;") << QStringLiteral("&NBSP;");
        QTest::newRow("decimal") << QStringLiteral("&#65;") << QStringLiteral("A");
        QTest::newRow("hexadecimal") << QStringLiteral("&#x41;") << QStringLiteral("A");
        // Only a small x introduces hexadecimal. The X is then read as a decimal number without
        // digits, which gives 0, and the reference turns into a null character instead of staying
        // as it was. The next two rows end the same way.
        QTest::newRow("upper-case X is not hexadecimal") << QStringLiteral("&#X41;") << chars({0});
        QTest::newRow("empty body") << QStringLiteral("&#;") << chars({0});
        QTest::newRow("no digits") << QStringLiteral("&#abc;") << chars({0});
        // The number is cut to 16 bits: 65601 is 65536 + 65, which leaves 65, the letter A. By the
        // same rule 1F600 in the next row leaves F600 and no surrogate pair is made.
        QTest::newRow("above 16 bits wraps") << QStringLiteral("&#65601;") << QStringLiteral("A");
        QTest::newRow("no surrogate pair") << QStringLiteral("&#x1F600;") << chars({0xF600});
        // The scan goes on at the inserted character and not behind it: &#38; becomes &, which
        // together with the following #65; is a new reference and becomes A.
        QTest::newRow("inserted ampersand starts a reference") << QStringLiteral("&#38;#65;") << QStringLiteral("A");
        QTest::newRow("no semicolon") << QStringLiteral("&#65") << QStringLiteral("&#65");
        // The number ends at the first character that is no digit, but everything up to the
        // semicolon is replaced, so " and more" is lost.
        QTest::newRow("reference runs to the first semicolon") << QStringLiteral("&#65 and more; text") << QStringLiteral("A text");
        QTest::newRow("semicolon before the reference") << QStringLiteral("a;&#65;") << QStringLiteral("a;A");
        QTest::newRow("amp then numeric") << QStringLiteral("&amp;#65;") << QStringLiteral("A");
        // The named entities to replace are settled on the original text. It holds no &lt; here,
        // so the one created by replacing &amp; remains. In the next row the original does hold
        // one, and then the created one is replaced along with it.
        QTest::newRow("amp alone does not make lt") << QStringLiteral("&amp;lt;") << QStringLiteral("&lt;");
        QTest::newRow("amp and lt both present") << QStringLiteral("&amp;lt; &lt;") << QStringLiteral("< <");
        QTest::newRow("xml entities") << QStringLiteral("&lt;&gt;&apos;&quot;") << QStringLiteral("<>'\"");
        QTest::newRow("ampersand without reference") << QStringLiteral("Tom & Jerry") << QStringLiteral("Tom & Jerry");
        // The sign is accepted and the value wraps: 65536 - 65 is 65471, or FFBF.
        QTest::newRow("negative decimal") << QStringLiteral("&#-65;") << chars({0xFFBF});
        QTest::newRow("leading blanks skipped") << QStringLiteral("&# 66;") << QStringLiteral("B");
    }
    void decode()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        QCOMPARE(wf_decodeHTMLCharacterEntities(text), result);
    }

    void decodeWithoutAmpersandGivesTheSameText()
    {
        const QString text = QStringLiteral("plain text; no references");
        const QString result = wf_decodeHTMLCharacterEntities(text);
        // Compares buffer addresses, not contents: without an ampersand the argument itself comes
        // back, sharing its data, and nothing is copied. constData() is used because it does not
        // detach a shared string.
        QVERIFY(result.constData() == text.constData());
        // With an ampersand the result is a string of its own.
        const QString withAmp = QStringLiteral("a & b");
        const QString decoded = wf_decodeHTMLCharacterEntities(withAmp);
        QCOMPARE(decoded, withAmp);
        QVERIFY(decoded.constData() != withAmp.constData());
    }

    void encode()
    {
        // The ampersand has to be escaped before the angle brackets, or the & of a fresh &lt;
        // would be escaped again.
        QCOMPARE(wf_encodeHTMLCharacterEntities(QStringLiteral("a<b>&c")), QStringLiteral("a&lt;b&gt;&amp;c"));
        QCOMPARE(wf_encodeHTMLCharacterEntities(QStringLiteral("\"it's\" \u00E9")), QStringLiteral("\"it's\" \u00E9"));
        // Existing references are escaped as well, so encoding a text twice changes it twice.
        QCOMPARE(wf_encodeHTMLCharacterEntities(QStringLiteral("&lt;")), QStringLiteral("&amp;lt;"));
    }

    void replaceSpecialCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        // Unlike the decoder above, this function ignores case.
        QTest::newRow("any case") << QStringLiteral("&AMP;") << QStringLiteral("&");
        // The ampersand is replaced first and the others then work on the result: &amp;lt; becomes
        // &lt; and then <. The decoder leaves the same input at &lt;.
        QTest::newRow("amp first") << QStringLiteral("&amp;lt;") << QStringLiteral("<");
        QTest::newRow("amp then quot") << QStringLiteral("&amp;quot;") << QStringLiteral("\"");
        QTest::newRow("all five") << QStringLiteral("&amp;&lt;&gt;&quot;&apos;") << QStringLiteral("&<>\"'");
        QTest::newRow("named latin-1 stays") << QStringLiteral("&eacute;") << QStringLiteral("&eacute;");
    }
    void replaceSpecialCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        QCOMPARE(replaceOccuranceOfSpecialCharacters(text), result);
    }

    void emojiTests()
    {
        // The first character alone decides, and the range is the private-use area, whose last
        // code is F8FF. A standard emoji such as U+1F600 is stored as a surrogate pair and lies
        // outside it.
        QVERIFY(isEmoji(chars({0xE001, 'a'})));
        QVERIFY(isEmoji(chars({0xF8FF})));
        QVERIFY(!isEmoji(chars({0xF900})));
        QVERIFY(!isEmoji(QStringLiteral(u"\U0001F600")));
        QVERIFY(!isEmoji(QString()));

        QVERIFY(!isIncludingEmoji(QStringLiteral("abc")));
        QVERIFY(isIncludingEmoji(QStringLiteral("ab") + chars({0xE415}) + QStringLiteral("cd")));
        QVERIFY(!isIncludingEmoji(QString()));

        // These are not dashes but â and Â, the first character left when the UTF-8 bytes of a
        // dash are read one by one as Latin-1. The string must be that single character; a second
        // one makes the answer false.
        QVERIFY(isMDashOrNDash(QStringLiteral(u"\u00E2")));
        QVERIFY(isMDashOrNDash(QStringLiteral(u"\u00C2")));
        QVERIFY(!isMDashOrNDash(QStringLiteral("a")));
        QVERIFY(!isMDashOrNDash(QStringLiteral(u"\u00E2a")));

        QVERIFY(nonPrintableChar(chars({0x80})));
        QVERIFY(nonPrintableChar(chars({0x93, 'x'})));
        QVERIFY(nonPrintableChar(chars({0x94})));
        // 99 is a control character like the others but is not on the list, which matters for a
        // row of the next test.
        QVERIFY(!nonPrintableChar(chars({0x99})));
    }

    void removeInvalidCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::newRow("private use becomes a blank") << chars({'a', 0xE001, 'b'}) << QStringLiteral("a b");
        // E2 80 93 is the UTF-8 form of the en dash, here spread over three characters. The three
        // are joined into the one dash they came from; 94 as the last gives the em dash.
        QTest::newRow("en dash triple") << chars({'x', ' ', 0xE2, 0x80, 0x93, ' ', 'y'}) << QStringLiteral(u"x \u2013 y");
        QTest::newRow("em dash triple") << chars({0xE2, 0x80, 0x94}) << QStringLiteral(u"\u2014");
        QTest::newRow("capital A circumflex") << chars({0xC2, 0x80, 0x93}) << QStringLiteral(u"\u2013");
        QTest::newRow("lone a circumflex") << chars({0xE2}) << chars({0xE2});
        // With 99 as the third character no dash is formed. The 80 is then dropped as a stray
        // control, while â and 99 are kept.
        QTest::newRow("other third byte") << chars({0xE2, 0x80, 0x99}) << chars({0xE2, 0x99});
        QTest::newRow("stray controls go") << chars({0x93, 'q', 0x94}) << QStringLiteral("q");
        QTest::newRow("surrogate pair stays") << QStringLiteral(u"\U0001F600") << QStringLiteral(u"\U0001F600");
        // The text is walked by whole visible characters, so the mark goes together with its base
        // and one blank replaces both.
        QTest::newRow("private use with a combining mark") << chars({'a', 0xE001, 0x0301, 'b'}) << QStringLiteral("a b");
        QTest::newRow("empty") << QString() << QString();
    }
    void removeInvalidCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        QCOMPARE(stringByRemovingInvalidCharacters(text), result);
    }

    void bodyText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::newRow("en dash reference") << QStringLiteral("&#8211;") << QStringLiteral("-");
        // Replacement runs through a fixed list of rows, one after the other. The row for &#8211;
        // has already run when &amp; becomes &, so the reference created then is caught by a later
        // row, which yields a real en dash instead of a hyphen.
        QTest::newRow("amp makes the reference, last row the dash") << QStringLiteral("&amp;#8211;") << QStringLiteral(u"\u2013");
        QTest::newRow("quotes become backslashes") << QStringLiteral("&#8220;Hi&#8221;") << QStringLiteral("\\Hi\\");
        QTest::newRow("160 is a plain blank") << QStringLiteral("&#160;") << QStringLiteral(" ");
        QTest::newRow("nbsp stays") << QStringLiteral("&nbsp;") << QStringLiteral("&nbsp;");
        // The row for &#36; comes before the one for &amp; and has no second chance later, so the
        // reference stays. The row for &lt; comes after &amp;, which is why the next input is
        // decoded fully.
        QTest::newRow("dollar row already ran") << QStringLiteral("&amp;#36;") << QStringLiteral("&#36;");
        QTest::newRow("amp then lt") << QStringLiteral("&amp;lt;") << QStringLiteral("<");
        // An em dash becomes two hyphens, the low quote a comma and the ellipsis three dots; the
        // remaining references become the character they stand for.
        QTest::newRow("the other rows")
            << QStringLiteral("&#8212;&#8216;&#8217;&#8218;&#8230;&#8364;&#8482;&#36;&#38;&quot;&apos;&gt;&#194;&#183;&#226;")
            << QStringLiteral(u"--'',...\u20AC\u2122$&\"'>\u00C2\u00B7\u00E2");
        QTest::newRow("case matters") << QStringLiteral("&AMP;") << QStringLiteral("&AMP;");
    }
    void bodyText()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        QCOMPARE(removeSpecialHTMLCharactersFromBodyText(text), result);
    }

    void characterAtIndex()
    {
        const QString abc = QStringLiteral("abc");
        QCOMPARE(characterAtIndexFailSafe(abc, 2), u'c');
        QCOMPARE(characterAtIndexFailSafe(abc, 3), char16_t(0));
        // The index is unsigned, so a caller's -1 arrives as this largest value. It must be
        // compared before any narrowing to a signed type, where it would pass as smaller than the
        // length.
        QCOMPARE(characterAtIndexFailSafe(abc, std::numeric_limits<quint64>::max()), char16_t(0));
        QCOMPARE(characterAtIndexFailSafe(QString(), 0), char16_t(0));
    }

    void colonsRemoved()
    {
        // Despite the general name, the colon is the character taken out here; blanks are left
        // alone.
        QCOMPARE(removeSpecialCharacters(QStringLiteral("10:30:00")), QStringLiteral("103000"));
        QCOMPARE(removeSpecialCharacters(QStringLiteral("no colon")), QStringLiteral("no colon"));
    }
};

TAVRIX_TEST(HTMLTextTest)
#include "HTMLTextTest.moc"
