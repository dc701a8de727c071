#pragma once

#include "library/CustomLibraryCell.h"
#include "library/TileGeometry.h"
#include "library/TileState.h"
#include "util/Scheduler.h"

#include <QListView>

#include <optional>
#include <utility>

class QMenu;

class LibraryGridModel;
class LibraryTileDelegate;
class TileImageCache;

// The library's grid: an icon-mode list of fixed-size tiles with 20 points
// between them and around them, painted by LibraryTileDelegate. Rows
// count as realised while they lie in the viewport; a row that scrolls
// out loses its in-place look, as a reused tile would. One timer redraws
// the visible rows whose spinner or dots run, and only while there are any.
// From the keyboard the arrow keys move the current tile, which shows a
// focus frame while the grid has the focus; the menu key (or Shift+F10)
// opens a menu of the framed tile's buttons.
class LibraryGridView : public QListView
{
    Q_OBJECT

public:
    static constexpr int AnimationIntervalMs = 83;

    explicit LibraryGridView(QWidget *parent = nullptr);
    ~LibraryGridView() override;

    LibraryGridModel *gridModel() const { return m_model; }
    LibraryTileDelegate *tileDelegate() const { return m_delegate; }
    TileImageCache *imageCache() const { return m_images; }

    // Whether the row lies (partly) in the viewport.
    bool isRowVisible(int row) const;
    // The rows in the viewport, in order.
    QList<int> visibleRows() const;
    bool isAnimating() const { return m_timer != 0; }

    // The product tile of a row on screen; none for a row scrolled away,
    // out of range or showing a folder.
    std::optional<CustomLibraryCell> itemAtIndex(int row) const;
    std::optional<CustomLibraryFolderCell> folderItemAtIndex(int row) const;
    std::optional<CustomLibraryCell> tileForProduct(const QString &productID) const;

    // ---- a product's download shown on its tile, when on screen ----
    // Ring at the fraction, mask shown; a paused-state button keeps its
    // "pause_download" image.
    void updateProgressBar(float progress, const QString &productID);
    // After a download stopped or ended.
    void hideBookDownloadingProgressAndArchive(const QString &productID);

    // The buttons a tile shows that take clicks, each with its name, in the
    // order the tile's menu lists them.
    static QList<std::pair<TilePart, QString>> tileButtons(const TileLook &look);
    // Opens the menu of the current tile's buttons below the tile; none when
    // there is no current tile or it shows no button.
    QMenu *openTileMenu();

signals:
    // Return, Enter or Space on the current tile: what a click on it does.
    void tileActivated(const QModelIndex &index);
    // A button of the tile chosen from its menu: what a click on it does.
    void tileButtonChosen(const QModelIndex &index, TilePart part);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) override;
    void reset() override;

private:
    void rowsLeftOrEntered();
    void updateAnimation();
    void tick();
    void scheduleCheck();

    LibraryGridModel *m_model;
    TileImageCache *m_images;
    LibraryTileDelegate *m_delegate;
    Scheduler::TimerId m_timer = 0;
    bool m_checkQueued = false;
    QString m_currentBeforeReset; // the current tile's product across a population
};
