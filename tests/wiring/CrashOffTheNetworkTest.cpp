// A crash report is written from the machine alone: with DEBUGINFOD_URLS
// naming a server that never answers, the crashed program writes its report
// and ends at once, and nothing reaches that server.
#include "CrashedProgram.h"
#include "FakeTenant.h"
#include "FakeTenantServer.h"
#include "TestMain.h"

#include <QtTest>

#include <memory>

using namespace crashtest;

class CrashOffTheNetworkTest : public QObject
{
    Q_OBJECT

private slots:
    void aCrashAsksNoSymbolServer()
    {
        fake::TenantServer tenantServer;
        fake::Tenant tenant(tenantServer);
        QVERIFY(tenantServer.start());
        SilentServer symbols;
        QVERIFY(symbols.listen());

        QProcessEnvironment environment;
        environment.insert(QStringLiteral("TAVRIX_CONFIG_ENDPOINT"), tenant.configurationEndpointUrl());
        environment.insert(QStringLiteral("DEBUGINFOD_URLS"), symbols.url());
        // A question to it would outlast any wait below.
        environment.insert(QStringLiteral("DEBUGINFOD_TIMEOUT"), QStringLiteral("600"));
        ProgramUnderTest program(QDir::homePath() + QStringLiteral("/data-symbols"), environment);
        program.start();
        QTRY_VERIFY_WITH_TIMEOUT(program.reportsCrashes() || !program.running(), kProgramStartMs);
        QVERIFY2(program.running(), qPrintable(program.output()));

        program.crash();
        // The report takes seconds on a busy machine; a question to the
        // silent server would hold it for ten minutes.
        QTRY_VERIFY_WITH_TIMEOUT(!program.running(), 30000);
        QCOMPARE(program.process().exitStatus(), QProcess::CrashExit);
        const QStringList reports = program.reports();
        QCOMPARE(reports.size(), 1);
        const QByteArray report = program.report(reports.first());
        QVERIFY2(report.contains("Signal: 11 (SEGV)\n"), report.constData());
        QVERIFY2(report.contains("Stack trace"), report.constData());
        QCOMPARE(symbols.connections(), 0);
    }
};

TAVRIX_TEST(CrashOffTheNetworkTest)
#include "CrashOffTheNetworkTest.moc"
