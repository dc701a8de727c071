// A start whose schema upgrade waits behind another start's upgrade of the
// same databases, which does not end (hung, stopped): the user is told
// within a bound, and the start goes on once the other lets go.
#include "ProductDbSupport.h"
#include "FakeAlertPresenter.h"
#include "TestMain.h"

#include "app/Language.h"
#include "productdb/AppUpgrade.h"
#include "util/InUseLock.h"
#include "util/Scheduler.h"

#include <QScopeGuard>
#include <QThread>

#include <atomic>
#include <memory>

using namespace productdbtest;

class UpgradeWaitTest : public QObject
{
    Q_OBJECT

private slots:
    void waitBehindAnotherStartsUpgradeIsTold()
    {
        const QString data = freshFolders();
        QVERIFY(!productDb().isEmpty());
        Scheduler::shared().useManualClock();
        fake::AlertPresenter alerts;
        LogCapture log;
        // The other start's upgrade holds the folder of the databases.
        InUseLock other = InUseLock::take(data);
        QVERIFY(other.held());

        auto done = std::make_shared<std::atomic<bool>>(false);
        std::unique_ptr<QThread> start(QThread::create([done] {
            AppUpgrade upgrade;
            upgrade.upgradeDatabases();
            *done = upgrade.isOperationSuccessful;
        }));
        start->start();
        const auto joined = qScopeGuard([&] {
            other.release();
            start->wait();
        });
        QTRY_VERIFY_WITH_TIMEOUT(log.countContaining("Waiting for the upgrade of " + data + "/Tavrix.sqlite") > 0, 30000);

        Scheduler::shared().advanceWhileBusy(AppUpgrade::kOtherUpgradeWaitBeforeAlertMs - 1);
        QCoreApplication::processEvents();
        QCOMPARE(alerts.count(), 0);
        Scheduler::shared().advanceWhileBusy(1);
        QTRY_COMPARE(alerts.count(), 1);
        QCOMPARE(alerts.last().message, CustomLocalizedString("ID_START_UPGRADE_WAIT_MSG"));
        QCOMPARE(log.countContaining("Another start holds the data folder: its upgrade of " + data + "/Tavrix.sqlite"), 1);
        QVERIFY(!*done);

        other.release();
        QVERIFY(start->wait(60000));
        QVERIFY(*done);
        // Told once, not again for the databases after the first.
        Scheduler::shared().advanceWhileBusy(AppUpgrade::kOtherUpgradeWaitBeforeAlertMs);
        QCOMPARE(alerts.count(), 1);
    }
};

TAVRIX_TEST(UpgradeWaitTest)
#include "UpgradeWaitTest.moc"
