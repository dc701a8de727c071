/*
 * Finds a library in the executable's folder, loads it for good and looks up one function in it,
 * logging which of the last two steps failed.
 */
#include "util/LoadedLibrary.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QtDebug>

namespace LoadedLibrary {

QString besideExecutable(const char *fileName)
{
    return QCoreApplication::applicationDirPath() + u'/' + QLatin1String(fileName);
}

QFunctionPointer entryPoint(const QString &path, const char *entryPoint, const char *what)
{
    QLibrary library(path);
    // Its classes and their meta objects must outlive everything made from them.
    library.setLoadHints(QLibrary::PreventUnloadHint);
    // Loaded explicitly before the look-up, so that a library that cannot be loaded is reported
    // with the loader's reason and not as a missing entry point.
    if (!library.load()) {
        qCritical().noquote() << "The" << what << "could not be loaded:" << library.errorString();
        return nullptr;
    }
    const QFunctionPointer entry = library.resolve(entryPoint);
    if (!entry)
        qCritical().noquote() << "The" << what << "library" << path << "has no entry point";
    return entry;
}

} // namespace LoadedLibrary
