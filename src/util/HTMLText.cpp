/*
 * Converts between HTML character references and plain characters, and cleans unwanted characters
 * out of text. Decoding makes three passes over one working copy, for the Latin-1 names, the XML
 * names and the numeric references, each working on what the previous left; encoding covers only
 * "&", "<" and ">". The other replacing functions go through a fixed list, where order matters
 * because an "&" from one step can complete an entity for a later one. The cleaning functions walk
 * the text by grapheme cluster, and nothing is kept between calls.
 */
#include "util/HTMLText.h"

#include <QTextBoundaryFinder>

#include <array>
#include <limits>

namespace {

// HTML 4.01 Latin-1 entities, U+00A0 + position.
constexpr std::array<const char *, 96> kLatin1Entities = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

// Both pointers refer to zero-terminated literals, which str() relies on to find the end.
struct Replacement
{
    const char16_t *text;
    const char16_t *by;
};

constexpr Replacement kXmlEntities[] = {
    {u"&amp;", u"&"}, {u"&lt;", u"<"}, {u"&gt;", u">"}, {u"&apos;", u"'"}, {u"&quot;", u"\""},
};

// Applied from first to last, each row on the result of the rows before. "&amp;gt;" thus ends as
// ">", because the row for "&gt;" follows that for "&amp;", while "&amp;#8217;" stops at
// "&#8217;", whose row has already passed.
constexpr Replacement kBodyText[] = {
    {u"&#8211;", u"-"},      {u"&#8212;", u"--"},     {u"&#8216;", u"'"},  {u"&#8217;", u"'"},
    {u"&#8218;", u","},      {u"&#8220;", u"\\"},     {u"&#8221;", u"\\"}, {u"&#8230;", u"..."},
    {u"&#8364;", u"\u20AC"}, {u"&#8482;", u"\u2122"}, {u"&#36;", u"$"},    {u"&#38;", u"&"},
    {u"&#160;", u" "},       {u"&amp;", u"&"},        {u"&quot;", u"\""},  {u"&apos;", u"'"},
    {u"&gt;", u">"},         {u"&lt;", u"<"},         {u"&#194;", u"\u00C2"}, {u"&#183;", u"\u00B7"},
    {u"&#226;", u"\u00E2"},  {u"&#8211;", u"\u2013"},
};
// Adding or dropping a row stops the build until this count is changed too.
static_assert(std::size(kBodyText) == 22);

QString str(const char16_t *s)
{
    return QString::fromUtf16(s);
}

// ASCII digits only; QChar::isDigit() would admit digits of other scripts, for which subtracting
// "0" gives no digit value.
bool isDecimalDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

bool isScannerBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

// The body of a numeric reference (the text after "&#"): decimal with an
// optional sign, or hexadecimal after a lower-case "x"; leading blanks are
// skipped, reading stops at the first non-digit, no digit gives 0. Values
// saturate like a 32-bit scanner.
qint64 numericReferenceValue(QStringView body)
{
    qsizetype i = 0;
    if (body.startsWith(u'x')) {
        i = 1;
        while (i < body.size() && isScannerBlank(body.at(i)))
            ++i;
        quint64 value = 0;
        // Limited at every step, so the next multiplication by 16 cannot overflow 64 bits however
        // long the reference is. "x41;" gives 4 * 16 + 1 = 65 and stops at the ";".
        for (; i < body.size() && hexValue(body.at(i)) >= 0; ++i)
            value = std::min<quint64>(value * 16 + quint64(hexValue(body.at(i))), std::numeric_limits<quint32>::max());
        return qint64(value);
    }
    while (i < body.size() && isScannerBlank(body.at(i)))
        ++i;
    bool negative = false;
    if (i < body.size() && (body.at(i) == u'+' || body.at(i) == u'-'))
        negative = body.at(i++) == u'-';
    qint64 value = 0;
    // The limit is one above the largest 32-bit value, so that a negative number can reach
    // -2147483648; a positive one is cut back to 2147483647 at the end.
    for (; i < body.size() && isDecimalDigit(body.at(i)); ++i)
        value = std::min<qint64>(value * 10 + (body.at(i).unicode() - u'0'), qint64(std::numeric_limits<qint32>::max()) + 1);
    if (negative)
        return -value;
    return std::min<qint64>(value, std::numeric_limits<qint32>::max());
}

} // namespace

QString wf_decodeHTMLCharacterEntities(const QString &text)
{
    if (!text.contains(u'&'))
        return text;

    QString working(text.constData(), text.size()); // a copy of its own
    for (size_t p = 0; p < kLatin1Entities.size(); ++p) {
        const QString entity = u'&' + QLatin1String(kLatin1Entities[p]) + u';';
        // Case matters, as "Agrave" and "agrave" are different letters. The position gives the
        // character: "copy" is at 9, hence U+00A9.
        if (text.contains(entity, Qt::CaseSensitive))
            working.replace(entity, QString(QChar(char16_t(0xA0 + p))), Qt::CaseSensitive);
    }
    for (const Replacement &r : kXmlEntities) {
        // The test reads the original text, the replacement changes the working copy. "&amp;lt;"
        // alone therefore becomes "&lt;" and stays so, but if the text also holds a plain "&lt;",
        // both end as "<".
        if (text.contains(str(r.text), Qt::CaseSensitive))
            working.replace(str(r.text), str(r.by), Qt::CaseSensitive);
    }

    // Numeric references run from "&#" to the first ";" after it.
    qsizetype i = 0;
    while (i < working.size()) {
        const qsizetype start = working.indexOf(QStringLiteral("&#"), i);
        const qsizetype end = working.indexOf(u';', i);
        if (start < 0 || end < 0)
            break; // no reference can follow
        if (end <= start) {
            // Stepping one by one would meet the same two marks until it
            // passes this ";": go there at once.
            i = end + 1;
            continue;
        }
        // The length takes in the closing ";", which ends the digits: in "&#65;" start is 0 and
        // end is 4, giving the three characters "65;".
        const QStringView body = QStringView(working).mid(start + 2, end - start - 1);
        // The result is a single UTF-16 unit, the low 16 bits of the value: 65 gives "A", -1 gives
        // 0xFFFF, and a body without digits gives U+0000.
        const char16_t code = char16_t(quint64(numericReferenceValue(body)) & 0xFFFF);
        working.replace(start, end - start + 1, QChar(code));
        // "&#38;#65;" first becomes "&#65;" and then "A". The loop still ends, since each
        // replacement puts one character in place of at least three.
        i = start; // the inserted character may start a new reference
    }
    return working;
}

QString wf_encodeHTMLCharacterEntities(const QString &text)
{
    QString working(text.constData(), text.size());
    // Has to come first: done after "<", it would turn the new "&lt;" into "&amp;lt;".
    if (text.contains(u'&'))
        working.replace(u'&', QStringLiteral("&amp;"));
    if (text.contains(u'<'))
        working.replace(u'<', QStringLiteral("&lt;"));
    if (text.contains(u'>'))
        working.replace(u'>', QStringLiteral("&gt;"));
    return working;
}

QString replaceOccuranceOfSpecialCharacters(const QString &strStringToReplaced)
{
    QString working(strStringToReplaced.constData(), strStringToReplaced.size());
    // With "&amp;" replaced first, "&amp;lt;" goes all the way to "<". Unlike the decoder above,
    // this one also accepts "&AMP;" and other mixed case.
    working.replace(QStringLiteral("&amp;"), QStringLiteral("&"), Qt::CaseInsensitive);
    working.replace(QStringLiteral("&lt;"), QStringLiteral("<"), Qt::CaseInsensitive);
    working.replace(QStringLiteral("&gt;"), QStringLiteral(">"), Qt::CaseInsensitive);
    working.replace(QStringLiteral("&quot;"), QStringLiteral("\""), Qt::CaseInsensitive);
    working.replace(QStringLiteral("&apos;"), QStringLiteral("'"), Qt::CaseInsensitive);
    return working;
}

bool isEmoji(const QString &text)
{
    if (text.isEmpty())
        return false;
    // Only the first UTF-16 unit is tested, against the private use range U+E000 to U+F8FF. A
    // character stored as a surrogate pair starts below that range and gives false.
    const char16_t c = text.at(0).unicode();
    return c >= 0xE000 && c <= 0xF8FF;
}

bool isIncludingEmoji(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype next = finder.toNextBoundary();
        // The finder returns -1 when it has no further boundary; the rest then counts as one
        // cluster, so the loop always moves forward.
        if (next <= start)
            next = text.size();
        if (isEmoji(text.mid(start, next - start)))
            return true;
        start = next;
    }
    return false;
}

bool isMDashOrNDash(const QString &text)
{
    // Compared like a case-insensitive text comparison: composed and
    // decomposed forms of "â" are the same text.
    return text.normalized(QString::NormalizationForm_C).compare(QStringLiteral(u"\u00E2"), Qt::CaseInsensitive) == 0;
}

// 0x80, 0x93 and 0x94 are the trailing UTF-8 bytes of the en dash (E2 80 93) and em dash (E2 80
// 94), met here as separate characters.
bool nonPrintableChar(const QString &text)
{
    if (text.isEmpty())
        return false;
    const char16_t c = text.at(0).unicode();
    return c == 0x80 || c == 0x93 || c == 0x94;
}

QString stringByRemovingInvalidCharacters(const QString &text)
{
    QString result;
    result.reserve(text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype next = finder.toNextBoundary();
        if (next <= start)
            next = text.size();
        const QString sequence = text.mid(start, next - start);
        if (isEmoji(sequence)) {
            result += u' ';
        } else if (isMDashOrNDash(sequence)) {
            // Looks ahead for a dash whose three UTF-8 bytes were each read as a character:
            // U+00E2, 0x80, 0x93 becomes U+2013. Only the first is replaced here; the other two
            // are dropped when the loop reaches them, as nonPrintableChar() matches both.
            if (characterAtIndexFailSafe(text, quint64(start) + 1) == 0x80) {
                const char16_t third = characterAtIndexFailSafe(text, quint64(start) + 2);
                if (third == 0x93)
                    result += QChar(0x2013);
                else if (third == 0x94)
                    result += QChar(0x2014);
                else
                    result += sequence;
            } else {
                result += sequence;
            }
        } else if (!nonPrintableChar(sequence)) {
            result += sequence;
        }
        start = next;
    }
    return result;
}

QString removeSpecialHTMLCharactersFromBodyText(const QString &text)
{
    QString working(text.constData(), text.size());
    for (const Replacement &r : kBodyText)
        working.replace(str(r.text), str(r.by), Qt::CaseSensitive);
    return working;
}

char16_t characterAtIndexFailSafe(const QString &text, quint64 index)
{
    // The index is unsigned, so a negative number converted to it is huge and gives 0 as well. The
    // caller cannot tell this 0 from a real U+0000 in the text.
    return index < quint64(text.size()) ? text.at(qsizetype(index)).unicode() : char16_t(0);
}

QString removeSpecialCharacters(const QString &text)
{
    // Works on a copy, because remove() edits the string in place.
    return QString(text).remove(u':');
}
