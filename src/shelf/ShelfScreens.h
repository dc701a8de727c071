#pragma once

#include <QString>
#include <QStringList>

// What the shelf asks of the screens above it. The library, the folder
// browser and the product detail screen implement these interfaces beside
// their ViewController base; the shelf finds them in the controller stack
// and never includes a screen's header.
//
// The shelf calls every method on the main thread.

// The library header's sync animation and profile picture.
class ShelfHeaderView
{
public:
    virtual ~ShelfHeaderView() = default;
    virtual bool isSyncViewAnimating() const = 0;
    virtual void startSyncAnimation() = 0;
    virtual void stopSyncAnimation() = 0;
    // Shows the stored profile picture again (or the default picture when
    // there is none).
    virtual void showProfileImage() {}
};

// "The library on top".
class LibraryScreen
{
public:
    virtual ~LibraryScreen() = default;

    // The header bar, or none.
    virtual ShelfHeaderView *headerView() { return nullptr; }
    // The text of the library's search field.
    virtual QString searchFieldText() const { return QString(); }
    // Empties a non-empty search field and takes the focus from it.
    virtual void dismissSearchBar() {}
    // New or refreshed shelf records are stored: the screen asks the shelf
    // for reloadBookshelf().
    virtual void newIconsAdded() {}
    // The ordered product ids to show (the force flag is not acted on).
    virtual void populateViewWithProducts(const QStringList &productIDs, bool forceReload) = 0;
    // Redraws the grid from the current shelf records.
    virtual void reloadCollectionView() {}
    virtual void reloadViewForTheme(const QString &readerThemeID) { Q_UNUSED(readerThemeID); }
    virtual void updatePreprocessingMessageOnCellForProducts(const QStringList &productIDs) { Q_UNUSED(productIDs); }
    virtual void updateMessageViewWithIndex(const QString &productID) { Q_UNUSED(productID); }
    virtual void updateProgressBar(float progress, const QString &productID) { Q_UNUSED(progress); Q_UNUSED(productID); }
    virtual void hideBookDownloadingProgressAndArchive(const QString &productID) { Q_UNUSED(productID); }
    virtual void updateBookShelfOnDownloadOfProduct(const QString &productID) { Q_UNUSED(productID); }
    // Redraws the filter bar, returns to the top level and refreshes the shelf.
    virtual void updateFilters() {}
    // Opens the filter panel when closed and no sync runs, otherwise closes it.
    virtual void btnFilterProductsPressed() {}
    // The product ids of the grid, in grid order (an id's index is its tile's).
    virtual QStringList arrProductList() const { return {}; }
    // The download action of the tile at `index` (updateCellAtIndexPath of
    // the tile), for the product shown there.
    virtual void updateCellAtIndexPath(int index, const QString &productID) { Q_UNUSED(index); Q_UNUSED(productID); }
    // Opens what a notification names: a folder in the folder browser, else
    // the product as its tile's selection would.
    virtual void manageProductLaunchThroughNotificationForProductId(const QString &productID) { Q_UNUSED(productID); }
};

// "The folder browser on top".
class FolderBrowserScreen
{
public:
    virtual ~FolderBrowserScreen() = default;
    virtual void populateViewWithProducts(const QStringList &productIDs, bool forceReload) = 0;
    virtual void reloadCollectionView() {}
    virtual void updateProgressBar(float progress, const QString &productID) { Q_UNUSED(progress); Q_UNUSED(productID); }
    virtual void hideBookDownloadingProgressAndArchive(const QString &productID) { Q_UNUSED(productID); }
    virtual void updateBookShelfOnDownloadOfProduct(const QString &productID) { Q_UNUSED(productID); }
    virtual QStringList arrProductList() const { return {}; }
    virtual void updateCellAtIndexPath(int index, const QString &productID) { Q_UNUSED(index); Q_UNUSED(productID); }
};

// "The product detail on top".
class ProductDetailScreen
{
public:
    virtual ~ProductDetailScreen() = default;
    virtual QString selectedProductID() const = 0;
    // The product to show; set by its opener before it is presented.
    virtual void setSelectedProductID(const QString &productID) { Q_UNUSED(productID); }
    virtual void setProductData() {}
    virtual void managePreprocessingMessages() {}
    virtual void updateViewAfterUnzippingOfProduct() {}
    virtual void updateProgressBar(float progress, const QString &productID) { Q_UNUSED(progress); Q_UNUSED(productID); }
    // A download of no declared size: the bytes arrived so far, and
    // `progress` toward the most it may grow to.
    virtual void updateDownloadedBytes(qint64 bytes, float progress, const QString &productID)
    {
        Q_UNUSED(bytes);
        updateProgressBar(progress, productID);
    }
    virtual void hideBookDownloadingProgressAndArchive(const QString &productID) { Q_UNUSED(productID); }
    virtual void updateBookShelfOnDownloadOfProduct() {}
    // The main button's download action.
    virtual void updateProductDetailView() {}
};

// Look-ups in the controller stack (ui/ScreenStack). Main thread only.
namespace ShelfScreens {

// The screen when it is the last controller of the stack, else none.
LibraryScreen *libraryOnTop();
FolderBrowserScreen *folderBrowserOnTop();
// Only when it shows `productID`.
ProductDetailScreen *productDetailOnTop(const QString &productID);
// Whatever product it shows.
ProductDetailScreen *productDetailOnTop();

// The first library screen anywhere in the stack, counted from the bottom.
LibraryScreen *libraryInStack();

} // namespace ShelfScreens
