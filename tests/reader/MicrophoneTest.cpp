#include "TestFiles.h"
#include "TestMain.h"

#include "platform/AudioRecorder.h"
#include "platform/WaveFileWriter.h"
#include "reader/TXAudioRecorder.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>

namespace {

struct WaveHeader
{
    QByteArray riff, wave, fmt, data;
    quint32 riffSize = 0, dataSize = 0, sampleRate = 0, byteRate = 0;
    quint16 format = 0, channels = 0, blockAlign = 0, bits = 0;
};

WaveHeader parse(const QByteArray &bytes)
{
    WaveHeader h;
    if (bytes.size() < 44)
        return h;
    const char *p = bytes.constData();
    h.riff = bytes.mid(0, 4);
    h.riffSize = qFromLittleEndian<quint32>(p + 4);
    h.wave = bytes.mid(8, 4);
    h.fmt = bytes.mid(12, 4);
    h.format = qFromLittleEndian<quint16>(p + 20);
    h.channels = qFromLittleEndian<quint16>(p + 22);
    h.sampleRate = qFromLittleEndian<quint32>(p + 24);
    h.byteRate = qFromLittleEndian<quint32>(p + 28);
    h.blockAlign = qFromLittleEndian<quint16>(p + 32);
    h.bits = qFromLittleEndian<quint16>(p + 34);
    h.data = bytes.mid(36, 4);
    h.dataSize = qFromLittleEndian<quint32>(p + 40);
    return h;
}

void verify16kMono(const QString &path)
{
    const QByteArray bytes = readFile(path);
    const WaveHeader h = parse(bytes);
    QCOMPARE(h.riff, QByteArray("RIFF"));
    QCOMPARE(h.wave, QByteArray("WAVE"));
    QCOMPARE(h.fmt, QByteArray("fmt "));
    QCOMPARE(h.data, QByteArray("data"));
    QCOMPARE(h.format, quint16(1));
    QCOMPARE(h.channels, quint16(1));
    QCOMPARE(h.sampleRate, quint32(16000));
    QCOMPARE(h.byteRate, quint32(32000));
    QCOMPARE(h.blockAlign, quint16(2));
    QCOMPARE(h.bits, quint16(16));
    QCOMPARE(qint64(h.dataSize), qint64(bytes.size()) - 44);
    QCOMPARE(h.riffSize, h.dataSize + 36);
}

} // namespace

// Our WAVE writer, and a real recording where a sound server can run.
class MicrophoneTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_pulsePidFile;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A sound server of this test's own, with a silent microphone, in a
        // runtime folder no other test sees. Set before anything asks for
        // audio devices.
        const QString pulse = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (pulse.isEmpty())
            return;
        const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        qputenv("PULSE_RUNTIME_PATH", (runtime + QStringLiteral("/pulse")).toUtf8());
        const int rc = QProcess::execute(pulse, {"--daemonize=yes", "--exit-idle-time=-1", "-n", "--load=module-native-protocol-unix",
                                                 "--load=module-null-source source_name=nullmic",
                                                 "--load=module-null-sink sink_name=nullsink"});
        if (rc == 0)
            m_pulsePidFile = runtime + QStringLiteral("/pulse/pid");
    }

    void cleanupTestCase()
    {
        if (m_pulsePidFile.isEmpty())
            return;
        const qint64 pid = readFile(m_pulsePidFile).trimmed().toLongLong();
        if (pid > 0)
            ::kill(pid_t(pid), SIGTERM);
    }

    void writerFillsInTheSizes()
    {
        const QString path = m_dir.filePath(QStringLiteral("w.wav"));
        WaveFileWriter writer(path, 16000, 1, 16);
        QVERIFY(writer.open(QIODevice::WriteOnly));
        QCOMPARE(writer.write(QByteArray(3200, 'a')), qint64(3200));
        QCOMPARE(writer.write(QByteArray(800, 'b')), qint64(800));
        writer.close();
        verify16kMono(path);
        QCOMPARE(QFileInfo(path).size(), qint64(44 + 4000));
    }

    void writerDroppedOpenStillLeavesAValidFile()
    {
        const QString path = m_dir.filePath(QStringLiteral("dropped.wav"));
        {
            WaveFileWriter writer(path, 16000, 1, 16);
            QVERIFY(writer.open(QIODevice::WriteOnly));
            writer.write(QByteArray(640, 'c'));
        }
        verify16kMono(path);
        QVERIFY(!WaveFileWriter(m_dir.filePath(QStringLiteral("no/such/folder/x.wav")), 16000, 1, 16).open(QIODevice::WriteOnly));
    }

    void realRecordingThroughANullSource()
    {
        if (m_pulsePidFile.isEmpty())
            TAVRIX_SKIP_MISSING("no sound server can run here");
        const QString path = m_dir.filePath(QStringLiteral("Page 1.wav"));
        TXAudioRecorder recorder(path);
        QVERIFY(recorder.setupSession());
        QVERIFY(recorder.startRecording());
        QVERIFY(recorder.isRecording());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 44 + 3200, 10000); // at least 0.1 s of samples
        recorder.stopRecording();
        QVERIFY(!recorder.isRecording());
        verify16kMono(path);
    }
};

TAVRIX_TEST(MicrophoneTest)

#include "MicrophoneTest.moc"
