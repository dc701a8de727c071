#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

struct UConverter;

// The central directory of a ZIP package, read without trusting any of it:
// every offset and size must stay inside the file, the entry count must match
// the end record, and no two entries may share bytes (one block of data
// written under many names is how a small package unpacks to gigabytes).
// The ZIP reader (ZipArchive) checks what it unpacks against these records.
class ZipDirectory
{
public:
    struct Entry
    {
        QByteArray rawName;    // as stored
        quint16 madeBy = 0;    // "version made by": the host system in the high byte
        quint16 flags = 0;     // general purpose flags
        quint16 method = 0;    // compression method
        quint32 crc = 0;
        quint64 compressedSize = 0;
        quint64 size = 0;      // declared uncompressed size
        quint64 localOffset = 0;
        quint32 externalAttributes = 0;

        bool utf8Name() const { return flags & (1 << 11); }
        // Traditional or strong encryption, or WinZip AES (method 99).
        bool encrypted() const { return (flags & ((1 << 0) | (1 << 6))) || method == 99; }
        // The Unix mode (type and permissions) when a Unix host wrote the entry, else 0.
        quint32 unixMode() const { return (madeBy >> 8) == 3 ? externalAttributes >> 16 : 0; }
    };

    enum class Status {
        Ok,
        NotZip,    // no end record, and the file does not start like a ZIP package
        Damaged,   // truncated, or a record that does not add up
        Overlap,   // two entries share bytes
    };

    Status status = Status::Damaged;
    QString message;              // what did not add up, for the log
    std::vector<Entry> entries;   // in the order of their data in the file

    bool ok() const { return status == Status::Ok; }

    // Reads the directory of the package open as `fd` (read with pread, the
    // file position is left alone).
    static ZipDirectory read(int fd);
};

// Decodes entry names: UTF-8 when flagged, else the legacy code page 437, as
// the ZIP format defines them.
class ZipNameDecoder
{
public:
    ZipNameDecoder();
    ~ZipNameDecoder();
    ZipNameDecoder(const ZipNameDecoder &) = delete;
    ZipNameDecoder &operator=(const ZipNameDecoder &) = delete;

    // A null string when a name flagged as UTF-8 is not.
    QString decode(const QByteArray &raw, bool utf8);

private:
    struct ConverterCloser
    {
        void operator()(UConverter *converter) const;
    };
    std::unique_ptr<UConverter, ConverterCloser> m_cp437;
};
