#pragma once

#include <QFont>
#include <QRectF>
#include <QSize>
#include <QString>

struct TileFrames;
struct TileLook;

// The parts of a tile that take clicks, or are drawn.
enum class TilePart {
    None,
    Tile, // the tile's own click area
    Thumbnail,
    Mask,
    Ring,
    Spinner,
    MessagePanel,
    MessageLabel,
    Dots,
    UpdateButton,
    Title,
    Author,
    OptionBand,
    InfoButton,
    DownloadButton,
    ExternalButton,
    LaunchButton,
    OpenFolderButton,
};

// One geometry for painting a tile and for finding the part under a click.
// Layouts are designed with y upward from the tile's bottom edge and turned
// into Qt rectangles through ui/Geometry.h.
namespace TileGeometry {

constexpr double Width = 150;
constexpr double FullHeight = 315;
constexpr double ShortHeight = 225; // titles and authors hidden
constexpr double TopBandHeight = 185;
constexpr double InfoBandHeight = FullHeight - ShortHeight;
constexpr double OptionBandHeight = 40;
constexpr double AuthorHeight = 36; // two lines of the author's font
constexpr int Spacing = 20; // between tiles and around the grid

QSize tileSize(bool hideTitleAndAuthor);

// The title label's font, and the measured height of a title in it
// within (width, 44).
QFont titleFont();
double titleHeight(const QString &title, double width);

// The frames of title, author and option band (y up) for a tile
// `tileHeight` high with the given title.
TileFrames cellFrames(double tileHeight, bool hideTitleAndAuthor, const QString &title);

// A part's rectangle in Qt coordinates inside `tile` (the tile's rectangle
// in its view), or an empty one when the look does not show it.
QRectF partRect(TilePart part, const TileLook &look, const QRectF &tile);

// The topmost part under `point` that takes clicks (a shown, enabled
// button; else the tile itself), or None outside the tile.
TilePart hitTest(const TileLook &look, const QRectF &tile, const QPointF &point);

} // namespace TileGeometry
