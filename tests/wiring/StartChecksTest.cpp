// What a start says before the user works: a program that holds the data
// folder without answering lets the user quit or start anyway, touching
// nothing before they choose; a lock that cannot be taken, a socket that
// cannot be listened on and a data folder that cannot be written are said
// in an alert once the window shows.
#include "CoreStart.h"
#include "FakeAlertPresenter.h"
#include "TestMain.h"

#include "app/Language.h"
#include "app/TXAlert.h"
#include "app/TavrixManager.h"
#include "util/IdleRegistry.h"
#include "wiring/StartChecks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace startcheckstest {

// Both callbacks given to the checks count into one of these, so a test can tell a start from a
// quit and notice one that happens twice.
struct StartCalls
{
    int starts = 0;
    int quits = 0;
};

// Waits for the queues, lets the event loop deliver what is pending, then waits again, because a
// delivered event may put new work on a queue. A failed QVERIFY here returns from this helper
// alone: the failure is recorded, but the calling test goes on.
void settleStart()
{
    QVERIFY(IdleRegistry::waitForAll(120000));
    QCoreApplication::processEvents();
    QVERIFY(IdleRegistry::waitForAll(120000));
}

} // namespace startcheckstest

using namespace startcheckstest;

class StartChecksTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<fake::AlertPresenter> m_alerts;
    StartCalls m_calls;

    void runChecks(SingleInstance::Start claim, const QString &dataRoot)
    {
        // The callbacks point at the member, not at a local: one may run on a button press, long
        // after this function has returned.
        StartCalls *calls = &m_calls;
        StartChecks::run(claim, dataRoot, [calls] { ++calls->starts; }, [calls] { ++calls->quits; });
        settleStart();
    }

private slots:
    void initTestCase() { startCore(); }
    void init()
    {
        // Cleared for each data row, since the tests compare exact counts.
        m_calls = {};
        m_alerts = std::make_unique<fake::AlertPresenter>();
    }
    // Dropped here so that the old presenter is gone before init() makes the next one; two never
    // exist at once.
    void cleanup() { m_alerts.reset(); }

    // The default button ends in 0 starts and 1 quit, the alternate one in 1 start and 0 quits.
    void aHolderThatDoesNotAnswerLetsTheUserChoose_data()
    {
        QTest::addColumn<int>("press");
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("quits");
        QTest::newRow("quit") << int(TXAlert::DefaultButton) << 0 << 1;
        QTest::newRow("start anyway") << int(TXAlert::AlternateButton) << 1 << 0;
    }

    void aHolderThatDoesNotAnswerLetsTheUserChoose()
    {
        QFETCH(int, press);
        QFETCH(int, starts);
        QFETCH(int, quits);
        QTemporaryDir dir;
        // Named but not made, so that finding it later would prove that the checks had touched the
        // disk.
        const QString root = dir.filePath("Tavrix");
        runChecks(SingleInstance::Start::Unanswered, root);
        QCOMPARE(m_alerts->count(), 1);
        const AlertRequest alert = m_alerts->last();
        QVERIFY2(alert.message.contains(SingleInstance::lockPath(root)), qPrintable(alert.message));
        // A text that still starts with ID_ would be the bare key instead of its translation.
        QVERIFY(!alert.message.startsWith(QLatin1String("ID_")));
        QVERIFY(!alert.defaultButton.isEmpty() && !alert.alternateButton.isEmpty());
        // Nothing may happen while the question is open: no start is counted and the data folder
        // is still missing.
        QCOMPARE(m_calls.starts, 0);
        QVERIFY(!QFileInfo::exists(root));

        QVERIFY(m_alerts->press(press));
        settleStart();
        QCOMPARE(m_calls.starts, starts);
        QCOMPARE(m_calls.quits, quits);
    }

    // An empty key stands for a start without an alert.
    void unusableFoldersAreSaidAfterTheStart_data()
    {
        QTest::addColumn<int>("claim");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("key");
        QTest::newRow("all well") << int(SingleInstance::Start::First) << true << QString();
        QTest::newRow("lock not taken") << int(SingleInstance::Start::Unguarded) << true << "ID_START_NO_LOCK_MSG";
        QTest::newRow("socket not listened on") << int(SingleInstance::Start::Unreachable) << true << "ID_START_NO_SOCKET_MSG";
        QTest::newRow("data folder not writable") << int(SingleInstance::Start::First) << false
                                                  << "ID_START_DATA_NOT_WRITABLE_MSG";
        // With both troubles at once a single alert is expected, and it is the data folder's.
        QTest::newRow("neither") << int(SingleInstance::Start::Unguarded) << false << "ID_START_DATA_NOT_WRITABLE_MSG";
    }

    void unusableFoldersAreSaidAfterTheStart()
    {
        QFETCH(int, claim);
        QFETCH(bool, writable);
        QFETCH(QString, key);
        QTemporaryDir dir;
        QString root = dir.filePath("Tavrix");
        if (writable) {
            QVERIFY(QDir().mkpath(root));
        } else {
            // A folder that cannot be made (as a read-only one cannot be written).
            QFile blocker(dir.filePath("file"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            // A regular file stands where the parent folder should be, so making the path fails
            // even for an account that permission bits do not stop.
            root = dir.filePath("file/Tavrix");
        }
        runChecks(SingleInstance::Start(claim), root);
        // A folder in trouble is reported but does not hold the start back, so every row expects
        // one start.
        QCOMPARE(m_calls.starts, 1);
        QCOMPARE(m_calls.quits, 0);
        if (key.isEmpty()) {
            QCOMPARE(m_alerts->count(), 0);
            return;
        }
        QCOMPARE(m_alerts->count(), 1);
        const QString message = m_alerts->last().message;
        // The alert fills a value into the translated text, so only the part before the first %@
        // can be compared; the next check makes sure that no placeholder was left unfilled.
        QVERIFY2(message.startsWith(CustomLocalizedString(key).section(QStringLiteral("%@"), 0, 0)), qPrintable(message));
        QVERIFY(!message.contains(QLatin1String("%@")));
        QVERIFY(!message.startsWith(QLatin1String("ID_")));
    }
};

TAVRIX_TEST(StartChecksTest)

#include "StartChecksTest.moc"
