/*
 * Checks the two download queues and the two maps of running downloads that PendingTasks holds,
 * above all when several threads use them. A Gate blocks operations inside the queues, so a test
 * can count how many run at once and then let them all go. Each test makes its own PendingTasks
 * and Gate, and must release the gate before it waits for a queue, since a blocked operation would
 * never finish.
 */
#include "TestMain.h"

#include "util/PendingTasks.h"

#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace pendingtaskstest {

// Operations that hold until the gate opens, counting how many run at once.
struct Gate
{
    // Guards open alone. The two counters are atomic because the test thread reads them without
    // taking the lock.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> running{0};
    // Counts every operation that ever began and is not lowered again, while running falls as
    // operations leave the gate.
    std::atomic<int> started{0};

    std::function<void()> work()
    {
        // The closure keeps a pointer to this gate, so the gate must outlive every operation made
        // from it. Both counters rise before the wait, so operations held at the gate count as
        // running.
        return [this] {
            ++started;
            ++running;
            std::unique_lock lock(mutex);
            cv.wait(lock, [this] { return open; });
            --running;
        };
    }
    void release()
    {
        {
            // Setting open under the lock keeps a worker from missing the signal between testing
            // the condition and falling asleep. The gate stays open, so operations that start
            // later pass straight through.
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

} // namespace pendingtaskstest

using namespace pendingtaskstest;

class PendingTasksTest : public QObject
{
    Q_OBJECT

private slots:
    void queuesAreCreatedOnceWithNameAndWidth()
    {
        PendingTasks tasks;
        const auto queue = tasks.downloadQueue();
        QCOMPARE(tasks.downloadQueue(), queue);
        QCOMPARE(queue->name(), QStringLiteral("com.Kestovine.ImageDownloadQueue"));
        QCOMPARE(queue->maxConcurrentOperationCount(), 4);
        const auto sync = tasks.downloadQueueForSync();
        QVERIFY(sync != queue);
        QCOMPARE(sync->name(), QStringLiteral("com.Kestovine.ImageDownloadQueueForSync"));
        QCOMPARE(sync->maxConcurrentOperationCount(), 4);

        // Setting null drops the stored queue, and the next request builds a new one with the same
        // name and width instead of returning null.
        tasks.setDownloadQueue(nullptr);
        const auto fresh = tasks.downloadQueue();
        QVERIFY(fresh != queue);
        QCOMPARE(fresh->name(), QStringLiteral("com.Kestovine.ImageDownloadQueue"));
        QCOMPARE(fresh->maxConcurrentOperationCount(), 4);
    }

    void fourRunTheRestWait()
    {
        PendingTasks tasks;
        Gate gate;
        for (int i = 0; i < 6; ++i)
            tasks.downloadQueue()->addOperation(gate.work());
        QTRY_COMPARE(gate.running.load(), 4);
        // Four running proves too little, as a fifth might start a moment later. The pause gives
        // it that chance before started is checked.
        QTest::qWait(50);
        QCOMPARE(gate.started.load(), 4);
        gate.release();
        tasks.downloadQueue()->waitUntilAllOperationsAreFinished();
        QCOMPARE(gate.started.load(), 6);
    }

    void bothQueuesRunEightAtOnce()
    {
        PendingTasks tasks;
        Gate gate;
        for (int i = 0; i < 5; ++i) {
            tasks.downloadQueue()->addOperation(gate.work());
            tasks.downloadQueueForSync()->addOperation(gate.work());
        }
        // Each queue has its own limit of four: ten operations are added, eight run and one waits
        // in each queue. A shared limit would stop at four.
        QTRY_COMPARE(gate.running.load(), 8);
        gate.release();
        tasks.downloadQueue()->waitUntilAllOperationsAreFinished();
        tasks.downloadQueueForSync()->waitUntilAllOperationsAreFinished();
        QCOMPARE(gate.started.load(), 10);
    }

    // Four download callbacks remove their keys at once; exactly one of them
    // sees the map become empty.
    void mapChangesFromSeveralThreads()
    {
        PendingTasks tasks;
        constexpr int kKeys = 400;
        tasks.updateDownloadsInProgress([](PendingTasks::DownloadMap &map) {
            for (int i = 0; i < kKeys; ++i)
                map.insert(QString::number(i), nullptr);
        });
        QCOMPARE(tasks.downloadsInProgress().size(), kKeys);

        // Counts the removals that report an empty map. The update returns the size left by its
        // own change; if the size were read in a separate step, two threads could both see 0 and
        // both act as the last one.
        std::atomic<int> sawEmpty{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                // Thread t takes every fourth key from t on, so thread 1 removes 1, 5, 9 up to
                // 397. Each key is removed once, 100 by each thread.
                for (int i = t; i < kKeys; i += 4) {
                    if (tasks.updateDownloadsInProgress([&](auto &map) { map.remove(QString::number(i)); }) == 0)
                        ++sawEmpty;
                }
            });
        }
        for (auto &th : threads)
            th.join();
        QCOMPARE(sawEmpty.load(), 1);
        QVERIFY(tasks.downloadsInProgress().isEmpty());
        QVERIFY(tasks.downloadsInProgressForSync().isEmpty());

        // The sync map is separate: an entry put there leaves the other map at 0.
        tasks.setDownloadsInProgressForSync({{QStringLiteral("k"), nullptr}});
        QCOMPARE(tasks.downloadsInProgressForSync().size(), 1);
        QCOMPARE(tasks.downloadsInProgress().size(), 0);
    }

    // The holder's end cancels nothing that was already queued.
    void endingTheHolderCancelsNothing()
    {
        // Gate and counter stand outside the inner block because the operations still use them
        // after the PendingTasks is gone.
        Gate gate;
        std::atomic<int> finished{0};
        {
            PendingTasks tasks;
            for (int i = 0; i < 6; ++i) {
                tasks.downloadQueue()->addOperation([&gate, &finished](BlockOperation &op) {
                    gate.work()();
                    if (!op.isCancelled())
                        ++finished;
                });
            }
            // The block ends with four operations held and two queued, and the gate still shut.
            // The destructor therefore must not wait for them, or the test would hang here.
            QTRY_COMPARE(gate.running.load(), 4);
        }
        gate.release();
        // The queue can no longer be reached to wait on, so the counter is polled. Cancelling the
        // two queued operations would leave it at 4.
        QTRY_COMPARE(finished.load(), 6);
    }
};

TAVRIX_TEST(PendingTasksTest)
#include "PendingTasksTest.moc"
