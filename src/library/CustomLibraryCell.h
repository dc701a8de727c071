#pragma once

#include "library/TileState.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>

class LibraryGridModel;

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
};

// A folder tile.
class CustomLibraryFolderCell : public LibraryTileHandle
{
public:
    using LibraryTileHandle::LibraryTileHandle;
};
