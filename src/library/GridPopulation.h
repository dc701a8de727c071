#pragma once

#include "library/LibraryGridModel.h"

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
// data folder holds one (one listing of the folder; no file is opened). A
// handle whose file turned out not to decode keeps its tile, drawn as a
// placeholder, and so does a downloaded product without a file. Pure apart
// from that listing: safe on a worker thread.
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

// The handles one window's earlier build found, kept for its next build: a
// keystroke rebuilds the list of a shelf of tens of thousands whose handles
// have not changed, and the last list with its row index finds each id's
// handle by a hash look-up instead of a tree look-up in the shelf's cache.
// The largest recent list is kept, so that widening a search back to the
// whole shelf finds its handles too. They count only while the shelf's
// image cache is at the version they were read from, or at the one the
// window's own store left. Built on the window's population worker; the
// store (main thread) only sets `storedVersion`.
struct Cache
{
    quint64 version = ~quint64(0);
    QList<LibraryGridModel::Entry> entries;
    LibraryGridModel::RowIndex rows; // of `entries`
    std::atomic<quint64> storedVersion{~quint64(0)};
};

struct Result
{
    QList<LibraryGridModel::Entry> entries;
    LibraryGridModel::RowIndex rows; // of the entries
    // Cache entries to store, ordered by product id:
    // product id → {"gridImage"[, "listImage"]}. Empty when `merged`.
    QList<std::pair<QString, QVariant>> newOnDisplay;
    // The version of the shelf's cache the result was built from; with many
    // new entries, that cache with them applied, built off the main thread:
    // the shelf takes it whole while it is still at that version.
    quint64 fromVersion = 0;
    QVariantMap mergedOnDisplay;
    bool merged = false;
    // With `merged`: the rows of `entries` whose cache entries are new, for
    // a shelf that changed in between.
    std::vector<qint32> newRows;

    bool changesOnDisplay() const { return !newOnDisplay.isEmpty() || !newRows.empty(); }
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
