// The library resync: when it is due, what it empties and cancels, how it
// signs in again, and what success and failure leave behind.
#include "ShelfFixture.h"
#include "TestMain.h"

#include "FakeAlertPresenter.h"
#include "platform/CredentialStore.h"
#include "shelf/SyncManager.h"
#include "util/Scheduler.h"

using namespace shelftest;

namespace shelfsynctest {

// One recorded re-login. The completion is kept so that a test can hold the resync half-way and
// then end it with success or failure.
struct ReLoginCall
{
    QString userName;
    QString password;
    int mode = 0;
    std::function<void(bool)> finished;
};

// init() puts this shelf back before each test; a failed or refused resync must leave exactly
// these two records.
const QVariantMap kShelf{{"1", QVariantMap{{"title", "One"}}}, {"2", QVariantMap{{"title", "Two"}}}};

} // namespace shelfsynctest

using namespace shelfsynctest;

class SyncTest : public QObject
{
    Q_OBJECT

    ShelfFixture f;
    // Lives as long as the class and is not cleared by init(), so tests compare with a count taken
    // beforehand.
    fake::AlertPresenter alerts;
    QList<ReLoginCall> reLogins;
    QStringList cancels;
    std::optional<bool> autoFinish; // answer every re-login at once

    void setTimerSync(bool enabled)
    {
        store()->setDicBookshelfConfigParamInfo({{"EnableTimerBasedSync", QVariantMap{{"visibilty", enabled}}}});
    }

    // Invalid when nothing is stored, which is what resetSyncTime() leaves and invokeSync() treats
    // as due.
    QDateTime storedSyncTime() const { return store()->appSetting("SYNCDATETIME").toDateTime(); }

private slots:
    void initTestCase()
    {
        f.startSignedIn();
        // Time moves by advance(), so a day passes without waiting and stored times can be
        // compared to the second.
        Scheduler::shared().useManualClock();
        CredentialStore::setPassword(QStringLiteral("s3cret"));
        SyncManager::setReLogin([this](const QString &user, const QString &password, int mode, std::function<void(bool)> finished) {
            // Recorded before it is answered. With autoFinish set, the completion runs inside this
            // call, before the resync's own call to re-login has returned.
            reLogins << ReLoginCall{user, password, mode, finished};
            if (autoFinish)
                finished(*autoFinish);
        });
        BookshelfManager::setDownloadControl(
            {[this](BookshelfManager &shelf, const QString &id, const QString &type) {
                 cancels << id + u':' + type;
                 // Takes the id off the list while the resync is cancelling the downloads; both 1
                 // and 2 are expected to be cancelled all the same. The id is captured by copy, so
                 // it stays valid while the list changes.
                 shelf.updateArrBooksDownloading([id](QStringList &ids) { ids.removeAll(id); });
             },
             [this](BookshelfManager &shelf, const QString &id) {
                 cancels << QStringLiteral("theme ") + id;
                 shelf.updateArrReaderThemesDownloading([id](QStringList &ids) { ids.removeAll(id); });
             }});
    }

    void init()
    {
        // Comes first, so that work left from the previous test ends before the records are
        // cleared and cannot add to them or change the state set up below.
        drain();
        reLogins.clear();
        cancels.clear();
        autoFinish.reset();
        f.reachability.setOnline(true);
        store()->setIsSynchingInProgress(false);
        store()->setIsUserLoggedIn(true);
        setTimerSync(true);
        SyncManager::resetSyncTime();
        SyncManager::setSingleSignOnLookup(nullptr);
        shelf()->setBookShelfProductsData(kShelf);
        shelf()->setBookShelfProductIDList({"1", "2"});
        setStack({});
    }

    void dueOnceADay()
    {
        autoFinish = true;
        QVERIFY(SyncManager::invokeSync()); // nothing stored: due
        drain();
        const QDateTime first = storedSyncTime();
        QVERIFY(first.isValid());

        // One second short of a day is refused; the next second completes 86400 and is due.
        Scheduler::shared().advance(86399 * 1000LL);
        QVERIFY(!SyncManager::invokeSync());
        Scheduler::shared().advance(1000);
        QVERIFY(SyncManager::invokeSync());
        drain();
        // The second start is stored a full day after the first, and the refused call in between
        // made no re-login.
        QCOMPARE(first.secsTo(storedSyncTime()), 86400);
        QCOMPARE(reLogins.size(), 2);
    }

    // Each row breaks one condition and keeps the others met: a sync ten days ago would be due but
    // for the switch or the network. A stored time an hour ahead (-3600) counts as not due.
    void notDue_data()
    {
        QTest::addColumn<bool>("switchOn");
        QTest::addColumn<bool>("online");
        QTest::addColumn<qint64>("storedSecondsAgo"); // negative: in the future
        QTest::newRow("switch off") << false << true << qint64(10 * 86400);
        QTest::newRow("offline") << true << false << qint64(10 * 86400);
        QTest::newRow("clock set back") << true << true << qint64(-3600);
        QTest::newRow("a second short") << true << true << qint64(86399);
    }
    void notDue()
    {
        QFETCH(bool, switchOn);
        QFETCH(bool, online);
        QFETCH(qint64, storedSecondsAgo);
        setTimerSync(switchOn);
        f.reachability.setOnline(online);
        store()->setAppSetting("SYNCDATETIME", SyncManager::currentDate().addSecs(-storedSecondsAgo));
        const int alertsBefore = alerts.count();
        QVERIFY(!SyncManager::invokeSync());
        drain();
        QVERIFY(reLogins.isEmpty());
        // A timer sync that is refused stays quiet, even offline, whereas beginSyncOperation()
        // called offline shows an alert.
        QCOMPARE(alerts.count(), alertsBefore);
        QCOMPARE(shelf()->bookShelfProductsData(), kShelf);
    }

    void resyncEmptiesCancelsAndSignsInAgain()
    {
        FakeLibrary library;
        setStack({&library});
        store()->setDicFilterForSQLQuery({{"grade", QVariantList{"'1'"}}});
        store()->setArrFilterSelectionOrder({"grade"});
        shelf()->setArrBooksDownloading({"1", "2"});
        shelf()->setArrReaderThemesDownloading({"t1"});

        SyncManager::beginSyncOperation();
        // The re-login is recorded but not answered, so the checks up to finished(true) see the
        // resync half-way: flag set, shelf emptied, filters cleared, library animating.
        drain();
        QVERIFY(store()->isSynchingInProgress());
        QVERIFY(library.animating);
        QCOMPARE(library.filtersUpdated, 1);
        QCOMPARE(library.filterButtonPresses, 1);
        QVERIFY(store()->dicFilterForSQLQuery().isEmpty());
        QVERIFY(store()->arrFilterSelectionOrder().isEmpty());
        QCOMPARE(cancels, (QStringList{"1:MANUAL", "2:MANUAL", "theme t1"}));
        QVERIFY(shelf()->bookShelfProductsData().isEmpty());
        QVERIFY(shelf()->bookShelfProductIDList().isEmpty());
        QCOMPARE(library.populated.last(), QStringList{});
        QCOMPARE(library.forceFlags.last(), true);
        QCOMPARE(reLogins.size(), 1);
        QCOMPARE(reLogins.first().userName, QStringLiteral("ann"));
        QCOMPARE(reLogins.first().password, QStringLiteral("s3cret"));
        QCOMPARE(reLogins.first().mode, 3);
        // Its start, written as it starts.
        const QDateTime began = SyncManager::currentDate();
        QCOMPARE(storedSyncTime().secsTo(began), 0);
        // Polled, because the settings file may be written some time after the value changes in
        // memory.
        QTRY_COMPARE(readPlist(settingsPath()).value("SYNCDATETIME").toDateTime().secsTo(began), 0);

        // A second start while one runs does nothing.
        SyncManager::beginSyncOperation();
        drain();
        QCOMPARE(reLogins.size(), 1);

        // Moves the clock so that start and end differ. If the end were stored, secsTo(began)
        // would give -5 instead of 0.
        Scheduler::shared().advance(5000);
        reLogins.first().finished(true);
        drain();
        QCOMPARE(storedSyncTime().secsTo(began), 0);
        QVERIFY(!store()->isSynchingInProgress());
        QVERIFY(!library.animating);
    }

    void failedResyncPutsTheShelfBack()
    {
        FakeLibrary library;
        setStack({&library});
        store()->setAppSetting("SYNCDATETIME", SyncManager::currentDate().addSecs(-2 * 86400));
        QVERIFY(SyncManager::invokeSync());
        drain();
        QVERIFY(shelf()->bookShelfProductsData().isEmpty());
        reLogins.first().finished(false);
        drain();
        // Both the records and the id list are emptied when a resync starts, so both have to come
        // back.
        QCOMPARE(shelf()->bookShelfProductsData(), kShelf);
        QCOMPARE(shelf()->bookShelfProductIDList(), (QStringList{"1", "2"}));
        // Not due again before a day has passed: a resync that keeps failing
        // is not run, alert and all, at every start.
        QCOMPARE(storedSyncTime().secsTo(SyncManager::currentDate()), 0);
        QVERIFY(!SyncManager::invokeSync());
        QCOMPARE(reLogins.size(), 1);
        QVERIFY(!store()->isSynchingInProgress());
        QVERIFY(!library.animating);
    }

    void offlineResyncChangesNothing()
    {
        f.reachability.setOnline(false);
        shelf()->setArrBooksDownloading({"1"});
        const int alertsBefore = alerts.count();
        SyncManager::beginSyncOperation();
        drain();
        QCOMPARE(alerts.count(), alertsBefore + 1);
        QCOMPARE(alerts.last().message, CustomLocalizedString("ID_DEVICE_ACCESS_LIVE_INTERNET_MSG"));
        // The flag marks a running resync, and a start during one does nothing, so a refused start
        // must not leave it set.
        QVERIFY(!store()->isSynchingInProgress());
        QVERIFY(cancels.isEmpty());
        QCOMPARE(shelf()->bookShelfProductsData(), kShelf);
        QVERIFY(reLogins.isEmpty());
        // init() does not reset this list, so the entry would turn up among the cancels of a later
        // resync.
        shelf()->setArrBooksDownloading({});
    }

    // The token takes the place of both the user name and the stored password.
    void singleSignOnSendsItsAccessToken()
    {
        SyncManager::setSingleSignOnLookup([] { return SyncManager::SingleSignOn{5, QStringLiteral("access-token")}; });
        autoFinish = true;
        SyncManager::beginSyncOperation();
        drain();
        QCOMPARE(reLogins.size(), 1);
        QCOMPARE(reLogins.first().userName, QStringLiteral("access-token"));
        QCOMPARE(reLogins.first().password, QStringLiteral("access-token"));
    }

    void readerDataSyncThenUploads()
    {
        QStringList order;
        SyncManager::setReaderDataSync([&](std::function<void()> completion) {
            order << "reader data";
            completion();
        });
        SyncManager::setLearningStatementUploadStart([&] { order << "uploads"; });
        autoFinish = true;
        SyncManager::beginSyncOperation();
        drain();
        // The hooks write to a local, so they are taken out before the comparison, which returns
        // early when it fails.
        SyncManager::setReaderDataSync(nullptr);
        SyncManager::setLearningStatementUploadStart(nullptr);
        QCOMPARE(order, (QStringList{"reader data", "uploads"}));
    }

    // The check stops the animation when no sync is running and a user is signed in; either
    // condition failing leaves it on.
    void finishCheck_data()
    {
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<bool>("stillAnimating");
        QTest::newRow("sync running") << true << true << true;
        QTest::newRow("nobody signed in") << false << false << true;
        QTest::newRow("over") << false << true << false;
    }
    void finishCheck()
    {
        QFETCH(bool, syncing);
        QFETCH(bool, loggedIn);
        QFETCH(bool, stillAnimating);
        FakeLibrary library;
        library.animating = true;
        setStack({&library});
        store()->setIsSynchingInProgress(syncing);
        store()->setIsUserLoggedIn(loggedIn);
        SyncManager::checkForSyncFinish();
        QCOMPARE(library.animating, stillAnimating);
    }
};

TAVRIX_TEST(SyncTest)
#include "SyncTest.moc"
