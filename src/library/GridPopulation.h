#pragma once

#include "library/LibraryGridModel.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <utility>

class OperationQueue;

// Turns the ordered product ids that the shelf delivers into a grid's
// displayed list: each id with its image handle, or left out when it has
// none. Folders (while "MyResourcesVisibility" is on) take the folder
// picture; other ids reuse the handle in the shelf's cache of images on
// display, or read the header of their grid thumbnail file. Pure apart from
// reading file headers: safe on a worker thread.
namespace GridPopulation {

struct Input
{
    QStringList productIDs;
    QVariantMap records;   // the shelf's records, one snapshot
    QVariantMap onDisplay; // the shelf's image cache, one snapshot
    bool myResourcesVisible = false;
    QString dataFolder;
};

struct Result
{
    QList<LibraryGridModel::Entry> entries;
    // Cache entries to store, ordered by product id:
    // product id → {"gridImage"[, "listImage"]}.
    QList<std::pair<QString, QVariant>> newOnDisplay;
    // Ids whose cached handle turned out broken: their entry is dropped.
    QStringList droppedOnDisplay;
};

// The snapshot of the shelf and the switches, taken on the main thread.
Input snapshot(const QStringList &productIDs);
// Thumbnail headers are read on `readers` too when given (a shelf has
// thousands: each read is a few system calls); the call returns when all
// are read. Never call it from an operation of `readers`.
Result build(const Input &input, OperationQueue *readers = nullptr);
// Stores the result's cache entries in the shelf (main thread).
void storeOnDisplay(const Result &result);

} // namespace GridPopulation
