// A program killed after the server stored a statement, before it deleted
// the row: the next program sends the row again, the server answers that
// it knows it (1305), and the row goes. No statement is stored twice.
#include "StatementsFixture.h"
#include "TestMain.h"

#include <QProcess>

#include <signal.h>

using namespace statementtest;

class StatementKillTest : public QObject
{
    Q_OBJECT

    Fixture f;

private slots:
    void initTestCase() { f.start(); }

    void killedAfterTheServerStoredAStatement()
    {
        const QStringList ids{"k1", "k2", "k3", "k4", "k5"};
        f.storeStatements(ids);
        // k3 is stored, and its answer never comes while the child lives.
        f.receiver->addFault(fake::Tenant::Fault::stallAfter(0).forNext(1).onlyFor("k3"));

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(testsupport::testProgram("TAVRIX_STATEMENT_CHILD"), {f.tenant->appId(), "ann"});
        QVERIFY(child.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(f.receiver->arrivals("k3"), 1, 20000);
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        f.server.releaseStalledAnswers();
        QCOMPARE(f.receiver->storedIds(), (QStringList{"k1", "k2", "k3"}));

        // This program takes over.
        Fixture::runPass();

        QCOMPARE(Fixture::storedIds(), QStringList());
        QCOMPARE(f.receiver->storedIds(), ids);
        for (const QString &id : ids) {
            const QStringList answers = f.receiver->answers(id);
            QVERIFY2(answers.size() == 1 || answers.last() == QLatin1String("1305"), qPrintable(id + ": " + answers.join(',')));
        }
        QCOMPARE(f.receiver->answers("k4"), QStringList{"200"});
    }
};

TAVRIX_TEST(StatementKillTest)
#include "StatementKillTest.moc"
