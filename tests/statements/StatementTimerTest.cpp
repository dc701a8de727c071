// The rhythm of the learning-statement uploads on the Scheduler's manual
// clock: the first pass five seconds after a start, then one every 120
// seconds, and one timer however often it is started.
#include "../app/CoreFixture.h"
#include "FakeReachability.h"
#include "TestMain.h"

#include "util/Scheduler.h"

using namespace core;

class StatementTimerTest : public QObject
{
    Q_OBJECT

    FakeReachability m_reachability{true};
    QList<qint64> m_passes; // the clock at each pass
    qint64 m_start = 0;

    // Moves the clock by `ms` and answers the passes that ran meanwhile,
    // in milliseconds since the test began.
    QList<qint64> advance(qint64 ms)
    {
        m_passes.clear();
        Scheduler::shared().advance(ms);
        QList<qint64> since;
        for (const qint64 at : m_passes)
            since << at - m_start;
        return since;
    }

private slots:
    void initTestCase()
    {
        Scheduler::shared().useManualClock();
        store()->setLearningStatementUpload([this] { m_passes << Scheduler::shared().now(); });
    }

    void init()
    {
        Scheduler::shared().reset();
        store()->setTinCantimer(0);
        m_reachability.setOnline(true);
        m_start = Scheduler::shared().now();
    }

    void firstPassAfterFiveSecondsThenEvery120()
    {
        store()->syncTinCanInit();
        QCOMPARE(advance(4999), QList<qint64>());
        QCOMPARE(advance(1), QList<qint64>{5000});
        QVERIFY(Scheduler::shared().isActive(store()->tinCantimer()));
        QCOMPARE(advance(119999), QList<qint64>());
        QCOMPARE(advance(1), QList<qint64>{125000});
        QCOMPARE(advance(360000), (QList<qint64>{245000, 365000, 485000}));
        QCOMPARE(Scheduler::shared().activeCount(), 1);
    }

    // A library resync starts the uploads again: the rhythm follows the
    // later start and one timer remains.
    void aLaterStartMovesTheRhythm()
    {
        store()->syncTinCanInit();
        QCOMPARE(advance(60000), QList<qint64>{5000});
        const quint64 first = store()->tinCantimer();
        store()->syncTinCanInit();
        QCOMPARE(advance(5000), QList<qint64>{65000});
        QVERIFY(!Scheduler::shared().isActive(first));
        QCOMPARE(advance(120000), QList<qint64>{185000});
        QCOMPARE(Scheduler::shared().activeCount(), 1);
    }

    void twoStartsWithinFiveSeconds()
    {
        store()->syncTinCanInit();
        QCOMPARE(advance(2000), QList<qint64>());
        store()->syncTinCanInit();
        QCOMPARE(advance(5000), (QList<qint64>{5000, 7000}));
        QCOMPARE(Scheduler::shared().activeCount(), 1);
        QCOMPARE(advance(120000), QList<qint64>{127000});
    }

    void offlinePassesDoNothing()
    {
        m_reachability.setOnline(false);
        store()->syncTinCanInit();
        QCOMPARE(advance(125000), QList<qint64>());
        m_reachability.setOnline(true);
        QCOMPARE(advance(120000), QList<qint64>{245000});
    }
};

TAVRIX_TEST(StatementTimerTest)
#include "StatementTimerTest.moc"
