/*
 * Checks how DateAndTimeSettings parses server dates and renders them for the user, and how the
 * free day-comparison functions judge two dates. Data tables feed the parse and render tests,
 * while the label and calendar tests build dates around today or around midnight in Berlin. The
 * results depend on process-wide state: the time zone is set once before the first test, and the
 * default locale and label lookup are reset before each one, because some tests change them.
 */
#include "TestMain.h"

#include "util/DateAndTimeSettings.h"

#include <QLocale>
#include <QTest>
#include <QTimeZone>

#include <ctime>

namespace {
// The quotes make T literal text. The rows below show ZZZZ accepting +0000, +05:30 and GMT-08:00
// alike.
const QString kServerFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ssZZZZ");

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

// Local means the zone set in initTestCase, so this must be called from within a test and not from
// a static initialiser.
QDateTime local(const QDate &date, const QTime &time)
{
    return QDateTime(date, time, Qt::LocalTime);
}
} // namespace

// Rendering follows the system time zone and the user's locale: both are
// fixed here (Berlin, CET = UTC+1 in March).
class DateTextsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before any date is converted. tzset makes the C library reread TZ, and the
    // comparison stops the run early if Qt does not see the new zone, since later expectations
    // rely on it.
    void initTestCase()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
        QCOMPARE(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Berlin"));
    }

    // Qt Test calls this before each test function and each data row, so a locale or lookup set by
    // one does not leak into the next.
    void init()
    {
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        DateAndTimeSettings::setMainLocalizationLookup(nullptr);
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QDateTime>("date");
        QTest::newRow("server text, zone +0000") << QStringLiteral("2024-03-03T13:05:09+0000") << kServerFormat << utc(2024, 3, 3, 13, 5, 9);
        // The local time runs 5:30 ahead of UTC, so 13:05:09 becomes 07:35:09. In the next row it
        // is eight hours behind and becomes 21:05:09.
        QTest::newRow("server text, zone +05:30") << QStringLiteral("2024-03-03T13:05:09+05:30") << kServerFormat << utc(2024, 3, 3, 7, 35, 9);
        QTest::newRow("server text, zone GMT-08:00") << QStringLiteral("2024-03-03T13:05:09GMT-08:00") << kServerFormat << utc(2024, 3, 3, 21, 5, 9);
        // A format without a zone is read as GMT. Read as Berlin time, the result would be
        // 12:05:09 UTC.
        QTest::newRow("no zone is GMT") << QStringLiteral("2024-03-03 13:05:09") << QStringLiteral("yyyy-MM-dd HH:mm:ss") << utc(2024, 3, 3, 13, 5, 9);
        // "Mar" is understood because init sets en_US, and the missing time of day becomes
        // midnight.
        QTest::newRow("month names of the locale") << QStringLiteral("Mar 3, 2024") << QStringLiteral("MMM d, yyyy") << utc(2024, 3, 3, 0, 0, 0);
        QTest::newRow("absent") << QString() << kServerFormat << QDateTime();
        // The literal text "(null)" counts as no date, like an absent or empty string.
        QTest::newRow("(null)") << QStringLiteral("(null)") << kServerFormat << QDateTime();
        QTest::newRow("empty") << QStringLiteral("") << kServerFormat << QDateTime();
        // A zone that the format asks for must be present; there is no fallback to GMT here. The
        // rows after it show that leftover text and impossible months also give an invalid date.
        QTest::newRow("zone missing") << QStringLiteral("2024-03-03T13:05:09") << kServerFormat << QDateTime();
        QTest::newRow("trailing text") << QStringLiteral("2024-03-03 13:05:09 x") << QStringLiteral("yyyy-MM-dd HH:mm:ss") << QDateTime();
        QTest::newRow("month 13") << QStringLiteral("2024-13-03") << QStringLiteral("yyyy-MM-dd") << QDateTime();
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, format);
        QFETCH(QDateTime, date);
        const QDateTime parsed = DateAndTimeSettings::getDateObjectFromDateString(text, format);
        // Validity is compared first, because an invalid date has no meaningful instant. Valid
        // dates are then compared as milliseconds since the epoch, so a differing zone in the
        // result does not matter.
        QCOMPARE(parsed.isValid(), date.isValid());
        if (date.isValid())
            QCOMPARE(parsed.toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
    }

    // 13:05:09 UTC is 14:05 in Berlin.
    void render_data()
    {
        QTest::addColumn<QString>("locale");
        // As the rows show, 0 gives date and time, 1 the date, 2 the time and 3 a relative day,
        // while 5 is an unknown value that gives empty text.
        QTest::addColumn<quint64>("type");
        QTest::addColumn<QString>("text");
        // The character before PM is U+202F, a narrow no-break space; an ordinary space would fail
        // the comparison.
        QTest::newRow("en_US date and time") << QStringLiteral("en_US") << quint64(0) << QStringLiteral(u"Mar 3, 2024, 2:05\u202FPM");
        QTest::newRow("en_US date") << QStringLiteral("en_US") << quint64(1) << QStringLiteral("Mar 3, 2024");
        QTest::newRow("en_US time") << QStringLiteral("en_US") << quint64(2) << QStringLiteral(u"2:05\u202FPM");
        // A day too far back for a label falls back to the date alone.
        QTest::newRow("en_US relative, long ago") << QStringLiteral("en_US") << quint64(3) << QStringLiteral("Mar 3, 2024");
        QTest::newRow("en_US unknown type") << QStringLiteral("en_US") << quint64(5) << QStringLiteral("");
        QTest::newRow("de_DE date and time") << QStringLiteral("de_DE") << quint64(0) << QStringLiteral("03.03.2024, 14:05");
        QTest::newRow("de_DE date") << QStringLiteral("de_DE") << quint64(1) << QStringLiteral("03.03.2024");
        QTest::newRow("fr_FR date and time") << QStringLiteral("fr_FR") << quint64(0) << QStringLiteral("3 mars 2024, 14:05");
        QTest::newRow("es_ES time") << QStringLiteral("es_ES") << quint64(2) << QStringLiteral("14:05");
    }
    void render()
    {
        QFETCH(QString, locale);
        QFETCH(quint64, type);
        QFETCH(QString, text);
        // init has already set en_US for this row, so the row's locale must be set here, before
        // rendering.
        QLocale::setDefault(QLocale(locale));
        const QDateTime date = utc(2024, 3, 3, 13, 5, 9);
        QCOMPARE(DateAndTimeSettings::userVisibleDateTimeStringForInputDate(date, type), text);
        // The same through the server's text and format.
        QCOMPARE(DateAndTimeSettings::userVisibleDateTimeStringForInputDateTimeString(
                     QStringLiteral("2024-03-03T13:05:09+0000"), kServerFormat, type),
                 text);
    }

    // isNull is stricter than a comparison with "", which a null string would also pass. An
    // invalid date and an unreadable text must both give a null string, even for the unknown type
    // 5.
    void absentDatesGiveNone()
    {
        for (quint64 type : {0, 1, 2, 3, 5}) {
            QVERIFY(DateAndTimeSettings::userVisibleDateTimeStringForInputDate(QDateTime(), type).isNull());
            QVERIFY(DateAndTimeSettings::userVisibleDateTimeStringForInputDateTimeString(
                        QStringLiteral("not a date"), kServerFormat, type).isNull());
        }
    }

    void relativeLabelsComeFromTheMainLocalization()
    {
        const QDate today = QDate::currentDate();
        // One second past midnight and, below, one second before it: two instants so close
        // together must get different labels, so the calendar day decides and not the hours
        // elapsed.
        const QDateTime earlierToday = local(today, QTime(0, 0, 1));
        const QDateTime lateYesterday = local(today.addDays(-1), QTime(23, 59, 59));
        const QDateTime dayBefore = local(today.addDays(-2), QTime(12, 0));
        const QDateTime tomorrow = local(today.addDays(1), QTime(12, 0));

        // Without a table the key stands for itself.
        QCOMPARE(DateAndTimeSettings::userVisibleDateTimeStringWithCurrentDateComparisonForInputDate(earlierToday),
                 QStringLiteral("ID_LABEL_TODAY"));

        // Keys the lookup does not know get a null string. The tests below need only the two
        // labels, since other days are shown as dates.
        DateAndTimeSettings::setMainLocalizationLookup([](const QString &key) {
            if (key == QStringLiteral("ID_LABEL_TODAY"))
                return QStringLiteral("Heute");
            if (key == QStringLiteral("ID_LABEL_YESTERDAY"))
                return QStringLiteral("Gestern");
            return QString();
        });
        QCOMPARE(DateAndTimeSettings::userVisibleDateTimeStringForInputDate(earlierToday, 3), QStringLiteral("Heute"));
        QCOMPARE(DateAndTimeSettings::userVisibleDateTimeStringForInputDate(lateYesterday, 3), QStringLiteral("Gestern"));
        // Two days back has no label, so type 3 must give the same text as type 1. The same holds
        // for tomorrow, which has no label either.
        QCOMPARE(DateAndTimeSettings::userVisibleDateTimeStringForInputDate(dayBefore, 3),
                 DateAndTimeSettings::userVisibleDateTimeStringForInputDate(dayBefore, 1));
        QCOMPARE(DateAndTimeSettings::userVisibleDateTimeStringForInputDate(tomorrow, 3),
                 DateAndTimeSettings::userVisibleDateTimeStringForInputDate(tomorrow, 1));
        QVERIFY(!DateAndTimeSettings::userVisibleDateTimeStringForInputDate(tomorrow, 3).contains(u':'));
    }

    void calendarTests()
    {
        const QDate today = QDate::currentDate();
        QVERIFY(isToday(QDateTime::currentDateTime()));
        QVERIFY(isTomorrow(local(today.addDays(1), QTime(0, 0))));
        QVERIFY(isYesterday(local(today.addDays(-1), QTime(23, 59, 59))));
        QVERIFY(!isToday(QDateTime()));
        // Midnight opens the new day, so today at 0:00 is no longer yesterday.
        QVERIFY(!isYesterday(local(today, QTime(0, 0))));

        // Local days, not UTC days: 23:30 UTC on 3 March is 00:30 on 4 March in Berlin.
        QVERIFY(isSameDayAs(utc(2024, 3, 3, 23, 30, 0), local(QDate(2024, 3, 4), QTime(12, 0))));
        // 22:30 UTC is 23:30 in Berlin, still 3 March, so moving one hour back changes the answer.
        QVERIFY(!isSameDayAs(utc(2024, 3, 3, 22, 30, 0), local(QDate(2024, 3, 4), QTime(12, 0))));
        QVERIFY(!isSameDayAs(utc(2024, 3, 3, 12, 0, 0), QDateTime()));

        const QDateTime morning = local(QDate(2024, 3, 3), QTime(8, 0));
        const QDateTime evening = local(QDate(2024, 3, 3), QTime(20, 0));
        // Two times on one day are not more recent than each other in either order; the hours are
        // ignored.
        QVERIFY(!isMoreRecentDayThan(morning, evening));
        QVERIFY(!isMoreRecentDayThan(evening, morning));
        // Two seconds apart, but across midnight, so the day is more recent; the reverse order
        // must say no.
        QVERIFY(isMoreRecentDayThan(local(QDate(2024, 3, 4), QTime(0, 0, 1)), local(QDate(2024, 3, 3), QTime(23, 59, 59))));
        QVERIFY(!isMoreRecentDayThan(local(QDate(2024, 3, 3), QTime(23, 59, 59)), local(QDate(2024, 3, 4), QTime(0, 0, 1))));

        QVERIFY(!isMoreRecentTimeThan(utc(2024, 3, 3, 10, 0, 0, 900), utc(2024, 3, 3, 10, 0, 0, 400)));
        QVERIFY(isMoreRecentTimeThan(utc(2024, 3, 3, 10, 0, 1, 100), utc(2024, 3, 3, 10, 0, 0, 900)));
        QVERIFY(!isMoreRecentTimeThan(utc(2024, 3, 3, 10, 0, 0), utc(2024, 3, 3, 10, 0, 1)));
        // An invalid date is not more recent than a valid one.
        QVERIFY(!isMoreRecentTimeThan(QDateTime(), utc(2024, 3, 3, 10, 0, 0)));
    }
};

// The moc include after this line is needed because a class with Q_OBJECT is defined in a source
// file and not in a header.
TAVRIX_TEST(DateTextsTest)
#include "DateTextsTest.moc"
