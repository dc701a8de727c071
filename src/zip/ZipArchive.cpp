/*
 * Puts the folder handling around the extraction of a package. Both atomic calls go through
 * unpackIntoPlace(), which locks a staging folder beside the destination, has extractZipEntries()
 * fill it and lets FolderSwap exchange it for the destination; extractAll() writes into the
 * destination directly. The lock is tested again after the extraction and after a failed swap, so
 * that a folder removed by something else is not blamed on the package. Listing names reads the
 * directory and extracts nothing.
 */
#include "zip/ZipArchive.h"

#include "util/FolderSwap.h"
#include "util/InUseLock.h"
#include "util/PrivateFolder.h"
#include "zip/ZipDirectory.h"
#include "zip/ZipExtraction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

using Error = ZipArchive::Error;

// A sweep runs once per start: a folder taken that often means something
// else removes what is made here.
constexpr int kMakingAttempts = 8;

ZipArchive::Result fail(Error error, const QString &message)
{
    return ZipArchive::Result::failed(error, message);
}

ZipArchive::Result unpackIntoPlace(const QString &zipPath, const QString &folder, const QString &destination,
                                   const ZipArchive::Progress &progress)
{
    // absolutePath() drops a trailing slash: "/data/987/" gives the name "987" and the parent
    // "/data", where the name would otherwise be empty.
    const QFileInfo target(QDir(destination).absolutePath());
    const QString parent = target.path();
    if (!PrivateFolder::makeDataPath(parent))
        return fail(Error::WriteFailed, QStringLiteral("cannot create %1").arg(parent));
    QString suffix;
    QString staging;
    // Locked while it fills and moves in: a sweep, of this process or of a
    // second start, leaves it alone. In the moment between its making and
    // its locking a second start's sweep may take it, still empty: nothing
    // of the work is lost, and another is made under a new name.
    InUseLock inUse;
    // Stops at the first lock held, or after eight rounds with nothing held.
    for (int attempt = 0; attempt < kMakingAttempts && !inUse.held(); ++attempt) {
        suffix = FolderSwap::newSuffix();
        // The same parent keeps staging and destination on one file system, so the move can be a
        // rename. The suffix outlives the loop because the swap uses it again.
        staging = FolderSwap::besidePath(parent, target.fileName(), ZipArchive::stagingMarker(), suffix);
        // mkdir() fails on an existing path, so a folder someone else filled is never taken over.
        // Such a failure is final; only a lost lock leads to another round. The mode gives access
        // to the owner alone.
        if (::mkdir(QFile::encodeName(staging).constData(), S_IRWXU) != 0)
            return fail(Error::WriteFailed, QStringLiteral("cannot create %1").arg(staging));
        InUseLock::madeUnlocked(staging);
        inUse = InUseLock::take(staging);
    }
    const auto lost = [&staging] {
        return fail(Error::StagingLost, QStringLiteral("the unpacking folder %1 was removed while it was filled").arg(staging));
    };
    if (!inUse.held())
        return lost();

    ZipArchive::Result result = extractZipEntries(zipPath, staging, folder, progress);
    if (!result.ok()) {
        // A removed folder makes writes fail too, so its loss is ruled out before the extraction's
        // own error is passed on. When it is lost, nothing is deleted under that name.
        if (!inUse.standsAt(staging))
            return lost();
        FolderSwap::removeItem(staging);
        return result;
    }
    // Tested after a success as well, so that only the folder filled here replaces the
    // destination.
    if (!inUse.standsAt(staging))
        return lost();
    QString error;
    // Old content set aside gets the same suffix as the staging folder, under its own marker.
    if (!FolderSwap::replace(staging, target.absoluteFilePath(), ZipArchive::oldContentMarker(), suffix, &error)) {
        if (!inUse.standsAt(staging))
            return lost();
        FolderSwap::removeItem(staging);
        return fail(Error::WriteFailed, error);
    }
    return result;
}

} // namespace

bool ZipArchive::isSafeEntryName(const QString &name)
{
    if (name.isEmpty())
        return false;
    // With one separator left, "a\..\b" is split like "a/../b" and refused below.
    const QString n = QString(name).replace(u'\\', u'/');
    if (n.startsWith(u'/'))
        return false;
    // Only the second character is tested: "C:x" is refused, "ab:c" is not.
    if (n.size() >= 2 && n.at(1) == u':') // drive letter
        return false;
    const auto segments = QStringView(n).split(u'/');
    for (const auto &segment : segments) {
        // Whole segments are compared, so "a..b" passes.
        if (segment == u"..")
            return false;
    }
    return true;
}

QString ZipArchive::errorText(Error error)
{
    // There is no default label, so a compiler can warn when a new error has no text. The empty
    // string is left for values outside the enumeration.
    switch (error) {
    case Error::None:
        return QStringLiteral("no error");
    case Error::CannotOpen:
        return QStringLiteral("cannot open the package");
    case Error::UnsafeEntry:
        return QStringLiteral("unsafe entry in the package");
    case Error::Damaged:
        return QStringLiteral("damaged package");
    case Error::Encrypted:
        return QStringLiteral("encrypted package");
    case Error::TooLarge:
        return QStringLiteral("the package unpacks to more than it can hold");
    case Error::NoSpace:
        return QStringLiteral("not enough free space to unpack the package");
    case Error::WriteFailed:
        return QStringLiteral("cannot write the unpacked files");
    case Error::Cancelled:
        return QStringLiteral("cancelled");
    case Error::StagingLost:
        return QStringLiteral("the unpacking folder was removed while it was filled");
    }
    return QString();
}

QString ZipArchive::stagingMarker()
{
    return QStringLiteral("unpacking");
}

QString ZipArchive::oldContentMarker()
{
    return QStringLiteral("old");
}

FolderSwap::Recovered ZipArchive::recoverLeftovers(const QString &parent, qint64 changedBefore)
{
    // The first list names what is deleted, the second what may be put back.
    return FolderSwap::recoverLeftovers(parent, {stagingMarker()}, {oldContentMarker()}, changedBefore);
}

QStringList ZipArchive::entryNames(const QString &zipPath)
{
    QFile package(zipPath);
    if (!package.open(QIODevice::ReadOnly))
        return {};
    // The directory is read through the descriptor, so the file has to stay open until here.
    const ZipDirectory dir = ZipDirectory::read(package.handle());
    if (!dir.ok())
        return {};
    // One decoder serves all names, so its converter is opened at most once. A name that cannot be
    // decoded stays in the list as an empty string, and the order is that of the data in the file,
    // not of the directory.
    ZipNameDecoder decoder;
    QStringList names;
    for (const ZipDirectory::Entry &e : dir.entries)
        names << decoder.decode(e.rawName, e.utf8Name());
    return names;
}

ZipArchive::Result ZipArchive::extractAll(const QString &zipPath, const QString &destination, const Progress &progress)
{
    // An empty folder name means the whole package.
    return extractZipEntries(zipPath, destination, QString(), progress);
}

ZipArchive::Result ZipArchive::unpackAtomically(const QString &zipPath, const QString &destination, const Progress &progress)
{
    return unpackIntoPlace(zipPath, QString(), destination, progress);
}

ZipArchive::Result ZipArchive::unpackFolderAtomically(const QString &zipPath, const QString &packageFolder,
                                                      const QString &destination, const Progress &progress)
{
    const QString folder = QString(packageFolder).replace(u'\\', u'/');
    // "987" passes; "987/" and "a\b" are refused for their separator. An empty name must stop
    // here, because further on it would select the whole package.
    if (folder.isEmpty() || folder.contains(u'/') || !isSafeEntryName(folder))
        return fail(Error::UnsafeEntry, QStringLiteral("refused package folder \"%1\"").arg(packageFolder));
    return unpackIntoPlace(zipPath, folder, destination, progress);
}
