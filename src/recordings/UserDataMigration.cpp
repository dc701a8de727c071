#include "recordings/UserDataMigration.h"

#include "app/TavrixManager.h"
#include "productdb/RecordingsTables.h"
#include "util/PrivateFolder.h"
#include "util/SafePath.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPair>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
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

// A "UserData" folder of the old layout: in the folder named after its
// user, or set aside by an interrupted unpack of an older version (then the
// folder itself).
struct OldUserData
{
    QString user;
    fs::path entry;    // the folder in the content folder
    fs::path userData; // its "UserData", or the entry itself when set aside
    bool aside = false;
};

// One "<product>/AudioRecordings" of an old "UserData" and where it goes.
struct Move
{
    QString user;
    QString product;
    fs::path recordings;
    QString target;
};

std::vector<fs::path> entriesOf(const fs::path &folder)
{
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    return entries;
}

// The recordings folders of `old` whose targets could be made; a target
// that cannot be made (a link on the way, a full disk) keeps its
// recordings, and their rows, in the old place.
void planMoves(const QString &content, const OldUserData &old, std::vector<Move> &moves,
               QSet<QPair<QString, QString>> &refused, UserDataMigration::Result &result)
{
    for (const fs::path &product : entriesOf(old.userData)) {
        const fs::path recordings = product / toPath(kRecordings);
        if (!isRealFolder(product) || !isRealFolder(recordings))
            continue;
        const QString productName = fromPath(product.filename());
        const QString target = TavrixManager::recordingsFolderPath(content, old.user, productName);
        if (target.isEmpty())
            continue;
        // The folders the recordings go into are real ones inside the content
        // folder: a link on the way keeps them where they are.
        if (!PrivateFolder::makePathInside(content, QFileInfo(target).path())) {
            qWarning().noquote() << "Recordings kept in their old place:" << fromPath(recordings) << "- no folder for them at" << target;
            ++result.keptInPlace;
            refused.insert({old.user, productName});
            continue;
        }
        moves.push_back({old.user, productName, recordings, target});
    }
}

// Removes what the move left empty of `old`. A user's folder that held
// nothing but its "UserData" is first renamed as set aside, so a kill
// between the removals leaves a folder the next run recognises, never an
// empty one it could not tell from a product's.
void removeEmptied(const QString &content, const OldUserData &old)
{
    for (const fs::path &product : entriesOf(old.userData))
        removeIfEmpty(product);
    if (old.aside || old.user == TavrixManager::sharedUserDataName()) {
        removeIfEmpty(old.userData);
        return;
    }
    std::error_code ec;
    const std::vector<fs::path> inUserFolder = entriesOf(old.entry);
    if (inUserFolder.size() != 1 || inUserFolder.front() != old.userData || !isRealFolder(old.userData)
        || !fs::is_empty(old.userData, ec) || ec) {
        removeIfEmpty(old.userData);
        return;
    }
    const QString hex = QString::number(QRandomGenerator::global()->generate64() & 0xffffffffffffULL, 16).rightJustified(12, u'0');
    const fs::path aside = toPath(content) / toPath(u'.' + old.user + QStringLiteral(".UserData-") + hex);
    fs::rename(old.entry, aside, ec);
    if (ec) {
        removeIfEmpty(old.userData);
        removeIfEmpty(old.entry);
        return;
    }
    removeIfEmpty(aside / old.userData.filename());
    removeIfEmpty(aside);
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

    std::vector<OldUserData> olds;
    for (const fs::path &entry : entriesOf(toPath(content))) {
        if (!isRealFolder(entry))
            continue;
        const QString name = fromPath(entry.filename());
        const QRegularExpressionMatch aside = asideName.match(name);
        OldUserData old;
        if (aside.hasMatch()) {
            old = {aside.captured(1), entry, entry, true};
        } else if (!name.startsWith(u'.')) {
            // A product's folder holds its content and keeps it.
            old = {name, entry, entry / toPath(shared), false};
        } else {
            continue;
        }
        if (SafePath::isSafeName(old.user) && isRealFolder(old.userData))
            olds.push_back(old);
    }

    std::vector<Move> moves;
    QSet<QPair<QString, QString>> refused;
    for (const OldUserData &old : olds)
        planMoves(content, old, moves, refused, result);

    // The rows first: a file moves only once its row names the new place,
    // so a disk too full for the tables leaves both where they were. A run
    // stopped between the two finds the rows done and moves the files.
    result.rewrittenRows = RecordingsTables::rewriteStoredPaths([&refused](const QString &stored) {
        const QString migrated = migratedStoredPath(stored);
        if (migrated != stored && !refused.isEmpty()) {
            const QStringList parts = stored.split(u'/');
            if (refused.contains({parts.at(1), parts.at(3)}))
                return stored;
        }
        return migrated;
    });
    if (result.rewrittenRows < 0) {
        if (!moves.empty())
            qWarning().noquote() << QStringLiteral("Users' recordings stay in the product folders: their rows could not be rewritten (%1 folders)")
                                        .arg(moves.size());
        result.keptInPlace += int(moves.size());
    } else {
        for (const Move &move : moves) {
            moveMerging(move.recordings, toPath(move.target), result);
            if (!existsOrDangles(move.recordings))
                ++result.movedFolders;
        }
    }
    for (const OldUserData &old : olds)
        removeEmptied(content, old);

    if (result.movedFolders > 0 || result.keptInPlace > 0 || result.rewrittenRows != 0)
        qInfo().noquote() << QStringLiteral("Users' recordings moved out of the product folders: %1 folders, %2 entries kept in place, %3 rows")
                                 .arg(result.movedFolders)
                                 .arg(result.keptInPlace)
                                 .arg(result.rewrittenRows);
    return result;
}

} // namespace UserDataMigration
