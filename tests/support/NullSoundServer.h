#pragma once

// A sound server of the test process's own (PulseAudio) whose only devices
// are a null sink and a null source, in a runtime folder no other test sees.
// Start it before anything asks for audio devices; it is stopped by its PID
// when this goes, and waited for: it removes its files as it ends, and a
// folder removed meanwhile is left behind half-emptied.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <csignal>

class NullSoundServer
{
public:
    NullSoundServer() = default;
    NullSoundServer(const NullSoundServer &) = delete;
    NullSoundServer &operator=(const NullSoundServer &) = delete;
    ~NullSoundServer() { stop(); }

    // Starts the server with its runtime folder in `folder`; false when
    // PulseAudio is missing or does not start.
    bool start(const QString &folder)
    {
        const QString pulse = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (pulse.isEmpty())
            return false;
        const QString runtime = folder + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        qputenv("PULSE_RUNTIME_PATH", (runtime + QStringLiteral("/pulse")).toUtf8());
        const int rc = QProcess::execute(pulse, {"--daemonize=yes", "--exit-idle-time=-1", "-n", "--load=module-native-protocol-unix",
                                                 "--load=module-null-source source_name=nullmic",
                                                 "--load=module-null-sink sink_name=nullsink"});
        if (rc != 0)
            return false;
        m_pidFile = runtime + QStringLiteral("/pulse/pid");
        return true;
    }

    bool isRunning() const { return !m_pidFile.isEmpty(); }

    void stop()
    {
        if (m_pidFile.isEmpty())
            return;
        QFile file(m_pidFile);
        const qint64 pid = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
        if (pid > 0 && ::kill(pid_t(pid), SIGTERM) == 0) {
            // Not our child (it daemonised): poll until it is gone.
            QDeadlineTimer deadline(10000);
            while (::kill(pid_t(pid), 0) == 0 && !deadline.hasExpired())
                QThread::msleep(10);
        }
        m_pidFile.clear();
    }

private:
    QString m_pidFile;
};
