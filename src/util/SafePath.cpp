#include "util/SafePath.h"

#include <QDir>
#include <QStringBuilder>

namespace SafePath {

bool isSafeName(const QString &name)
{
    // With no separator in it, ".." leads out only as the whole name:
    // "take..2.wav" is a file like any other.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(u'\0'));
}

QString childPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty() || !isSafeName(name))
        return QString();
    // Built in one allocation of the exact size: shelf records keep
    // thousands of these.
    return QStringView(folder) % u'/' % QStringView(name);
}

bool isInside(const QString &folder, const QString &path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    QString root = QDir::cleanPath(folder);
    const QString cleaned = QDir::cleanPath(path);
    if (!root.endsWith(u'/'))
        root += u'/';
    return cleaned.startsWith(root) && cleaned.size() > root.size();
}

} // namespace SafePath
