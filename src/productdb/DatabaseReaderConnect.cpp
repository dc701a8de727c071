#include "productdb/DatabaseReaderConnect.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseFiles.h"

#include <QDir>

namespace {
const QString kReaderName = QStringLiteral("0000000000000001");
const QString kIndexName = QStringLiteral("Databases");
const QString kExtension = QStringLiteral("db");
} // namespace

QString DatabaseReaderConnect::databaseIndexPath()
{
    const QString readerFolder = TavrixManager::singletonInstance()->readerDataPath();
    if (readerFolder.isEmpty())
        return QString();
    return DatabaseFiles::fileIn(QDir::cleanPath(readerFolder + QStringLiteral("/..")), kIndexName, kExtension);
}

QString DatabaseReaderConnect::connectToDatabase()
{
    const QString readerFolder = TavrixManager::singletonInstance()->readerDataPath();
    if (readerFolder.isEmpty()) {
        DatabaseFiles::logCopyFailure(QStringLiteral("The reader data folder is not set."));
        return QString();
    }
    if (!DatabaseFiles::seedIfMissing(kIndexName + u'.' + kExtension, databaseIndexPath()))
        return QString();
    const QString path = DatabaseFiles::fileIn(readerFolder, kReaderName, kExtension);
    if (!DatabaseFiles::seedIfMissing(kReaderName + u'.' + kExtension, path))
        return QString();
    return path;
}
