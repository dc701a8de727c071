#pragma once

// When the library grid shows what a user waits for: every tile in view
// drawn with its picture. The grid decodes its pictures on a pool, so its
// first paint may show placeholders; a plain program that decodes each
// picture as it paints the tile shows them in its first frame.

#include "library/LibraryGridModel.h"
#include "library/LibraryGridView.h"
#include "library/LibraryTileDelegate.h"
#include "library/TileImageCache.h"
#include "shelf/GridImage.h"

namespace bench {

// Whether every tile in the grid's view whose product has a picture is
// drawn with it: its decode at the drawn size is in the grid's cache (or
// failed, and a placeholder is drawn). Asking queues a missing decode, as
// the tile's paint does. Asked as a paint of the viewport starts, a yes
// means that paint draws every picture in view: the tiles painted before it
// were updated as their pictures came.
inline bool visibleThumbnailsDecoded(LibraryGridView *grid)
{
    const qreal ratio = grid->viewport()->devicePixelRatioF();
    for (int row : grid->visibleRows()) {
        const GridImage image = grid->gridModel()->imageAt(row);
        if (image.isNull() || grid->imageCache()->hasFailed(image))
            continue;
        if (grid->imageCache()->imageFor(image, LibraryTileDelegate::thumbnailPixelSize(image.size(), ratio)).isNull())
            return false;
    }
    return true;
}

} // namespace bench
