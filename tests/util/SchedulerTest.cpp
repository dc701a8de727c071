/*
 * Checks timers against the real clock first and then against a manual one that moves only when
 * told to. All tests share one scheduler, so those on the manual clock begin with a reset, and the
 * real-clock tests have to come before them. Advancing the manual clock runs whatever falls due on
 * the way, in order of due time.
 */
#include "TestMain.h"

#include "util/DispatchQueue.h"
#include "util/IdleRegistry.h"
#include "util/Scheduler.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>

class SchedulerTest : public QObject
{
    Q_OBJECT

private slots:
    void realClockFiresOnMainQueue()
    {
        auto &s = Scheduler::shared();
        QElapsedTimer t;
        t.start();
        std::atomic<bool> fired{false};
        std::atomic<bool> onMain{false};
        s.after(30, [&] {
            fired = true;
            onMain = DispatchQueue::isMainThread();
        });
        QTRY_VERIFY(fired.load());
        // Allows 5 ms less than the requested 30, since a timer may fire slightly early.
        QVERIFY(t.elapsed() >= 25);
        QVERIFY(onMain);
    }

    void cancelledTimerNeverFires()
    {
        auto &s = Scheduler::shared();
        bool fired = false;
        const auto id = s.after(10, [&] { fired = true; });
        QVERIFY(s.isActive(id));
        s.cancel(id);
        QVERIFY(!s.isActive(id));
        // Waits four times the delay, so a timer that survived its cancel would have fired by now.
        QTest::qWait(40);
        QVERIFY(!fired);
    }

    // From here on the clock is manual; the class runs in a process of its own.
    void manualClockRunsLongTimersAtOnce()
    {
        auto &s = Scheduler::shared();
        s.reset();
        s.useManualClock();
        QStringList order;
        s.after(5000, [&] { order << QStringLiteral("first upload"); });
        const auto repeating = s.every(120000, [&] { order << QStringLiteral("upload"); });
        s.after(2000, [&] { order << QStringLiteral("splash"); });

        // One millisecond short of the earliest timer; the next step of 1 reaches 2000 exactly and
        // must fire it.
        s.advance(1999);
        QVERIFY(order.isEmpty());
        s.advance(1);
        QCOMPARE(order, QStringList{"splash"});
        // Brings the clock from 2000 to 360000, so the repeating timer fires at 120000, 240000
        // and, exactly on the end point, 360000.
        s.advance(120000 * 3 - 2000);
        QCOMPARE(order, (QStringList{"splash", "first upload", "upload", "upload", "upload"}));
        QCOMPARE(s.now() >= 360000, true);
        s.cancel(repeating);
        s.advance(500000);
        QCOMPARE(order.size(), 5);
    }

    // A task that schedules a follow-up sees it fire at the right virtual time.
    void followUpsFireInsideOneAdvance()
    {
        auto &s = Scheduler::shared();
        s.reset();
        s.useManualClock();
        const qint64 start = s.now();
        QList<qint64> times;
        s.after(2000, [&] {
            times << s.now() - start;
            s.after(1000, [&] {
                times << s.now() - start;
                s.after(2000, [&] { times << s.now() - start; });
            });
        });
        s.advance(10000);
        // Each delay counts from the virtual time at which its task ran, 2000 + 1000 + 2000, not
        // from the 10000 the clock is heading for.
        QCOMPARE(times, (QList<qint64>{2000, 3000, 5000}));
    }

    void tasksGoToTheirQueue()
    {
        auto &s = Scheduler::shared();
        s.reset();
        s.useManualClock();
        DispatchQueue queue(QStringLiteral("com.Kestovine.OperationQueue"));
        std::atomic<bool> onQueue{false};
        s.after(100, [&] { onQueue = queue.isCurrent(); }, &queue);
        s.advance(100);
        // Read without any wait, so advance() must not return before the task on the other queue
        // has run.
        QVERIFY(onQueue);
    }
};

TAVRIX_TEST(SchedulerTest)
#include "SchedulerTest.moc"
