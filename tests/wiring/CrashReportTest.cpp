// A program that crashes after the start-up routine ends as it would have
// without the crash handler, and leaves a report with the stack and the
// stored user name, and never the stored token.
#include "CrashedProgram.h"
#include "StartupFixture.h"
#include "TestMain.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

using namespace startuptest;

namespace {

const QString kToken = QStringLiteral("tok-never-in-a-report-4711");
const QString kUserName = QStringLiteral("crashing.learner");

QString reportFolder()
{
    return TavrixManager::applicationDataRoot() + QStringLiteral("/CrashReports");
}

QStringList reports()
{
    return QDir(reportFolder()).entryList({"*.txt"}, QDir::Files, QDir::Name);
}

} // namespace

class CrashReportTest : public QObject
{
    Q_OBJECT

    // The child's exit status as a shell reports it (128 + the signal), and
    // what it wrote on standard error.
    static int runChild(const QString &mode, QByteArray *errors)
    {
        QProcess child;
        // Under the sanitizers the program's own handler, not theirs, is
        // what gets the signal: AddressSanitizer leaves SEGV alone, and the
        // undefined-behaviour check reports the write through null without
        // ending the child before it crashes.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const auto append = [&environment](const QString &name, const QString &options) {
            const QString before = environment.value(name);
            environment.insert(name, (before.isEmpty() ? QString() : before + u':') + options);
        };
        append(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_segv=0:allow_user_segv_handler=1"));
        append(QStringLiteral("UBSAN_OPTIONS"), QStringLiteral("halt_on_error=0"));
        child.setProcessEnvironment(environment);
        // No core file from the crash; the shell reports the status.
        child.start("/bin/sh", {"-c", "ulimit -c 0; \"$0\" \"$@\"", testsupport::testProgram("TAVRIX_STARTUP_CHILD"), mode});
        if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit)
            return -1;
        *errors = child.readAllStandardError();
        return child.exitCode();
    }

    static QByteArray takeOnlyReport()
    {
        const QStringList found = reports();
        if (found.size() != 1)
            return QByteArray("reports: ") + found.join(u',').toUtf8();
        const QString path = reportFolder() + u'/' + found.first();
        const QByteArray report = readFile(path);
        QFile::remove(path);
        return report;
    }

private slots:
    void initTestCase()
    {
        // The child selects English, whose table names the settings keys.
        const QHash<QString, QString> english = Language::loadTable(QStringLiteral("en"));
        writeSettingsFile({{english.value("ID_TOKEN"), kToken},
                           {english.value("ID_USERDETAIL_USER_NAME"), kUserName},
                           {"HideTitleAndAuthorInfo", "0"}});
    }

    void segmentationFault()
    {
        QByteArray errors;
        QCOMPARE(runChild("segfault", &errors), 139);
        const QByteArray report = takeOnlyReport();
        QVERIFY2(report.startsWith("Tavrix crash report\n"), report.constData());
        QVERIFY(report.contains("Signal: 11 (SEGV)\n"));
        QVERIFY(report.contains("User: " + kUserName.toUtf8() + "\n"));
        // The stack, down to the frame that wrote through the null pointer.
        QVERIFY2(report.contains("writeThroughNull"), report.constData());
        QVERIFY(report.contains("StartupChild.cpp"));
        QVERIFY(report.contains(" in main"));
        QVERIFY2(!report.contains("could not be read"), report.constData());
        QVERIFY(!report.contains(kToken.toUtf8()));
        QVERIFY(!errors.contains(kToken.toUtf8()));
        QVERIFY(errors.contains("Crash report written to " + reportFolder().toUtf8()));
    }

    // A crash while its thread holds the allocator's lock (a corrupt heap,
    // a signal from outside at that moment): reading the stack would wait
    // for ever, so the process ends by the watchdog, its report's head written.
    void crashInsideTheAllocator()
    {
        QByteArray errors;
        QCOMPARE(runChild("inAllocator", &errors), 139);
        const QByteArray report = takeOnlyReport();
        QVERIFY2(report.startsWith("Tavrix crash report\nSignal: 11 (SEGV)\n"), report.constData());
        QVERIFY(report.contains("User: " + kUserName.toUtf8() + "\n"));
        QVERIFY2(report.contains("The stack could not be read in time."), report.constData());
        QVERIFY(errors.contains("The stack could not be read in time."));
    }

    // The allocator finds the heap broken and aborts, and again when the
    // handler reads the stack, which ends the process from inside the
    // handler: the report says why its stack is missing.
    void heapTooBrokenToReadTheStack()
    {
        QByteArray errors;
        QCOMPARE(runChild("heapBroken", &errors), 134);
        const QByteArray report = takeOnlyReport();
        QVERIFY2(report.startsWith("Tavrix crash report\nSignal: 6 (ABRT)\n"), report.constData());
        QVERIFY(report.contains("User: " + kUserName.toUtf8() + "\n"));
        QVERIFY2(report.endsWith("\nThe stack could not be read: the process ended while reading it, "
                                 "the heap too broken to allocate in.\n"),
                 report.constData());
    }

    // Crashes early in main, before the start-up routine has run: at the
    // making of the application object (no such window platform: Qt
    // aborts), and as the data folder is claimed.
    void crashEarlyInMain_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("aborted making the application") << "no-such-platform" << QByteArray("Signal: 6 (ABRT)\n");
        QTest::newRow("fault as the data folder is claimed") << "offscreen" << QByteArray("Signal: 11 (SEGV)\n");
    }

    void crashEarlyInMain()
    {
        QFETCH(QString, platform);
        QFETCH(QByteArray, signal);
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        const QString home = QDir::homePath() + QStringLiteral("/early-") + QString::fromLatin1(QTest::currentDataTag()).left(5);
        crashtest::ProgramUnderTest program(home, environment);
        program.start();
        if (platform == QLatin1String("offscreen")) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home + QStringLiteral("/Tavrix/program.lock")) || !program.running(),
                                     crashtest::kProgramStartMs);
            QVERIFY2(program.running(), qPrintable(program.output()));
            program.crash();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!program.running(), 30000);
        QCOMPARE(program.process().exitStatus(), QProcess::CrashExit);
        const QStringList found = program.reports();
        QVERIFY2(found.size() == 1, qPrintable(program.output()));
        const QByteArray report = program.report(found.first());
        QVERIFY2(report.contains(signal), report.constData());
        QVERIFY2(report.contains("Stack trace"), report.constData());
        QVERIFY(report.contains("User: (none)\n"));
    }

    void uncaughtException()
    {
        QByteArray errors;
        QCOMPARE(runChild("throw", &errors), 134);
        const QByteArray report = takeOnlyReport();
        QVERIFY2(report.contains("Signal: 6 (ABRT)\n"), report.constData());
        QVERIFY(report.contains("Uncaught exception: thrown after start-up on purpose\n"));
        QVERIFY(report.contains("User: " + kUserName.toUtf8() + "\n"));
        QVERIFY(report.contains(" in main"));
        QVERIFY(!report.contains(kToken.toUtf8()));
    }
};

TAVRIX_TEST(CrashReportTest)
#include "CrashReportTest.moc"
