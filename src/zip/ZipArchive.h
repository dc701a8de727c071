#pragma once

#include "util/FolderSwap.h"

#include <QString>
#include <QStringList>

#include <functional>

// The one ZIP reader of the program: products, the reader engine, player
// packages and themes are all unpacked through it.
//
// The whole package is checked before anything is written: its central
// directory must add up and no two entries may share data; every name is
// decoded (UTF-8 when flagged, else the legacy code page 437) and refused
// when absolute, holding a ".." segment or a NUL, naming a link, differing
// from its local header's copy, too long for the file system, or landing on
// the same path as another name (names that differ only in case or Unicode
// composition count as one);
// encrypted entries are refused; the declared content must fit the output
// limit. While unpacking, every entry must give exactly its declared size and
// CRC. unpackAtomically() unpacks into a temporary folder beside the target
// and moves it into place only when the whole package unpacked, so a damaged
// package never leaves half-unpacked content behind.
class ZipArchive
{
public:
    enum class Error {
        None,
        CannotOpen,    // missing file, or not a ZIP package
        UnsafeEntry,   // absolute path, "..", link, NUL, name too long, two names for one path, shared data
        Damaged,       // truncated, bad header, size or CRC mismatch, broken stream
        Encrypted,     // an entry needs a password
        TooLarge,      // declares more content than the package size can honestly hold
        NoSpace,       // declares more content than the free space left for it, or the disk filled while writing
        WriteFailed,   // disk full, permissions
        Cancelled,
        StagingLost,   // the folder being unpacked into was removed meanwhile; the package is not to blame
    };

    // The declared content may be at most this many times the package's size
    // (and always MinimumOutputLimit): far beyond what real content
    // compresses to, far below what a ZIP bomb declares.
    static constexpr qint64 MaxExpansion = 100;
    static constexpr qint64 MinimumOutputLimit = qint64(64) * 1024 * 1024;

    struct Result
    {
        Error error = Error::None;
        QString message;       // for the log: what failed, and on which entry
        qint64 filesWritten = 0;
        qint64 bytesWritten = 0;

        bool ok() const { return error == Error::None; }
        static Result failed(Error error, const QString &message)
        {
            Result result;
            result.error = error;
            result.message = message;
            return result;
        }
    };

    // Called after each entry with the uncompressed bytes done and the total;
    // returning false cancels the unpacking.
    using Progress = std::function<bool(qint64 done, qint64 total)>;

    // Unpacks every entry under `destination` (created when missing), writing
    // over files of the same name. On failure, what was written stays.
    static Result extractAll(const QString &zipPath, const QString &destination, const Progress &progress = {});

    // Unpacks into a fresh folder beside `destination`, then swaps it in place
    // of `destination` (whose old content is removed) only on success. On
    // failure `destination` is left exactly as it was. A kill leaves the old
    // or the new content at `destination`, never neither.
    static Result unpackAtomically(const QString &zipPath, const QString &destination, const Progress &progress = {});

    // The same for a package whose content lies in one top folder
    // (`packageFolder`, e.g. "987" for "987/OPS/…"): that folder's content
    // becomes `destination`. Entries outside it are checked like all others
    // but not written, so a package can never spill next to its own folder.
    // A package without that folder is Damaged.
    static Result unpackFolderAtomically(const QString &zipPath, const QString &packageFolder, const QString &destination,
                                         const Progress &progress = {});

    // The folder being unpacked is ".<name>.unpacking-<12 hex digits>" beside
    // the destination; without an exchange of names the old content waits
    // as ".<name>.old-<12 hex digits>" for a moment.
    static QString stagingMarker();
    static QString oldContentMarker();
    // What a kill during unpackAtomically() left in `parent` (the folder of
    // the destinations): staging folders go, old content goes back where
    // its destination is missing, else goes. Nothing else is touched, nor
    // what changed at or after `changedBefore` (FolderSwap's clock).
    static FolderSwap::Recovered recoverLeftovers(const QString &parent,
                                                  qint64 changedBefore = std::numeric_limits<qint64>::max());

    // Entry names as decoded, or an empty list when the file cannot be read.
    static QStringList entryNames(const QString &zipPath);

    // False for names that are empty, absolute ("/x", "C:x", "\\x") or hold a
    // ".." segment (with "/" or "\\" as separator).
    static bool isSafeEntryName(const QString &name);

    static QString errorText(Error error);

    // From now on, the unpacked files may take `bytes` more bytes before a
    // write fails as on a full disk; negative lifts the limit.
    static void setWriteBudgetForTesting(qint64 bytes);
};
