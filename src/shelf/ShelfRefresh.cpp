// The shelf refresh: which products the library or the folder browser shows,
// in which order.
#include "shelf/BookshelfManager.h"

#include "app/TavrixManager.h"
#include "server/WebServices.h"
#include "shelf/ShelfScreens.h"
#include "util/DispatchQueue.h"

#include <QSet>

void BookshelfManager::refresh(ReloadKind kind)
{
    // Products with a shelf record that are still assigned to the user.
    const QVariantMap records = bookShelfProductsData();
    const QStringList assigned = WebServices::singletonInstance()->arrUserProductIDs();
    const QSet<QString> assignedSet(assigned.cbegin(), assigned.cend());
    QStringList displayed;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        if (assignedSet.contains(it.key()))
            displayed << it.key();
    }
    QString searchText;
    if (LibraryScreen *library = ShelfScreens::libraryInStack())
        searchText = library->searchFieldText();

    // The query runs on the product-database queue; the screens get the
    // list back on the main thread, whichever is on top by then.
    TavrixManager::singletonInstance()->databaseQueue().async([self = shared_from_this(), kind, displayed, searchText] {
        if (kind == ReloadKind::Reapplying)
            self->configureDefaultSortTypeForMultiTenant();
        const QStringList ordered = DatabaseConnect::updateBookShelf(searchText, displayed, self->queryState());
        DispatchQueue::main().async([kind, ordered] {
            if (LibraryScreen *library = ShelfScreens::libraryOnTop())
                library->populateViewWithProducts(ordered, kind == ReloadKind::Forced);
            else if (FolderBrowserScreen *browser = ShelfScreens::folderBrowserOnTop())
                browser->populateViewWithProducts(ordered, false);
        });
    });
}

void BookshelfManager::queueRefresh(ReloadKind kind)
{
    std::atomic<bool> &waiting = kind == ReloadKind::Forced ? m_forceReloadWaiting : m_reloadWaiting;
    if (waiting.exchange(true))
        return;
    DispatchQueue::main().async([self = shared_from_this(), kind] {
        std::atomic<bool> &flag = kind == ReloadKind::Forced ? self->m_forceReloadWaiting : self->m_reloadWaiting;
        flag = false;
        self->refresh(kind);
    });
}

void BookshelfManager::updateBookshelf()
{
    refresh(ReloadKind::Plain);
}

void BookshelfManager::reloadBookshelf()
{
    queueRefresh(ReloadKind::Reapplying);
}

void BookshelfManager::forceReloadBookshelf()
{
    queueRefresh(ReloadKind::Forced);
}

void BookshelfManager::reloadCollectionView()
{
    DispatchQueue::main().async([] {
        if (LibraryScreen *library = ShelfScreens::libraryOnTop())
            library->reloadCollectionView();
        else if (FolderBrowserScreen *browser = ShelfScreens::folderBrowserOnTop())
            browser->reloadCollectionView();
    });
}

void BookshelfManager::reloadBookshelfForTheme(const QString &readerThemeID)
{
    if (LibraryScreen *library = ShelfScreens::libraryInStack())
        library->reloadViewForTheme(readerThemeID);
}

void BookshelfManager::reloadBookshelfForProducts(const QStringList &productIDs)
{
    if (LibraryScreen *library = ShelfScreens::libraryInStack())
        library->updatePreprocessingMessageOnCellForProducts(productIDs);
}
