#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <mutex>
#include <optional>

// A date formatter with a pattern in the common Unicode notation ("yyyy-MM-dd",
// "EEEE, MMM dd", "h:mm a", "ZZZZ" for "GMT+01:00"), the system locale and the
// system time zone unless told otherwise.
class DateFormatter
{
public:
    DateFormatter() = default;
    explicit DateFormatter(const QString &pattern);

    QString dateFormat() const { return m_pattern; }
    void setDateFormat(const QString &pattern) { m_pattern = pattern; }
    QLocale locale() const { return m_locale; }
    void setLocale(const QLocale &locale) { m_locale = locale; }
    QTimeZone timeZone() const { return m_timeZone; }
    void setTimeZone(const QTimeZone &zone) { m_timeZone = zone; }

    QString stringFromDate(const QDateTime &date) const;
    // An invalid QDateTime when the text does not match the pattern.
    QDateTime dateFromString(const QString &text) const;

private:
    QString m_pattern;
    QLocale m_locale = QLocale::system();
    QTimeZone m_timeZone = QTimeZone::systemTimeZone();
};

// The store's holder of the nine shared formatters, each made on first read.
// Hand out copies: a formatter is a small value.
class DateFormatters
{
public:
#define TAVRIX_DATE_FORMATTER(name)                 \
    DateFormatter name() const;                     \
    void set_##name(const DateFormatter &formatter);
    TAVRIX_DATE_FORMATTER(format_yyyy_MM_dd_HH_mm_ss_ZZZZ)
    TAVRIX_DATE_FORMATTER(format_yyyy_MM_dd)
    TAVRIX_DATE_FORMATTER(format_dd_MM_yyyy_WITH_HYPEN)
    TAVRIX_DATE_FORMATTER(format_dd_MM_yyyy)
    TAVRIX_DATE_FORMATTER(format_MMM_dd_yyyy)
    TAVRIX_DATE_FORMATTER(format_yyMMdd_HHmmss)
    TAVRIX_DATE_FORMATTER(format_HHmmss_ddMMyyyy)
    TAVRIX_DATE_FORMATTER(format_ddMMyyyy_Hmm_12_HOUR_CLOCK)
    TAVRIX_DATE_FORMATTER(format_EEEE_MMM_dd)
#undef TAVRIX_DATE_FORMATTER

private:
    enum Slot { IsoWithZone, YearMonthDay, DayMonthNameYear, DayMonthYear, MonthNameDayYear, Stamp, TimeDate,
                TwelveHour, WeekdayMonthDay, SlotCount };
    DateFormatter get(Slot slot) const;
    void set(Slot slot, const DateFormatter &formatter);

    mutable std::mutex m_mutex;
    mutable std::optional<DateFormatter> m_formatters[SlotCount];
};
