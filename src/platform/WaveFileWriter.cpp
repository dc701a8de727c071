/*
 * Streams PCM samples into a WAVE file through the QIODevice interface. Opening writes a header
 * with a zero data size, each write appends samples and adds to a byte count, and closing rewrites
 * the header at the start from that count.
 */
#include "platform/WaveFileWriter.h"

#include <QtEndian>

#include <limits>

namespace {

void putLE32(QByteArray &bytes, int offset, quint32 value)
{
    qToLittleEndian<quint32>(value, bytes.data() + offset);
}

void putLE16(QByteArray &bytes, int offset, quint16 value)
{
    qToLittleEndian<quint16>(value, bytes.data() + offset);
}

} // namespace

WaveFileWriter::WaveFileWriter(const QString &path, int sampleRate, int channelCount, int bitsPerSample)
    : m_file(path)
    , m_sampleRate(sampleRate)
    , m_channelCount(channelCount)
    , m_bitsPerSample(bitsPerSample)
{
}

WaveFileWriter::~WaveFileWriter()
{
    close();
}

QByteArray WaveFileWriter::header(int sampleRate, int channelCount, int bitsPerSample, quint32 dataBytes)
{
    QByteArray h(44, '\0');
    // Bytes per frame across all channels: 2 channels of 16 bits give 4.
    const int blockAlign = channelCount * bitsPerSample / 8;
    h.replace(0, 4, "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 1000 data bytes give 36 + 1000 =
    // 1036.
    putLE32(h, 4, 36 + dataBytes);
    h.replace(8, 8, "WAVEfmt ");
    putLE32(h, 16, 16);
    putLE16(h, 20, 1); // PCM
    putLE16(h, 22, quint16(channelCount));
    putLE32(h, 24, quint32(sampleRate));
    putLE32(h, 28, quint32(sampleRate * blockAlign));
    putLE16(h, 32, quint16(blockAlign));
    putLE16(h, 34, quint16(bitsPerSample));
    h.replace(36, 4, "data");
    putLE32(h, 40, dataBytes);
    return h;
}

bool WaveFileWriter::open(OpenMode mode)
{
    if (!(mode & WriteOnly) || !m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    m_dataBytes = 0;
    if (m_file.write(header(m_sampleRate, m_channelCount, m_bitsPerSample, 0)) != 44) {
        m_file.close();
        return false;
    }
    // Opened last, so isOpen(), which close() checks, is true only after the header was written.
    return QIODevice::open(WriteOnly | Unbuffered);
}

void WaveFileWriter::close()
{
    if (!isOpen())
        return;
    // The sizes are 32-bit: a longer recording keeps the largest they hold.
    const quint32 size = quint32(qMin<qint64>(m_dataBytes, std::numeric_limits<quint32>::max() - 36));
    const QByteArray h = header(m_sampleRate, m_channelCount, m_bitsPerSample, size);
    // The header keeps its 44 bytes, so rewriting it leaves the samples after it untouched.
    if (m_file.seek(0))
        m_file.write(h);
    m_file.close();
    QIODevice::close();
}

qint64 WaveFileWriter::readData(char *, qint64)
{
    return -1;
}

qint64 WaveFileWriter::writeData(const char *data, qint64 size)
{
    const qint64 written = m_file.write(data, size);
    // A failed write returns -1, which must not lower the count.
    if (written > 0)
        m_dataBytes += written;
    return written;
}
