#pragma once

#include <QString>
#include <QtGlobal>

#include <limits>

class LibraryGridView;
class ViewController;

// What the product and folder tiles ask of the grid screen on top of the
// controller stack: the library window or the folder browser. Both
// implement it beside their ViewController base. Main thread.
class GridScreen
{
public:
    // The index of a pick that does not come from a tile.
    static constexpr qint64 NotFound = std::numeric_limits<qint64>::max();

    virtual ~GridScreen() = default;

    virtual ViewController *gridController() = 0;
    virtual LibraryGridView *gridView() const = 0;
    // The number of tiles (the grid's image list).
    virtual int numberOfItems() const = 0;
    // The library window ends its search field's editing before a tile's
    // action; the folder browser has no search field.
    virtual bool isLibraryWindow() const { return false; }
    virtual void endSearchEdit() {}

    virtual void manageSelectionOfCellWithProductId(const QString &productID, qint64 index) = 0;
    virtual void launchProductWithId(const QString &productID) = 0;
    virtual void updateProgressBar(float progress, const QString &productID) = 0;

    // The grid screen when it is the last controller of the stack, else none.
    static GridScreen *onTop();
};
