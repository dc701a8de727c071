// The demo tenant program started twice on one state folder, as two runs of
// the run script do: the second start names the school that already serves
// and ends; once that one is gone, a start serves again.
#include "TestMain.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

constexpr int kStartMs = 60000;

class DemoTenant
{
public:
    DemoTenant()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Not the port a developer's own demo tenant takes.
        environment.insert(QStringLiteral("TAVRIX_DEMO_PORT"), QStringLiteral("47311"));
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { m_out += m_process.readAllStandardOutput(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { m_err += m_process.readAllStandardError(); });
    }
    ~DemoTenant()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    void start()
    {
        m_process.start(testsupport::testProgram("TAVRIX_DEMO_TENANT"));
        m_process.waitForStarted(kStartMs);
    }
    QProcess &process() { return m_process; }
    // The two lines it prints: the address, then the endpoint and users.
    QStringList lines() const { return QString::fromUtf8(m_out).split(u'\n', Qt::SkipEmptyParts); }
    QString errors() const { return QString::fromUtf8(m_err); }
    bool announced() const { return lines().size() >= 2; }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

} // namespace

class DemoTenantStartTest : public QObject
{
    Q_OBJECT

private slots:
    void aSecondStartNamesTheSchoolThatServes()
    {
        auto first = std::make_unique<DemoTenant>();
        first->start();
        QTRY_VERIFY_WITH_TIMEOUT(first->announced() || first->process().state() == QProcess::NotRunning, kStartMs);
        QVERIFY2(first->announced(), qPrintable(first->errors()));
        QVERIFY(first->lines().at(1).startsWith(QLatin1String("TAVRIX_CONFIG_ENDPOINT=")));

        DemoTenant second;
        second.start();
        QVERIFY(second.process().waitForFinished(kStartMs));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QCOMPARE(second.lines(), first->lines());
        QVERIFY2(second.errors().contains(QLatin1String("already serves")), qPrintable(second.errors()));
        QCOMPARE(first->process().state(), QProcess::Running);

        // Killed, the first leaves its files; the next start serves itself.
        first->process().kill();
        QVERIFY(first->process().waitForFinished(10000));
        first.reset();
        DemoTenant third;
        third.start();
        QTRY_VERIFY_WITH_TIMEOUT(third.announced() || third.process().state() == QProcess::NotRunning, kStartMs);
        QVERIFY2(third.announced(), qPrintable(third.errors()));
        QCOMPARE(third.process().state(), QProcess::Running);
        QVERIFY2(!third.errors().contains(QLatin1String("already serves")), qPrintable(third.errors()));
    }
};

TAVRIX_TEST(DemoTenantStartTest)

#include "DemoTenantStartTest.moc"
