#include "library/GridPopulation.h"

#include "app/TavrixManager.h"
#include "app/TenantSettingsManager.h"
#include "shelf/BookshelfManager.h"
#include "productdb/TextForm.h"
#include "shelf/CompactRecord.h"

#include <QFile>
#include <QHash>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

namespace GridPopulation {

namespace {

// From this many changes of the shelf's image cache on, the worker merges
// them into a copy that the main thread takes whole.
constexpr qsizetype kMergeHereFrom = 256;

const QLatin1StringView kGridSuffix("_GRID_THUMBNAIL.png");

// The ids part of the listed file names, as the file system holds them
// (bytes): one block of text and an open-addressed table over it, hashed as
// the ids are (LibraryGridModel::RowIndex::hashOf), so that a look-up takes
// the hash the build has worked out already. A folder of tens of thousands
// is not turned into as many strings and set nodes.
class ListedNames
{
public:
    void add(QByteArrayView name)
    {
        m_names.push_back({quint32(m_text.size()), quint32(name.size())});
        m_hashes.push_back(hashOfName(name));
        m_text.append(name);
    }

    // Makes the table, once every name is in.
    void index()
    {
        size_t size = 16;
        while (size < m_names.size() * 2)
            size *= 2;
        m_slots.assign(size, Slot{0, -1});
        m_mask = quint32(size - 1);
        for (size_t i = 0; i < m_names.size(); ++i) {
            quint32 at = m_hashes[i] & m_mask;
            while (m_slots[at].name >= 0)
                at = (at + 1) & m_mask;
            m_slots[at] = Slot{m_hashes[i], qint32(i)};
        }
        m_hashes = {};
    }

    // Starts reading the slot a look-up of this hash reads first.
    void prefetch(quint32 hash) const
    {
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[hash & m_mask]);
    }

    // Whether a listed name is the id's file name (as the file system
    // encodes it) without the suffix; `hash` is the id's hashOf().
    bool contains(const QString &productID, quint32 hash) const
    {
        if (m_slots.empty())
            return false;
        for (quint32 at = hash & m_mask; m_slots[at].name >= 0; at = (at + 1) & m_mask) {
            if (m_slots[at].hash != hash)
                continue;
            const Name &listed = m_names[size_t(m_slots[at].name)];
            if (sameName(QByteArrayView(m_text.constData() + listed.start, listed.size), productID))
                return true;
        }
        return false;
    }

private:
    struct Name
    {
        quint32 start;
        quint32 size;
    };
    struct Slot
    {
        quint32 hash;
        qint32 name; // index in m_names; -1: empty
    };

    static quint32 hashOfName(QByteArrayView name)
    {
        QVarLengthArray<char16_t, 128> ascii;
        for (const char c : name) {
            if (uchar(c) >= 0x80)
                return LibraryGridModel::RowIndex::hashOf(QFile::decodeName(name.toByteArray()));
            ascii.append(char16_t(uchar(c)));
        }
        return LibraryGridModel::RowIndex::hashOf(QStringView(ascii.constData(), ascii.size()));
    }

    static bool sameName(QByteArrayView listed, const QString &productID)
    {
        if (listed.size() == productID.size()) {
            const char16_t *id = reinterpret_cast<const char16_t *>(productID.constData());
            qsizetype i = 0;
            while (i < listed.size() && id[i] < 0x80 && char16_t(uchar(listed[i])) == id[i])
                ++i;
            if (i == listed.size())
                return true;
            if (id[i] < 0x80)
                return false;
        }
        // Not ASCII: compared as the file system encodes the id.
        return listed == QByteArrayView(QFile::encodeName(productID));
    }

    QByteArray m_text;
    std::vector<Name> m_names;
    std::vector<quint32> m_hashes; // of each name, until the table is made
    std::vector<Slot> m_slots;
    quint32 m_mask = 0;
};

// The ids that have a grid thumbnail file in the data folder, from one
// reading of the folder: a shelf of tens of thousands is listed without
// opening a file (on a network share each open is a round trip). Whether a
// file holds an image is learnt when its tile comes into view and decodes.
class ThumbnailFiles
{
public:
    explicit ThumbnailFiles(QString dataFolder)
        : m_folder(std::move(dataFolder))
    {
    }

    // With `few`, while the first screenful is being made, the id's file
    // is looked up by itself: listing a folder of tens of thousands would
    // hold the first screen back.
    // Starts reading what a look-up of the id with this hash reads first.
    void prefetch(quint32 hash) const
    {
        if (m_listed)
            m_names.prefetch(hash);
    }

    // `hash` is the id's LibraryGridModel::RowIndex::hashOf().
    GridImage imageOf(const QString &productID, quint32 hash, bool few)
    {
        // A shelf whose first ids have no pictures is listed all the same.
        if ((!few || ++m_lookedUpAlone > kLookedUpAloneAtMost) && !m_listed)
            list();
        if (m_listed && !m_names.contains(productID, hash))
            return GridImage();
        // An id that cannot be a file name has no thumbnail, so no tile.
        const GridImage image = GridImage::unreadThumbnail(m_folder, productID);
        if (image.isNull() || (!m_listed && !isPicture(image.path())))
            return GridImage();
        return image;
    }

private:
    // A file that may hold a picture, as the listing takes it; its metadata
    // only, the file is not opened.
    static bool isPicture(const QString &path)
    {
        struct stat status;
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
    }

    void list()
    {
        m_listed = true;
        DIR *folder = ::opendir(QFile::encodeName(m_folder).constData());
        if (!folder)
            return;
        const size_t suffix = size_t(kGridSuffix.size());
        while (const dirent *entry = ::readdir(folder)) {
            // Folders, pipes and devices are no pictures; an unknown type
            // (some network file systems) is found out at the decode.
            if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                continue;
            const size_t length = std::strlen(entry->d_name);
            if (length <= suffix || std::memcmp(entry->d_name + length - suffix, kGridSuffix.data(), suffix) != 0)
                continue;
            m_names.add(QByteArrayView(entry->d_name, qsizetype(length - suffix)));
        }
        ::closedir(folder);
        m_names.index();
    }

    static constexpr int kLookedUpAloneAtMost = 2 * FirstScreenEntries;

    QString m_folder;
    bool m_listed = false;
    int m_lookedUpAlone = 0;
    ListedNames m_names;
};

// Puts `entries` in id order, an id listed twice keeping only its last
// entry. Their ids are nearly all keys of the shelf's records, which are in
// id order already: those are picked in the records' order (a sort of tens
// of thousands of ids compares scattered strings twenty times over).
constexpr qsizetype kPickFrom = 256;

void inIdOrder(QList<std::pair<QString, QVariant>> &entries, const QVariantMap &records)
{
    using Entry = std::pair<QString, QVariant>;
    // A few entries among many records: sorted.
    if (entries.size() < kPickFrom || entries.size() * 4 < records.size()) {
        std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.first < b.first; });
        const auto last = std::unique(entries.rbegin(), entries.rend(), [](const Entry &a, const Entry &b) { return a.first == b.first; });
        entries.erase(entries.begin(), last.base());
        return;
    }
    QHash<QString, qsizetype> at; // id → its last entry
    at.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        at.insert(entries.at(i).first, i);
    QList<Entry> ordered;
    ordered.reserve(at.size());
    for (auto key = records.keyBegin(); key != records.keyEnd() && !at.isEmpty(); ++key) {
        const auto found = at.constFind(*key);
        if (found == at.cend())
            continue;
        ordered.append(std::move(entries[*found]));
        at.erase(found);
    }
    if (!at.isEmpty()) {
        // Ids without a record: sorted among the others.
        QList<Entry> rest;
        rest.reserve(at.size());
        for (auto it = at.cbegin(); it != at.cend(); ++it)
            rest.append(std::move(entries[it.value()]));
        std::sort(rest.begin(), rest.end(), [](const Entry &a, const Entry &b) { return a.first < b.first; });
        QList<Entry> merged;
        merged.reserve(ordered.size() + rest.size());
        std::merge(std::make_move_iterator(ordered.begin()), std::make_move_iterator(ordered.end()),
                   std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()), std::back_inserter(merged),
                   [](const Entry &a, const Entry &b) { return a.first < b.first; });
        ordered = std::move(merged);
    }
    entries = std::move(ordered);
}

// The rows of the result's new cache entries in id order, found by walking
// the records (in id order) and finding each id's row through the result's
// row index, whose hashes the build has worked out already. False when that
// does not place every new row once (an id listed twice, an id without a
// record, or few entries among many records).
bool newRowsInRecordsOrder(const Result &result, const std::vector<qint32> &newAtRow, qsizetype newCount,
                           const QVariantMap &records, std::vector<qint32> *ordered)
{
    if (newCount < kPickFrom || newCount * 4 < records.size())
        return false;
    ordered->clear();
    ordered->reserve(size_t(newCount));
    for (auto key = records.keyBegin(); key != records.keyEnd() && qsizetype(ordered->size()) < newCount; ++key) {
        const int row = result.rows.find(result.entries, *key);
        if (row >= 0 && newAtRow[size_t(row)] >= 0)
            ordered->push_back(row);
    }
    return qsizetype(ordered->size()) == newCount;
}

// The cache entry of a new handle.
QVariantMap displayEntry(const GridImage &image)
{
    const QVariant value = QVariant::fromValue(image);
    if (image.isFolder())
        return QVariantMap{{QStringLiteral("gridImage"), value}, {QStringLiteral("listImage"), value}};
    return QVariantMap{{QStringLiteral("gridImage"), value}};
}

// Applies the result's new cache entries to `onDisplay`.
void mergeOnDisplay(const Result &result, QVariantMap &onDisplay)
{
    // A merge of two ordered lists: each insertion is given its place.
    auto at = onDisplay.begin();
    for (const auto &[productID, entry] : result.newOnDisplay) {
        while (at != onDisplay.end() && at.key() < productID)
            ++at;
        at = std::next(onDisplay.insert(at, productID, entry));
    }
}

} // namespace

Input snapshot(const QStringList &productIDs)
{
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    Input input;
    input.productIDs = productIDs;
    input.records = shelf->bookShelfProductsData();
    input.onDisplayVersion = shelf->dicDataOnDisplayVersion();
    input.onDisplay = shelf->dicDataOnDisplay();
    input.myResourcesVisible = TenantSettingsManager::isFeatureAvailable(QStringLiteral("MyResourcesVisibility"));
    input.dataFolder = TavrixManager::singletonInstance()->dataDownloadPath();
    return input;
}

Result build(const Input &input, Cache *cache, const FirstEntries &firstEntries)
{
    using RowIndex = LibraryGridModel::RowIndex;
    const QString gridImageKey = QStringLiteral("gridImage");
    Cache scratch;
    Cache &seen = cache ? *cache : scratch;
    if (input.onDisplayVersion != seen.version) {
        // Still good when the shelf's cache is the one this window's last
        // store left: the kept list took that store's changes already.
        if (input.onDisplayVersion != seen.storedVersion.load()) {
            seen.entries = {};
            seen.rows = {};
        }
        seen.version = input.onDisplayVersion;
    }
    const QList<LibraryGridModel::Entry> &kept = seen.entries;
    const qsizetype count = input.productIDs.size();
    const QString *ids = input.productIDs.constData();
    // Each id's hash, for the kept list and the new row index, worked out a
    // few ids ahead of its use (the first screenful goes out early): the
    // ids' texts lie all over the heap, and their slots are asked for while
    // the ids before them are dealt with.
    ThumbnailFiles files(input.dataFolder);
    std::vector<quint32> idHashes(static_cast<size_t>(count));
    constexpr qsizetype textAhead = 16;
    constexpr qsizetype hashAhead = 8;
    const auto hashAheadOf = [&](qsizetype i) {
        if (i + textAhead < count)
            __builtin_prefetch(ids[i + textAhead].constData());
        if (i < count) {
            idHashes[size_t(i)] = RowIndex::hashOf(ids[i]);
            seen.rows.prefetch(idHashes[size_t(i)]);
            files.prefetch(idHashes[size_t(i)]);
        }
    };
    for (qsizetype i = 0; i < std::min(hashAhead, count); ++i)
        hashAheadOf(i);
    const auto isFolder = [&](const QString &productID) {
        return CompactRecord::valueOf(input.records.value(productID), QStringLiteral("folder")).toString() == QLatin1String("true");
    };
    const auto isDownloaded = [&](const QString &productID) {
        return TextForm::readsAsTrue(CompactRecord::valueOf(input.records.value(productID), QStringLiteral("isProductDownloaded")));
    };
    // The handle the kept list or the shelf's cache holds.
    const auto cachedHandle = [&](qsizetype i) {
        const int row = seen.rows.find(kept, ids[i], idHashes[size_t(i)]);
        if (row >= 0)
            return kept.at(row).image;
        if (!input.onDisplay.isEmpty()) {
            const QVariant cached = input.onDisplay.value(ids[i]).toMap().value(gridImageKey);
            if (cached.canConvert<GridImage>())
                return cached.value<GridImage>();
        }
        return GridImage();
    };
    // Each entry's id hash goes with it, for the row index.
    std::vector<quint32> hashes;
    hashes.reserve(size_t(count));
    // The rows whose handles are new to the shelf's cache, and each row's
    // place among them, or -1.
    std::vector<qint32> newRows;
    std::vector<qint32> newAtRow;
    newAtRow.reserve(size_t(count));

    // The handles at hand, else one for the id's thumbnail file if it has
    // one; no file is opened here. The first screenful is handed out before
    // the rest of the list is built: the window's swap delay starts with it.
    QList<LibraryGridModel::Entry> ordered;
    ordered.reserve(count);
    bool firstHandedOut = !firstEntries;
    Result result;
    for (qsizetype i = 0; i < count; ++i) {
        const QString &productID = ids[i];
        hashAheadOf(i + hashAhead);
        if (!firstHandedOut && ordered.size() >= FirstScreenEntries) {
            firstHandedOut = true;
            firstEntries(ordered);
        }
        if (input.myResourcesVisible && isFolder(productID)) {
            const GridImage folder = GridImage::folder();
            ordered.append({productID, folder});
            hashes.push_back(idHashes[size_t(i)]);
            newAtRow.push_back(qint32(newRows.size()));
            newRows.push_back(qint32(ordered.size() - 1));
            continue;
        }
        // A handle whose file would not decode keeps its tile (drawn as a
        // placeholder): the product stays reachable until the next sync
        // fetches its picture again.
        const GridImage image = cachedHandle(i);
        if (!image.isNull()) {
            ordered.append({productID, image});
            hashes.push_back(idHashes[size_t(i)]);
            newAtRow.push_back(-1);
            continue;
        }
        // Ids without a handle or a file get no tile, but for a downloaded
        // product: its handle names the missing file, which draws as a
        // placeholder, so the product stays reachable until the next sync
        // fetches its picture again.
        GridImage fromFile = files.imageOf(productID, idHashes[size_t(i)], !firstHandedOut);
        if (fromFile.isNull() && isDownloaded(productID))
            fromFile = GridImage::unreadThumbnail(input.dataFolder, productID);
        if (fromFile.isNull())
            continue;
        ordered.append({productID, fromFile});
        hashes.push_back(idHashes[size_t(i)]);
        newAtRow.push_back(qint32(newRows.size()));
        newRows.push_back(qint32(ordered.size() - 1));
    }

    result.entries = std::move(ordered);
    result.rows = RowIndex(result.entries, hashes);
    // The next build finds its handles in this list, unless a larger one
    // (a whole shelf, before a search narrowed it) is kept and still holds.
    if (cache && result.entries.size() >= kept.size()) {
        seen.entries = result.entries;
        seen.rows = result.rows;
    }
    // In id order, the shelf's cache takes them in one pass; an id listed
    // twice keeps its last entry, as one insertion after another would.
    result.fromVersion = input.onDisplayVersion;
    std::vector<qint32> rowsInIdOrder;
    if (qsizetype(newRows.size()) >= kMergeHereFrom
        && newRowsInRecordsOrder(result, newAtRow, qsizetype(newRows.size()), input.records, &rowsInIdOrder)) {
        // Many new entries are merged here rather than on the main thread,
        // each made in its place: in id order, each goes just before the
        // entry the walk stands at (at the end, for a cache that was empty).
        std::map<QString, QVariant> merged = input.onDisplay.toStdMap();
        auto at = merged.begin();
        for (const qint32 row : rowsInIdOrder) {
            const LibraryGridModel::Entry &entry = result.entries.at(row);
            while (at != merged.end() && at->first < entry.productID)
                ++at;
            if (at != merged.end() && at->first == entry.productID)
                (at++)->second = displayEntry(entry.image);
            else
                merged.emplace_hint(at, entry.productID, displayEntry(entry.image));
        }
        result.mergedOnDisplay = QVariantMap(std::move(merged));
        result.merged = true;
        result.newRows = std::move(newRows);
    } else {
        result.newOnDisplay.reserve(qsizetype(newRows.size()));
        for (const qint32 row : newRows)
            result.newOnDisplay.append({result.entries.at(row).productID, displayEntry(result.entries.at(row).image)});
        inIdOrder(result.newOnDisplay, input.records);
        if (result.newOnDisplay.size() >= kMergeHereFrom) {
            result.mergedOnDisplay = input.onDisplay;
            mergeOnDisplay(result, result.mergedOnDisplay);
            result.merged = true;
        }
    }
    // The kept list is as the shelf's cache will be once the store has run.
    if (result.changesOnDisplay())
        seen.version = ~quint64(0); // good again only once the store reports its version
    return result;
}

void storeOnDisplay(const Result &result, Cache *cache)
{
    if (!result.changesOnDisplay())
        return;
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    // Unchanged since the snapshot: the shelf's cache becomes what the
    // worker's handles already reflect.
    const bool unchanged = shelf->dicDataOnDisplayVersion() == result.fromVersion;
    shelf->updateDicDataOnDisplay([&result, unchanged](QVariantMap &onDisplay) {
        if (result.merged && unchanged) {
            onDisplay = result.mergedOnDisplay;
        } else if (!result.newRows.empty()) {
            // Changed since the snapshot: the new entries are taken one by one.
            for (const qint32 row : result.newRows) {
                const QString &productID = result.entries.at(row).productID;
                onDisplay.insert(productID, result.mergedOnDisplay.value(productID));
            }
        } else {
            mergeOnDisplay(result, onDisplay);
        }
    });
    if (cache && unchanged)
        cache->storedVersion = shelf->dicDataOnDisplayVersion();
}

} // namespace GridPopulation
