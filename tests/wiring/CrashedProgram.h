#pragma once

// The real program on a data folder of its own, for tests that break the
// machine under it or crash it, and a loopback server that never answers.

#include "TestMain.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <csignal>

#include <sys/types.h>

namespace crashtest {

// A cold start with the web library on a busy machine.
constexpr int kProgramStartMs = 60000;

// The program in a process of its own, its output kept as it comes. Its data
// root is "<home>/Tavrix".
class ProgramUnderTest
{
public:
    ProgramUnderTest(const QString &dataHome, const QProcessEnvironment &extra)
        : m_dataRoot(dataHome + QStringLiteral("/Tavrix"))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The program's own handler, not a sanitizer's, gets the signal.
        const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), (sanitizer.isEmpty() ? QString() : sanitizer + u':')
                                                               + QStringLiteral("handle_segv=0:allow_user_segv_handler=1"));
        environment.insert(extra);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
    }

    ~ProgramUnderTest()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    void start()
    {
        // No core file from the crash; exec keeps the process id the program's.
        m_process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ulimit -c 0; exec \"$0\""),
                                                    testsupport::testProgram("TAVRIX_PROGRAM")});
        m_process.waitForStarted(kProgramStartMs);
    }

    QString output() const { return QString::fromUtf8(m_output); }
    bool running() const { return m_process.state() == QProcess::Running; }
    QProcess &process() { return m_process; }

    // Once its crash handler is in place: the process catches SIGSEGV.
    bool reportsCrashes() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        // A file of /proc tells no size: read to its end.
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("SigCgt:"))
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGSEGV - 1)) & 1;
        }
        return false;
    }

    // A fatal signal from outside, as a fault inside would raise it.
    void crash() { ::kill(pid_t(m_process.processId()), SIGSEGV); }

    QStringList reports() const
    {
        return QDir(m_dataRoot + QStringLiteral("/CrashReports")).entryList({QStringLiteral("*.txt")}, QDir::Files);
    }
    QByteArray report(const QString &name) const
    {
        QFile file(m_dataRoot + QStringLiteral("/CrashReports/") + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QString m_dataRoot;
    QProcess m_process;
    QByteArray m_output;
};

// A server on loopback that takes every connection and never answers.
class SilentServer
{
public:
    SilentServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                socket->setParent(&m_server); // held open, unanswered
            }
        });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // Connections made to it so far, those still waiting in its queue too.
    int connections()
    {
        while (m_server.waitForNewConnection(0)) {
        }
        return m_connections;
    }

private:
    QTcpServer m_server;
    int m_connections = 0;
};

} // namespace crashtest
