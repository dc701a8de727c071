#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMetaType>
#include <QString>

#include <vector>

// Builds ZIP packages for tests and benchmarks, hostile and unusual ones
// included: every header is written here, byte by byte.
namespace testzip {

struct Entry
{
    QString name;
    QByteArray data = {};
    bool symlink = false;  // a Unix symbolic link whose target is `data`
    bool deflate = true;

    // Unusual shapes. A name of `rawName` is stored as is, without the
    // UTF-8 flag (a legacy name); its length field keeps only the low 16 bits,
    // as a careless writer does with a name past 65,535 bytes.
    QByteArray rawName = {};
    int mode = 0;              // Unix mode bits (a type among them replaces the usual one); 0: 0644
    bool zip64 = false;        // 0xFFFFFFFF in the 32-bit fields, the real values in zip64 extra fields
    bool descriptor = false;   // sizes and CRC after the data, as a streaming writer leaves them
    bool encrypted = false;    // the encryption flag, a 12-byte header before the data
    bool cutStream = false;    // the deflate stream cut in half; sizes and CRC still those of `data`
    qint64 declaredSize = -1;  // the uncompressed size the headers claim, when not that of `data`
    int sameDataAs = -1;       // no data of its own: points at that earlier entry's local header
};

class Writer
{
public:
    // `level`: the deflate level (zlib's), -1 for zlib's default.
    explicit Writer(const QString &zipPath, int level = -1);
    bool add(const Entry &entry);
    // Writes the central directory and the end records; false when any
    // write failed.
    bool finish();

private:
    struct Central
    {
        QByteArray name;
        quint16 flags = 0;
        quint16 method = 0;
        quint32 crc = 0;
        quint64 compressedSize = 0;
        quint64 size = 0;
        quint64 offset = 0;
        quint32 external = 0;
        bool zip64 = false;
    };
    QFile m_file;
    int m_level;
    bool m_ok;
    std::vector<Central> m_central;
};

// Writes the package; false when the file could not be written.
bool write(const QString &zipPath, const QList<Entry> &entries);

// The files under `folder` (also a resource folder, ":/…"), as entries named
// `prefix` + their path below it.
QList<Entry> folderEntries(const QString &folder, const QString &prefix);

// Inverts `bytes` bytes of the package from `offsetFromStart` (inside the
// first entry's compressed data when the package has one large entry), so
// unpacking finds a damaged stream.
bool corrupt(const QString &zipPath, qint64 offsetFromStart, int bytes = 64);

} // namespace testzip

Q_DECLARE_METATYPE(QList<testzip::Entry>)
