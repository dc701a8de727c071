// Changes of single tiles in place while products download and unpack.
// Each touches one row and only a row on screen; none resets the grid.
#include "library/LibraryViewController.h"

#include "library/LibraryGridView.h"
#include "library/TileState.h"
#include "shelf/BookshelfManager.h"

#include <QSet>

// Returns no tile while libraryCollectionView is still null, which it is until addInterfaceContent
// has made the grid. The lookups and forwards that follow guard the pointer the same way, so an
// early call does nothing.
std::optional<CustomLibraryCell> LibraryViewController::itemAtIndex(int row) const
{
    return libraryCollectionView ? libraryCollectionView->itemAtIndex(row) : std::nullopt;
}

std::optional<CustomLibraryFolderCell> LibraryViewController::folderItemAtIndex(int row) const
{
    return libraryCollectionView ? libraryCollectionView->folderItemAtIndex(row) : std::nullopt;
}

std::optional<CustomLibraryCell> LibraryViewController::tileForProduct(const QString &productID) const
{
    return libraryCollectionView ? libraryCollectionView->tileForProduct(productID) : std::nullopt;
}

void LibraryViewController::updateProgressBar(float progress, const QString &productID)
{
    if (libraryCollectionView)
        libraryCollectionView->updateProgressBar(progress, productID);
}

void LibraryViewController::hideBookDownloadingProgressAndArchive(const QString &productID)
{
    if (libraryCollectionView)
        libraryCollectionView->hideBookDownloadingProgressAndArchive(productID);
}

void LibraryViewController::updateBookShelfOnDownloadOfProduct(const QString &productID)
{
    // The block runs later on the main queue, when this controller may be gone. The QPointer then
    // reads null, where a captured `this` would dangle.
    QPointer<LibraryViewController> guard(this);
    DispatchQueue::main().async([guard, productID] {
        if (!guard)
            return;
        guard->hideBookDownloadingProgressAndArchive(productID);
        guard->reloadCollectionView();
        const QVariantMap record = BookshelfManager::singletonInstance()->productRecord(productID);
        const QString type = record.value(QStringLiteral("productType")).toString();
        // Only a product with an empty folder and another type goes on to the second step. A
        // missing record has both texts empty and so goes on too, and the type is compared with
        // its exact case.
        if (!record.value(QStringLiteral("folder")).toString().isEmpty() || type == QLatin1String("ebook")
            || type == QLatin1String("ePub"))
            return;
        // The unpacking look, once the reload has settled.
        DispatchQueue::main().async([guard, productID] {
            if (!guard)
                return;
            // The tile is looked up only now because the reload may have moved the product to
            // another row. Without a tile nothing happens.
            if (std::optional<CustomLibraryCell> tile = guard->tileForProduct(productID))
                tile->removeMaskImage();
        });
    });
}

void LibraryViewController::updateMessageViewWithIndex(const QString &productID)
{
    std::optional<CustomLibraryCell> tile = tileForProduct(productID);
    if (!tile)
        return;
    // This is a copy of the tile's look: the new message step takes effect only through setLook
    // below.
    TileLook look = tile->look();
    applyMessageStep(look, BookshelfManager::singletonInstance()->productRecord(productID), TileContext::current(productID));
    tile->setLook(look);
}

void LibraryViewController::updatePreprocessingMessageOnCellForProducts(const QStringList &productIDs)
{
    for (const QString &productID : productIDs)
        updateMessageViewWithIndex(productID);
}

void LibraryViewController::reloadViewForProducts(const QStringList &productIDs)
{
    if (!gridModel())
        return;
    // As a set, the ids cost one lookup for each visible row, however long the list is, and
    // duplicates in it fall together.
    const QSet<QString> wanted(productIDs.cbegin(), productIDs.cend());
    for (int row : libraryCollectionView->visibleRows()) {
        if (!wanted.contains(gridModel()->productIDAt(row)))
            continue;
        // A row with an override just loses it. For the others nothing in the model changes here,
        // so dataChanged is emitted by hand to make the views ask for LookRole again.
        if (gridModel()->hasLookOverride(row))
            gridModel()->dropLookOverride(row);
        else
            emit gridModel()->dataChanged(gridModel()->index(row), gridModel()->index(row), {LibraryGridModel::LookRole});
    }
}

void LibraryViewController::updateCellAtIndexPath(int index, const QString &productID)
{
    // The tile's decision also for a row scrolled away: only its look
    // waits for the row to come on screen.
    itemAtIndex(index).value_or(CustomLibraryCell(nullptr, index)).updateCellAtIndexPath(index, productID);
}
