// One program per user and data folder, shown with the real program in
// processes of its own: a second start on the same folder brings the first
// one's window forward and ends; a start on another folder runs beside it;
// a start after the first one was killed takes the folder over.
#include "FakeTenant.h"
#include "FakeTenantServer.h"
#include "TestMain.h"

#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

constexpr int kStartMs = 60000; // a cold start with the web library on a busy machine

// The program on a data folder, its output kept as it comes.
class Program
{
public:
    Program(const QString &dataHome, const QString &endpoint)
        : m_dataRoot(dataHome + QStringLiteral("/Tavrix"))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        environment.insert(QStringLiteral("TAVRIX_CONFIG_ENDPOINT"), endpoint);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
    }

    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    void start()
    {
        m_process.start(testsupport::testProgram("TAVRIX_PROGRAM"));
        m_process.waitForStarted(kStartMs);
    }
    QProcess &process() { return m_process; }
    QString output() const { return QString::fromUtf8(m_output); }
    bool running() const { return m_process.state() == QProcess::Running; }

    // Whether it listens for later starts on its folder.
    bool listening() const
    {
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::serverName(m_dataRoot));
        return socket.waitForConnected(1000);
    }

private:
    QString m_dataRoot;
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

class SecondStartTest : public QObject
{
    Q_OBJECT

    fake::TenantServer m_server;
    std::unique_ptr<fake::Tenant> m_tenant;
    QString m_endpoint;

    static QString dataHome(const char *name)
    {
        return QDir::homePath() + QStringLiteral("/data-") + QString::fromLatin1(name);
    }

    // A started program that has taken its folder.
    std::unique_ptr<Program> startFirst(const QString &home)
    {
        auto program = std::make_unique<Program>(home, m_endpoint);
        program->start();
        if (!QTest::qWaitFor([&] { return program->listening() || !program->running(); }, kStartMs) || !program->running()) {
            qWarning().noquote() << "The program did not start:" << program->output();
            return nullptr;
        }
        return program;
    }

private slots:
    void initTestCase()
    {
        m_tenant = std::make_unique<fake::Tenant>(m_server);
        QVERIFY(m_server.start());
        m_endpoint = m_tenant->configurationEndpointUrl();
    }

    void aSecondStartBringsTheFirstForwardAndEnds()
    {
        const QString home = dataHome("same");
        std::unique_ptr<Program> first = startFirst(home);
        QVERIFY(first);

        Program second(home, m_endpoint);
        second.start();
        QVERIFY(second.process().waitForFinished(kStartMs));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY2(second.output().contains(QLatin1String("its window was brought forward")), qPrintable(second.output()));
        QTRY_VERIFY_WITH_TIMEOUT(first->output().contains(QLatin1String("A second start of the program brought this window forward")), kStartMs);
        // The second start touched nothing of the first's: it is still there.
        QVERIFY(first->running());
        QVERIFY(first->listening());

        // A stranger's message on the socket does nothing.
        QLocalSocket stranger;
        stranger.connectToServer(SingleInstance::serverName(home + QStringLiteral("/Tavrix")));
        QVERIFY(stranger.waitForConnected(5000));
        stranger.write("delete everything\n");
        QVERIFY(stranger.waitForBytesWritten(5000));
        QTRY_VERIFY_WITH_TIMEOUT(stranger.state() == QLocalSocket::UnconnectedState, kStartMs);
        QCOMPARE(first->output().count(QLatin1String("brought this window forward")), 1);
        QVERIFY(first->running());
    }

    // Another data folder is another program's: both run.
    void anotherDataFolderRunsBesideIt()
    {
        std::unique_ptr<Program> first = startFirst(dataHome("one"));
        QVERIFY(first);
        std::unique_ptr<Program> other = startFirst(dataHome("two"));
        QVERIFY(other);
        QVERIFY(first->running());
        QVERIFY(!other->output().contains(QLatin1String("already runs")));
    }

    // A program killed leaves its lock and socket behind; the next start
    // finds them stale and takes the folder.
    void aStartAfterAKillTakesTheFolderOver()
    {
        const QString home = dataHome("killed");
        std::unique_ptr<Program> first = startFirst(home);
        QVERIFY(first);
        first->process().kill();
        QVERIFY(first->process().waitForFinished(10000));
        QVERIFY(QFile::exists(home + QStringLiteral("/Tavrix/program.lock")));

        std::unique_ptr<Program> next = startFirst(home);
        QVERIFY(next);
        QVERIFY(!next->output().contains(QLatin1String("already runs")));
    }

    // A start that cannot use its lock or its data folder says so in an
    // alert and keeps running, rather than ending in silence or losing
    // the session's work unsaid.
    void anUnusableFolderIsSaid_data()
    {
        QTest::addColumn<QString>("blocked");
        QTest::addColumn<QString>("alert");
        // A folder in the lock's place: held, and no program answers for it.
        QTest::newRow("lock that cannot be used") << "program.lock" << "ID_START_NO_ANSWER_MSG";
        QTest::newRow("data folder that cannot be made") << "Downloaded_Data" << "ID_START_DATA_NOT_WRITABLE_MSG";
    }

    void anUnusableFolderIsSaid()
    {
        QFETCH(QString, blocked);
        QFETCH(QString, alert);
        const QString home = dataHome(qPrintable(QStringLiteral("blocked-") + blocked));
        const QString root = home + QStringLiteral("/Tavrix");
        QVERIFY(QDir().mkpath(root));
        if (blocked == QLatin1String("program.lock")) {
            QVERIFY(QDir().mkpath(root + u'/' + blocked));
        } else {
            QFile file(root + u'/' + blocked);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        Program program(home, m_endpoint);
        program.start();
        QTRY_VERIFY_WITH_TIMEOUT(program.output().contains(QStringLiteral("Start alert: ") + alert) || !program.running(), kStartMs);
        QVERIFY2(program.running(), qPrintable(program.output()));
        QVERIFY2(program.output().contains(QStringLiteral("Start alert: ") + alert), qPrintable(program.output()));
    }
};

TAVRIX_TEST(SecondStartTest)

#include "SecondStartTest.moc"
