/*
 * Reads a package's directory from an open descriptor into checked entries, and decodes their
 * names. read() works from the end of the file: it finds the end record, takes the zip64 values
 * where a locator stands, loads the directory whole, walks its records, then sorts them by offset
 * and compares each with its local header. The first failed check returns a status and message
 * without entries, so each step can rely on the bounds proved before it. The descriptor is neither
 * moved nor closed.
 */
#include "zip/ZipDirectory.h"

#include <QStringDecoder>
#include <QtEndian>

#include <unicode/ucnv.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// The marks as little-endian numbers: 0x04034b50 is stored as the bytes 50 4B 03 04, "PK" and two
// more.
constexpr quint32 kLocalSignature = 0x04034b50;
constexpr quint32 kCentralSignature = 0x02014b50;
constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kZip64EndSignature = 0x06064b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
// Lengths of the fixed parts only; names, extra fields and comments follow them.
constexpr int kEndSize = 22;
constexpr int kZip64EndSize = 56;
constexpr int kZip64LocatorSize = 20;
constexpr int kCentralSize = 46;
constexpr int kLocalSize = 30;
// The comment's length is a 16-bit field, so the end record starts within the last 22 + 65535 =
// 65557 bytes.
constexpr qint64 kMaxComment = 0xFFFF;
// A directory this large is no package of ours; it is not read into memory.
constexpr quint64 kMaxDirectorySize = quint64(256) * 1024 * 1024;

// Like the two below, takes any address, aligned or not, and gives the same value on every byte
// order. The caller makes sure that enough bytes are there.
quint16 le16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}

quint32 le32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}

quint64 le64(const char *p)
{
    return qFromLittleEndian<quint64>(p);
}

// Fills the whole buffer or fails. pread() may return less than asked, so the loop goes on from
// where it stopped; it leaves the file position alone.
bool readAt(int fd, quint64 offset, char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the buffer was full.
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
        offset += quint64(n);
    }
    return true;
}

ZipDirectory failed(ZipDirectory::Status status, const QString &message)
{
    // Starts from an empty directory, so entries read before the failure are not handed out.
    ZipDirectory d;
    d.status = status;
    d.message = message;
    return d;
}

ZipDirectory damaged(const QString &message)
{
    return failed(ZipDirectory::Status::Damaged, message);
}

// A name for the log, however long or strange the stored one is.
QString shown(const QByteArray &rawName)
{
    // Bytes that are not UTF-8 become replacement characters, which is enough for a message.
    return QString::fromUtf8(rawName.left(200));
}

// The zip64 extra field (id 1) holds, in this order, only the values whose
// 32-bit fields are the placeholder.
bool applyZip64Extra(const char *extra, quint32 length, ZipDirectory::Entry &e, bool wantSize, bool wantCompressed,
                     bool wantOffset)
{
    quint32 at = 0;
    // Each field is a two-byte id, a two-byte size and the data. Fewer than four bytes left over
    // are ignored.
    while (at + 4 <= length) {
        const quint16 id = le16(extra + at);
        const quint16 size = le16(extra + at + 2);
        if (at + 4 + size > length)
            return false;
        if (id == 0x0001) {
            const char *field = extra + at + 4;
            quint32 used = 0;
            const auto take = [&](quint64 &target) {
                // Limited by this field's own size, so a short field cannot borrow bytes from the
                // next one.
                if (used + 8 > size)
                    return false;
                target = le64(field + used);
                used += 8;
                return true;
            };
            // With the size and the offset wanted, bytes 0 to 7 give the size and 8 to 15 the
            // offset; with the offset alone, it is at byte 0. A wanted value that is missing fails
            // the entry, and a second field with this id is not looked at.
            return (!wantSize || take(e.size)) && (!wantCompressed || take(e.compressedSize)) && (!wantOffset || take(e.localOffset));
        }
        at += 4 + size;
    }
    // Having no zip64 field is fine unless some value was waiting for it.
    return !wantSize && !wantCompressed && !wantOffset;
}

} // namespace

ZipDirectory ZipDirectory::read(int fd)
{
    struct stat info;
    // Everything below is placed by the file's size, which a pipe or device does not give.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return failed(Status::NotZip, QStringLiteral("not a regular file"));
    const quint64 fileSize = quint64(info.st_size);

    // The end record: the last one whose comment fits in the file.
    const quint64 tailSize = std::min<quint64>(fileSize, kEndSize + kMaxComment);
    QByteArray tail(qsizetype(tailSize), Qt::Uninitialized);
    if (tailSize > 0 && !readAt(fd, fileSize - tailSize, tail.data(), size_t(tailSize)))
        return damaged(QStringLiteral("cannot read the end of the file"));
    qint64 endAt = -1;
    // Signed, so that a file shorter than 22 bytes starts below zero and skips the loop.
    for (qint64 i = qint64(tailSize) - kEndSize; i >= 0; --i) {
        const char *p = tail.constData() + i;
        // The mark can also occur by chance inside a comment or data, so the comment length must
        // fit in what follows. Bytes after the comment are accepted.
        if (le32(p) == kEndSignature && quint64(i) + kEndSize + le16(p + 20) <= tailSize) {
            endAt = i;
            break;
        }
    }
    if (endAt < 0) {
        // A local header at the start tells a package cut short from a file that never was one.
        char head[4] = {};
        if (fileSize >= 4 && readAt(fd, 0, head, 4) && le32(head) == kLocalSignature)
            return damaged(QStringLiteral("the package is truncated: no end of central directory"));
        return failed(Status::NotZip, QStringLiteral("not a ZIP package"));
    }
    const char *end = tail.constData() + endAt;
    // For a file of 100000 bytes the tail starts at 34443; an end record at 65535 in it lies at
    // 99978, the last 22 bytes.
    const quint64 endOffset = fileSize - tailSize + quint64(endAt);
    quint64 count = le16(end + 10);
    quint64 cdSize = le32(end + 12);
    quint64 cdOffset = le32(end + 16);
    // Both disk numbers must be zero, and the entries on this disk must be all the entries.
    if (le16(end + 4) != 0 || le16(end + 6) != 0 || le16(end + 8) != le16(end + 10))
        return damaged(QStringLiteral("split packages are not supported"));
    // Where the central directory must end: at the zip64 end record when
    // there is one, else at the end record.
    quint64 cdEnd = endOffset;

    // A zip64 locator, when there is one, stands directly before the end record.
    if (endOffset >= kZip64LocatorSize) {
        char locator[kZip64LocatorSize];
        if (!readAt(fd, endOffset - kZip64LocatorSize, locator, sizeof locator))
            return damaged(QStringLiteral("cannot read the zip64 locator"));
        if (le32(locator) == kZip64LocatorSignature) {
            const quint64 zip64End = le64(locator + 8);
            if (le32(locator + 4) != 0 || le32(locator + 16) != 1)
                return damaged(QStringLiteral("split packages are not supported"));
            char record[kZip64EndSize];
            // The comparison comes before the subtraction, which could wrap otherwise, and the
            // record is read only once its place is known to be in range.
            if (zip64End > endOffset - kZip64LocatorSize || endOffset - kZip64LocatorSize - zip64End < kZip64EndSize
                || !readAt(fd, zip64End, record, sizeof record) || le32(record) != kZip64EndSignature)
                return damaged(QStringLiteral("damaged zip64 end of central directory"));
            if (le32(record + 16) != 0 || le32(record + 20) != 0 || le64(record + 24) != le64(record + 32))
                return damaged(QStringLiteral("split packages are not supported"));
            // The zip64 record replaces all three values, even those that fitted the smaller
            // fields.
            count = le64(record + 32);
            cdSize = le64(record + 40);
            cdOffset = le64(record + 48);
            cdEnd = zip64End;
        }
    }
    // Subtracting instead of adding avoids a 64-bit overflow. With the end at 1000 and a size of
    // 92, only the offset 908 passes, so offsets that ignore data put before the package are
    // refused.
    if (cdOffset > cdEnd || cdEnd - cdOffset != cdSize)
        return damaged(QStringLiteral("the central directory is not where the end record puts it"));
    // A record takes at least 46 bytes, so 92 bytes hold two at most. This also bounds the
    // reserve() below, whatever count the file declares.
    if (cdSize > kMaxDirectorySize || count > cdSize / kCentralSize)
        return damaged(QStringLiteral("the central directory cannot hold %1 entries").arg(count));

    QByteArray cd(qsizetype(cdSize), Qt::Uninitialized);
    if (cdSize > 0 && !readAt(fd, cdOffset, cd.data(), size_t(cdSize)))
        return damaged(QStringLiteral("cannot read the central directory"));

    ZipDirectory dir;
    dir.entries.reserve(size_t(count));
    quint64 at = 0;
    for (quint64 i = 0; i < count; ++i) {
        // The position never passes cdSize, because each record is checked in full before the
        // step, so the subtraction cannot wrap.
        if (cdSize - at < kCentralSize || le32(cd.constData() + at) != kCentralSignature)
            return damaged(QStringLiteral("damaged central directory at entry %1").arg(i));
        const char *p = cd.constData() + at;
        const quint32 nameLength = le16(p + 28);
        const quint32 extraLength = le16(p + 30);
        const quint32 commentLength = le16(p + 32);
        // The three lengths come from the file; the name and the extra field are touched only
        // after their sum fits.
        if (cdSize - at - kCentralSize < quint64(nameLength) + extraLength + commentLength)
            return damaged(QStringLiteral("damaged central directory at entry %1").arg(i));
        Entry e;
        e.madeBy = le16(p + 4);
        e.flags = le16(p + 8);
        e.method = le16(p + 10);
        e.crc = le32(p + 16);
        e.compressedSize = le32(p + 20);
        e.size = le32(p + 24);
        e.externalAttributes = le32(p + 38);
        e.localOffset = le32(p + 42);
        e.rawName = QByteArray(p + kCentralSize, qsizetype(nameLength));
        // All bits set is the placeholder for a value kept in the zip64 field. The tests are made
        // before the call that overwrites these values.
        const bool wantSize = e.size == 0xFFFFFFFFu;
        const bool wantCompressed = e.compressedSize == 0xFFFFFFFFu;
        const bool wantOffset = e.localOffset == 0xFFFFFFFFu;
        if (!applyZip64Extra(p + kCentralSize + nameLength, extraLength, e, wantSize, wantCompressed, wantOffset))
            return damaged(QStringLiteral("damaged zip64 field at entry %1").arg(i));
        if (le16(p + 34) != 0 && le16(p + 34) != 0xFFFF)
            return damaged(QStringLiteral("split packages are not supported"));
        dir.entries.push_back(std::move(e));
        at += kCentralSize + quint64(nameLength) + extraLength + commentLength;
    }
    // Bytes left over mean that the declared count is too small, so entries would go unseen.
    if (at != cdSize)
        return damaged(QStringLiteral("the central directory holds more than its %1 entries").arg(count));

    // Every entry's header and data lie before the central directory, and
    // apart from every other entry's.
    std::stable_sort(dir.entries.begin(), dir.entries.end(),
                     [](const Entry &a, const Entry &b) { return a.localOffset < b.localOffset; });
    // In offset order each entry needs comparing only with the one before it, whose end is the
    // furthest so far. Two entries at the same offset always fail, since a header takes at least
    // 30 bytes.
    quint64 previousEnd = 0;
    const Entry *previous = nullptr;
    for (const Entry &e : dir.entries) {
        if (previous && e.localOffset < previousEnd)
            return failed(Status::Overlap, QStringLiteral("entries \"%1\" and \"%2\" share data")
                                               .arg(shown(previous->rawName), shown(e.rawName)));
        // The local header repeats the name: a name damaged in either copy
        // must not pass for another file.
        const quint64 headerSize = kLocalSize + quint64(e.rawName.size());
        QByteArray local(qsizetype(headerSize), Qt::Uninitialized);
        // The header must fit before the directory, and that is settled before anything is read.
        if (e.localOffset > cdOffset || cdOffset - e.localOffset < headerSize
            || !readAt(fd, e.localOffset, local.data(), size_t(headerSize)) || le32(local.constData()) != kLocalSignature)
            return damaged(QStringLiteral("no local header for \"%1\"").arg(shown(e.rawName)));
        // The length is compared first: the buffer was sized from the directory's name, so a
        // longer local name would otherwise match on its beginning.
        if (le16(local.constData() + 26) != e.rawName.size() || QByteArrayView(local).sliced(kLocalSize) != e.rawName)
            return damaged(QStringLiteral("the headers of \"%1\" disagree on its name").arg(shown(e.rawName)));
        // The local extra field can differ in length from the directory's, so its own length
        // counts. At offset 0, a five-byte name and no extra field put the data at 35.
        const quint64 dataStart = e.localOffset + kLocalSize + le16(local.constData() + 26) + le16(local.constData() + 28);
        if (dataStart > cdOffset || cdOffset - dataStart < e.compressedSize)
            return damaged(QStringLiteral("the data of \"%1\" runs past the central directory").arg(shown(e.rawName)));
        // Only an overlap is refused; a gap before the next header, such as a data descriptor
        // leaves, is allowed.
        previousEnd = dataStart + e.compressedSize;
        previous = &e;
    }
    // Set last, once every entry has passed.
    dir.status = Status::Ok;
    return dir;
}

ZipNameDecoder::ZipNameDecoder() = default;
ZipNameDecoder::~ZipNameDecoder() = default;

void ZipNameDecoder::ConverterCloser::operator()(UConverter *converter) const
{
    ucnv_close(converter);
}

QString ZipNameDecoder::decode(const QByteArray &raw, bool utf8)
{
    if (utf8) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The conversion runs when the result is assigned to the string, so hasError() must be
        // asked after it. Being stateless, the decoder also reports a sequence cut off at the end.
        // Any error gives a null string instead of a name with replacement characters.
        QString name = decoder(raw);
        return decoder.hasError() ? QString() : name;
    }
    // Code page 437's first half is ASCII.
    if (std::none_of(raw.begin(), raw.end(), [](char c) { return uchar(c) >= 0x80; }))
        return QString::fromLatin1(raw);
    // Opened for the first name that needs it and kept for later ones. If opening fails, the name
    // comes back null and the next such name tries again.
    if (!m_cp437) {
        UErrorCode status = U_ZERO_ERROR;
        m_cp437.reset(ucnv_open("ibm-437", &status));
        if (U_FAILURE(status))
            m_cp437.reset();
    }
    if (!m_cp437)
        return QString();
    QString name(raw.size(), Qt::Uninitialized); // one UTF-16 unit per byte: 437 is all in the BMP
    UErrorCode status = U_ZERO_ERROR;
    // The buffer has no room for a terminator; ICU reports that as a warning, which U_FAILURE does
    // not count.
    const int32_t n = ucnv_toUChars(m_cp437.get(), reinterpret_cast<UChar *>(name.data()), int32_t(name.size()),
                                    raw.constData(), int32_t(raw.size()), &status);
    if (U_FAILURE(status))
        return QString();
    name.truncate(n);
    return name;
}
