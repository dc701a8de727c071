/*
 * Works out where each part of a product or folder tile lies, and which part a point falls on.
 * partRect() picks the folder or product layout, and hitTest() asks partRect() for each button, so
 * clicks follow the same rectangles. Parts are kept with y upward inside their band, moved into
 * the tile, and turned into Qt coordinates last. cellFrames() must have filled a product look's
 * frames first, as productPart() reads the title, author and option band from them.
 */
#include "library/TileGeometry.h"

#include "library/TileState.h"
#include "ui/Fonts.h"
#include "ui/Geometry.h"
#include "app/Utility.h"

#include <QHash>

namespace TileGeometry {

namespace {

// Inside the top band (y up): the framed thumbnail and what lies over it.
const QRectF kImage(12, 8, 126, 168);
const QRectF kUpdateButton(20, 142, 110, 26);
const QRectF kMessagePanel(12, 8, 126, 60);
const QRectF kMessageLabel(18, 26, 114, 38);
const QRectF kDots(60, 12, 30, 10);
constexpr double kRingSide = 64;
constexpr double kSpinnerSide = 36;
// Inside the option band (y up).
const QRectF kInfoButton(10, 8, 24, 24);
const QRectF kDownloadButton(112, 6, 28, 28);
const QRectF kWideButton(42, 7, 98, 26);

QRectF centred(const QRectF &in, double side)
{
    return QRectF(in.center().x() - side / 2, in.center().y() - side / 2, side, side);
}

// Bands of a tile `height` high, y up.
QRectF topBand(double height)
{
    return QRectF(0, height - TopBandHeight, Width, TopBandHeight);
}
// A tile 315 high has this band at y 40. At 225 it would start at -50, outside the tile, so titles
// must be hidden there.
QRectF infoBand(double height)
{
    return QRectF(0, height - TopBandHeight - InfoBandHeight, Width, InfoBandHeight);
}

// With y up, the band's topLeft() is its lower left corner, as QRectF counts the smaller y as top.
QRectF inBand(const QRectF &band, const QRectF &r)
{
    return r.translated(band.topLeft());
}

// A rectangle given y up inside the tile, as a Qt rectangle inside `tile`.
QRectF toTile(const QRectF &r, const QRectF &tile)
{
    // The flip needs y within the tile, so the move to the tile's place in the view comes after
    // it.
    return Geometry::toQt(r, tile.height()).translated(tile.topLeft());
}

QRectF productPart(TilePart part, const TileLook &look, double height)
{
    const QRectF top = topBand(height);
    const QRectF info = infoBand(height);
    // Already in tile coordinates, unlike the title and author frames, which are relative to the
    // info band.
    const QRectF options = look.frames.options;
    switch (part) {
    case TilePart::Tile:
        return QRectF(0, 0, Width, height);
    case TilePart::Thumbnail:
        return inBand(top, kImage);
    case TilePart::Mask:
        return look.maskHidden ? QRectF() : inBand(top, kImage);
    case TilePart::Ring:
        return look.ringHidden ? QRectF() : centred(inBand(top, kImage), kRingSide);
    case TilePart::Spinner:
        return look.spinner ? centred(inBand(top, kImage), kSpinnerSide) : QRectF();
    case TilePart::MessagePanel:
        return look.messageHidden ? QRectF() : inBand(top, kMessagePanel);
    case TilePart::MessageLabel:
        return look.messageHidden ? QRectF() : inBand(top, kMessageLabel);
    case TilePart::Dots:
        return look.messageHidden || !look.dots ? QRectF() : inBand(top, kDots);
    case TilePart::UpdateButton:
        return look.updateButtonHidden ? QRectF() : inBand(top, kUpdateButton);
    case TilePart::Title:
        return look.frames.infoBandHidden ? QRectF() : inBand(info, look.frames.title);
    case TilePart::Author:
        return look.frames.infoBandHidden || look.authorHidden ? QRectF() : inBand(info, look.frames.author);
    case TilePart::OptionBand:
        return look.optionsBandHidden ? QRectF() : options;
    case TilePart::InfoButton:
        return look.optionsBandHidden || look.infoButtonHidden ? QRectF() : inBand(options, kInfoButton);
    case TilePart::DownloadButton:
        return look.optionsBandHidden || look.downloadButtonHidden ? QRectF() : inBand(options, kDownloadButton);
    case TilePart::ExternalButton:
        return look.optionsBandHidden || look.externalButtonHidden ? QRectF() : inBand(options, kWideButton);
    case TilePart::LaunchButton:
        return look.optionsBandHidden || look.launchButtonHidden ? QRectF() : inBand(options, kWideButton);
    default:
        return QRectF();
    }
}

// Uses fixed rectangles and not the look's frames, which tileStateFor() leaves unset for a folder.
QRectF folderPart(TilePart part, const TileLook &look, double height)
{
    const QRectF top = topBand(height);
    const QRectF info = infoBand(height);
    const QRectF lower(0, 0, Width, OptionBandHeight);
    switch (part) {
    case TilePart::Tile:
        return QRectF(0, 0, Width, height);
    case TilePart::Thumbnail:
        return inBand(top, kImage);
    case TilePart::Title:
        return look.titleHidden ? QRectF() : inBand(info, QRectF(5, 6, Width - 10, InfoBandHeight - 12));
    case TilePart::OptionBand:
    case TilePart::OpenFolderButton:
        return lower;
    default:
        return QRectF();
    }
}

} // namespace

QSize tileSize(bool hideTitleAndAuthor)
{
    return QSize(int(Width), int(hideTitleAndAuthor ? ShortHeight : FullHeight));
}

QFont titleFont()
{
    static const QFont font = Fonts::font(QStringLiteral("SFUIText-Regular"), 14);
    return font;
}

// Each thread has its own cache, so no lock is needed.
double titleHeight(const QString &title, double width)
{
    // Titles repeat across populations; measuring is the costly part of a look.
    thread_local QHash<QString, double> measured;
    // The number holds no '|', so the first one ends the width, as in 140|Algebra.
    const QString key = QString::number(width) + u'|' + title;
    const auto it = measured.constFind(key);
    if (it != measured.constEnd())
        return *it;
    if (measured.size() > 20000)
        measured.clear();
    const double height = Utility::heightOfText(title, titleFont(), QSizeF(width, 44));
    measured.insert(key, height);
    return height;
}

// Stacks title, author and option band downward from the top of the info band. For a 315 tile and
// a title 18 high, the title sits at y 90 - 18 - 4 = 68 and the author at 68 - 36 = 32, both
// within the band, and the option band at 40 - 40 = 0 in the tile.
TileFrames cellFrames(double tileHeight, bool hideTitleAndAuthor, const QString &title)
{
    const QRectF top = topBand(tileHeight);
    const QRectF info = infoBand(tileHeight);
    const double m = info.height();
    TileFrames frames;
    frames.title = QRectF(5, m - 40, Width - 10, 36);
    frames.author = QRectF(5, frames.title.y() - 16, Width - 10, AuthorHeight);
    QRectF options(0, 0, Width, OptionBandHeight);
    if (hideTitleAndAuthor) {
        frames.infoBandHidden = true;
        // moveTop() sets the smaller y, which is the lower edge here: 40 - 40 = 0 in a 225 tile.
        options.moveTop(top.y() - options.height());
        frames.options = options;
        return frames;
    }
    const double h = titleHeight(title, frames.title.width());
    frames.title = QRectF(frames.title.x(), m - h - 4, frames.title.width(), h);
    frames.author = QRectF(frames.title.x(), frames.title.y() - frames.author.height(), frames.title.width(),
                           frames.author.height());
    options.moveTop(info.y() - options.height());
    frames.options = options;
    return frames;
}

QRectF partRect(TilePart part, const TileLook &look, const QRectF &tile)
{
    const QRectF r = look.kind == TileKind::Folder ? folderPart(part, look, tile.height())
                                                   : productPart(part, look, tile.height());
    return r.isEmpty() ? QRectF() : toTile(r, tile);
}

// The first button that contains the point wins. A disabled one gives None and not Tile, so a
// press on it does not fall through and act as a click on the tile.
TilePart hitTest(const TileLook &look, const QRectF &tile, const QPointF &point)
{
    if (!tile.contains(point))
        return TilePart::None;
    const bool downloadEnabled = look.downloadButtonEnabled;
    struct Candidate
    {
        TilePart part;
        bool enabled;
    };
    // One list serves both kinds of tile, as partRect() gives an empty rectangle for a button the
    // kind lacks.
    const Candidate candidates[] = {
        {TilePart::OpenFolderButton, true},
        {TilePart::UpdateButton, true},
        {TilePart::InfoButton, true},
        {TilePart::DownloadButton, downloadEnabled},
        {TilePart::ExternalButton, true},
        {TilePart::LaunchButton, true},
    };
    for (const Candidate &candidate : candidates) {
        const QRectF r = partRect(candidate.part, look, tile);
        if (!r.isEmpty() && r.contains(point))
            return candidate.enabled ? candidate.part : TilePart::None;
    }
    return TilePart::Tile;
}

} // namespace TileGeometry
