#include "platform/Workspace.h"

#include "util/DispatchQueue.h"

#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>

namespace {

std::atomic<Workspace *> gCurrent{nullptr};

struct DesktopEntry
{
    QString exec;
    QStringList mimeTypes;
    bool terminal = false;
};

// Reads the [Desktop Entry] group of a .desktop file.
bool readDesktopEntry(const QString &path, DesktopEntry *entry)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inGroup || line.startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QStringLiteral("Exec"))
            entry->exec = value;
        else if (key == QStringLiteral("MimeType"))
            entry->mimeTypes = value.split(u';', Qt::SkipEmptyParts);
        else if (key == QStringLiteral("Terminal"))
            entry->terminal = value.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
    }
    return !entry->exec.isEmpty();
}

// Whether an application that declares `declared` takes a file of `type`.
bool takesMimeType(const QStringList &declared, const QMimeType &type)
{
    if (declared.contains(type.name()))
        return true;
    const QStringList ancestors = type.allAncestors();
    for (const QString &a : ancestors) {
        if (declared.contains(a))
            return true;
    }
    return false;
}

bool openInDefaultApplication(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace

Workspace &Workspace::current()
{
    if (Workspace *w = gCurrent.load())
        return *w;
    static SystemWorkspace system;
    return system;
}

void Workspace::setCurrent(Workspace *workspace)
{
    gCurrent.store(workspace);
}

bool SystemWorkspace::openURL(const QUrl &url)
{
    if (!url.isValid())
        return false;
    if (!DispatchQueue::isMainThread()) {
        DispatchQueue::main().async([url] { QDesktopServices::openUrl(url); });
        return true;
    }
    return QDesktopServices::openUrl(url);
}

QString SystemWorkspace::mimeTypeForApplication(const QString &application)
{
    if (application == QStringLiteral("Preview"))
        return QStringLiteral("application/pdf");
    if (application == QStringLiteral("TextEdit"))
        return QStringLiteral("text/plain");
    return QString();
}

QString SystemWorkspace::defaultDesktopEntryForMimeType(const QString &mimeType)
{
    // xdg-mime is a shell script that can take seconds on a busy machine.
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    if (!query.waitForFinished(10000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) {
        query.kill();
        query.waitForFinished(1000);
        return QString();
    }
    const QString id = QString::fromUtf8(query.readAllStandardOutput()).trimmed().split(u'\n').value(0).trimmed();
    return id.endsWith(QStringLiteral(".desktop")) ? id : QString();
}

QStringList SystemWorkspace::commandForExec(const QString &exec, const QString &filePath)
{
    // Split into arguments: blanks separate, double quotes group, and inside
    // quotes a backslash escapes the next character.
    QStringList args;
    QString current;
    bool inQuotes = false;
    bool hasArg = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (inQuotes) {
            if (c == u'\\' && i + 1 < exec.size()) {
                current += exec.at(++i);
            } else if (c == u'"') {
                inQuotes = false;
            } else {
                current += c;
            }
        } else if (c == u'"') {
            inQuotes = true;
            hasArg = true;
        } else if (c == u' ' || c == u'\t') {
            if (hasArg)
                args << current;
            current.clear();
            hasArg = false;
        } else {
            current += c;
            hasArg = true;
        }
    }
    if (inQuotes)
        return QStringList();
    if (hasArg)
        args << current;

    // Field codes: %f %F take the path, %u %U the file URL, %% is a percent
    // sign; the others (%i %c %k and the deprecated ones) are dropped.
    QStringList command;
    bool fileGiven = false;
    for (const QString &arg : std::as_const(args)) {
        if (arg == QStringLiteral("%f") || arg == QStringLiteral("%F")) {
            command << filePath;
            fileGiven = true;
            continue;
        }
        if (arg == QStringLiteral("%u") || arg == QStringLiteral("%U")) {
            command << QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded);
            fileGiven = true;
            continue;
        }
        QString out;
        bool dropped = false;
        for (qsizetype i = 0; i < arg.size(); ++i) {
            if (arg.at(i) != u'%' || i + 1 >= arg.size()) {
                out += arg.at(i);
                continue;
            }
            const QChar code = arg.at(++i);
            if (code == u'%') {
                out += u'%';
            } else if (code == u'f' || code == u'F') {
                out += filePath;
                fileGiven = true;
            } else if (code == u'u' || code == u'U') {
                out += QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded);
                fileGiven = true;
            } else {
                dropped = true;
            }
        }
        if (!(dropped && out.isEmpty()))
            command << out;
    }
    if (command.isEmpty())
        return QStringList();
    if (!fileGiven)
        command << filePath;
    return command;
}

bool SystemWorkspace::openFile(const QString &path, const QString &application)
{
    if (!DispatchQueue::isMainThread()) {
        DispatchQueue::main().async([this, path, application] { openFile(path, application); });
        return true;
    }
    const QString mime = mimeTypeForApplication(application);
    if (mime.isEmpty())
        return openInDefaultApplication(path);

    const QString id = defaultDesktopEntryForMimeType(mime);
    const QString desktopFile = id.isEmpty()
        ? QString()
        : QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
    DesktopEntry entry;
    if (desktopFile.isEmpty() || !readDesktopEntry(desktopFile, &entry) || entry.terminal) {
        qInfo().noquote() << "No desktop application stands for" << application << "- opening with the default application";
        return openInDefaultApplication(path);
    }
    // A document viewer that cannot read the file's type would only show an
    // error: then the file's own default application is the better choice.
    if (!takesMimeType(entry.mimeTypes, QMimeDatabase().mimeTypeForFile(path)))
        return openInDefaultApplication(path);

    QStringList command = commandForExec(entry.exec, path);
    if (command.isEmpty())
        return openInDefaultApplication(path);
    const QString program = command.takeFirst();
    if (!QProcess::startDetached(program, command)) {
        qWarning().noquote() << "Could not start" << program << "for" << application;
        return openInDefaultApplication(path);
    }
    return true;
}
