// The ZIP reader on arbitrary bytes, unpacking into a scratch folder: the
// three ways in, and nothing may land outside the folder it was given.
#include "FuzzSupport.h"

#include "zip/ZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cstdlib>

namespace {

// Everything under `root` except `inside` must be what was there before.
void checkNothingElse(const QString &root, const QStringList &allowed)
{
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        if (!allowed.contains(it.fileName()))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString root = fuzz::freshFolder(QStringLiteral("zip"));
    const QString package = root + QStringLiteral("/package.zip");
    QFile file(package);
    if (!file.open(QIODevice::WriteOnly) || file.write(fuzz::bytes(data, size)) != qint64(size))
        return 0;
    file.close();

    ZipArchive::entryNames(package);
    ZipArchive::extractAll(package, root + QStringLiteral("/all"));
    ZipArchive::unpackAtomically(package, root + QStringLiteral("/atomic"));
    ZipArchive::unpackFolderAtomically(package, QStringLiteral("book"), root + QStringLiteral("/folder"));
    checkNothingElse(root, {QStringLiteral("package.zip"), QStringLiteral("all"), QStringLiteral("atomic"),
                            QStringLiteral("folder")});
    return 0;
}
