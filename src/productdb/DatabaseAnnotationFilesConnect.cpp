#include "productdb/DatabaseAnnotationFilesConnect.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseFiles.h"

QString DatabaseAnnotationFilesConnect::connectToDatabase()
{
    const QString folder = TavrixManager::singletonInstance()->dataDownloadPath();
    if (folder.isEmpty()) {
        DatabaseFiles::logCopyFailure(QStringLiteral("The data folder is not set."));
        return QString();
    }
    const QString path = DatabaseFiles::fileIn(folder, QStringLiteral("AnnotationFilesData"), QStringLiteral("db"));
    if (!DatabaseFiles::seedIfMissing(QStringLiteral("AnnotationFilesData.db"), path))
        return QString();
    return path;
}
