#pragma once

#include "library/LibraryGridModel.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

// Turns the ordered product ids that the shelf delivers into a grid's
// displayed list: each id with its image handle, or left out when it has
// none. Folders (while "MyResourcesVisibility" is on) take the folder
// picture; other ids reuse the handle in the shelf's cache of images on
// display, or take an unread handle to their grid thumbnail file when the
// data folder holds one (one listing of the folder; no file is opened). Pure
// apart from that listing: safe on a worker thread.
namespace GridPopulation {

struct Input
{
    QStringList productIDs;
    QVariantMap records;   // the shelf's records, one snapshot
    QVariantMap onDisplay; // the shelf's image cache, one snapshot
    quint64 onDisplayVersion = 0;
    bool myResourcesVisible = false;
    QString dataFolder;
};

// The cached handles one window's earlier builds looked up, kept for its
// next build: a keystroke rebuilds the list of a shelf of tens of thousands
// whose cached handles have not changed, and a hash lookup costs far less
// than a tree lookup per id. The handles count only while the shelf's image
// cache is at the version they were read from, or at the one the window's
// own store left. Built on the window's population worker; the store (main
// thread) only sets `storedVersion`.
struct Cache
{
    // Product id → handle (a null handle: none cached). The ids a keystroke
    // hands over are the shelf's own strings, the same ones each time: a
    // string looked up once is found again by its text's address, without
    // reading or hashing the text.
    class Handles
    {
    public:
        // False when the id has no entry; else its handle and its
        // LibraryGridModel::RowIndex::hashOf().
        bool find(const QString &productID, GridImage *image, quint32 *hash);
        // Starts reading what a find() of the id reads: its slot and text;
        // with the slot read, its handle.
        void prefetchSlot(const QString &productID) const;
        void prefetchHandle(const QString &productID) const;
        // The id's hashOf().
        quint32 insert(const QString &productID, const GridImage &image);
        // Room for this many ids without growing.
        void reserve(qsizetype ids);
        void clear();

    private:
        struct Slot
        {
            const QChar *text; // nullptr: empty
            qsizetype size;
            qint32 entry;
        };
        // The id's slot by address, or the empty one where it would go.
        quint32 probe(const QString &productID) const;
        void addAddress(const QString &productID, qint32 entry);

        QHash<QString, qint32> m_entries; // by text
        QList<GridImage> m_images;
        std::vector<quint32> m_hashes; // of each entry's id
        std::vector<Slot> m_slots; // by address
        quint32 m_mask = 0;
        QStringList m_pinned; // the strings whose addresses are in m_slots: no other string takes their place
    };

    quint64 version = ~quint64(0);
    Handles handles;
    std::atomic<quint64> storedVersion{~quint64(0)};
};

struct Result
{
    QList<LibraryGridModel::Entry> entries;
    LibraryGridModel::RowIndex rows; // of the entries
    // Cache entries to store, ordered by product id:
    // product id → {"gridImage"[, "listImage"]}.
    QList<std::pair<QString, QVariant>> newOnDisplay;
    // Ids whose cached handle turned out broken: their entry is dropped.
    QStringList droppedOnDisplay;
    // The version of the shelf's cache the result was built from; with many
    // new entries, that cache with them applied, built off the main thread:
    // the shelf takes it whole while it is still at that version.
    quint64 fromVersion = 0;
    QVariantMap mergedOnDisplay;
    bool merged = false;
};

// The snapshot of the shelf and the switches, taken on the main thread.
Input snapshot(const QStringList &productIDs);
// As many tiles as the largest screen shows, with room to scroll a little.
constexpr qsizetype FirstScreenEntries = 400;

// Called from the worker with the first FirstScreenEntries entries, in
// order, once they are known and while the rest of a longer list is still
// to be built: the result's entries start with exactly these.
using FirstEntries = std::function<void(const QList<LibraryGridModel::Entry> &entries)>;

Result build(const Input &input, Cache *cache = nullptr, const FirstEntries &firstEntries = {});
// Stores the result's cache entries in the shelf (main thread); `cache`, the
// one the result was built with, learns the version this leaves.
void storeOnDisplay(const Result &result, Cache *cache = nullptr);

} // namespace GridPopulation
