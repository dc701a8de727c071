#include "productdb/DatabaseFiles.h"

#include "productdb/UpgradeGate.h"
#include "util/Resources.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace DatabaseFiles {

void logCopyFailure(const QString &description)
{
    qWarning().noquote() << QStringLiteral("Failed to create writable database file with message '%1'.").arg(description);
}

bool copyWhole(const QString &source, const QString &destination, QString *error)
{
    if (!QFileInfo(source).isFile()) {
        *error = QStringLiteral("No such file: %1").arg(source);
        return false;
    }
    const QString temporary = destination + QStringLiteral(".partial");
    QFile::remove(temporary);
    QFile in(source);
    if (!in.copy(temporary)) {
        *error = in.errorString();
        QFile::remove(temporary);
        return false;
    }
    QFile out(temporary);
    // The copy takes the source's mode; a database is its owner's alone.
    if (!out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !out.rename(destination)) {
        *error = out.errorString();
        QFile::remove(temporary);
        return false;
    }
    return true;
}

bool seedIfMissing(const QString &resourceName, const QString &path)
{
    UpgradeGate::wait();
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return true;
    QString error;
    if (!copyWhole(Resources::path(resourceName), path, &error)) {
        logCopyFailure(error);
        return false;
    }
    return true;
}

QString fileIn(const QString &folder, const QString &name, const QString &extension)
{
    return QDir(folder).filePath(QStringLiteral("%1.%2").arg(name, extension));
}

QString copyFileIn(const QString &folder, const QString &name, const QString &extension)
{
    return QDir(folder).filePath(QStringLiteral("%1_copy.%2").arg(name, extension));
}

void removeWithCompanions(const QString &path)
{
    for (const char *suffix : companionSuffixes)
        QFile::remove(path + QLatin1String(suffix));
    QFile::remove(path);
}

} // namespace DatabaseFiles
