#include "library/GridPopulation.h"

#include "app/TavrixManager.h"
#include "app/TenantSettingsManager.h"
#include "shelf/BookshelfManager.h"
#include "shelf/CompactRecord.h"
#include "util/OperationQueue.h"
#include "util/SafePath.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace GridPopulation {

namespace {

// Below this many files a single thread reads them sooner than it could
// hand them out.
constexpr qsizetype kParallelFrom = 256;
constexpr qsizetype kBatch = 64;
// From this many changes of the shelf's image cache on, the worker merges
// them into a copy that the main thread takes whole.
constexpr qsizetype kMergeHereFrom = 256;
// The niceness of helpers reading below the first screenful.
constexpr int kBelowScreenNice = 10;

struct PendingRead
{
    qsizetype slot; // in the entries being built
    QString productID;
};

GridImage readHeader(const QString &dataFolder, const QString &productID)
{
    // An id that cannot be a file name has no thumbnail, so no tile.
    const QString path = SafePath::childPath(dataFolder, productID + QStringLiteral("_GRID_THUMBNAIL.png"));
    return path.isEmpty() ? GridImage() : GridImage::fromFile(path);
}

// Lowers the calling thread's priority for good: what it reads is below a
// screenful already shown or about to be, and the window's own work (the
// swap and the paint) should not wait for a core behind it.
void yieldToTheScreen()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), kBelowScreenNice);
}

// Reads the grid thumbnail headers of `pending` into their entries. With
// `belowScreen` (the rest of a list whose first screenful is out), the
// helpers of `readers` read at a lower priority; the calling thread keeps
// its own.
void readHeaders(const QString &dataFolder, const QList<PendingRead> &pending, QList<LibraryGridModel::Entry> &entries,
                 OperationQueue *readers, bool belowScreen)
{
    LibraryGridModel::Entry *out = entries.data(); // distinct entries per thread, no detaching
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        for (;;) {
            const qsizetype first = next.fetch_add(kBatch);
            if (first >= pending.size())
                return;
            for (qsizetype i = first; i < std::min(first + kBatch, pending.size()); ++i)
                out[pending.at(i).slot].image = readHeader(dataFolder, pending.at(i).productID);
        }
    };
    if (readers && pending.size() >= kParallelFrom) {
        const int helpers = int(std::min<qsizetype>(readers->maxConcurrentOperationCount(), pending.size() / kParallelFrom));
        for (int i = 0; i < helpers; ++i) {
            readers->addOperation([&work, belowScreen] {
                if (belowScreen)
                    yieldToTheScreen();
                work();
            });
        }
        work();
        readers->waitUntilAllOperationsAreFinished();
    } else {
        work();
    }
}

// Applies the result's dropped and new cache entries to `onDisplay`.
void mergeOnDisplay(const Result &result, QVariantMap &onDisplay)
{
    for (const QString &productID : result.droppedOnDisplay)
        onDisplay.remove(productID);
    // A merge of two ordered lists: each insertion is given its place.
    auto at = onDisplay.begin();
    for (const auto &[productID, entry] : result.newOnDisplay) {
        while (at != onDisplay.end() && at.key() < productID)
            ++at;
        at = std::next(onDisplay.insert(at, productID, entry));
    }
}

} // namespace

bool Cache::Handles::find(const QString &productID, GridImage *image, quint32 *hash)
{
    const bool addressed = !m_pinned.isEmpty() && productID.data_ptr().isMutable();
    if (addressed) {
        const Slot &slot = m_slots[probe(productID)];
        if (slot.text) {
            *image = m_images.at(slot.entry);
            *hash = m_hashes[size_t(slot.entry)];
            return true;
        }
    }
    const auto it = m_entries.constFind(productID);
    if (it == m_entries.cend())
        return false;
    *image = m_images.at(*it);
    *hash = m_hashes[size_t(*it)];
    addAddress(productID, *it);
    return true;
}

void Cache::Handles::prefetchSlot(const QString &productID) const
{
    if (!m_pinned.isEmpty())
        __builtin_prefetch(&m_slots[quint32(qHash(quintptr(productID.constData()))) & m_mask]);
    __builtin_prefetch(productID.constData());
}

void Cache::Handles::prefetchHandle(const QString &productID) const
{
    if (m_pinned.isEmpty() || !productID.data_ptr().isMutable())
        return;
    const Slot &slot = m_slots[probe(productID)];
    if (slot.text)
        __builtin_prefetch(m_images.at(slot.entry).dataAddress());
}

quint32 Cache::Handles::insert(const QString &productID, const GridImage &image)
{
    const auto it = m_entries.constFind(productID);
    if (it != m_entries.cend()) {
        // Every address of the id leads to its one entry.
        m_images[*it] = image;
        return m_hashes[size_t(*it)];
    }
    const qint32 entry = qint32(m_images.size());
    m_images.append(image);
    m_hashes.push_back(LibraryGridModel::RowIndex::hashOf(productID));
    m_entries.insert(productID, entry);
    addAddress(productID, entry);
    return m_hashes.back();
}

void Cache::Handles::clear()
{
    m_entries.clear();
    m_images.clear();
    m_hashes.clear();
    m_slots.clear();
    m_mask = 0;
    m_pinned.clear();
}

quint32 Cache::Handles::probe(const QString &productID) const
{
    const QChar *text = productID.constData();
    for (quint32 at = quint32(qHash(quintptr(text))) & m_mask;; at = (at + 1) & m_mask) {
        const Slot &slot = m_slots[at];
        if (!slot.text || (slot.text == text && slot.size == productID.size()))
            return at;
    }
}

void Cache::Handles::addAddress(const QString &productID, qint32 entry)
{
    // Only a string with data of its own (not raw or static text) keeps its
    // address while pinned.
    if (!productID.data_ptr().isMutable())
        return;
    // Strings of an older shelf pile up: past twice the ids, start over.
    if (m_pinned.size() >= 2 * m_images.size() + 1024) {
        m_slots.clear();
        m_pinned.clear();
    }
    if (size_t(m_pinned.size() + 1) * 2 > m_slots.size()) {
        const std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(std::max<size_t>(64, m_slots.size() * 2), Slot{}));
        m_mask = quint32(m_slots.size() - 1);
        for (const Slot &slot : old) {
            if (slot.text) {
                quint32 at = quint32(qHash(quintptr(slot.text))) & m_mask;
                while (m_slots[at].text)
                    at = (at + 1) & m_mask;
                m_slots[at] = slot;
            }
        }
    }
    Slot &slot = m_slots[probe(productID)];
    if (slot.text)
        return;
    slot = Slot{productID.constData(), productID.size(), entry};
    m_pinned.append(productID);
}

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

Result build(const Input &input, OperationQueue *readers, Cache *cache, const FirstEntries &firstEntries)
{
    const QString gridImageKey = QStringLiteral("gridImage");
    Cache scratch;
    Cache &seen = cache ? *cache : scratch;
    if (input.onDisplayVersion != seen.version) {
        // Still good when the shelf's cache is the one this window's last
        // store left: the handles took that store's changes already.
        if (input.onDisplayVersion != seen.storedVersion.load())
            seen.handles.clear();
        seen.version = input.onDisplayVersion;
    }
    const auto isFolder = [&](const QString &productID) {
        return CompactRecord::valueOf(input.records.value(productID), QStringLiteral("folder")).toString() == QLatin1String("true");
    };
    // Each entry's id hash goes with it, for the row index.
    std::vector<quint32> hashes;
    hashes.reserve(size_t(input.productIDs.size()));
    const auto cachedHandle = [&](const QString &productID, quint32 *hash) {
        GridImage image;
        if (!seen.handles.find(productID, &image, hash)) {
            const QVariant cached = input.onDisplay.value(productID).toMap().value(gridImageKey);
            if (cached.canConvert<GridImage>())
                image = cached.value<GridImage>();
            *hash = seen.handles.insert(productID, image);
        }
        return image;
    };

    // First the handles at hand; the ids without one wait for their header.
    // Up to the first screenful, headers are read in order at once, and the
    // screenful is handed out before the rest of the list is built and the
    // headers further down are read: the window's swap delay starts with it.
    QList<LibraryGridModel::Entry> ordered;
    ordered.reserve(input.productIDs.size());
    QList<PendingRead> pending;
    qsizetype readInOrder = 0; // the first pending reads, already done
    qsizetype shown = 0;
    bool firstHandedOut = !firstEntries;
    const auto handOutFirst = [&] {
        firstHandedOut = true;
        QList<LibraryGridModel::Entry> first;
        first.reserve(shown);
        for (const LibraryGridModel::Entry &entry : std::as_const(ordered)) {
            if (!entry.image.isNull())
                first.append(entry);
        }
        firstEntries(first);
    };
    Result result;
    // The ids' strings, slots and handles lie all over the heap: each is
    // asked for a few ids ahead, so that the reads overlap.
    constexpr qsizetype slotsAhead = 16;
    constexpr qsizetype handlesAhead = 8;
    for (qsizetype i = 0; i < std::min(slotsAhead, input.productIDs.size()); ++i)
        seen.handles.prefetchSlot(input.productIDs.at(i));
    for (qsizetype i = 0; i < input.productIDs.size(); ++i) {
        const QString &productID = input.productIDs.at(i);
        if (i + slotsAhead < input.productIDs.size())
            seen.handles.prefetchSlot(input.productIDs.at(i + slotsAhead));
        if (i + handlesAhead < input.productIDs.size())
            seen.handles.prefetchHandle(input.productIDs.at(i + handlesAhead));
        if (!firstHandedOut && shown >= FirstScreenEntries)
            handOutFirst();
        if (input.myResourcesVisible && isFolder(productID)) {
            const GridImage folder = GridImage::folder();
            ordered.append({productID, folder});
            hashes.push_back(LibraryGridModel::RowIndex::hashOf(productID));
            ++shown;
            result.newOnDisplay.append({productID, QVariantMap{{gridImageKey, QVariant::fromValue(folder)},
                                                               {QStringLiteral("listImage"), QVariant::fromValue(folder)}}});
            continue;
        }
        quint32 hash = 0;
        const GridImage image = cachedHandle(productID, &hash);
        hashes.push_back(hash);
        if (!image.isNull()) {
            if (!GridImage::isKnownBroken(image.path())) {
                ordered.append({productID, image});
                ++shown;
                continue;
            }
            result.droppedOnDisplay << productID;
        }
        pending.append({ordered.size(), productID});
        if (firstHandedOut) {
            ordered.append({productID, GridImage()});
        } else {
            ordered.append({productID, readHeader(input.dataFolder, productID)});
            readInOrder = pending.size();
            shown += ordered.constLast().image.isNull() ? 0 : 1;
        }
    }

    readHeaders(input.dataFolder, readInOrder ? pending.mid(readInOrder) : pending, ordered, readers, firstEntries && firstHandedOut);
    for (const PendingRead &read : std::as_const(pending)) {
        const GridImage &image = ordered.at(read.slot).image;
        if (!image.isNull())
            result.newOnDisplay.append({read.productID, QVariantMap{{gridImageKey, QVariant::fromValue(image)}}});
    }

    // Ids without a handle get no tile.
    qsizetype kept = 0;
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        if (ordered.at(i).image.isNull())
            continue;
        if (kept != i) {
            ordered[kept] = std::move(ordered[i]);
            hashes[size_t(kept)] = hashes[size_t(i)];
        }
        ++kept;
    }
    ordered.resize(kept);
    hashes.resize(size_t(kept));
    result.entries = std::move(ordered);
    result.rows = LibraryGridModel::RowIndex(result.entries, hashes);
    // In id order, the shelf's cache takes them in one pass; an id listed
    // twice keeps its last entry, as one insertion after another would.
    std::stable_sort(result.newOnDisplay.begin(), result.newOnDisplay.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    // Many new entries are merged here rather than on the main thread.
    result.fromVersion = input.onDisplayVersion;
    if (result.newOnDisplay.size() + result.droppedOnDisplay.size() >= kMergeHereFrom) {
        result.mergedOnDisplay = input.onDisplay;
        mergeOnDisplay(result, result.mergedOnDisplay);
        result.merged = true;
    }
    // The handles as they will be once the store has run.
    for (const QString &productID : std::as_const(result.droppedOnDisplay))
        seen.handles.insert(productID, GridImage());
    for (const auto &[productID, entry] : std::as_const(result.newOnDisplay))
        seen.handles.insert(productID, entry.toMap().value(gridImageKey).value<GridImage>());
    if (!result.newOnDisplay.isEmpty() || !result.droppedOnDisplay.isEmpty())
        seen.version = ~quint64(0); // good again only once the store reports its version
    return result;
}

void storeOnDisplay(const Result &result, Cache *cache)
{
    if (result.newOnDisplay.isEmpty() && result.droppedOnDisplay.isEmpty())
        return;
    const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
    // Unchanged since the snapshot: the shelf's cache becomes what the
    // worker's handles already reflect.
    const bool unchanged = shelf->dicDataOnDisplayVersion() == result.fromVersion;
    shelf->updateDicDataOnDisplay([&result, unchanged](QVariantMap &onDisplay) {
        if (result.merged && unchanged)
            onDisplay = result.mergedOnDisplay;
        else
            mergeOnDisplay(result, onDisplay);
    });
    if (cache && unchanged)
        cache->storedVersion = shelf->dicDataOnDisplayVersion();
}

} // namespace GridPopulation
