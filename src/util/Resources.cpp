#include "util/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Resources {

QString directory()
{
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

} // namespace Resources
