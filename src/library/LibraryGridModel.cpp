/*
 * Serves the grid's rows to the view and to screen readers from three things that belong together:
 * the list of entries, a hash index from product id to first row, and a table of looks put on
 * single rows. A look comes from that table when the row has one there, and otherwise from the
 * look provider at the moment of asking, so no computed look is stored. The index holds row
 * numbers instead of ids and answers correctly only for the list it was built from, which is why
 * both are replaced between the same begin and end calls. A reset also empties the table, while an
 * append keeps it.
 */
#include "library/LibraryGridModel.h"

#include "app/Language.h"
#include "shelf/BookshelfManager.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

QString spoken(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

} // namespace

QString LibraryGridModel::spokenTitle(const TileLook &look)
{
    // Both an all-blank title and "(null)" with blanks around it end up empty, which makes data()
    // speak the state instead.
    const QString title = look.title.trimmed();
    return title == QLatin1String("(null)") ? QString() : title;
}

QString LibraryGridModel::spokenState(const TileLook &look)
{
    // The order decides what is spoken when several things hold: a folder wins over a visible
    // update button, that over a download ring, and that over the plain state.
    if (look.kind == TileKind::Folder)
        return spoken("ID_A11Y_TILE_FOLDER");
    if (!look.updateButtonHidden)
        return spoken("ID_A11Y_TILE_UPDATE");
    // The ring shows a download begun; the pause image, one running now.
    const bool running = look.downloadImage == QLatin1String("pause_download");
    // A visible ring at 0 without the pause image tells nothing yet, so it falls through to the
    // state below.
    if (!look.ringHidden && (running || look.ringValue > 0)) {
        // The clamp keeps odd values speakable: 0.456 gives 46 and 1.2 gives 100. QLocale writes
        // the number with the user's digits.
        const QString percent = QLocale().toString(int(std::lround(std::clamp(look.ringValue, 0.0, 1.0) * 100)));
        return spoken(running ? "ID_A11Y_TILE_DOWNLOADING" : "ID_A11Y_TILE_PAUSED").replace(QLatin1String("%@"), percent);
    }
    switch (look.state) {
    case TileStateKind::NotDownloaded:
        return spoken("ID_A11Y_TILE_NOT_DOWNLOADED");
    case TileStateKind::Unpacking:
        return spoken("ID_A11Y_TILE_UNPACKING");
    case TileStateKind::Downloaded:
    case TileStateKind::ExternalTool:
    case TileStateKind::WebLaunch:
        return spoken("ID_A11Y_TILE_READY");
    case TileStateKind::Folder:
        return spoken("ID_A11Y_TILE_FOLDER");
    }
    // Reached only by a value that none of the cases lists.
    return QString();
}

LibraryGridModel::LibraryGridModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_lookProvider(&LibraryGridModel::libraryLook)
{
}

TileLook LibraryGridModel::libraryLook(const QString &productID)
{
    return tileStateFor(BookshelfManager::singletonInstance()->productRecord(productID), TileContext::current(productID));
}

int LibraryGridModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a tile, and tiles have no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant LibraryGridModel::data(const QModelIndex &index, int role) const
{
    // This also rejects an index of another model or past the last row, so at() below needs no
    // range test of its own.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const Entry &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case ProductIDRole:
        return entry.productID;
    case ImageRole:
        return QVariant::fromValue(entry.image);
    case LookRole:
        return QVariant::fromValue(lookAt(index.row()));
    // A screen reader speaks the title and the state, never the id.
    case Qt::AccessibleTextRole: {
        // Never empty: the view would fall back to the id.
        const TileLook look = lookAt(index.row());
        const QString title = spokenTitle(look);
        return title.isEmpty() ? spokenState(look) : title;
    }
    case Qt::AccessibleDescriptionRole:
        return spokenState(lookAt(index.row()));
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> LibraryGridModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(ProductIDRole, "productID");
    names.insert(ImageRole, "image");
    names.insert(LookRole, "look");
    return names;
}

static std::vector<quint32> hashesOf(const QList<LibraryGridModel::Entry> &entries)
{
    std::vector<quint32> hashes;
    hashes.reserve(size_t(entries.size()));
    for (const LibraryGridModel::Entry &entry : entries)
        hashes.push_back(LibraryGridModel::RowIndex::hashOf(entry.productID));
    return hashes;
}

LibraryGridModel::RowIndex::RowIndex(const QList<Entry> &entries)
    : RowIndex(entries, hashesOf(entries))
{
}

// The capacity is a power of two, so that the mask can replace a division, and at least twice the
// entry count: 50 entries go 16, 32, 64, 128, with mask 127. add() therefore never has to grow the
// table here.
LibraryGridModel::RowIndex::RowIndex(const QList<Entry> &entries, const std::vector<quint32> &hashes)
    : RowIndex()
{
    Q_ASSERT(hashes.size() == size_t(entries.size()));
    quint32 capacity = 16;
    while (capacity < quint32(entries.size()) * 2)
        capacity *= 2;
    m_mask = capacity - 1;
    m_slots.assign(capacity, Slot{0, -1});
    // Ascending order matters: the first row added for a repeated id is the one kept.
    for (int row = 0; row < entries.size(); ++row)
        add(entries, row, hashes[size_t(row)]);
}

quint32 LibraryGridModel::RowIndex::hashOf(QStringView productID)
{
    // Seeded per process, as QHash is: ids come from the server.
    return quint32(qHash(productID, qGlobalQHashSeed()));
}

quint32 LibraryGridModel::RowIndex::probe(const QList<Entry> &entries, QStringView productID, quint32 hash) const
{
    // Steps slot by slot, wrapping at the end. It stops because at least half the slots are empty,
    // but it needs a table with slots: find() tests the count and add() grows before coming here.
    for (quint32 at = hash & m_mask;; at = (at + 1) & m_mask) {
        const Slot &slot = m_slots[at];
        // Slots are never emptied again, so an empty one proves that the id is not further along.
        if (slot.row < 0)
            return at;
        // Comparing the stored hash first avoids reading the text of most other ids. The row test
        // keeps a list shorter than the indexed one from being read past its end.
        if (slot.hash == hash && slot.row < entries.size()) {
            // The same string (the shelf hands out its own) is not read.
            const QString &held = entries.at(slot.row).productID;
            if ((held.constData() == productID.data() && held.size() == productID.size()) || held == productID)
                return at;
        }
    }
}

int LibraryGridModel::RowIndex::find(const QList<Entry> &entries, QStringView productID) const
{
    return m_count == 0 ? -1 : find(entries, productID, hashOf(productID));
}

int LibraryGridModel::RowIndex::find(const QList<Entry> &entries, QStringView productID, quint32 hash) const
{
    if (m_count == 0)
        return -1;
    // An empty slot holds row -1, which is just the answer for an unknown id.
    return m_slots[probe(entries, productID, hash)].row;
}

void LibraryGridModel::RowIndex::add(const QList<Entry> &entries, int row)
{
    add(entries, row, hashOf(entries.at(row).productID));
}

void LibraryGridModel::RowIndex::add(const QList<Entry> &entries, int row, quint32 hash)
{
    // Keeps the table at most half full: with 16 slots the ninth id asks for 18 and doubles it to
    // 32. This must come before probe(), since growing moves the slots and a new index has none.
    if (size_t(m_count + 1) * 2 > m_slots.size())
        grow();
    Slot &slot = m_slots[probe(entries, entries.at(row).productID, hash)];
    if (slot.row >= 0) // a repeated id keeps its first row
        return;
    slot = Slot{hash, qint32(row)};
    ++m_count;
}

void LibraryGridModel::RowIndex::grow()
{
    const size_t capacity = std::max<size_t>(16, m_slots.size() * 2);
    const std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(capacity, Slot{0, -1}));
    m_mask = quint32(m_slots.size() - 1);
    // The ids are known to differ and their hashes are stored, so each goes to the next free slot
    // without its text being read.
    for (const Slot &slot : old) {
        if (slot.row < 0)
            continue;
        quint32 at = slot.hash & m_mask;
        while (m_slots[at].row >= 0)
            at = (at + 1) & m_mask;
        m_slots[at] = slot;
    }
}

// Drops the list's entries, reading each one's strings and handle a few
// entries ahead: they lie all over the heap, and a reset of tens of
// thousands of tiles would otherwise wait for each in turn.
static void release(QList<LibraryGridModel::Entry> &entries)
{
    // Writing to a shared list would first copy all of it, so only this reference is given up.
    if (!entries.isDetached()) {
        entries = {};
        return; // someone else holds them
    }
    constexpr qsizetype ahead = 8;
    LibraryGridModel::Entry *at = entries.data();
    const qsizetype count = entries.size();
    for (qsizetype i = 0; i < count; ++i) {
        if (i + ahead < count) {
            __builtin_prefetch(at[i + ahead].productID.constData());
            __builtin_prefetch(at[i + ahead].image.dataAddress());
        }
        at[i] = LibraryGridModel::Entry();
    }
    entries = {};
}

void LibraryGridModel::setEntries(QList<Entry> entries, RowIndex rows)
{
    beginResetModel();
    // The old entries go only after beginResetModel(), whose listeners still read the product of
    // the current row from them.
    release(m_entries);
    m_entries = std::move(entries);
    // Comes after the list is in place, because an index made here is built from it.
    m_rows = rows.isEmpty() ? RowIndex(m_entries) : std::move(rows);
    // These looks are keyed by row number and would otherwise land on other products.
    m_overrides.clear();
    endResetModel();
}

void LibraryGridModel::extendTo(const QList<Entry> &whole, RowIndex rows)
{
    Q_ASSERT(whole.size() >= m_entries.size());
    // Inserting no rows would give a last row before the first, so nothing is announced and `rows`
    // is left unused.
    if (whole.size() == m_entries.size())
        return;
    // Growing from 100 to 250 entries announces rows 100 to 249. The first 100 are not announced
    // as changed, so they must be the same entries as before.
    beginInsertRows(QModelIndex(), int(m_entries.size()), int(whole.size()) - 1);
    m_entries = whole;
    m_rows = std::move(rows);
    endInsertRows();
}

void LibraryGridModel::reload()
{
    beginResetModel();
    m_overrides.clear();
    endResetModel();
}

QString LibraryGridModel::productIDAt(int row) const
{
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).productID : QString();
}

GridImage LibraryGridModel::imageAt(int row) const
{
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).image : GridImage();
}

int LibraryGridModel::rowOf(const QString &productID) const
{
    return m_rows.find(m_entries, productID);
}

TileLook LibraryGridModel::lookAt(int row) const
{
    if (row < 0 || row >= m_entries.size())
        return TileLook();
    const auto it = m_overrides.constFind(row);
    if (it != m_overrides.constEnd())
        return *it;
    return m_lookProvider(m_entries.at(row).productID);
}

void LibraryGridModel::setLookOverride(int row, const TileLook &look)
{
    if (row < 0 || row >= m_entries.size())
        return;
    // Stored before the signal, as the view asks for the look again while handling it.
    m_overrides.insert(row, look);
    changed(row);
}

void LibraryGridModel::dropLookOverride(int row)
{
    if (m_overrides.remove(row))
        changed(row);
}

void LibraryGridModel::dropLookOverridesExcept(const std::function<bool(int)> &keep)
{
    // Signals wait until the walk is over: a listener that sets or drops a look would change the
    // table under the iterator.
    QList<int> dropped;
    for (auto it = m_overrides.begin(); it != m_overrides.end();) {
        if (keep(it.key())) {
            ++it;
        } else {
            dropped << it.key();
            it = m_overrides.erase(it);
        }
    }
    for (int row : dropped)
        changed(row);
}

void LibraryGridModel::changed(int row)
{
    // One row per signal, with equal corners, is the form in which LibraryGridView::dataChanged()
    // looks for a starting animation.
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {LookRole});
}
