/*
 * Builds ZIP archives field by field, so tests can make ordinary ones as well as
 * encrypted-looking, cut, mis-sized or zip64 ones. Writer::add() writes an entry's local header
 * and body straight to the file and keeps a Central record; finish() turns those records into the
 * central directory and end records, so it comes once, after the last add(). A failed open or
 * write stays in m_ok and makes later calls return false. corrupt() works on a file that already
 * exists.
 */
#include "TestZip.h"

#include <QDir>
#include <QDirIterator>
#include <QtEndian>

#include <zlib.h>

#include <sys/stat.h>

namespace testzip {

namespace {

constexpr quint16 kUtf8Flag = 1 << 11;
constexpr quint16 kDescriptorFlag = 1 << 3;
constexpr quint16 kEncryptedFlag = 1 << 0;
constexpr quint16 kMadeByUnix = (3 << 8) | 45;
// Fills a 32-bit size or offset whose real value is in the zip64 extra field or end record.
constexpr quint32 kPlaceholder = 0xFFFFFFFFu;

void put16(QByteArray &out, quint32 v)
{
    const quint16 le = qToLittleEndian(quint16(v));
    out.append(reinterpret_cast<const char *>(&le), 2);
}

void put32(QByteArray &out, quint32 v)
{
    const quint32 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char *>(&le), 4);
}

void put64(QByteArray &out, quint64 v)
{
    const quint64 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char *>(&le), 8);
}

QByteArray rawDeflate(const QByteArray &data, int level)
{
    z_stream z{};
    // Negative window bits give a raw deflate stream without zlib's header and trailer, as ZIP
    // stores it.
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound() is the worst case, so a single Z_FINISH call has room for the whole stream.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.truncate(int(z.total_out));
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : QByteArray();
}

} // namespace

Writer::Writer(const QString &zipPath, int level)
    : m_file(zipPath)
    , m_level(level)
{
    m_ok = m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

bool Writer::add(const Entry &e)
{
    if (!m_ok)
        return false;
    Central c;
    // A given rawName is written byte for byte and without the UTF-8 flag.
    c.name = e.rawName.isNull() ? e.name.toUtf8() : e.rawName;
    c.flags = e.rawName.isNull() ? kUtf8Flag : 0;
    const bool directory = c.name.endsWith('/');
    const int permissions = e.mode ? e.mode & ~S_IFMT : (e.symlink ? 0777 : directory ? 0755 : 0644);
    const int type = (e.mode & S_IFMT) ? (e.mode & S_IFMT) : e.symlink ? S_IFLNK : directory ? S_IFDIR : S_IFREG;
    // The Unix mode fills the upper 16 bits, and 0x10 is the DOS directory attribute. A plain file
    // with mode 0 becomes 0100644, or 0x81A4, giving 0x81A40000.
    c.external = (quint32(type | permissions) << 16) | (directory ? 0x10 : 0);
    c.zip64 = e.zip64;

    if (e.sameDataAs >= 0) {
        // A second name for bytes an earlier entry already holds.
        const Central &shared = m_central.at(size_t(e.sameDataAs));
        // The flags must match the shared local header, except the UTF-8 bit, which describes this
        // entry's own name. Nothing is written to the file here.
        c.flags = quint16((shared.flags & ~kUtf8Flag) | (c.flags & kUtf8Flag));
        c.method = shared.method;
        c.crc = shared.crc;
        c.compressedSize = shared.compressedSize;
        c.size = shared.size;
        c.offset = shared.offset;
        m_central.push_back(c);
        return true;
    }

    // Empty data is stored, not deflated, so an empty result from rawDeflate() can only mean
    // failure.
    const bool deflate = e.deflate && !e.symlink && !e.data.isEmpty();
    c.method = deflate ? 8 : 0;
    QByteArray body = deflate ? rawDeflate(e.data, m_level) : e.data;
    if (deflate && body.isEmpty())
        return m_ok = false;
    // Cut before the size is taken: a 100-byte stream becomes 50 bytes and is recorded as 50, so
    // the headers agree but the data ends early.
    if (e.cutStream)
        body.truncate(body.size() / 2);
    if (e.encrypted) {
        c.flags |= kEncryptedFlag;
        // Filler in place of the 12-byte encryption header, counted in compressedSize; the data
        // itself is not encrypted.
        body.prepend(QByteArray(12, '\x5a'));
    }
    if (e.descriptor)
        c.flags |= kDescriptorFlag;
    // Taken over the original data, so neither cutting nor a false declaredSize changes it.
    c.crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(e.data.constData()), uInt(e.data.size())));
    c.compressedSize = quint64(body.size());
    c.size = e.declaredSize >= 0 ? quint64(e.declaredSize) : quint64(e.data.size());
    // Must be read before the write below, as the directory points at the start of the local
    // header.
    c.offset = quint64(m_file.pos());

    QByteArray local;
    put32(local, 0x04034b50);
    put16(local, e.zip64 ? 45 : 20);
    put16(local, c.flags);
    put16(local, c.method);
    put16(local, 0);      // time
    put16(local, 0x5821); // date: 2024-01-01
    // With a descriptor the CRC and sizes are zero here and follow the body; zip64 entries keep
    // the placeholders and put the zeros in the extra field.
    const bool inHeader = !e.descriptor;
    put32(local, inHeader ? c.crc : 0);
    put32(local, e.zip64 ? kPlaceholder : inHeader ? quint32(c.compressedSize) : 0);
    put32(local, e.zip64 ? kPlaceholder : inHeader ? quint32(c.size) : 0);
    put16(local, quint32(c.name.size()) & 0xFFFF);
    // Id and length take 4 bytes and the two sizes 16, together 20.
    put16(local, e.zip64 ? 20 : 0);
    local += c.name;
    if (e.zip64) {
        put16(local, 0x0001);
        put16(local, 16);
        // The extra field puts the uncompressed size first, the reverse of the header and the
        // descriptor.
        put64(local, inHeader ? c.size : 0);
        put64(local, inHeader ? c.compressedSize : 0);
    }
    local += body;
    if (e.descriptor) {
        put32(local, 0x08074b50);
        put32(local, c.crc);
        if (e.zip64) {
            put64(local, c.compressedSize);
            put64(local, c.size);
        } else {
            put32(local, quint32(c.compressedSize));
            put32(local, quint32(c.size));
        }
    }
    m_ok = m_file.write(local) == local.size();
    m_central.push_back(c);
    return m_ok;
}

bool Writer::finish()
{
    if (!m_ok)
        return false;
    const quint64 cdOffset = quint64(m_file.pos());
    bool anyZip64 = false;
    QByteArray cd;
    for (const Central &c : m_central) {
        anyZip64 = anyZip64 || c.zip64;
        put32(cd, 0x02014b50);
        put16(cd, kMadeByUnix);
        put16(cd, c.zip64 ? 45 : 20);
        put16(cd, c.flags);
        put16(cd, c.method);
        put16(cd, 0);
        put16(cd, 0x5821);
        put32(cd, c.crc);
        put32(cd, c.zip64 ? kPlaceholder : quint32(c.compressedSize));
        put32(cd, c.zip64 ? kPlaceholder : quint32(c.size));
        put16(cd, quint32(c.name.size()) & 0xFFFF);
        // Here the extra field also holds the offset: 4 + 24 = 28 bytes.
        put16(cd, c.zip64 ? 28 : 0);
        put16(cd, 0); // comment
        put16(cd, 0); // disk
        put16(cd, 0); // internal attributes
        put32(cd, c.external);
        put32(cd, c.zip64 ? kPlaceholder : quint32(c.offset));
        cd += c.name;
        if (c.zip64) {
            put16(cd, 0x0001);
            put16(cd, 24);
            put64(cd, c.size);
            put64(cd, c.compressedSize);
            put64(cd, c.offset);
        }
    }
    const quint64 count = m_central.size();
    QByteArray end;
    // A single zip64 entry is enough to add the zip64 end record and its locator.
    if (anyZip64) {
        const quint64 zip64End = cdOffset + quint64(cd.size());
        put32(end, 0x06064b50);
        // Counts the bytes after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(end, 44);
        put16(end, kMadeByUnix);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, quint64(cd.size()));
        put64(end, cdOffset);
        put32(end, 0x07064b50);
        put32(end, 0);
        put64(end, zip64End);
        put32(end, 1);
    }
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    // The filled count and offset send a reader to the zip64 end record.
    put16(end, anyZip64 ? 0xFFFF : quint32(count));
    put16(end, anyZip64 ? 0xFFFF : quint32(count));
    put32(end, quint32(cd.size()));
    put32(end, anyZip64 ? kPlaceholder : quint32(cdOffset));
    put16(end, 0);
    m_ok = m_file.write(cd) == cd.size() && m_file.write(end) == end.size();
    m_file.close();
    // Buffered bytes may reach the disk only in close(), so the error is checked after it.
    return m_ok && m_file.error() == QFileDevice::NoError;
}

// Stops at the first entry that fails, leaving a file without a central directory.
bool write(const QString &zipPath, const QList<Entry> &entries)
{
    Writer writer(zipPath);
    for (const Entry &e : entries) {
        if (!writer.add(e))
            return false;
    }
    return writer.finish();
}

bool corrupt(const QString &zipPath, qint64 offsetFromStart, int bytes)
{
    QFile f(zipPath);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray all = f.readAll();
    if (offsetFromStart + bytes > all.size())
        return false;
    // Inverting all bits changes every byte for certain, 0x00 to 0xFF for example; a second call
    // with the same range restores the file.
    for (int i = 0; i < bytes; ++i)
        all[offsetFromStart + i] = char(~uchar(all[offsetFromStart + i]));
    f.seek(0);
    return f.write(all) == all.size();
}

QList<Entry> folderEntries(const QString &folder, const QString &prefix)
{
    QList<Entry> entries;
    // Folders get no entries of their own, and hidden files are left out. The prefix is joined as
    // it stands: "a" and "b.txt" give "ab.txt".
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            entries << Entry{prefix + QDir(folder).relativeFilePath(file.fileName()), file.readAll()};
    }
    return entries;
}

} // namespace testzip
