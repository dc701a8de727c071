/*
 * Turns text and addresses sent by a page into checked file paths, yes-or-no answers and log text,
 * with free functions that share no state. fileInside expects text that is already decoded, as
 * cleanedLink returns it, and compares canonical paths, so links and ".." parts are resolved
 * before the folder test.
 */
#include "reader/ReaderPaths.h"

#include "platform/WebFileAccess.h"
#include "util/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace ReaderPaths {

QString trimmed(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space; };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString cleanedLink(const QString &text)
{
    // Decoding happens once: "%2520" becomes "%20" and stays that way, while a second pass would
    // name a different file.
    return QUrl::fromPercentEncoding(trimmed(text).toUtf8());
}

static bool isInsideCanonical(const QString &path, const QString &root)
{
    // canonicalFilePath is empty for something that does not exist, and an empty root would become
    // "/" below and match every absolute path.
    if (path.isEmpty() || root.isEmpty())
        return false;
    // The closing slash keeps siblings out: with the root "/books/a", the path "/books/ab/x" does
    // not match.
    return path.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

QString fileInside(const QString &folder, const QString &relative)
{
    if (folder.isEmpty() || relative.isEmpty() || relative.startsWith(u'/') || relative.contains(QChar(0)))
        return QString();
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString path = QFileInfo(QDir(folder).filePath(relative)).canonicalFilePath();
    if (!isInsideCanonical(path, root) || !QFileInfo(path).isFile())
        return QString();
    return path;
}

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool isFileInside(const QUrl &url, const QString &folder)
{
    return WebFileAccess::isFileInside(url, folder);
}

QString freeCopyPath(const QString &folder, const QString &fileName)
{
    const QDir dir(folder);
    QString target = dir.filePath(fileName);
    const QFileInfo source(fileName);
    const QString base = source.completeBaseName();
    const QString extension = source.suffix();
    // exists() follows links and is false for a dangling one, so isSymLink() is asked too. With
    // "a.tar.gz" taken, the next try is "a.tar(1).gz".
    for (int counter = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++counter) {
        QString name = base + QStringLiteral("(%1)").arg(counter);
        if (!extension.isEmpty())
            name += u'.' + extension;
        target = dir.filePath(name);
    }
    return target;
}

QString loggable(const QUrl &url)
{
    return Log::maskSecrets(url.toString());
}

bool isFunctionName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*(\\.[A-Za-z_$][A-Za-z0-9_$]*)*$"));
    return pattern.match(name).hasMatch();
}

} // namespace ReaderPaths
