/*
 * Checks when, where and in what order NotificationCenter calls its observers. Each slot builds a
 * center of its own, so no observer carries over. A post from the main thread has called its
 * observers by the time it returns, while posts from a worker wait until the main thread handles
 * them.
 */
#include "TestMain.h"

#include "util/DispatchQueue.h"
#include "util/IdleRegistry.h"
#include "util/NotificationCenter.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

class NotificationCenterTest : public QObject
{
    Q_OBJECT

private slots:
    void postFromMainDeliversBeforeReturning()
    {
        NotificationCenter center;
        QVariantMap got;
        int calls = 0;
        const auto id = center.addObserver("A", [&](const QVariantMap &info) {
            got = info;
            ++calls;
        });
        // Adds 100 so that a delivery under the wrong name shows up as 101 calls instead of 1.
        center.addObserver("B", [&](const QVariantMap &) { calls += 100; });
        center.post("A", {{"n", 1}});
        QCOMPARE(calls, 1);
        QCOMPARE(got.value("n").toInt(), 1);
        center.removeObserver(id);
        center.post("A");
        QCOMPARE(calls, 1);
    }

    // Posts from other threads reach observers on the main thread, in order.
    void postFromWorkerArrivesOnMainThread()
    {
        NotificationCenter center;
        QList<int> seen;
        bool allOnMain = true;
        center.addObserver("N", [&](const QVariantMap &info) {
            allOnMain = allOnMain && QThread::currentThread() == qApp->thread();
            seen << info.value("i").toInt();
        });
        std::thread worker([&] {
            for (int i = 0; i < 50; ++i)
                center.post("N", {{"i", i}});
        });
        worker.join();
        // The worker has finished its 50 posts, but the main thread has not yet handled events, so
        // the list must still be empty.
        QVERIFY(seen.isEmpty()); // nothing ran on the worker
        QVERIFY(IdleRegistry::waitForAll(5000));
        QCOMPARE(seen.size(), 50);
        for (int i = 0; i < 50; ++i)
            QCOMPARE(seen[i], i);
        QVERIFY(allOnMain);
    }

    // An observer removed by an earlier one of the same post is not called.
    void removalDuringDelivery()
    {
        NotificationCenter center;
        int second = 0;
        NotificationCenter::ObserverId secondId = 0;
        // Captures secondId by reference: the next line fills it in, and it is read only when the
        // post runs.
        center.addObserver("X", [&](const QVariantMap &) { center.removeObserver(secondId); });
        secondId = center.addObserver("X", [&](const QVariantMap &) { ++second; });
        center.post("X");
        QCOMPARE(second, 0);
    }

    void observerWithContextGoesWithIt()
    {
        NotificationCenter center;
        int calls = 0;
        auto *context = new QObject;
        center.addObserver("C", [&](const QVariantMap &) { ++calls; }, context);
        center.post("C");
        QCOMPARE(calls, 1);
        // Deleting the context is enough to remove the observer; removeObserver is not called.
        delete context;
        center.post("C");
        QCOMPARE(calls, 1);
        QCOMPARE(center.observerCount("C"), 0);
    }
};

TAVRIX_TEST(NotificationCenterTest)
#include "NotificationCenterTest.moc"
