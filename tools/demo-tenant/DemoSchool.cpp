/*
 * Runs a demo school that a client can sign in to, with two users, their products and the services
 * around them, all built from constant tables and built-in resources. start() opens the two
 * servers, creates the tenant, fills it with users, services and products, and only then puts back
 * the state kept from an earlier run. From then on an answer that may have changed something
 * triggers saveState(), which writes a whole snapshot: a JSON file plus recordings and pictures
 * stored under their checksums. The lock on the state folder decides which school may keep state
 * there, and the destructor stops both servers before its last save.
 */
#include "DemoSchool.h"

#include "DemoContent.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace demo {

namespace {

// addServices() registers the external tool under this id and addProducts() names it as
// launchToolId, so both must use the same constant.
constexpr const char *kToolId = "shore-lab";

// What a product is made of: its catalogue members and its package's files.
struct Product
{
    // Also names the package's folder and file, the thumbnails and the shared file, so it must be
    // unique over all tables. The folder's id must be a number as well, since addProducts()
    // converts it with toInt().
    const char *id;
    // Compared as text, with case, in packageOf(), sharedFileOf() and addProducts(). A kind those
    // do not know gets no package and no extra catalogue members.
    const char *type;
    // It does more than find the picture: a game's files are read from "games/<cover>" and a link
    // opens "/demo/pages/<cover>.html", so renaming a cover means renaming those resources too.
    const char *cover; // a cover of DemoContent.h: its picture and title
    // Must be one of the names listed as subjects in addServices(), or the product's filter range
    // matches no entry of the subject filter.
    const char *subject;
    const char *description;
};

// The kinds in the order of School::Ids.
constexpr Product kLearner[] = {
    {"101", "ebook", "tide-pool", "Science", "Meet the animals of a rock pool and learn how they live between the tides."},
    {"102", "pdf", "bird-guide", "Science", "Three birds of the shore, drawn and described."},
    {"103", "audio", "sea-songs", "Music", "A sea shanty to sing along to."},
    {"105", "video", "crab-walk", "Science", "Watch a shore crab scuttle across the sand."},
    {"104", "link", "weather", "Geography", "Today's weather at the coast."},
    {"106", "game", "currents", "Geography", "Steer a message in a bottle along the ocean currents."},
    {"107", "EXT_RESOURCE", "lab", "Science", "Explore a virtual shore in the school's lab tool."},
};
// The position gives the kind, not the number: the video 305 stands before the link 304, as in the
// learner's table. The book must stay first, because addAnalytics() takes entry 0 as the book.
constexpr Product kTeacher[] = {
    {"301", "ebook", "tide-pool-teacher", "Science", "The tide-pool book with notes for the class."},
    {"302", "pdf", "lesson-plans", "Science", "Lesson plans for a term on the shore."},
    {"303", "audio", "class-chants", "Music", "Chants to start the lesson."},
    {"305", "video", "wave-film", "Science", "How waves travel and break."},
    {"304", "link", "moon-link", "Geography", "The Moon's phase and the tides, live."},
    {"306", "game", "sorting", "Science", "Sort shells by shape and size."},
    {"307", "EXT_RESOURCE", "gradebook", "Science", "The class gradebook in the school's lab tool."},
};
// Has no subject, so addProducts() takes the filter list off its item again.
constexpr Product kFolder = {"200", "folder", "shore-projects", "", "Resources for a project on the shore."};
// Only kinds that sharedFileOf() knows, PDF and audio, can stand here: any other would be
// published with an empty file name and no bytes.
constexpr Product kFolderProducts[] = {
    {"201", "pdf", "tide-tables", "Geography", "When the sea comes in and goes out this month."},
    {"202", "audio", "shore-walk", "Music", "Sounds and a song from a walk along the shore."},
};

// Taking a reference to an array of exactly seven makes the compiler refuse a table that has
// gained or lost a product, instead of shifting the kinds at run time.
School::Ids idsOf(const Product (&products)[7])
{
    auto id = [&](int i) { return QString::fromLatin1(products[i].id); };
    return {id(0), id(1), id(2), id(3), id(4), id(5), id(6)};
}

// An unknown name falls back to the first cover, so a typing error in a table shows as a second
// "The Tide Pool", not as a crash. The reference stays valid for good, as the covers are
// constants.
const demo::content::Cover &coverOf(const char *name)
{
    for (const auto &cover : demo::content::kCovers) {
        if (qstrcmp(cover.name, name) == 0)
            return cover;
    }
    return demo::content::kCovers[0];
}

// A file that cannot be opened gives the same empty bytes as an empty file. The handler of the
// link pages relies on this to answer 404.
QByteArray resource(const QString &path)
{
    QFile file(QStringLiteral(":/demo/") + path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files under a folder of the built-in content, named `prefix` + their
// path below it.
QList<testzip::Entry> folderFiles(const QString &folder, const QString &prefix)
{
    // The prefix is put before each path as it is, so it needs its own trailing slash. An empty
    // one puts the files at the top of the archive, which is how the reader theme is packed.
    return testzip::folderEntries(QStringLiteral(":/demo/") + folder, prefix);
}

// The one file of a product shared in a folder: the client downloads it as
// it is, named by its id and the extension of its address ("<id>.pdf"),
// and unpacks nothing. Empty for a kind that is not shared so.
struct SharedFile
{
    QString name;
    QByteArray bytes;
};

// Every product of a kind shares the same generated file, only the name differs: 201 becomes
// "201.pdf" with the bytes of bird-guide.pdf. The name is used twice in addProducts(), for the
// download address and for storing the bytes, and the two must agree.
SharedFile sharedFileOf(const Product &product)
{
    const QString id = QString::fromLatin1(product.id);
    const QString type = QString::fromLatin1(product.type);
    if (type == QLatin1String("pdf"))
        return {id + QStringLiteral(".pdf"), resource(QStringLiteral("generated/") + demo::content::kDocument)};
    if (type == QLatin1String("audio"))
        return {id + QStringLiteral(".mp3"), resource(QStringLiteral("generated/") + demo::content::kSong)};
    return {};
}

// `bytes` of random bytes in files of 16 KB under `folder` + "filler/",
// stored: they would not compress. The same bytes at every start.
QList<testzip::Entry> fillerFiles(const QString &folder, qint64 bytes)
{
    // The size is cut at the end, not rounded up: 40000 bytes give files of 16384, 16384 and 7232
    // bytes, named 0000.bin to 0002.bin. Zero or less gives no files at all.
    constexpr qint64 kFileSize = 16 * 1024;
    // The fixed seed makes the bytes repeatable. The generator lives outside the loop so that each
    // file continues the sequence; one made inside it would fill all the files with the same
    // bytes.
    QRandomGenerator random(101);
    QList<testzip::Entry> entries;
    for (qint64 done = 0; done < bytes; done += kFileSize) {
        std::vector<quint32> words(size_t(kFileSize / 4));
        random.fillRange(words.data(), qsizetype(words.size()));
        // The copy is limited to what is left to fill, while the buffer is always a full 4096
        // words, so the last file may use only its beginning.
        const QByteArray data(reinterpret_cast<const char *>(words.data()), qsizetype(std::min(kFileSize, bytes - done)));
        testzip::Entry entry{folder + QStringLiteral("filler/%1.bin").arg(entries.size(), 4, 10, QLatin1Char('0')), data};
        // Switching compression off also keeps the size of the package close to the number of
        // bytes asked for.
        entry.deflate = false;
        entries << entry;
    }
    return entries;
}

// The package of a product: its files in a folder named by its id, under the
// names the client looks for ("<id>.pdf", "<id>.mp3", "<id>.avi",
// "index.html"), a book's with `bookFiller` bytes of filler. Links and
// external tools have none.
QByteArray packageOf(const Product &product, qint64 bookFiller)
{
    // An empty result means "no package", and addProducts() then stores none. A package that is
    // made is never empty, since the archive holds at least the entry of the product's folder.
    const QString id = QString::fromLatin1(product.id);
    const QString type = QString::fromLatin1(product.type);
    const QString folder = id + u'/';
    // The list starts with the folder itself, as an entry without data whose name ends in a slash;
    // the files that follow carry the same prefix.
    QList<testzip::Entry> entries{{folder, {}}};
    // Both books, 101 and 301, are made from the one "book-101" folder and differ only in the id
    // they are packed under. The filler goes into each of them, so its cost is paid twice at every
    // start.
    if (type == QLatin1String("ebook"))
        entries << folderFiles(QStringLiteral("book-101"), folder) << fillerFiles(folder, bookFiller);
    else if (type == QLatin1String("pdf"))
        entries << testzip::Entry{folder + id + QStringLiteral(".pdf"), resource(QStringLiteral("generated/") + demo::content::kDocument)};
    else if (type == QLatin1String("audio"))
        entries << testzip::Entry{folder + id + QStringLiteral(".mp3"), resource(QStringLiteral("generated/") + demo::content::kSong)};
    else if (type == QLatin1String("video"))
        entries << testzip::Entry{folder + id + QStringLiteral(".avi"), resource(QStringLiteral("generated/") + demo::content::kFilm)};
    else if (type == QLatin1String("game"))
        entries << folderFiles(QStringLiteral("games/") + QString::fromLatin1(product.cover), folder);
    else
        return QByteArray();
    return fake::zipPackage(entries);
}

// Starts unread; loadState() sets the read mark later by comparing this id with the kept ones. An
// id that changes between two runs therefore makes the notification unread again. The text is
// given under both "description" and "message".
QVariantMap notification(const QString &id, const QString &title, const QString &message, const QString &productId)
{
    return fake::notificationEntry(id, false,
                                   {{QStringLiteral("title"), title},
                                    {QStringLiteral("description"), message},
                                    {QStringLiteral("message"), message},
                                    {QStringLiteral("creatorUserName"), QStringLiteral("teacher")},
                                    // A product notification: the client opens the product by its id.
                                    {QStringLiteral("notificationCategory"), QStringLiteral("Product")},
                                    {QStringLiteral("entityDetail"), QVariantMap{{QStringLiteral("id"), productId},
                                                                                 {QStringLiteral("entityId"), productId},
                                                                                 {QStringLiteral("entityType"), QStringLiteral("Product")}}}});
}

// ---- the kept state ----

constexpr int kStateVersion = 1;
// Names the files in kFilesFolder by checksum, so the two belong together: copying this file alone
// loses the recordings and pictures.
const QString kStateFile = QStringLiteral("state.json");
// Held for as long as the school lives. The lock, not the presence of state.json or the serving
// file, tells whether a school is running on the folder.
const QString kLockFile = QStringLiteral("school.lock");
// Written by the school that holds the lock, for as long as it serves.
const QString kServingFile = QStringLiteral("serving.txt");
// One file for each distinct content, named by its SHA-256 in hex. Two users with the same picture
// share one file, and a name never has to be made up or checked for clashes.
const QString kFilesFolder = QStringLiteral("files");

QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Checked before a name from state.json becomes part of a path: only lower-case hex digits pass,
// as sha256Of() writes them, so a value with a slash or dots cannot lead out of the files folder.
bool isSha256(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch();
}

// The state holds issued tokens and what clients sent: its folders and
// files are their owner's alone, whatever the umask.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool makeOwnerFolder(const QString &path)
{
    // The mode is set on each start, also on a folder that was there before, because mkpath()
    // succeeds without touching an existing one. Folders need the execute bit to be entered, hence
    // a different mode from the files.
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), S_IRWXU) == 0;
}

// Written whole or not at all: a crash mid-write leaves the old file.
bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file beside the target and renames it in commit(). Returning
    // early drops the temporary file and leaves the target as it was.
    QSaveFile file(path);
    // The permissions come before the bytes, so the content never lies in a file that others can
    // read, not even for the moment until the rename.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnly) || file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

// A kept file by its checksum; empty when it is missing or does not match.
QByteArray readKept(const QString &folder, const QString &sha256)
{
    if (!isSha256(sha256))
        return QByteArray();
    QFile file(folder + u'/' + sha256);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray bytes = file.readAll();
    // The name is the checksum, so hashing the bytes again shows a damaged file without any
    // further record. The callers treat empty bytes as "leave this entry out".
    return sha256Of(bytes) == sha256 ? bytes : QByteArray();
}

} // namespace

QString School::defaultStateFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/tavrix-demo-school");
}

QStringList School::servingSchool(const QString &stateFolder)
{
    // Tries the lock only to learn whether someone else holds it. If it is free, no school is
    // serving, and the local object gives it back on return. Errors other than a held lock, such
    // as a missing folder, also count as "none".
    QLockFile lock(stateFolder + u'/' + kLockFile);
    if (lock.tryLock(0) || lock.error() != QLockFile::LockFailedError)
        return {};
    QFile file(stateFolder + u'/' + kServingFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // The first line is the server's address and the second the summary, as start() writes them.
    // Any other number of lines gives an empty list, so callers may index both once the list is
    // not empty.
    return lines.size() == 2 ? lines : QStringList();
}

School::Ids School::learnerProducts()
{
    return idsOf(kLearner);
}

School::Ids School::teacherProducts()
{
    return idsOf(kTeacher);
}

QString School::folder()
{
    return QString::fromLatin1(kFolder.id);
}

QStringList School::folderProducts()
{
    return {QString::fromLatin1(kFolderProducts[0].id), QString::fromLatin1(kFolderProducts[1].id)};
}

QString School::readerTheme()
{
    // The theme's package is built from the resource folder "theme-7" in addServices(); a new
    // number here needs that folder name changed too.
    return QStringLiteral("7");
}

QString School::subjectCategory()
{
    // Used as the id of the filter in addServices() and as the filter name of each product in
    // addProducts(). The two have to be equal for a product to fall under the filter.
    return QStringLiteral("subjects"); // a filter column of the product database
}

QString School::subjectOf(const QString &productId)
{
    // The two tables have the same type, an array of seven, which lets one loop go over pointers
    // to both. The folder's table has another length and needs its own loop. The folder itself is
    // not searched, so its id gives an empty string, as an unknown one does.
    for (const auto *list : {&kLearner, &kTeacher}) {
        for (const Product &product : *list) {
            if (productId == QLatin1String(product.id))
                return QString::fromLatin1(product.subject);
        }
    }
    for (const Product &product : kFolderProducts) {
        if (productId == QLatin1String(product.id))
            return QString::fromLatin1(product.subject);
    }
    return QString();
}

School::School() = default;

School::School(const Setup &setup)
    : m_setup(setup)
{
}

School::~School()
{
    // No answer may run while the services go.
    m_server.stop();
    // Both servers have to be still before the save below, which reads the services that their
    // handlers change.
    m_playerServer.stop();
    // Without a tenant, start() was not called or found no port, and the services that saveState()
    // reads do not exist.
    if (m_tenant)
        saveState();
    // The members, the lock among them, are destroyed only after this body, so the file goes while
    // the folder is still locked and cannot be the one a following school has just written.
    if (keepsState())
        QFile::remove(m_setup.stateFolder + u'/' + kServingFile);
}

// Fails only when one of the servers finds no port; trouble with the state folder costs the
// keeping of state, not the start. The school's server opens first because the player's second
// choice depends on its port: a school on 8080 with no kept player port tries 8081, then any. A
// school on 65535 has no next port, so that choice becomes 0 and is skipped.
bool School::start()
{
    // The ports asked for, else any: a client told the address through the
    // configuration endpoint finds the school either way.
    const auto listen = [](fake::TenantServer &server, std::initializer_list<quint16> ports) {
        // Port 0 stands for "no wish" here and is passed over, so the list can hold an unset value
        // without a check at the call.
        for (quint16 port : ports) {
            if (port != 0 && server.start(port))
                return true;
        }
        return server.start();
    };
    // The player service on the port it had when this folder's school last
    // ran, else next to the school: a school restarted on its port names the
    // same player address, and a client signed in keeps its session (the
    // port next to it may have been some other program's at either start).
    if (!listen(m_server, {m_setup.port})
        || !listen(m_playerServer, {keptPlayerPort(), m_server.port() < 65535 ? quint16(m_server.port() + 1) : quint16(0)}))
        return false;
    // An empty folder name means that nothing is to be kept, and no folder or lock is made.
    if (!m_setup.stateFolder.isEmpty()) {
        // One school per folder: a second one keeps nothing rather than
        // overwrite what the first keeps.
        makeOwnerFolder(m_setup.stateFolder);
        makeOwnerFolder(m_setup.stateFolder + u'/' + kFilesFolder);
        // Does not wait: a lock held elsewhere is refused at once. m_lock is set only when the
        // lock was gained; otherwise the local object goes at the end of the block and the school
        // still starts.
        auto lock = std::make_unique<QLockFile>(m_setup.stateFolder + u'/' + kLockFile);
        if (lock->tryLock(0)) {
            QFile::setPermissions(m_setup.stateFolder + u'/' + kLockFile, kOwnerOnly);
            m_lock = std::move(lock);
        }
        else
            qWarning().noquote() << "Another demo school keeps its state in" << m_setup.stateFolder << "; this one keeps nothing.";
    }
    // The tenant first: a new tenant removes every route of its server.
    m_tenant = std::make_unique<fake::Tenant>(m_server);
    if (m_setup.packageBytesPerSecond > 0) {
        // In steps of 10 ms: a partial download grows visibly and steadily.
        const qint64 step = std::max<qint64>(1, m_setup.packageBytesPerSecond / 100);
        // The rate is split over 100 steps a second: 1000000 bytes per second become 10000 bytes
        // every 10 ms. Rates below 100 would round down to 0 and never finish, so the step is at
        // least 1 byte, and the upper bound of 16777216 keeps it within an int.
        m_server.setDelivery(QStringLiteral("^/content/"), fake::Delivery::trickle(int(std::min<qint64>(step, 1 << 24)), 10));
    }
    m_tenant->setCompanyName(schoolName());
    // These three fill only the built-in content, which is made anew at every start. What clients
    // did is laid over it afterwards by loadState(), which needs the users' notifications and all
    // the services to exist.
    addUsers();
    addServices();
    addProducts();
    if (keepsState()) {
        // The kept state is read before the observer is set. The other way round, an answer given
        // in between could save the still empty services over the state that was about to be
        // loaded.
        loadState();
        m_server.setAnswerObserver([this](const fake::Request &request) {
            if (changesState(request))
                saveState();
        });
        // A second start on this folder finds this school here.
        writeAtomically(m_setup.stateFolder + u'/' + kServingFile, (m_server.baseUrl() + u'\n' + summary() + u'\n').toUtf8());
    }
    return true;
}

// Leans towards saving: a POST that stores nothing, or was refused, costs one needless write,
// while a change not recognised here would be lost if the program were killed before the next
// save. Plain GETs, such as package downloads, cause none. A new service that stores something on
// a GET must be added here.
bool School::changesState(const fake::Request &request)
{
    // Every service that stores what a client sends is a POST, but for the
    // recordings' submit-state update.
    return request.method.compare(QLatin1String("GET"), Qt::CaseInsensitive) != 0
        || request.path == fake::RecordingsService::path(fake::RecordingsService::Call::SubmitState);
}

// Writes a full snapshot, not a difference, in a fixed order: content files, then the state that
// names them, then the removal of files it no longer names. Stopping after any step leaves a
// state.json whose files are all there.
void School::saveState()
{
    if (!keepsState())
        return;
    // Held over the whole save, so that two saves cannot mix: one could otherwise delete a content
    // file that the other has just written but not yet named in its state.
    std::lock_guard lock(m_saveMutex);
    const QString files = m_setup.stateFolder + u'/' + kFilesFolder;
    // Checksums named by this snapshot. It saves looking twice for the same content and decides at
    // the end which files stay.
    QSet<QString> kept;
    // Once false it stays false, because each result is combined with &=. One failed file is
    // enough to give up the snapshot.
    bool filesWritten = true;
    // A file goes in before the state that names it.
    const auto keepFile = [&](const QByteArray &bytes) {
        // A file that already has this name was stored for the same bytes, so it is not written
        // again: an unchanged recording costs a hash at each save but no disk write.
        const QString sha = sha256Of(bytes);
        const QString path = files + u'/' + sha;
        if (!kept.contains(sha) && !QFileInfo::exists(path))
            filesWritten &= writeAtomically(path, bytes);
        kept.insert(sha);
        return sha;
    };

    QVariantList annotations;
    const auto allAnnotations = m_annotations->allItems();
    for (auto it = allAnnotations.cbegin(); it != allAnnotations.cend(); ++it)
        annotations << QVariantMap{{QStringLiteral("user"), it.key().first}, {QStringLiteral("book"), it.key().second},
                                   {QStringLiteral("items"), it.value()}};
    QVariantList recordings;
    // The bytes themselves do not go into the JSON, only their checksum. loadState() follows it
    // back through readKept().
    for (const fake::RecordingsService::Recording &r : m_recordings->recordings())
        recordings << QVariantMap{{QStringLiteral("user"), r.user},
                                  {QStringLiteral("product"), r.product},
                                  {QStringLiteral("object"), r.object},
                                  {QStringLiteral("hotspot"), r.hotspot},
                                  {QStringLiteral("submission"), r.submission},
                                  {QStringLiteral("pageTitle"), r.pageTitle},
                                  {QStringLiteral("status"), r.status},
                                  {QStringLiteral("fileName"), r.fileName},
                                  {QStringLiteral("sha256"), keepFile(r.bytes)}};
    QVariantList statements;
    for (const QString &id : m_statements->storedIds())
        statements << QVariantMap{{QStringLiteral("id"), id},
                                  {QStringLiteral("statement"), QString::fromUtf8(m_statements->storedStatement(id))}};
    QVariantList pictures;
    const auto allPictures = m_pictures->pictures();
    for (auto it = allPictures.cbegin(); it != allPictures.cend(); ++it)
        pictures << QVariantMap{{QStringLiteral("user"), it.key()},
                                {QStringLiteral("contentType"), QString::fromLatin1(it->second)},
                                {QStringLiteral("sha256"), keepFile(it->first)}};
    // Which notifications each user marked read: a restarted school must not
    // count them as unread again.
    QVariantList notificationsRead;
    // Only the ids of read notifications are kept, not the notifications, which addServices()
    // makes again at each start. A changed text in the code therefore shows up without touching
    // the kept state.
    for (const QString &user : {learner(), teacher()}) {
        QStringList read;
        for (const QVariant &entry : m_notifications->notifications(user).toList()) {
            const QVariantMap map = entry.toMap();
            if (map.value(QStringLiteral("isread")).toBool())
                read << map.value(QStringLiteral("notificationId")).toString();
        }
        notificationsRead << QVariantMap{{QStringLiteral("user"), user}, {QStringLiteral("read"), read}};
    }
    // Leaves before state.json is replaced and before anything is removed, so the previous
    // snapshot stays complete and the next save tries again.
    if (!filesWritten) {
        qWarning().noquote() << "The demo school could not keep its files in" << files;
        return;
    }
    // Each member here has its counterpart in loadState(), except the player port, which
    // keptPlayerPort() reads earlier. A change that older files cannot satisfy needs a new
    // kStateVersion, which sets those files aside.
    const QVariantMap state{{QStringLiteral("version"), kStateVersion},
                            {QStringLiteral("playerPort"), m_playerServer.port()},
                            {QStringLiteral("tokens"), m_tenant->tokenState()},
                            {QStringLiteral("annotations"), annotations},
                            {QStringLiteral("recordings"), recordings},
                            {QStringLiteral("statements"), statements},
                            {QStringLiteral("pictures"), pictures},
                            {QStringLiteral("notificationsRead"), notificationsRead}};
    if (!writeAtomically(m_setup.stateFolder + u'/' + kStateFile, QJsonDocument::fromVariant(state).toJson(QJsonDocument::Compact))) {
        qWarning().noquote() << "The demo school could not keep its state in" << m_setup.stateFolder;
        return;
    }
    // Files no longer named (a replaced recording or picture) go.
    const QStringList present = QDir(files).entryList(QDir::Files);
    // Safe only at this point: the old state.json, which may have named these files, has just been
    // replaced. Files left by an interrupted save are also swept up here.
    for (const QString &name : present) {
        if (!kept.contains(name))
            QFile::remove(files + u'/' + name);
    }
}

quint16 School::keptPlayerPort() const
{
    // Read before the folder's lock is taken, since the ports are opened first. It is only a wish:
    // if another program has the port, start() goes on to the next choice.
    if (m_setup.stateFolder.isEmpty())
        return 0;
    QFile file(m_setup.stateFolder + u'/' + kStateFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Needs no error handling: text that is not JSON gives an empty object, and a missing or
    // non-numeric member gives 0, which start() skips.
    const int port = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("playerPort")).toInt();
    // The range is checked before the cast, which would otherwise wrap: 70000 would turn into port
    // 4464.
    return port > 0 && port <= 65535 ? quint16(port) : quint16(0);
}

// Puts the kept state into services that addServices() has already made, so it must run after it.
// Entries are taken one by one, and a bad one is left out without giving up the rest.
void School::loadState()
{
    QFile file(m_setup.stateFolder + u'/' + kStateFile);
    // No file is the normal first start, not an error, so it goes without a warning.
    if (!file.exists())
        return;
    QJsonParseError error{};
    // A file that cannot be opened leaves the error at "none" but gives an empty map. Its version
    // then reads as 0, and the check below catches that case as well.
    const QVariantMap state = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error).toVariant().toMap() : QVariantMap();
    if (error.error != QJsonParseError::NoError || state.value(QStringLiteral("version")).toInt() != kStateVersion) {
        // Kept aside, not overwritten: it may still be worth a look.
        const QString aside = file.fileName() + QStringLiteral(".unreadable");
        // QFile::rename() does not replace an existing file, so an older one set aside has to go
        // first. Only the latest unreadable state is kept.
        QFile::remove(aside);
        file.rename(aside);
        qWarning().noquote() << "The demo school's kept state could not be read; it starts afresh (the old file is" << aside << ")";
        return;
    }
    const QString files = m_setup.stateFolder + u'/' + kFilesFolder;
    // Puts back the issued tokens, so that a client signed in before the restart does not have to
    // sign in again.
    m_tenant->setTokenState(state.value(QStringLiteral("tokens")).toMap());
    for (const QVariant &entry : state.value(QStringLiteral("annotations")).toList()) {
        const QVariantMap book = entry.toMap();
        m_annotations->setItems(book.value(QStringLiteral("user")).toString(), book.value(QStringLiteral("book")).toString(),
                                book.value(QStringLiteral("items")).toList());
    }
    for (const QVariant &entry : state.value(QStringLiteral("recordings")).toList()) {
        const QVariantMap kept = entry.toMap();
        fake::RecordingsService::Recording r;
        r.user = kept.value(QStringLiteral("user")).toString();
        r.product = kept.value(QStringLiteral("product")).toString();
        r.object = kept.value(QStringLiteral("object")).toString();
        r.hotspot = kept.value(QStringLiteral("hotspot")).toString();
        r.submission = kept.value(QStringLiteral("submission")).toBool();
        r.pageTitle = kept.value(QStringLiteral("pageTitle")).toString();
        r.status = kept.value(QStringLiteral("status")).toString();
        r.fileName = kept.value(QStringLiteral("fileName")).toString();
        r.bytes = readKept(files, kept.value(QStringLiteral("sha256")).toString());
        // A recording whose file is missing or damaged is not offered with empty content. As it is
        // not put back, the next save no longer names it either.
        if (!r.bytes.isEmpty())
            m_recordings->put(r);
    }
    for (const QVariant &entry : state.value(QStringLiteral("statements")).toList()) {
        const QVariantMap kept = entry.toMap();
        const QString id = kept.value(QStringLiteral("id")).toString();
        if (!id.isEmpty())
            m_statements->store(id, kept.value(QStringLiteral("statement")).toString().toUtf8());
    }
    for (const QVariant &entry : state.value(QStringLiteral("notificationsRead")).toList()) {
        const QVariantMap kept = entry.toMap();
        const QString user = kept.value(QStringLiteral("user")).toString();
        const QStringList read = kept.value(QStringLiteral("read")).toStringList();
        // The list made by addServices() is the base and only its read marks change. Kept ids that
        // no longer exist are ignored, and notifications new in this build stay unread.
        const QVariant stored = m_notifications->notifications(user);
        if (stored.typeId() != QMetaType::QVariantList)
            continue;
        // The items are changed in a copy, since values taken out of a QVariant are copies;
        // without setNotifications() at the end the marks would be lost.
        QVariantList list = stored.toList();
        for (QVariant &notification : list) {
            QVariantMap map = notification.toMap();
            map.insert(QStringLiteral("isread"), read.contains(map.value(QStringLiteral("notificationId")).toString()));
            notification = map;
        }
        m_notifications->setNotifications(user, list);
    }
    for (const QVariant &entry : state.value(QStringLiteral("pictures")).toList()) {
        const QVariantMap kept = entry.toMap();
        const QByteArray bytes = readKept(files, kept.value(QStringLiteral("sha256")).toString());
        if (!bytes.isEmpty())
            m_pictures->setPicture(kept.value(QStringLiteral("user")).toString(), bytes,
                                   kept.value(QStringLiteral("contentType")).toString().toLatin1());
    }
}

QString School::configurationEndpoint() const
{
    return m_tenant->configurationEndpointUrl();
}

QString School::summary() const
{
    // Has to stay on one line: it is the second line of the serving file, and servingSchool()
    // rejects a file with more than two. All values go into one arg() call, so a percent sign in
    // one of them is not taken for a placeholder of the next.
    return QStringLiteral("TAVRIX_CONFIG_ENDPOINT=%1  school: %2  app id: %3  users: learner/learner, teacher/teacher")
        .arg(configurationEndpoint(), schoolName(), m_tenant->appId());
}

void School::addUsers()
{
    // The password equals the user name, which summary() prints and the web sign-in form checks on
    // its own. A different password here would need changing in both.
    fake::Tenant::User learnerUser;
    learnerUser.userName = learner();
    learnerUser.password = learner();
    learnerUser.firstName = QStringLiteral("Lena");
    learnerUser.lastName = QStringLiteral("Marsh");
    m_tenant->addUser(learnerUser);
    fake::Tenant::User teacherUser;
    teacherUser.userName = teacher();
    teacherUser.password = teacher();
    // The learner keeps the defaults of Tenant::User. The teacher needs a type, a screen and an id
    // of its own.
    teacherUser.type = QStringLiteral("TEACHER");
    teacherUser.screenType = QStringLiteral("TeacherScreen");
    teacherUser.firstName = QStringLiteral("Tom");
    teacherUser.lastName = QStringLiteral("Reed");
    teacherUser.id = QStringLiteral("1002");
    m_tenant->addUser(teacherUser);
    // A password reset e-mails the teacher; the learner asks a teacher.
    m_tenant->setPasswordReset(learner(), fake::Tenant::PasswordReset::AskTeacher);
}

void School::addServices()
{
    // These are keys and are passed on as written, with both spellings of their ending; evening
    // them out would name different features.
    for (const char *feature : {"ClassResourcesVisibility", "MyResourcesVisibility", "NotificationsVisibilty",
                                "TeacherNotificationsVisibilty", "ZenthoVisibility", "SearchVisibilty", "FiltersVisibilty",
                                "StudentSortByVisibility", "TeacherSortByVisibility", "TitleSortVisibilty",
                                "ProductOrderSortVisibilty", "RecentSortVisibilty", "StudentAnalyticsOptionVisibility",
                                "NameAndProfilePicVisibility", "HeaderUserProfileImageVisibilty", "EnableTimerBasedSync",
                                // The online features: the web application below serves each.
                                "AssignmentViewVisibilty", "AssessmentVisibilty", "GotoAdminVisibilty", "AccountOptionVisibilty",
                                // Every row of the main menu: the language choice and the help page.
                                "MultiLanguageVisibility", "Mobihelp"})
        m_tenant->setFeature(QString::fromLatin1(feature), true);

    // The books' reader theme, and the engine among the resources is current.
    m_themes = std::make_unique<fake::ReaderThemes>(m_server, *m_tenant);
    // Packed without a prefix, so the theme's files lie at the top of the archive and not in a
    // folder as a product's do. The version "1" in version.json equals the readerThemeVersion that
    // addProducts() gives the books; raise both together.
    QList<testzip::Entry> theme = folderFiles(QStringLiteral("theme-7"), QString());
    theme << testzip::Entry{QStringLiteral("version.json"), QByteArrayLiteral("{\"readerThemeVersion\": \"1\"}")};
    m_themes->setPackage(readerTheme(), fake::zipPackage(theme));
    m_engine = std::make_unique<fake::ReaderEngine>(m_server);

    // Teachers may record on a page; everyone sees the reader's default tools.
    const QVariantMap recording{{QStringLiteral("AudioRecording"),
                                 QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("userTypeString"), QVariantList{"TEACHER", "LEARNER"}}}}};
    // Two layers: the recording tool under the school's own name in lower case, and an empty
    // "default" entry that changes nothing.
    m_tenant->setReaderConfiguration({QVariantMap{{m_tenant->tenantName().toLower(), recording}}, QVariantMap{{QStringLiteral("default"), QVariantMap{}}}});

    QVariantList subjects;
    for (const char *subject : {"Science", "Geography", "Music"}) {
        const QString name = QString::fromLatin1(subject);
        // The "range" is what ties a product to the filter: addProducts() gives a product with
        // subject "Science" the range "Science", the same text as here, while the lower-case form
        // serves only as the id.
        subjects << QVariantMap{{QStringLiteral("id"), name.toLower()}, {QStringLiteral("name"), name}, {QStringLiteral("range"), name}};
    }
    m_tenant->setFilterCategories({QVariantMap{{QStringLiteral("id"), subjectCategory()},
                                               {QStringLiteral("title"), QStringLiteral("Subject")},
                                               {QStringLiteral("filterList"), subjects}}});

    m_annotations = std::make_unique<fake::TenantAnnotations>(m_server);
    m_notifications = std::make_unique<fake::TenantNotifications>(*m_tenant, m_server);
    // The last argument of each entry is a product id from the user's own table, so that the
    // product opened from the notification is one assigned to that user.
    m_notifications->setNotifications(
        learner(), QVariantList{notification(QStringLiteral("9001"), QStringLiteral("New book: The Tide Pool"),
                                             QStringLiteral("Read the first two pages before Friday."), QStringLiteral("101")),
                                notification(QStringLiteral("9002"), QStringLiteral("Song for assembly"),
                                             QStringLiteral("Learn the first verse of Songs of the Sea."), QStringLiteral("103"))});
    m_notifications->setNotifications(
        teacher(), QVariantList{notification(QStringLiteral("9101"), QStringLiteral("Lesson plans updated"),
                                             QStringLiteral("The shore term's plans have a new week."), QStringLiteral("302"))});
    m_recordings = std::make_unique<fake::RecordingsService>(m_server);
    fake::Tenant *tenant = m_tenant.get();
    // Turns the token of a request into a user, so recordings are stored under whoever is signed
    // in. The raw pointer is good for as long as the tenant lives, and the destructor stops the
    // servers before the tenant goes.
    m_recordings->setUserLookup([tenant](const QString &token) { return tenant->userForToken(token); });
    m_statements = std::make_unique<fake::StatementReceiver>(m_server);
    m_tools = std::make_unique<fake::TenantExternalTools>(*m_tenant, m_server);
    // The id and the type "KRT" are repeated in the external tool products of addProducts(), which
    // would otherwise point at a tool that is not registered.
    m_tools->setTool(QString::fromLatin1(kToolId), QStringLiteral("KRT"), QStringLiteral("Virtual Shore Lab"));

    m_pictures = std::make_unique<fake::TenantProfilePictures>(*m_tenant, m_server);
    addAnalytics();
    addWebApplication();

    m_player = std::make_unique<fake::PlayerService>(m_playerServer);
    // The player has a server of its own, and the client learns its address from here. This is why
    // start() tries to give that server the same port again: a new port would change the address
    // named here.
    m_tenant->setPlayerSettings(QStringLiteral("{\"bucket\":\"content.demo\"}"), m_player->domain(), QStringLiteral("demo-pass"),
                                QStringLiteral("demo-realm"));

    // The pages links open: on this server, never outside it.
    m_server.on(QStringLiteral("GET"), QStringLiteral("^/demo/pages/[a-z-]+\\.html$"), [](const fake::Request &request) {
        // The route lets through only lower-case letters and hyphens before ".html", so the last
        // part of the path is a plain file name: "/demo/pages/weather.html" reads the resource
        // "pages/weather.html". A link's cover name has to fit that pattern.
        const QByteArray page = resource(QStringLiteral("pages/") + request.path.section(u'/', -1));
        return page.isEmpty() ? fake::Response::text("Not found", 404) : fake::Response::text(page, 200, "text/html; charset=utf-8");
    });
}

// Derived from the stored statements, not from a record of its own, so it survives a restart along
// with them. Each call parses the statements until one fits, which is fine for a demo but grows
// with their number.
bool School::hasOpened(const QString &userName, const QString &productId) const
{
    // The statement the client sends as a product opens: the user's attempt
    // of the product's activity.
    const QString activity = QStringLiteral("urn:tavrix:product:") + QString::fromLatin1(QUrl::toPercentEncoding(productId));
    // The user name is compared without case, the activity exactly: product 101 is
    // "urn:tavrix:product:101". A statement that is not valid JSON gives an empty map and matches
    // nothing.
    for (const QString &id : m_statements->storedIds()) {
        const QVariantMap statement = QJsonDocument::fromJson(m_statements->storedStatement(id)).toVariant().toMap();
        if (statement.value(QStringLiteral("verb")).toMap().value(QStringLiteral("id")).toString().endsWith(QLatin1String("/attempted"))
            && statement.value(QStringLiteral("actor")).toMap().value(QStringLiteral("name")).toString().compare(userName, Qt::CaseInsensitive) == 0
            && statement.value(QStringLiteral("object")).toMap().value(QStringLiteral("id")).toString() == activity)
            return true;
    }
    return false;
}

void School::addAnalytics()
{
    // The detail screen's reading analytics: the annotation counts are those
    // of the user's notes kept at the school; the reading progress is a
    // sample for the books the user has opened.
    const auto answer = [this](bool completion, const fake::Request &request) {
        // The name is cut out of the address while still encoded and decoded only afterwards, so
        // an encoded slash in it cannot be taken for the end of the path segment:
        // "/user/learner.json?productId=101" gives "learner".
        static const QRegularExpression segment(QStringLiteral("/user/([^/?]*)\\.json(\\?|$)"));
        const QString userName = QUrl::fromPercentEncoding(segment.match(request.target).captured(1).toUtf8());
        const QMap<QString, QString> query = fake::decodedQuery(request);
        const QString productId = query.value(QStringLiteral("productId"));
        const QVariantMap refused{{QStringLiteral("status"), QVariantMap{{QStringLiteral("code"), 401}}}};
        // The refusal is a code 401 in the status object of the JSON, the same place where a
        // normal answer carries its 200.
        if (query.value(QStringLiteral("consumerKey")) != m_tenant->configurationObject().value(QStringLiteral("consumerKey")).toString())
            return fake::Response::json(refused);
        // The empty list stands for "nothing to show" and goes out with status 200. The two kinds
        // of answer differ in shape: progress is an object holding a list, the annotation counts
        // are a list holding an object.
        QVariant data = QVariantList();
        if (completion) {
            // Only the first product of each table, the book, can have progress; other ids keep
            // the empty answer. The sample figures fit each other: 2 pages read of 5 are 40
            // percent.
            const Product *book = nullptr;
            for (const auto *list : {&kLearner, &kTeacher}) {
                if (productId == QLatin1String((*list)[0].id))
                    book = &(*list)[0];
            }
            // A book the user never opened has no progress to show: the
            // client says so by not sending the statement of an attempt.
            if (book && hasOpened(userName, productId))
                data = QVariantMap{{QStringLiteral("productInfo"),
                                    QVariantList{QVariantMap{{QStringLiteral("percentcompletion"), 40},
                                                             {QStringLiteral("totalpages"), 5},
                                                             {QStringLiteral("totalpagesread"), 2}}}}};
        } else {
            // The reader page's kinds: 1 a highlight, 2 a note; a deleted
            // one arrives with the action "DELETE".
            int highlights = 0, notes = 0;
            for (const QVariant &entry : m_annotations->items(userName, productId)) {
                const QVariantMap item = entry.toMap();
                if (item.value(QStringLiteral("action")).toString().compare(QLatin1String("DELETE"), Qt::CaseInsensitive) == 0)
                    continue;
                const int kind = item.value(QStringLiteral("type_id")).toInt();
                // Each comparison adds 1 or 0, so other kinds of annotation count for neither.
                // With two highlights, one note and one deleted note the result is 2 and 1.
                highlights += kind == 1;
                notes += kind == 2;
            }
            if (highlights + notes > 0)
                data = QVariantList{QVariantMap{{QStringLiteral("productInfo"), QVariantMap{{QStringLiteral("highlightcount"), highlights},
                                                                                            {QStringLiteral("stickynotecount"), notes},
                                                                                            {QStringLiteral("bookmarkcount"), 0}}}}};
        }
        return fake::Response::json(QVariantMap{{QStringLiteral("status"), QVariantMap{{QStringLiteral("code"), 200}}},
                                                {QStringLiteral("data"), data}});
    };
    // The path is escaped so that its dots match only dots. Each handler gets its own copy of the
    // lambda, because the local one ends with this method while the routes live on.
    m_server.on(QStringLiteral("GET"), QStringLiteral("^") + QRegularExpression::escape(fake::TenantAnalytics::path(fake::TenantAnalytics::Service::BookCompletion)) + QStringLiteral("/[^/]+\\.json$"),
                [answer](const fake::Request &request) { return answer(true, request); });
    m_server.on(QStringLiteral("GET"), QStringLiteral("^") + QRegularExpression::escape(fake::TenantAnalytics::path(fake::TenantAnalytics::Service::Annotation)) + QStringLiteral("/[^/]+\\.json$"),
                [answer](const fake::Request &request) { return answer(false, request); });
}

void School::addWebApplication()
{
    // Static because the handlers use it long after this method has returned, and because the
    // sign-in that sets the cookie and the pages that read it must agree on its name.
    static const QByteArray kCookie = QByteArrayLiteral("DEMOSESSION");
    // The sign-in form: the demo users with their passwords (the user's
    // name). A refused sign-in lands where the client sees it refused.
    m_server.on(QStringLiteral("POST"), QStringLiteral("/j_spring_security_check"), [this](const fake::Request &request) {
        const QMap<QString, QString> form = fake::decodedForm(request.body);
        // A form without a user name gives an empty string, which is neither of the two users and
        // is refused. Only after that does comparing the password with the name mean anything.
        const QString user = form.value(QStringLiteral("j_username"));
        if ((user != learner() && user != teacher()) || form.value(QStringLiteral("j_password")) != user)
            return fake::Response::redirect(QStringLiteral("/login.htm?unauthenticatedAccess=true"));
        // Where each feature lands; the learners' app routes by fragment.
        const QString landingPage = form.value(QStringLiteral("landingPage"));
        // The target is picked from fixed addresses, and the client's own text is used only after
        // it equalled one of two known pages. Anything else, a missing value included, ends at the
        // admin page, so the form cannot send a browser elsewhere.
        QString location = QStringLiteral("/admin/home.htm");
        if (landingPage == QLatin1String("kestovine/index.html"))
            location = form.value(QStringLiteral("landingPageParam")).contains(QLatin1String("#/assessment"))
                ? QStringLiteral("/kestovine/index.html#/assessment")
                : QStringLiteral("/kestovine/index.html#/assignments");
        else if (landingPage == QLatin1String("accountdetail.htm") || landingPage == QLatin1String("assessment/authoring/assessment-bank.htm"))
            location = u'/' + landingPage;
        const QString session = QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            // Sign-in writes this set and the pages read it, hence the mutex. Sessions are not
            // part of the kept state: after a restart the web pages ask for a new sign-in,
            // although the client's tokens still hold.
            std::lock_guard lock(m_webMutex);
            m_webSessions.insert(session);
        }
        fake::Response answer = fake::Response::redirect(location);
        answer.headers.append({"Set-Cookie", kCookie + '=' + session.toLatin1() + "; Path=/; HttpOnly"});
        return answer;
    });
    // Covers every address a sign-in can lead to. Both targets of the learners' app need just one
    // page, because a browser keeps the part after "#" to itself and does not send it.
    const QList<QPair<QString, QString>> pages{{QStringLiteral("/kestovine/index.html"), QStringLiteral("learning.html")},
                                               {QStringLiteral("/assessment/authoring/assessment-bank.htm"), QStringLiteral("assessment-bank.html")},
                                               {QStringLiteral("/accountdetail.htm"), QStringLiteral("account.html")},
                                               {QStringLiteral("/admin/home.htm"), QStringLiteral("admin.html")}};
    for (const auto &[path, file] : pages) {
        m_server.on(QStringLiteral("GET"), path, [this, file](const fake::Request &request) {
            QString session;
            // The header holds all cookies in one line, such as "a=1; DEMOSESSION=abc", so each
            // part is trimmed of the blank after the semicolon.
            for (const QString &part : request.header(QStringLiteral("cookie")).split(u';')) {
                const QString trimmed = part.trimmed();
                // The "=" is part of the comparison, so a cookie whose name merely begins the same
                // way is not taken. The value starts after the 11 letters of the name and that
                // sign, at position 12.
                if (trimmed.startsWith(QLatin1String(kCookie) + u'='))
                    session = trimmed.mid(kCookie.size() + 1);
            }
            bool signedIn = false;
            {
                std::lock_guard lock(m_webMutex);
                signedIn = !session.isEmpty() && m_webSessions.contains(session);
            }
            if (!signedIn)
                return fake::Response::redirect(QStringLiteral("/login.htm?unauthenticatedAccess=true"));
            // The page is read at each request, after the session check, so a visitor who is not
            // signed in gets the redirect and never its content.
            return fake::Response::text(resource(QStringLiteral("webapp/") + file), 200, "text/html; charset=utf-8");
        });
    }
    // Where refused and expired visits land. It needs no session itself; asking for one would send
    // the browser round in a circle.
    m_server.on(QStringLiteral("GET"), QStringLiteral("/login.htm"), [](const fake::Request &) {
        return fake::Response::text("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Sign in</title></head>"
                                    "<body><h1>Please sign in</h1></body></html>",
                                    200, "text/html; charset=utf-8");
    });
}

void School::addProducts()
{
    // A shared product is its file itself, not a package.
    const auto add = [this](const Product &product, int order, bool shared = false) {
        // Makes one product complete: its catalogue entry, its two thumbnails and its file or
        // package. The finished item is returned because the folder's products are listed a second
        // time under "My Resources".
        const QString id = QString::fromLatin1(product.id);
        const QString type = QString::fromLatin1(product.type);
        const auto &cover = coverOf(product.cover);
        QVariantMap changes{
            {QStringLiteral("productType"), type},
            {QStringLiteral("title"), QString::fromUtf8(cover.title)},
            {QStringLiteral("author"), QStringLiteral("Demo School Press")},
            {QStringLiteral("description"), QString::fromUtf8(product.description)},
            {QStringLiteral("productOrder"), order},
            {QStringLiteral("listTagName"), QStringLiteral("(shore), (") + QString::fromLatin1(product.subject).toLower() + u')'},
            {QStringLiteral("filterList"), QVariantList{QVariantMap{{QStringLiteral("name"), subjectCategory()},
                                                                    {QStringLiteral("range"), QString::fromLatin1(product.subject)}}}},
            // Only books name a reader theme and the reader page's format.
            {QStringLiteral("readerThemeId"), QVariant()},
            {QStringLiteral("readerThemeVersion"), QVariant()},
            {QStringLiteral("renderMetadata"), QVariant()},
        };
        if (type == QLatin1String("ebook")) {
            changes.insert(QStringLiteral("renderMetadata"), QStringLiteral("orilla|1.0"));
            changes.insert(QStringLiteral("readerThemeId"), readerTheme());
            changes.insert(QStringLiteral("readerThemeVersion"), QStringLiteral("1"));
        } else if (type == QLatin1String("link")) {
            // The address is built from the running server's own, so it is right whatever port
            // start() ended up with. The page itself is served by the route at the end of
            // addServices().
            changes.insert(QStringLiteral("downloadPath"), m_server.baseUrl() + QStringLiteral("/demo/pages/") + QString::fromLatin1(product.cover)
                                                               + QStringLiteral(".html"));
        } else if (type == QLatin1String("EXT_RESOURCE")) {
            changes.insert(QStringLiteral("launchToolId"), QString::fromLatin1(kToolId));
            changes.insert(QStringLiteral("launchToolType"), QStringLiteral("KRT"));
        }
        const SharedFile file = shared ? sharedFileOf(product) : SharedFile();
        // Points the client at the file itself; setPackage() below stores the bytes under the same
        // name. A product that is not shared and sets no address keeps the one
        // addCatalogueProduct() gives it.
        if (shared)
            changes.insert(QStringLiteral("downloadPath"), m_tenant->packageUrl(file.name));
        QVariantMap item = m_tenant->addCatalogueProduct(id, changes);
        // One picture serves both the grid and the list view. Its file is named by the cover but
        // stored under the product's id.
        const QByteArray picture = resource(QStringLiteral("generated/") + QString::fromLatin1(product.cover) + QStringLiteral(".png"));
        m_tenant->setThumbnail(id + QStringLiteral("_grid.png"), picture);
        m_tenant->setThumbnail(id + QStringLiteral("_list.png"), picture);
        if (shared) {
            // Returns before the packing below, since a shared product must not get a "<id>.zip"
            // as well.
            m_tenant->setPackage(file.name, file.bytes);
            return item;
        }
        const QByteArray package = packageOf(product, m_setup.bookFillerBytes);
        if (!package.isEmpty())
            m_tenant->setPackage(id + QStringLiteral(".zip"), package);
        return item;
    };
    // One counter runs through all the tables, so no two products share a place: 1 to 7 for the
    // learner's, 8 to 14 for the teacher's, 15 for the folder and 16 and 17 for what is in it.
    int order = 0;
    for (const Product &product : kLearner)
        add(product, ++order);
    for (const Product &product : kTeacher)
        add(product, ++order);
    // Each user is assigned only the seven products of their own table. The folder and its files
    // are left out here and reach the client through the resources below.
    m_tenant->setAssignedProducts(learner(), learnerProducts().all());
    m_tenant->setAssignedProducts(teacher(), teacherProducts().all());

    // The folder's products arrive with "My Resources"; a folder item has
    // no package of its own.
    QVariantList resources;
    // The changes that follow are made on the returned copy, so they apply to the entry in the
    // resources list and not to the catalogue.
    QVariantMap folderItem = add(kFolder, ++order);
    folderItem.insert(QStringLiteral("folder"), true);
    folderItem.insert(QStringLiteral("parent"), QString()); // the top level of the shared tab
    folderItem.remove(QStringLiteral("filterList"));
    resources << folderItem;
    for (const Product &product : kFolderProducts) {
        QVariantMap item = add(product, ++order, true);
        item.insert(QStringLiteral("folder"), false);
        // The parent is named by number, 200 for this folder, and must equal the folder's id, or
        // the product would not appear inside it.
        item.insert(QStringLiteral("parent"), QVariantMap{{QStringLiteral("parentId"), QString::fromLatin1(kFolder.id).toInt()}});
        resources << item;
    }
    m_tenant->setMyResources(resources);
}

} // namespace demo
