// The library grid's population: the displayed list built from the shelf's
// ids off the main thread, and swapped in on the main thread.
#include "library/LibraryViewController.h"

#include "app/TavrixManager.h"
#include "library/GridPopulation.h"
#include "library/LibraryGridView.h"
#include "library/TileGeometry.h"
#include "shelf/BookshelfManager.h"
#include "util/Scheduler.h"

#include <QLineEdit>

#include <algorithm>
#include <utility>

LibraryGridModel *LibraryViewController::gridModel() const
{
    return libraryCollectionView ? libraryCollectionView->gridModel() : nullptr;
}

QStringList LibraryViewController::arrProductList() const
{
    QStringList ids;
    if (LibraryGridModel *model = gridModel()) {
        ids.reserve(model->entries().size());
        for (const LibraryGridModel::Entry &entry : model->entries())
            ids << entry.productID;
    }
    return ids;
}

QList<GridImage> LibraryViewController::arrGridViewData() const
{
    QList<GridImage> images;
    if (LibraryGridModel *model = gridModel()) {
        images.reserve(model->entries().size());
        for (const LibraryGridModel::Entry &entry : model->entries())
            images << entry.image;
    }
    return images;
}

int LibraryViewController::numberOfItems() const
{
    return gridModel() ? gridModel()->rowCount() : 0;
}

QSize LibraryViewController::sizeForItem() const
{
    return TileGeometry::tileSize(
        TavrixManager::boolValue(TavrixManager::singletonInstance()->appSetting(QStringLiteral("HideTitleAndAuthorInfo"))));
}

QString LibraryViewController::searchFieldText() const
{
    return searchFieldLibraryProducts ? searchFieldLibraryProducts->text() : QString();
}

void LibraryViewController::populateViewWithProducts(const QStringList &productIDs, bool)
{
    loadViewIfNeeded();
    // One snapshot of the records and the image cache; the data folder is
    // listed on the window's worker. Each population gets a number, so an older list
    // never replaces a newer one on screen.
    const quint64 generation = ++m_populationGeneration;
    const GridPopulation::Input input = GridPopulation::snapshot(productIDs);
    QPointer<LibraryViewController> guard(this);
    m_populationQueue.async([guard, input, generation, cache = m_populationCache] {
        // A long shelf shows its first screenful while the rest is read.
        const auto first = [guard, generation](const QList<LibraryGridModel::Entry> &entries) {
            DispatchQueue::main().async([guard, generation, entries] {
                if (guard)
                    guard->firstEntriesRead(generation, entries);
            });
        };
        const GridPopulation::Result result = GridPopulation::build(input, cache.get(), first);
        DispatchQueue::main().async([guard, result, generation, cache] {
            GridPopulation::storeOnDisplay(result, cache.get());
            if (guard)
                guard->allEntriesRead(generation, result.entries, result.rows);
        });
    });
}

void LibraryViewController::firstEntriesRead(quint64 generation, const QList<LibraryGridModel::Entry> &entries)
{
    m_firstOnlyGeneration = generation;
    QPointer<LibraryViewController> guard(this);
    Scheduler::shared().after(SwapDelayMs, [guard, entries, generation] {
        if (!guard)
            return;
        // The whole list, when it came in meanwhile.
        if (guard->m_completedGeneration == generation) {
            guard->swapGrid(generation, std::exchange(guard->m_completedEntries, {}), true,
                            std::exchange(guard->m_completedRows, {}));
            guard->m_completedGeneration = 0;
        } else {
            guard->swapGrid(generation, entries, false);
        }
    });
}

void LibraryViewController::allEntriesRead(quint64 generation, const QList<LibraryGridModel::Entry> &entries,
                                           const LibraryGridModel::RowIndex &rows)
{
    if (generation == m_swappedGeneration && !m_swappedComplete) {
        // Its first screenful is on screen: the rest goes below it at once.
        swapGrid(generation, entries, true, rows);
        return;
    }
    if (generation == m_firstOnlyGeneration && generation > m_swappedGeneration) {
        // Its first screenful's swap is still waiting: it takes the whole list.
        m_completedGeneration = generation;
        m_completedEntries = entries;
        m_completedRows = rows;
        return;
    }
    QPointer<LibraryViewController> guard(this);
    Scheduler::shared().after(SwapDelayMs, [guard, entries, rows, generation] {
        if (guard)
            guard->swapGrid(generation, entries, true, rows);
    });
}

void LibraryViewController::swapGrid(quint64 generation, const QList<LibraryGridModel::Entry> &entries, bool complete,
                                     const LibraryGridModel::RowIndex &rows)
{
    LibraryGridModel *model = gridModel();
    if (generation == m_swappedGeneration && !m_swappedComplete && complete) {
        // The first screenful is on screen; the rest of the same list follows it.
        m_swappedComplete = true;
        const QList<LibraryGridModel::Entry> &shown = model->entries();
        const bool extends = shown.size() <= entries.size()
            && std::equal(shown.cbegin(), shown.cend(), entries.cbegin(), [](const auto &a, const auto &b) {
                   return a.productID == b.productID && a.image == b.image;
               });
        if (extends) {
            model->extendTo(entries, rows);
            return;
        }
    } else if (generation <= m_swappedGeneration) {
        return;
    }
    m_swappedGeneration = generation;
    m_swappedComplete = complete;
    model->setEntries(entries, rows);
    displayContentMessage(entries.isEmpty());
    if (!BookshelfManager::singletonInstance()->bookShelfProductsData().isEmpty() && !m_isHeaderUpdated) {
        m_isHeaderUpdated = true;
        headerBar->updateHeaderBarOptions();
    }
}

void LibraryViewController::newIconsAdded()
{
    BookshelfManager::singletonInstance()->reloadBookshelf();
}

void LibraryViewController::reloadCollectionView()
{
    if (LibraryGridModel *model = gridModel())
        model->reload();
}

void LibraryViewController::reloadViewForTheme(const QString &)
{
    reloadCollectionView();
}
