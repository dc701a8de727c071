#pragma once

#include "library/TileState.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>

class LibraryGridModel;

// A product tile of a library grid, as a handle on its row: the grid hands
// one out only for a row on screen. Its operations change the row's look
// in place (kept until the grid is next reset); a handle whose row has gone
// does nothing. Main thread.
class CustomLibraryCell
{
public:
    CustomLibraryCell(LibraryGridModel *model, int row);

    bool isValid() const;
    int row() const { return m_index.row(); }
    // The product id.
    QString tag() const;

    // What the tile shows now, and a change of it in place.
    TileLook look() const;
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

private:
    QPointer<LibraryGridModel> m_model;
    QPersistentModelIndex m_index;
};

// A folder tile of a library grid, as a handle on its row.
class CustomLibraryFolderCell
{
public:
    CustomLibraryFolderCell(LibraryGridModel *model, int row);

    bool isValid() const;
    int row() const { return m_index.row(); }
    QString tag() const;
    TileLook look() const;

private:
    QPointer<LibraryGridModel> m_model;
    QPersistentModelIndex m_index;
};
