/*
 * Writes dates as text and reads them back by Unicode patterns, which are translated into Qt's
 * notation on each call. Both directions share that translation but treat the zone differently:
 * writing inserts the date's offset as literal text, while reading cuts the zone off the text
 * before Qt parses the rest. The holder keeps one formatter per slot behind a mutex and hands out
 * copies, so a change to a copy reaches other callers only through the setter.
 */
#include "app/DateFormatters.h"

#include <QRegularExpression>

namespace {

// "GMT", or "GMT+01:00" for a zone ahead of UTC.
QString gmtOffsetText(int offsetSeconds)
{
    if (offsetSeconds == 0)
        return QStringLiteral("GMT");
    // The sign is written separately, so the digits come from the absolute value: -12600 seconds
    // gives 210 minutes and "GMT-03:30".
    const int minutes = std::abs(offsetSeconds) / 60;
    return QStringLiteral("GMT%1%2:%3")
        .arg(offsetSeconds < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        .arg(minutes / 60, 2, 10, QChar(u'0'))
        .arg(minutes % 60, 2, 10, QChar(u'0'));
}

QString quoted(const QString &literal)
{
    // Qt would read unquoted letters as fields, such as the M in "GMT" as a month.
    QString escaped = literal;
    escaped.replace(QLatin1String("'"), QLatin1String("''"));
    return u'\'' + escaped + u'\'';
}

// Turns the Unicode pattern into Qt's notation. A zone field becomes the
// literal offset of `zoneOffset` (or is dropped when parsing).
QString toQtFormat(const QString &pattern, std::optional<int> zoneOffset, bool *hasZone = nullptr)
{
    QString out;
    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern.at(i);
        if (c == u'\'') {
            // Quoted literal, copied as is ('' stands for one quote).
            qsizetype j = i + 1;
            out += u'\'';
            while (j < pattern.size()) {
                if (pattern.at(j) == u'\'' && j + 1 < pattern.size() && pattern.at(j + 1) == u'\'') {
                    out += QLatin1String("''");
                    j += 2;
                } else if (pattern.at(j) == u'\'') {
                    break;
                } else {
                    out += pattern.at(j++);
                }
            }
            out += u'\'';
            // A literal left open ends with the pattern: its closing quote is already added, and i
            // moves past the end.
            i = j + 1;
            continue;
        }
        if (!c.isLetter()) {
            out += c;
            ++i;
            continue;
        }
        // A run of one letter is one field whose length picks the form: "MM" is two digits, "MMM"
        // a short name.
        qsizetype run = 1;
        while (i + run < pattern.size() && pattern.at(i + run) == c)
            ++run;
        switch (c.unicode()) {
        case 'y': out += run == 2 ? QStringLiteral("yy") : QStringLiteral("yyyy"); break;
        case 'M':
        case 'L': out += QString(qMin<qsizetype>(run, 4), u'M'); break;
        case 'd': out += QString(qMin<qsizetype>(run, 2), u'd'); break;
        case 'E': out += run >= 4 ? QStringLiteral("dddd") : QStringLiteral("ddd"); break;
        // Qt counts h in twelve hours only when AP stands in the same format: "h:mm a" becomes
        // "h:mm AP".
        case 'H':
        case 'h':
        case 'm':
        case 's': out += QString(qMin<qsizetype>(run, 2), c); break;
        case 'a': out += QStringLiteral("AP"); break;
        case 'Z':
        case 'z':
        case 'O':
        case 'x':
        case 'X':
            if (hasZone)
                *hasZone = true;
            // With an offset of 3600, "ssZZZZ" becomes "ss'GMT+01:00'"; without one it becomes
            // "ss".
            if (zoneOffset)
                out += quoted(gmtOffsetText(*zoneOffset));
            break;
        // Letters with no case above stay literal text, quoted so that Qt does not take them for
        // its own fields.
        default: out += quoted(QString(run, c)); break;
        }
        i += run;
    }
    return out;
}

} // namespace

DateFormatter::DateFormatter(const QString &pattern)
    : m_pattern(pattern)
{
}

QString DateFormatter::stringFromDate(const QDateTime &date) const
{
    if (!date.isValid())
        return QString();
    // The offset is read after the conversion, so it is the one in force on that date, summer time
    // included.
    const QDateTime local = date.toTimeZone(m_timeZone);
    return m_locale.toString(local, toQtFormat(m_pattern, local.offsetFromUtc()));
}

QDateTime DateFormatter::dateFromString(const QString &text) const
{
    bool hasZone = false;
    const QString format = toQtFormat(m_pattern, std::nullopt, &hasZone);
    QString rest = text;
    QTimeZone zone = m_timeZone;
    if (hasZone) {
        // Only a trailing zone field is understood: "GMT", "GMT+01:00", "+0100".
        static const QRegularExpression trailingZone(QStringLiteral("(GMT)?(([+-])(\\d{2}):?(\\d{2}))?$"));
        const QRegularExpressionMatch m = trailingZone.match(text);
        // Both halves of the expression are optional, so it also matches nothing at the end of the
        // text; an empty match means the zone is missing.
        if (!m.hasMatch() || m.capturedLength() == 0)
            return QDateTime();
        rest = text.left(m.capturedStart());
        int offset = 0;
        if (!m.captured(2).isEmpty())
            offset = (m.captured(4).toInt() * 60 + m.captured(5).toInt()) * 60 * (m.captured(3) == QLatin1String("-") ? -1 : 1);
        // The text's own offset replaces the formatter's zone: "-0330" gives -12600 seconds, a
        // bare "GMT" gives 0.
        zone = QTimeZone(offset);
    }
    QDateTime parsed = m_locale.toDateTime(rest, format);
    if (!parsed.isValid())
        return QDateTime();
    // Only the clock reading is kept and placed in the zone; nothing is converted.
    return QDateTime(parsed.date(), parsed.time(), zone);
}

DateFormatter DateFormatters::get(Slot slot) const
{
    // The order must follow the Slot enum, which indexes this array.
    static const char *const patterns[SlotCount] = {
        "yyyy-MM-dd'T'HH:mm:ssZZZZ", "yyyy-MM-dd", "dd-MMM-yyyy", "dd/MM/yyyy", "MMM dd, yyyy",
        "yyMMdd_HHmmss", "HH:mm:ss dd/MM/yyyy", "dd/MM/yyyy h:mm a", "EEEE, MMM dd"};
    std::lock_guard lock(m_mutex);
    // The system locale and time zone are taken at this first read and kept until the slot is set.
    if (!m_formatters[slot])
        m_formatters[slot] = DateFormatter(QString::fromLatin1(patterns[slot]));
    return *m_formatters[slot];
}

void DateFormatters::set(Slot slot, const DateFormatter &formatter)
{
    std::lock_guard lock(m_mutex);
    m_formatters[slot] = formatter;
}

#define TAVRIX_DATE_FORMATTER(name, slot)                                              \
    DateFormatter DateFormatters::name() const { return get(slot); }                   \
    void DateFormatters::set_##name(const DateFormatter &formatter) { set(slot, formatter); }
// The names do not always spell the pattern: format_dd_MM_yyyy_WITH_HYPEN yields "dd-MMM-yyyy".
TAVRIX_DATE_FORMATTER(format_yyyy_MM_dd_HH_mm_ss_ZZZZ, IsoWithZone)
TAVRIX_DATE_FORMATTER(format_yyyy_MM_dd, YearMonthDay)
TAVRIX_DATE_FORMATTER(format_dd_MM_yyyy_WITH_HYPEN, DayMonthNameYear)
TAVRIX_DATE_FORMATTER(format_dd_MM_yyyy, DayMonthYear)
TAVRIX_DATE_FORMATTER(format_MMM_dd_yyyy, MonthNameDayYear)
TAVRIX_DATE_FORMATTER(format_yyMMdd_HHmmss, Stamp)
TAVRIX_DATE_FORMATTER(format_HHmmss_ddMMyyyy, TimeDate)
TAVRIX_DATE_FORMATTER(format_ddMMyyyy_Hmm_12_HOUR_CLOCK, TwelveHour)
TAVRIX_DATE_FORMATTER(format_EEEE_MMM_dd, WeekdayMonthDay)
#undef TAVRIX_DATE_FORMATTER
