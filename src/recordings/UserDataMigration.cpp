#include "recordings/UserDataMigration.h"

#include "app/TavrixManager.h"
#include "productdb/RecordingsTables.h"
#include "util/PrivateFolder.h"
#include "util/SafePath.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

const QString kRecordings = QStringLiteral("AudioRecordings");

fs::path toPath(const QString &path)
{
    return fs::path(path.toStdU16String());
}

QString fromPath(const fs::path &path)
{
    return QString::fromStdU16String(path.u16string());
}

// A folder itself, not a link to one.
bool isRealFolder(const fs::path &path)
{
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec)) && !ec;
}

bool existsOrDangles(const fs::path &path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Removes `path` when it is an empty folder; anything else stays.
void removeIfEmpty(const fs::path &path)
{
    std::error_code ec;
    if (isRealFolder(path) && fs::is_empty(path, ec) && !ec)
        fs::remove(path, ec);
}

// Moves `from` to `to` by renames: whole when `to` is free, else entry by
// entry into the folder `to`. What `to` already holds under the same name
// (or a link in the way) stays, and so does the old entry: nothing is
// overwritten and nothing removed that was not moved.
void moveMerging(const fs::path &from, const fs::path &to, UserDataMigration::Result &result)
{
    std::error_code ec;
    if (!existsOrDangles(to)) {
        fs::rename(from, to, ec);
        if (!ec)
            return;
        qWarning().noquote() << "Recordings not moved from" << fromPath(from) << ":" << QString::fromStdString(ec.message());
        ++result.keptInPlace;
        return;
    }
    if (!isRealFolder(from) || !isRealFolder(to)) {
        qWarning().noquote() << "Recording kept in its old place:" << fromPath(from) << "- the new place holds" << fromPath(to);
        ++result.keptInPlace;
        return;
    }
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const fs::path &entry : entries)
        moveMerging(entry, to / entry.filename(), result);
    removeIfEmpty(from);
}

// Moves the recordings of `user` out of `userData`, a "UserData" folder of
// the old layout: each "<product>/AudioRecordings" in it. False when there
// was no such folder.
bool migrateUserFolder(const QString &content, const QString &user, const fs::path &userData,
                       UserDataMigration::Result &result)
{
    if (!SafePath::isSafeName(user) || !isRealFolder(userData))
        return false;
    std::error_code ec;
    std::vector<fs::path> products;
    for (fs::directory_iterator it(userData, ec), end; !ec && it != end; it.increment(ec))
        products.push_back(it->path());
    for (const fs::path &product : products) {
        const fs::path recordings = product / toPath(kRecordings);
        if (!isRealFolder(product) || !isRealFolder(recordings))
            continue;
        const QString target = TavrixManager::recordingsFolderPath(content, user, fromPath(product.filename()));
        if (target.isEmpty())
            continue;
        // The folders the recordings go into are real ones inside the content
        // folder: a link on the way keeps them where they are.
        if (!PrivateFolder::makePathInside(content, QFileInfo(target).path())) {
            qWarning().noquote() << "Recordings kept in their old place:" << fromPath(recordings) << "- no folder for them at" << target;
            ++result.keptInPlace;
            continue;
        }
        moveMerging(recordings, toPath(target), result);
        if (!existsOrDangles(recordings))
            ++result.movedFolders;
        removeIfEmpty(product);
    }
    removeIfEmpty(userData);
    return true;
}

} // namespace

namespace UserDataMigration {

QString migratedStoredPath(const QString &stored)
{
    // "/<user>/UserData/<product>/AudioRecordings/<file>"; the new form
    // begins "/UserData/Users/", so its third part never reads "UserData".
    const QStringList parts = stored.split(u'/');
    if (parts.size() < 6 || !parts.at(0).isEmpty() || parts.at(2) != TavrixManager::sharedUserDataName()
        || parts.at(4) != kRecordings)
        return stored;
    const QString content = TavrixManager::singletonInstance()->productDownloadPath();
    const QString folder = TavrixManager::recordingsFolderPath(content, parts.at(1), parts.at(3));
    if (content.isEmpty() || folder.isEmpty())
        return stored;
    return RecordingsTables::storedPath(folder + u'/' + parts.mid(5).join(u'/')).value_or(stored);
}

Result run()
{
    Result result;
    const QString content = TavrixManager::singletonInstance()->productDownloadPath();
    if (content.isEmpty())
        return result;
    const QString shared = TavrixManager::sharedUserDataName();
    // A folder an interrupted unpack of an older version had set aside: the
    // "UserData" of the product folder <id>, so of the user named <id>.
    static const QRegularExpression asideName(QStringLiteral("^\\.(.+)\\.UserData-[0-9a-f]{12}$"));

    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(toPath(content), ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const fs::path &entry : entries) {
        if (!isRealFolder(entry))
            continue;
        const QString name = fromPath(entry.filename());
        const QRegularExpressionMatch aside = asideName.match(name);
        if (aside.hasMatch()) {
            migrateUserFolder(content, aside.captured(1), entry, result);
            continue;
        }
        if (name.startsWith(u'.'))
            continue;
        // A user's folder that held nothing but recordings goes; a product's
        // folder holds its content and stays.
        if (migrateUserFolder(content, name, entry / toPath(shared), result) && name != shared)
            removeIfEmpty(entry);
    }

    result.rewrittenRows = RecordingsTables::rewriteStoredPaths(migratedStoredPath);
    if (result.movedFolders > 0 || result.keptInPlace > 0 || result.rewrittenRows != 0)
        qInfo().noquote() << QStringLiteral("Users' recordings moved out of the product folders: %1 folders, %2 entries kept in place, %3 rows")
                                 .arg(result.movedFolders)
                                 .arg(result.keptInPlace)
                                 .arg(result.rewrittenRows);
    return result;
}

} // namespace UserDataMigration
