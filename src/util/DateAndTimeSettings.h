#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

// Dates as the short texts shown to the user, and date texts from the
// server parsed by their format pattern (Unicode date-field patterns such as
// "yyyy-MM-dd'T'HH:mm:ssZZZZ"). Rendering follows the user's locale
// (QLocale()) and the system's time zone. A null result means "none".
class DateAndTimeSettings
{
public:
    enum DateTimeOutputType : quint64 {
        DateTimeOutputTypeDateAndTime = 0, // medium date, short time
        DateTimeOutputTypeDate = 1,        // medium date
        DateTimeOutputTypeTime = 2,        // short time
        DateTimeOutputTypeRelativeToToday = 3, // today / yesterday label, else as 1
    };

    static QString userVisibleDateTimeStringForInputDateTimeString(const QString &dateText, const QString &inputFormat,
                                                                   quint64 outputType);
    static QString userVisibleDateTimeStringForInputDate(const QDateTime &date, quint64 outputType);
    static QString userVisibleDateTimeStringWithCurrentDateComparisonForInputDate(const QDateTime &date);
    // The whole text must fit the pattern; a text without a zone is read as GMT.
    static QDateTime getDateObjectFromDateString(const QString &dateText, const QString &format);

    // The today and yesterday labels come from the application's main
    // localisation (the language the system picks), not from the language
    // chosen in the application. The localisation layer installs that lookup
    // here; without one a key yields itself.
    static void setMainLocalizationLookup(std::function<QString(const QString &key)> lookup);
    static QString mainLocalizedString(const QString &key);
};

// Calendar tests on dates, in the local calendar and time zone. An invalid
// date (absent) answers false.
bool isSameDayAs(const QDateTime &date, const QDateTime &other);
bool isToday(const QDateTime &date);
bool isTomorrow(const QDateTime &date);
bool isYesterday(const QDateTime &date);
// A later calendar day than `other`.
bool isMoreRecentDayThan(const QDateTime &date, const QDateTime &other);
// A later whole second than `other`.
bool isMoreRecentTimeThan(const QDateTime &date, const QDateTime &other);
