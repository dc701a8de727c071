/*
 * Checks how the store merges update counts, saves them under "CurrentUpdatesCount" in the
 * settings and announces them through CountsSignal. A slot connected once counts the posts, and
 * init() resets that tally but not the store. The tests therefore build on each other in the order
 * they are declared: the counts one leaves behind are the starting point of the next.
 */
#include "TestMain.h"

#include "CoreFixture.h"

#include "app/CountsSignal.h"


#include <QThread>

#include <thread>

using namespace core;

class UpdateCountsTest : public QObject
{
    Q_OBJECT

    int m_posts = 0;
    // Combined with its old value at each post, so one post on another thread keeps it false until
    // init() runs.
    bool m_allOnMain = true;
    QList<QVariantMap> m_seen;

private slots:
    void initTestCase()
    {
        startCore();
        drain();
        connect(CountsSignal::shared(), &CountsSignal::updateNotificationCount, this, [this] {
            ++m_posts;
            m_allOnMain = m_allOnMain && QThread::currentThread() == qApp->thread();
            m_seen << store()->dicCurrentUpdatesCountData();
        });
    }

    void init()
    {
        m_posts = 0;
        m_allOnMain = true;
        m_seen.clear();
    }

    void mergesKeepOtherKinds()
    {
        store()->updateCurrentUpdatesCountWithData(QVariantMap{{"unReadNotificationCount", 3}});
        QCOMPARE(m_posts, 0); // queued on the main queue
        store()->updateCurrentUpdatesCountWithData(QVariantMap{{"unSeenAssignmentCount", 2}});
        drain();
        const QVariantMap expected{{"unReadNotificationCount", 3}, {"unSeenAssignmentCount", 2}};
        QCOMPARE(store()->dicCurrentUpdatesCountData(), expected);
        QCOMPARE(store()->appSetting("CurrentUpdatesCount").toMap(), expected);
        // Whole numbers come back from the file as qlonglong, so the expected map is written with
        // that type.
        QCOMPARE(readPlist(settingsPath()).value("CurrentUpdatesCount").toMap(),
                 (QVariantMap{{"unReadNotificationCount", qlonglong(3)}, {"unSeenAssignmentCount", qlonglong(2)}}));
        QCOMPARE(m_posts, 2);
        QVERIFY(m_allOnMain);
    }

    void nullRemovesAKindAndEmptyMergeStillPosts()
    {
        // Starts from the two counts left by the test above. The null removes one kind, and the
        // empty map changes nothing but still posts, hence two posts.
        store()->updateCurrentUpdatesCountWithData(QVariantMap{{"unSeenAssignmentCount", QVariant::fromValue(nullptr)}});
        store()->updateCurrentUpdatesCountWithData(QVariantMap());
        drain();
        QCOMPARE(store()->dicCurrentUpdatesCountData(), (QVariantMap{{"unReadNotificationCount", 3}}));
        QCOMPARE(m_posts, 2);
    }

    // From the database queue: the caller sees its change at once; the
    // settings and the notification follow on the main thread.
    void singleCountFromAnotherQueue()
    {
        QVariantMap seenByCaller;
        // The job writes to a local variable by reference, so the drain below must come before the
        // result is read and before this function returns.
        store()->databaseQueue().async([&] {
            store()->updateCurrentUpdatesCountWithData(0, "unReadNotificationCount");
            seenByCaller = store()->dicCurrentUpdatesCountData();
        });
        drain();
        QCOMPARE(seenByCaller.value("unReadNotificationCount").toInt(), 0);
        QCOMPARE(readPlist(settingsPath()).value("CurrentUpdatesCount").toMap().value("unReadNotificationCount").toInt(), 0);
        QCOMPARE(m_posts, 1);
        QVERIFY(m_allOnMain);
        // An invalid value removes the kind, whereas the 0 above was a count to keep.
        store()->updateCurrentUpdatesCountWithData(QVariant(), "unReadNotificationCount");
        drain();
        QVERIFY(store()->dicCurrentUpdatesCountData().isEmpty());
    }

    void manyWritersNoLostChange()
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                // Each thread counts up its own kind, so the last value must be 100.
                for (int i = 1; i <= 100; ++i)
                    store()->updateCurrentUpdatesCountWithData(i, QStringLiteral("kind%1").arg(t));
            });
        for (auto &t : threads)
            t.join();
        drain();
        for (int t = 0; t < 4; ++t)
            QCOMPARE(store()->dicCurrentUpdatesCountData().value(QStringLiteral("kind%1").arg(t)).toInt(), 100);
        // Four threads with 100 updates each: posts are not merged, even when they pile up in the
        // queue.
        QCOMPARE(m_posts, 400);
        QCOMPARE(readPlist(settingsPath()).value("CurrentUpdatesCount").toMap().size(), 4);
    }

    // The counts of the last run come back before any request answers.
    void restoredAtStart()
    {
        // Writes to the settings directly, past the counts held in memory, to imitate what an
        // earlier run left.
        store()->updateAppSettings([](QVariantMap &s) {
            s.insert("CurrentUpdatesCount", QVariantMap{{"unAttemptedAssessmentCount", 4}});
        });
        store()->initializeCurrentUpdatesCount();
        QCOMPARE(store()->dicCurrentUpdatesCountData(), (QVariantMap{{"unAttemptedAssessmentCount", 4}}));
        store()->setAppSetting("CurrentUpdatesCount", QVariant());
        // With nothing saved, the counts in memory are emptied and do not keep the 4 from before.
        store()->initializeCurrentUpdatesCount();
        QVERIFY(store()->dicCurrentUpdatesCountData().isEmpty());
    }
};

TAVRIX_TEST(UpdateCountsTest)
#include "UpdateCountsTest.moc"
