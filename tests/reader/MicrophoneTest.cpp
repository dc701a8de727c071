/*
 * Checks the WAVE files that WaveFileWriter and TXAudioRecorder produce by reading them back from
 * disk. The two writer tests feed made-up bytes straight to the writer, while the last test
 * records from the sound server that was started before any other test ran. All three judge the
 * finished file through the same header check, so it has to be closed by then, whether by a call,
 * by a destructor or by stopping the recorder.
 */
#include "NullSoundServer.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "platform/AudioRecorder.h"
#include "platform/WaveFileWriter.h"
#include "reader/TXAudioRecorder.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// The defaults matter: a file too short for a header leaves these fields empty or zero, and the
// first tag comparison then fails instead of memory past the end being read.
struct WaveHeader
{
    QByteArray riff, wave, fmt, data;
    quint32 riffSize = 0, dataSize = 0, sampleRate = 0, byteRate = 0;
    quint16 format = 0, channels = 0, blockAlign = 0, bits = 0;
};

// Reads fixed offsets, so it fits only a header of exactly 44 bytes with the data chunk straight
// after the format chunk. Numbers are little-endian in the file and are converted, so the host's
// byte order does not matter.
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

// The expected rates follow from each other: one channel of 16 bits is 2 bytes a frame, and 16000
// frames of 2 bytes are 32000 bytes a second. A failed comparison returns from this helper only;
// the calling test is marked failed but runs on.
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
    // For 4000 bytes of samples the file has 4044 bytes, the data size is 4000 and the RIFF size
    // 4036, which is the file without its first 8 bytes.
    QCOMPARE(qint64(h.dataSize), qint64(bytes.size()) - 44);
    QCOMPARE(h.riffSize, h.dataSize + 36);
}

} // namespace

// Our WAVE writer, and a real recording where a sound server can run.
class MicrophoneTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    NullSoundServer m_sound;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A silent microphone of this test's own, set up before anything
        // asks for audio devices.
        m_sound.start(m_dir.path());
    }

    void cleanupTestCase() { m_sound.stop(); }

    void writerFillsInTheSizes()
    {
        const QString path = m_dir.filePath(QStringLiteral("w.wav"));
        WaveFileWriter writer(path, 16000, 1, 16);
        QVERIFY(writer.open(QIODevice::WriteOnly));
        // Two writes of different length, so the sizes in the header must cover their sum and not
        // just the first or last block.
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
            // The inner scope destroys the writer without a call to close, so the sizes checked
            // after it can only have been filled in by then through destruction.
            WaveFileWriter writer(path, 16000, 1, 16);
            QVERIFY(writer.open(QIODevice::WriteOnly));
            writer.write(QByteArray(640, 'c'));
        }
        verify16kMono(path);
        // A folder that does not exist must make open report failure, so a caller can tell before
        // it writes any samples.
        QVERIFY(!WaveFileWriter(m_dir.filePath(QStringLiteral("no/such/folder/x.wav")), 16000, 1, 16).open(QIODevice::WriteOnly));
    }

    void realRecordingThroughANullSource()
    {
        // Without a sound server there is nothing to record from, so the test is left here before
        // a recorder is made.
        if (!m_sound.isRunning())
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
