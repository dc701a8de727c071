/*
 * Exercises the task queues under real threads: serial dispatch queues, the main queue, operation
 * queues of a given width, and the registry that waits for all of them. Tasks report through
 * atomics or mutex-guarded lists that the test owns, and each test waits for its queue before it
 * reads the results. Where timing decides whether a fault would show, tasks hold their place until
 * a condition is met or sleep briefly. Waits that could otherwise hang have a deadline, so a
 * failure ends in a failed check.
 */
#include "TestMain.h"

#include "util/DispatchQueue.h"
#include "util/IdleRegistry.h"
#include "util/OperationQueue.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class QueuesTest : public QObject
{
    Q_OBJECT

private slots:
    // Tasks from several threads run one at a time, and each thread's tasks
    // keep their order.
    void serialQueueIsSerialAndOrdered()
    {
        DispatchQueue queue(QStringLiteral("com.Kestovine.TestQueue"));
        std::mutex mutex;
        std::vector<std::pair<int, int>> seen; // (thread, sequence)
        std::atomic<int> inside{0};
        std::atomic<int> maxInside{0};

        constexpr int kThreads = 4;
        constexpr int kTasks = 500;
        std::vector<std::thread> producers;
        for (int t = 0; t < kThreads; ++t) {
            producers.emplace_back([&, t] {
                for (int i = 0; i < kTasks; ++i) {
                    queue.async([&, t, i] {
                        // Counts the tasks that are inside their body right now; a value of 2
                        // would mean that two overlapped.
                        const int now = ++inside;
                        maxInside = std::max(maxInside.load(), now);
                        QVERIFY(queue.isCurrent());
                        {
                            std::lock_guard lock(mutex);
                            seen.emplace_back(t, i);
                        }
                        --inside;
                    });
                }
            });
        }
        // The producers must be done before the wait below, or the queue could fall idle between
        // two posts and the wait would end with tasks still to come.
        for (auto &p : producers)
            p.join();
        queue.waitUntilIdle();

        QCOMPARE(int(seen.size()), kThreads * kTasks);
        QCOMPARE(maxInside.load(), 1);
        // Holds the sequence number expected next from each thread. The threads may interleave
        // freely, so (0,0), (1,0), (0,1) passes, but (0,1) ahead of (0,0) fails.
        std::vector<int> next(kThreads, 0);
        for (const auto &[t, i] : seen) {
            QCOMPARE(i, next[t]);
            ++next[t];
        }
        QVERIFY(!queue.isCurrent());
    }

    // A task that spins a local event loop must not run the next task of its
    // own queue inside itself.
    void nestedEventLoopDoesNotRunQueuedTasks()
    {
        DispatchQueue queue(QStringLiteral("com.Kestovine.NestedQueue"));
        QStringList order;
        std::mutex mutex;
        auto log = [&](const QString &s) {
            std::lock_guard lock(mutex);
            order << s;
        };
        queue.async([&] {
            log(QStringLiteral("first begins"));
            QEventLoop loop;
            // The timer quits the loop after 50 ms, which leaves time for the second task to be
            // queued while the first is still spinning.
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
            log(QStringLiteral("first ends"));
        });
        queue.async([&] { log(QStringLiteral("second")); });
        queue.waitUntilIdle();
        // If the nested loop picked up queued work, second would stand between the two entries of
        // the first task.
        QCOMPARE(order, (QStringList{"first begins", "first ends", "second"}));
    }

    void mainQueueRunsOnMainThread()
    {
        DispatchQueue worker(QStringLiteral("com.Kestovine.Worker"));
        std::atomic<bool> ranOnMain{false};
        std::atomic<bool> workerSawCurrent{false};
        worker.async([&] {
            workerSawCurrent = DispatchQueue::current() == &worker;
            DispatchQueue::main().async([&] { ranOnMain = DispatchQueue::isMainThread(); });
        });
        // The worker's task creates main-queue work while this wait is under way, so the wait must
        // cover work that did not exist when it began.
        QVERIFY(IdleRegistry::waitForAll());
        QVERIFY(workerSawCurrent);
        QVERIFY(ranOnMain);
    }

    // What a main-queue task holds is released on the main thread, even
    // when the main thread runs the task before the post from another
    // thread has returned (it waits in its event loop meanwhile).
    void mainQueueTaskIsReleasedOnMainThread()
    {
        struct Held
        {
            explicit Held(std::atomic<int> *counter)
                : offMain(counter)
            {
            }
            std::atomic<int> *offMain;
            // Runs on whichever thread drops the last reference, and counts each time that is not
            // the main thread.
            ~Held()
            {
                if (!DispatchQueue::isMainThread())
                    ++*offMain;
            }
        };
        std::atomic<int> offMain{0};
        std::atomic<int> ran{0};
        constexpr int kTasks = 3000;
        std::thread poster([&] {
            for (int i = 0; i < kTasks; ++i) {
                auto held = std::make_shared<Held>(&offMain);
                // The pointer is moved into the task, so the posting thread keeps no reference of
                // its own. With a copy, the poster could be the last holder and the count would
                // rise for a reason that has nothing to do with the queue.
                DispatchQueue::main().async([held = std::move(held), &ran] { ++ran; });
            }
        });
        const QDeadlineTimer deadline(30000);
        // One wait is not enough, because the main queue can be idle between two posts while the
        // poster is still working. The loop goes by the number of tasks run, and the deadline ends
        // it if some never arrive.
        while (ran.load() < kTasks && !deadline.hasExpired())
            IdleRegistry::waitForAll();
        poster.join();
        QCOMPARE(ran.load(), kTasks);
        QVERIFY(IdleRegistry::waitForAll());
        QCOMPARE(offMain.load(), 0);
    }

    void exceptionInTaskKeepsQueueAlive()
    {
        DispatchQueue queue(QStringLiteral("com.Kestovine.Throwing"));
        std::atomic<int> after{0};
        // The exception leaves the task's body, so the queue itself has to catch it and go on to
        // the next task.
        queue.async([] { throw std::runtime_error("boom"); });
        queue.async([&] { ++after; });
        queue.waitUntilIdle();
        QCOMPARE(after.load(), 1);
    }

    void destructorRunsQueuedTasks()
    {
        std::atomic<int> ran{0};
        {
            // The queue goes out of scope right after the posts, while the 1 ms sleeps make it
            // likely that tasks are still waiting. Its destructor has to run them before it
            // returns, as the count is read straight afterwards.
            DispatchQueue queue(QStringLiteral("com.Kestovine.Short"));
            for (int i = 0; i < 10; ++i)
                queue.async([&] {
                    QThread::msleep(1);
                    ++ran;
                });
        }
        QCOMPARE(ran.load(), 10);
    }

    void operationQueueRespectsWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("serial") << 1;
        QTest::newRow("four") << 4;
        QTest::newRow("ten") << 10;
    }
    void operationQueueRespectsWidth()
    {
        QFETCH(int, width);
        OperationQueue queue(QStringLiteral("com.Kestovine.Width"), width);
        std::atomic<int> running{0};
        std::atomic<int> peak{0};
        std::atomic<int> done{0};
        for (int i = 0; i < 40; ++i) {
            queue.addOperation([&] {
                const int now = ++running;
                int old = peak.load();
                // Raises peak to now without losing a higher value from another thread: a failed
                // exchange reloads old, and the loop ends once old is at least now.
                while (now > old && !peak.compare_exchange_weak(old, now)) {
                }
                // Stay until the queue has been seen at its full width, so a
                // slow machine cannot make it look narrower.
                QDeadlineTimer deadline(2000);
                while (peak.load() < width && !deadline.hasExpired())
                    QThread::msleep(1);
                QThread::msleep(1);
                --running;
                ++done;
            });
        }
        queue.waitUntilAllOperationsAreFinished();
        QCOMPARE(done.load(), 40);
        // Equality checks both sides: more would break the limit, and less would mean that the
        // queue never used its full width. Once the peak has been reached, later operations no
        // longer wait for it.
        QCOMPARE(peak.load(), width);
        QCOMPARE(queue.operationCount(), 0);
    }

    void cancelQueuedAndRunningOperations()
    {
        OperationQueue queue(QStringLiteral("com.Kestovine.Cancel"), 1);
        std::atomic<bool> started{false};
        std::atomic<bool> sawCancel{false};
        std::atomic<int> completions{0};

        // Occupies the only slot until it is cancelled, so the five operations added below cannot
        // start first.
        auto running = queue.addOperation([&](BlockOperation &op) {
            started = true;
            while (!op.isCancelled())
                QThread::msleep(1);
            sawCancel = true;
        });
        // Setting the block after adding the operation is in time, because the operation cannot
        // finish before the cancel further down. The same holds for the queued ones.
        running->setCompletionBlock([&] { ++completions; });

        std::atomic<int> queuedRan{0};
        std::vector<std::shared_ptr<BlockOperation>> queued;
        for (int i = 0; i < 5; ++i) {
            auto op = queue.addOperation([&] { ++queuedRan; });
            op->setCompletionBlock([&] { ++completions; });
            queued.push_back(op);
        }
        // Cancelling before the operation has started would skip its body, and sawCancel would
        // stay false.
        QTRY_VERIFY(started.load());
        // The count includes the running operation: 1 running and 5 queued.
        QCOMPARE(queue.operationCount(), 6);

        queue.cancelAllOperations();
        queue.waitUntilAllOperationsAreFinished();
        QVERIFY(sawCancel);
        QCOMPARE(queuedRan.load(), 0); // cancelled before they started: main() never ran
        QCOMPARE(completions.load(), 6); // but every operation finished
        for (auto &op : queued)
            QVERIFY(op->isFinished() && op->isCancelled());
    }

    // An asynchronous operation holds its slot until it calls finish().
    void asynchronousOperationHoldsItsSlot()
    {
        // Its main() returns without finishing, so the operation stays executing until end() or
        // the cancel hook calls finish().
        class Deferred : public Operation
        {
        public:
            std::atomic<bool> started{false};
            void end() { finish(); }

        protected:
            bool isAsynchronous() const override { return true; }
            void main() override { started = true; }
            void cancelled() override { finish(); }
        };

        OperationQueue queue(QStringLiteral("com.Kestovine.Async"), 1);
        auto first = std::make_shared<Deferred>();
        auto second = std::make_shared<Deferred>();
        queue.addOperation(first);
        queue.addOperation(second);
        QTRY_VERIFY(first->started.load());
        // Gives the second operation time to start wrongly before the check that it has not.
        QThread::msleep(20);
        QVERIFY(!second->started.load());
        QVERIFY(first->isExecuting());
        first->end();
        QTRY_VERIFY(second->started.load());
        second->cancel(); // its cancel hook finishes it
        queue.waitUntilAllOperationsAreFinished();
        QVERIFY(second->isFinished());
    }

    // An operation that may start on any thread is started by the thread
    // that ended the one before it, within the queue's width; thousands that
    // end at once as they start run through without nesting their starts.
    void operationStartedWhereTheLastEnded()
    {
        // Records the thread that ran main(), and finishes either inside main() or later through
        // end(), depending on the constructor's flag.
        class Handed : public Operation
        {
        public:
            explicit Handed(bool endAtOnce)
                : m_endAtOnce(endAtOnce)
            {
            }
            std::atomic<bool> started{false};
            std::thread::id startedOn;
            void end() { finish(); }

        protected:
            bool isAsynchronous() const override { return true; }
            bool startsOnAnyThread() const override { return true; }
            void main() override
            {
                // Stored before started is set, so a thread that has seen started as true can read
                // the id without a lock.
                startedOn = std::this_thread::get_id();
                started = true;
                if (m_endAtOnce)
                    finish();
            }

        private:
            bool m_endAtOnce;
        };

        // With a width of 2 the first two operations fill the queue and the third has to wait for
        // one of them to end.
        OperationQueue queue(QStringLiteral("com.Kestovine.Handed"), 2);
        std::vector<std::shared_ptr<Handed>> ops;
        for (int i = 0; i < 3; ++i) {
            ops.push_back(std::make_shared<Handed>(false));
            queue.addOperation(ops.back());
        }
        QTRY_VERIFY(ops[0]->started.load() && ops[1]->started.load());
        QThread::msleep(20);
        QVERIFY(!ops[2]->started.load());
        // Ended here: the third starts on this thread before end() returns.
        ops[0]->end();
        // A plain check instead of a waiting one: the start must already have happened when end()
        // returned.
        QVERIFY(ops[2]->started.load());
        QCOMPARE(ops[2]->startedOn, std::this_thread::get_id());
        ops[1]->end();
        ops[2]->end();

        std::vector<std::shared_ptr<Handed>> quick;
        // These two hold both slots while the 100000 quick operations pile up behind them, so the
        // whole backlog is released from here.
        auto blocker = std::make_shared<Handed>(false);
        queue.addOperation(blocker);
        auto other = std::make_shared<Handed>(false);
        queue.addOperation(other);
        QTRY_VERIFY(blocker->started.load() && other->started.load());
        for (int i = 0; i < 100000; ++i) {
            quick.push_back(std::make_shared<Handed>(true));
            queue.addOperation(quick.back());
        }
        // Every quick operation finishes inside its own main(), which frees a slot for the next.
        // If each start were nested in the finish before it, the call stack would grow with the
        // length of the backlog.
        blocker->end();
        other->end();
        queue.waitUntilAllOperationsAreFinished();
        for (const auto &op : quick)
            QVERIFY(op->isFinished());
    }

    void waitForAllCoversOperationQueues()
    {
        OperationQueue queue(QStringLiteral("com.Kestovine.Probe"), 2);
        std::atomic<int> done{0};
        for (int i = 0; i < 6; ++i)
            queue.addOperation([&] {
                QThread::msleep(10);
                DispatchQueue::main().async([&] { ++done; });
            });
        // The wait must cover the six operations and also the main-queue task that each one posts
        // just before it ends.
        QVERIFY(IdleRegistry::waitForAll());
        QCOMPARE(done.load(), 6);
    }
};

TAVRIX_TEST(QueuesTest)
#include "QueuesTest.moc"
