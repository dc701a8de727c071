/*
 * Finds the resource folder and builds paths inside it, preferring a language's own copy of a file
 * where one exists.
 */
#include "util/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Resources {

QString directory()
{
    // Worked out once, on the first call; later changes to the environment variable have no
    // effect. The variable's folder is taken without checking that it exists.
    static const QString dir = [] {
        const QString fromEnv = qEnvironmentVariable("TAVRIX_RESOURCES_DIR");
        if (!fromEnv.isEmpty())
            return QDir(fromEnv).absolutePath();
        const QString appDir = QCoreApplication::applicationDirPath();
        for (const QString &candidate : {appDir + QStringLiteral("/resources"), appDir + QStringLiteral("/../resources")}) {
            if (QFileInfo(candidate).isDir())
                return QDir(candidate).absolutePath();
        }
        return appDir + QStringLiteral("/resources");
    }();
    return dir;
}

QString path(const QString &relativePath)
{
    return directory() + u'/' + relativePath;
}

QString localizedPath(const QString &name, const QString &languageCode)
{
    // Refusing '/' and '.' keeps the code a single folder name; such codes get the unlocalized
    // path.
    if (!languageCode.isEmpty() && !languageCode.contains(u'/') && !languageCode.contains(u'.')) {
        const QString localized = path(languageCode + QStringLiteral(".lproj/") + name);
        if (QFileInfo::exists(localized))
            return localized;
    }
    return path(name);
}

} // namespace Resources
