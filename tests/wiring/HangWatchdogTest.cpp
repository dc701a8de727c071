// The optional main-thread hang watchdog: which values of
// "WatchdogThresholdValue" start one, and what a hang logs.
#include "LogCapture.h"
#include "TestMain.h"

#include "platform/HangWatchdog.h"
#include "wiring/AppSetup.h"

#include <QTest>
#include <QThread>

// Drives the watchdog along two paths: a table of environment values goes through the start
// function in AppSetup, and a directly built one-second watchdog faces a real block of the test's
// own thread. Both judge by captured log lines, and the cleanup after each row keeps one row's
// variable and watchdog from reaching the next.
class HangWatchdogTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        qunsetenv("WatchdogThresholdValue");
        AppSetup::startHangWatchdog(); // stops the one a row started
    }

    void thresholdFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value"); // null: unset
        QTest::addColumn<double>("threshold"); // 0: no watchdog
        QTest::newRow("unset") << QByteArray() << 0.0;
        QTest::newRow("empty") << QByteArray("") << 0.0;
        QTest::newRow("0") << QByteArray("0") << 0.0;
        QTest::newRow("abc") << QByteArray("abc") << 0.0;
        QTest::newRow("-3") << QByteArray("-3") << 0.0;
        QTest::newRow("3") << QByteArray("3") << 3.0;
        QTest::newRow("5s") << QByteArray("5s") << 5.0;
        QTest::newRow("leading blanks") << QByteArray("  7") << 7.0;
        // Clamped, not wrapped: cut to 32 bits the value would be 1215752191, also positive, so
        // only the exact threshold comparison tells the two apart.
        QTest::newRow("past int") << QByteArray("99999999999") << 2147483647.0;
    }
    void thresholdFromEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(double, threshold);
        // isNull, since isEmpty would also hold for the "empty" row and leave the set-but-empty
        // variable untested.
        if (value.isNull())
            qunsetenv("WatchdogThresholdValue");
        else
            qputenv("WatchdogThresholdValue", value);
        // Capturing must begin before the start, or the description logged there is missed.
        LogCapture log;
        HangWatchdog *watchdog = AppSetup::startHangWatchdog();
        QCOMPARE(watchdog != nullptr, threshold > 0);
        if (!watchdog) {
            QCOMPARE(log.countContaining("HangWatchdog:"), 0);
            return;
        }
        QCOMPARE(watchdog->thresholdSeconds(), threshold);
        // Its description is logged as it starts.
        QCOMPARE(log.count(watchdog->description()), 1);
    }

    void blockedMainThreadReportsOneHang()
    {
        LogCapture log;
        HangWatchdog watchdog(1.0);
        QThread::msleep(2500); // the hang: the first heartbeat waits all along
        QTRY_COMPARE_WITH_TIMEOUT(log.countContaining("Hang report"), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(log.countContaining("the main thread answered again"), 1, 10000);
        // Counted again after the recovery: 2.5 seconds span the threshold twice, and a second
        // report for the same block would show only now.
        QCOMPARE(log.countContaining("Hang report"), 1);
    }
};

TAVRIX_TEST(HangWatchdogTest)
#include "HangWatchdogTest.moc"
