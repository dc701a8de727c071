// Changes of single tiles in place while products download and unpack.
// Each touches one row and only a row on screen; none resets the grid.
#include "library/LibraryViewController.h"

#include "library/LibraryGridView.h"
#include "library/TileState.h"
#include "shelf/BookshelfManager.h"

#include <QDebug>
#include <QSet>

std::optional<CustomLibraryCell> LibraryViewController::itemAtIndex(int row) const
{
    if (!libraryCollectionView || !libraryCollectionView->isRowVisible(row))
        return std::nullopt;
    if (gridModel()->lookAt(row).kind != TileKind::Product)
        return std::nullopt;
    return CustomLibraryCell(gridModel(), row);
}

std::optional<CustomLibraryFolderCell> LibraryViewController::folderItemAtIndex(int row) const
{
    if (!libraryCollectionView || !libraryCollectionView->isRowVisible(row))
        return std::nullopt;
    if (gridModel()->lookAt(row).kind != TileKind::Folder)
        return std::nullopt;
    return CustomLibraryFolderCell(gridModel(), row);
}

std::optional<CustomLibraryCell> LibraryViewController::tileForProduct(const QString &productID) const
{
    if (!gridModel())
        return std::nullopt;
    const int row = gridModel()->rowOf(productID);
    if (row < 0)
        return std::nullopt;
    return itemAtIndex(row);
}

void LibraryViewController::updateProgressBar(float progress, const QString &productID)
{
    std::optional<CustomLibraryCell> tile = tileForProduct(productID);
    if (!tile)
        return;
    TileLook look = tile->look();
    look.ringValue = double(progress);
    look.maskHidden = false;
    look.ringHidden = false;
    if (look.stateWord == QLatin1String("pause_download"))
        look.downloadImage = QStringLiteral("pause_download");
    tile->setLook(look);
}

void LibraryViewController::hideBookDownloadingProgressAndArchive(const QString &productID)
{
    if (std::optional<CustomLibraryCell> tile = tileForProduct(productID))
        tile->hideBookDownloadingProgressAndArchive();
}

void LibraryViewController::updateBookShelfOnDownloadOfProduct(const QString &productID)
{
    QPointer<LibraryViewController> guard(this);
    DispatchQueue::main().async([guard, productID] {
        if (!guard)
            return;
        guard->hideBookDownloadingProgressAndArchive(productID);
        guard->reloadCollectionView();
        const QVariantMap record = BookshelfManager::singletonInstance()->productRecord(productID);
        const QString type = record.value(QStringLiteral("productType")).toString();
        if (!record.value(QStringLiteral("folder")).toString().isEmpty() || type == QLatin1String("ebook")
            || type == QLatin1String("ePub"))
            return;
        // The unpacking look, once the reload has settled.
        DispatchQueue::main().async([guard, productID] {
            if (!guard)
                return;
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
    const QSet<QString> wanted(productIDs.cbegin(), productIDs.cend());
    for (int row : libraryCollectionView->visibleRows()) {
        if (!wanted.contains(gridModel()->productIDAt(row)))
            continue;
        if (gridModel()->hasLookOverride(row))
            gridModel()->dropLookOverride(row);
        else
            emit gridModel()->dataChanged(gridModel()->index(row), gridModel()->index(row), {LibraryGridModel::LookRole});
    }
}

void LibraryViewController::updateCellAtIndexPath(int index, const QString &productID)
{
    if (index < 0 || index >= numberOfItems()) {
        BookshelfManager::singletonInstance()->reloadBookshelf();
        return;
    }
    qInfo().noquote() << QStringLiteral("Download action of the tile %1 (product %2)").arg(index).arg(productID);
}
