/*
 * Turns server date texts into UTC QDateTime values, renders dates as short texts for the user,
 * and answers calendar questions about them. ICU does the parsing and formatting, so strings cross
 * between Qt and ICU through two small converters. A date text is parsed first, then rendered by
 * output type; the relative type tries the today and yesterday labels before falling back to a
 * plain date. The day tests compare local calendar days, so the same instant can fall on different
 * days in different zones. The label lookup is the one piece of shared state.
 */
#include "util/DateAndTimeSettings.h"
#include "util/Hook.h"

#include <QLocale>
#include <QTimeZone>

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace {

Hook<QString(const QString &)> gMainLookup("DateAndTimeSettings main localization");

icu::UnicodeString toIcu(const QString &text)
{
    // Both sides hold UTF-16, so the units are copied without conversion; the length counts code
    // units, not characters.
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

icu::Locale userLocale()
{
    return icu::Locale::createFromName(QLocale().name().toLatin1().constData());
}

icu::DateFormat::EStyle dateStyle(quint64 type)
{
    switch (type) {
    case DateAndTimeSettings::DateTimeOutputTypeDateAndTime:
    case DateAndTimeSettings::DateTimeOutputTypeDate:
        return icu::DateFormat::kMedium;
    default:
        // An unknown type gets no style here and none in timeStyle, which the renderer turns into
        // an empty text.
        return icu::DateFormat::kNone;
    }
}

icu::DateFormat::EStyle timeStyle(quint64 type)
{
    switch (type) {
    case DateAndTimeSettings::DateTimeOutputTypeDateAndTime:
    case DateAndTimeSettings::DateTimeOutputTypeTime:
        return icu::DateFormat::kShort;
    default:
        return icu::DateFormat::kNone;
    }
}

QDate localDate(const QDateTime &date)
{
    return date.toLocalTime().date();
}

} // namespace

QDateTime DateAndTimeSettings::getDateObjectFromDateString(const QString &dateText, const QString &format)
{
    if (dateText.isNull() || dateText == QStringLiteral("(null)"))
        return QDateTime();
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(toIcu(format), userLocale(), status);
    if (U_FAILURE(status))
        return QDateTime();
    // Only the default for texts without a zone: a zone field parsed from the text overrides it.
    formatter.setTimeZone(*icu::TimeZone::getGMT());
    // Strict parsing rejects impossible dates; a lenient parse would roll 30 February over into
    // March.
    formatter.setLenient(false);
    const icu::UnicodeString text = toIcu(dateText);
    icu::ParsePosition position(0);
    const UDate millis = formatter.parse(text, position);
    // ICU may stop early without an error, so the end position counts too: "2024-01-05x" under
    // "yyyy-MM-dd" stops at 10 of 11 units and is refused.
    if (position.getErrorIndex() >= 0 || position.getIndex() != text.length())
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(qint64(millis), QTimeZone::utc());
}

QString DateAndTimeSettings::userVisibleDateTimeStringForInputDate(const QDateTime &date, quint64 outputType)
{
    // Must precede the style choice, which knows no relative type. The callee comes back with the
    // plain date type, so the recursion ends after one round.
    if (outputType == DateTimeOutputTypeRelativeToToday)
        return userVisibleDateTimeStringWithCurrentDateComparisonForInputDate(date);
    if (!date.isValid())
        return QString();
    const icu::DateFormat::EStyle ds = dateStyle(outputType);
    const icu::DateFormat::EStyle ts = timeStyle(outputType);
    if (ds == icu::DateFormat::kNone && ts == icu::DateFormat::kNone)
        return QStringLiteral(""); // no style at all renders nothing
    std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createDateTimeInstance(ds, ts, userLocale()));
    if (!formatter)
        return QString();
    // The formatter takes ownership of the new zone object.
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(toIcu(QString::fromUtf8(QTimeZone::systemTimeZoneId()))));
    icu::UnicodeString out;
    formatter->format(UDate(date.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}

QString DateAndTimeSettings::userVisibleDateTimeStringWithCurrentDateComparisonForInputDate(const QDateTime &date)
{
    if (isToday(date))
        return mainLocalizedString(QStringLiteral("ID_LABEL_TODAY"));
    if (isYesterday(date))
        return mainLocalizedString(QStringLiteral("ID_LABEL_YESTERDAY"));
    // An invalid date fails both tests above and becomes a null text here.
    return userVisibleDateTimeStringForInputDate(date, DateTimeOutputTypeDate);
}

QString DateAndTimeSettings::userVisibleDateTimeStringForInputDateTimeString(const QString &dateText,
                                                                              const QString &inputFormat,
                                                                              quint64 outputType)
{
    const QDateTime date = getDateObjectFromDateString(dateText, inputFormat);
    if (!date.isValid())
        return QString();
    return userVisibleDateTimeStringForInputDate(date, outputType);
}

void DateAndTimeSettings::setMainLocalizationLookup(std::function<QString(const QString &)> lookup)
{
    gMainLookup.set(std::move(lookup));
}

QString DateAndTimeSettings::mainLocalizedString(const QString &key)
{
    const QString text = gMainLookup(key);
    return text.isEmpty() ? key : text;
}

bool isSameDayAs(const QDateTime &date, const QDateTime &other)
{
    // In UTC+2, 23:30 UTC and 00:30 UTC the next day are 01:30 and 02:30 of one local day, hence
    // the same day.
    return date.isValid() && other.isValid() && localDate(date) == localDate(other);
}

bool isToday(const QDateTime &date)
{
    return date.isValid() && localDate(date) == QDate::currentDate();
}

bool isTomorrow(const QDateTime &date)
{
    return date.isValid() && localDate(date) == QDate::currentDate().addDays(1);
}

bool isYesterday(const QDateTime &date)
{
    // Steps by calendar day rather than 24 hours, so days shortened or lengthened by a clock
    // change still count as one.
    return date.isValid() && localDate(date) == QDate::currentDate().addDays(-1);
}

bool isMoreRecentDayThan(const QDateTime &date, const QDateTime &other)
{
    return date.isValid() && other.isValid() && localDate(date) > localDate(other);
}

bool isMoreRecentTimeThan(const QDateTime &date, const QDateTime &other)
{
    if (!date.isValid() || !other.isValid())
        return false;
    // Whole seconds since the epoch, rounded down also before 1970.
    const auto second = [](const QDateTime &d) {
        const qint64 ms = d.toMSecsSinceEpoch();
        // Division truncates towards zero, hence the shift: -1 ms gives -1000 / 1000 = -1, where
        // plain division would give 0, the second after the epoch.
        return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    };
    return second(date) > second(other);
}
