/*
 * Gives player updates their shared helpers: loader calls handed to the main thread, a folder swap
 * built on renames, and a counter of running updates. replaceFolder first renames the installed
 * folder to a hidden sibling, then renames the new one in, and deletes the sibling last, so the
 * slow deletion comes when the new folder is already in place. runStarted and runEnded share
 * gRunning and must be called in pairs, or the idle probe stays busy.
 */
#include "addons/PlayerSupport.h"

#include "app/LoaderOverlay.h"
#include "app/TavrixManager.h"
#include "util/DispatchQueue.h"
#include "util/IdleRegistry.h"
#include "util/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace PlayerSupport {

namespace {

std::atomic<int> gRunning{0};

// Loader changes are made from the main thread, in call order.
void onMainThread(std::function<void()> work)
{
    if (DispatchQueue::isMainThread()) {
        work();
        return;
    }
    // The caller does not wait here, which is why the loader functions capture their texts by
    // value.
    DispatchQueue::main().async(std::move(work));
}

bool renamePath(const QString &from, const QString &to, QString *message)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (message)
        *message = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace

void startLoader(const QString &message, const QString &progress)
{
    onMainThread([message, progress] { LoaderOverlay::start(message, progress); });
}

void updateLoader(const QString &message, const QString &progress)
{
    onMainThread([message, progress] { LoaderOverlay::update(message, progress); });
}

void stopLoader()
{
    onMainThread([] { LoaderOverlay::stop(); });
}

bool removeItem(const QString &path)
{
    const QFileInfo info(path);
    // The link test comes first because isDir() follows links: removeRecursively() on a link to a
    // folder would empty the folder it points at. A missing path reaches QFile::remove and gives
    // false.
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

ReplaceError replaceFolder(const QString &source, const QString &destination, QString *message)
{
    Q_ASSERT(QDir::isAbsolutePath(source) && QDir::isAbsolutePath(destination));
    const QFileInfo target(destination);
    const QString parent = target.absolutePath();
    if (!PrivateFolder::makeDataPath(parent)) {
        if (message)
            *message = QStringLiteral("cannot create %1").arg(parent);
        return ReplaceError::NewNotMoved;
    }
    // The hidden name stays in the same parent, so the rename does not cross file systems;
    // "Zentho" becomes ".Zentho.old-" plus 12 random hex digits.
    const QString aside = parent + QStringLiteral("/.") + target.fileName() + QStringLiteral(".old-")
        + QUuid::createUuid().toString(QUuid::Id128).left(12);
    // exists() follows links and is false for a dangling one, so the link itself is tested too.
    const bool hadOld = target.exists() || target.isSymLink();
    if (hadOld && !renamePath(destination, aside, message))
        return ReplaceError::OldNotMovedAside;
    if (!renamePath(source, destination, message)) {
        // Passing nullptr keeps `message` at the text of the step that failed first.
        if (hadOld)
            renamePath(aside, destination, nullptr);
        return ReplaceError::NewNotMoved;
    }
    if (hadOld)
        removeItem(aside);
    return ReplaceError::None;
}

void runStarted()
{
    static const bool registered = [] {
        IdleRegistry::add(&gRunning, [] { return gRunning.load() == 0; });
        return true;
    }();
    Q_UNUSED(registered);
    ++gRunning;
}

void runEnded()
{
    --gRunning;
}

QString dataSubfolder(const QString &name)
{
    const QString data = TavrixManager::singletonInstance()->dataDownloadPath();
    const QString path = data + u'/' + name;
    // With an empty data path, `path` would be "/" plus the name, at the file system's root, so
    // that case is stopped before anything is created.
    if (!data.isEmpty() && PrivateFolder::makeDataPath(path))
        return path;
    qWarning().noquote() << QStringLiteral("Cannot create the folder %1").arg(path);
    return QString();
}

} // namespace PlayerSupport
