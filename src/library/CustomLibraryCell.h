#pragma once

#include "library/TileState.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>

#include <optional>

class GridScreen;
class LibraryGridModel;
enum class TilePart;

// A tile of a library grid, as a handle on its row: the grid hands one out
// only for a row on screen. A handle whose row has gone does nothing.
// Main thread.
class LibraryTileHandle
{
public:
    LibraryTileHandle(LibraryGridModel *model, int row);

    bool isValid() const;
    int row() const { return m_index.row(); }
    // The product id.
    QString tag() const;
    // What the tile shows now.
    TileLook look() const;

protected:
    QPointer<LibraryGridModel> m_model;
    QPersistentModelIndex m_index;
};

// A product tile. Its operations change the row's look in place, kept until
// the grid is next reset.
class CustomLibraryCell : public LibraryTileHandle
{
public:
    using LibraryTileHandle::LibraryTileHandle;

    void setLook(const TileLook &look);

    // Title, author line and option band laid out for the current title.
    void manageCellFrame();
    // Ring, mask and button image from the record's download progress.
    void showProgressBar();
    void showMessage(const QString &message, bool animate);
    void hideMessage();
    // Starts the unpacking spinner (not for a record with a "folder" value).
    void removeMaskImage();
    // The download controls after a download stopped or ended.
    void hideBookDownloadingProgressAndArchive();
    void setNeedsDisplay();

    // ---- actions: each hands the product (its tag) to the grid screen on
    // top, to the shelf or to the launch ----
    // By the download button's state word: the download decision, or the
    // archive confirmation.
    void btnProductDownloadArchivePressed();
    // Offers the pending content update (or opens the product).
    void btnContentUpdatePressed();
    void btnProductInfoPressed();
    void btnExternalResourcePressed();
    // Link and learning-tool products; the tile's own click does the same.
    void btnLaunchContentPressed();
    void btnProductCellClicked();
    // The download decision for `productID`: reload (an item past the grid),
    // open, network alert, pause, download limit or start. Without an item
    // the grid is not consulted and the row passed on is 0. Works on the
    // record also when this handle has no row on screen.
    void updateCellAtIndexPath(std::optional<int> item, const QString &productID);

    // Running downloads that leave no room for another.
    static constexpr int MaxDownloads = 5;

private:
    // The tile's row in the grid of `screen`, none when it is not there.
    std::optional<int> indexIn(GridScreen *screen) const;
    void selectInGrid(bool endSearchEdit);
};

// A folder tile.
class CustomLibraryFolderCell : public LibraryTileHandle
{
public:
    using LibraryTileHandle::LibraryTileHandle;

    // Both open the folder: it becomes the shelf's current folder and the
    // screen on top opens a folder browser on it.
    void onBtnProductCellClick();
    void btnOpenFolderClicked();
};

class LibraryGridView;

// Hands a click on a part of the tile at `row` to the tile's action.
void tilePartClicked(LibraryGridModel *model, int row, TilePart part);
// Sends the grid's tile clicks to their actions.
void connectTileActions(LibraryGridView *grid);
