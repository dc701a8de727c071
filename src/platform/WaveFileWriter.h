#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>

// A PCM WAVE file written as the samples arrive: the header goes first with
// empty sizes, and close() fills them in. Usable as the device an audio
// source pushes into. A writer that is destroyed open closes its file, so
// an abandoned recording is still a valid file.
class WaveFileWriter : public QIODevice
{
public:
    WaveFileWriter(const QString &path, int sampleRate, int channelCount, int bitsPerSample);
    ~WaveFileWriter() override;

    // Creates or replaces the file and writes the header.
    bool open(OpenMode mode) override;
    // Fills in the sizes and closes the file.
    void close() override;
    bool isSequential() const override { return true; }

    QString fileErrorString() const { return m_file.errorString(); }
    qint64 dataBytes() const { return m_dataBytes; }

    // The 44-byte header of a PCM file holding `dataBytes` bytes of samples.
    static QByteArray header(int sampleRate, int channelCount, int bitsPerSample, quint32 dataBytes);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QFile m_file;
    int m_sampleRate;
    int m_channelCount;
    int m_bitsPerSample;
    qint64 m_dataBytes = 0;
};
