/*
 * Paints the library grid's product and folder tiles and reports which part a left-button release
 * hit. To avoid drawing every part again at each repaint, paintContent keeps pixmaps of whole
 * tiles, found by the look, thumbnail, size, ratio and language that shape them; paintTile does
 * the real drawing when no pixmap fits. Part positions come from TileGeometry for both drawing and
 * hit testing, so the two agree. Animated tiles bypass the pixmaps, and a download ring that
 * nothing covers is drawn on top of them. Fonts and fitted texts sit in tables shared by all
 * delegates, apart from the delegate's own pixmaps.
 */
#include "library/LibraryTileDelegate.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "library/LibraryGridModel.h"
#include "library/TileImageCache.h"
#include "library/TileState.h"
#include "ui/Fonts.h"
#include "ui/VQCircularIndicator.h"
#include "ui/ViewCustom.h"

#include <QHash>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

// Tiles drawn once and not yet pictured that are remembered.
constexpr qsizetype kSeenOnceLimit = 4096;
// The picture key of a tile whose thumbnail does not decode (serials count up from 1).
constexpr quint64 kBrokenThumbnail = ~quint64(0);

QColor grey(int level)
{
    return QColor::fromRgbF(level / 255.0f, level / 255.0f, level / 255.0f, 1.0f);
}

// The tile's fonts, looked up once.
QFont tileFont(const char *family, int size)
{
    static QHash<QString, QFont> fonts;
    const QString key = QString::fromLatin1(family) + QString::number(size);
    auto it = fonts.constFind(key);
    if (it == fonts.constEnd())
        it = fonts.insert(key, Fonts::font(QString::fromLatin1(family), size));
    return *it;
}

QPixmap icon(const QString &name)
{
    // Names are passed without their extension: "folder" loads "folder.png".
    return Custom::imageNamed(name + QStringLiteral(".png"));
}

// Draws a named image scaled to fit `r`, centred.
void drawIcon(QPainter *painter, const QRectF &r, const QString &name, qreal opacity = 1.0)
{
    const QPixmap pixmap = icon(name);
    if (pixmap.isNull() || r.isEmpty())
        return;
    QSizeF size = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
    // Only the proportions survive this: a 48 by 24 image in a 24 by 24 box becomes 24 by 12, and
    // a smaller image is enlarged to fit just the same.
    size.scale(r.size(), Qt::KeepAspectRatio);
    const QRectF target(r.center().x() - size.width() / 2, r.center().y() - size.height() / 2, size.width(), size.height());
    painter->save();
    // Multiplied in, so an opacity already set by the caller still counts.
    painter->setOpacity(painter->opacity() * opacity);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(target, pixmap, QRectF(pixmap.rect()));
    painter->restore();
}

// A one-pixel frame just inside `r`, as four filled strips: the pen's
// outline would be stroked pixel by pixel.
void drawBorder(QPainter *painter, const QRectF &r, const QColor &color)
{
    // Too thin for two separate edges, so the whole rect takes the border colour.
    if (r.width() < 2 || r.height() < 2) {
        painter->fillRect(r, color);
        return;
    }
    painter->fillRect(QRectF(r.left(), r.top(), r.width(), 1), color);
    painter->fillRect(QRectF(r.left(), r.bottom() - 1, r.width(), 1), color);
    // The side strips leave out the top and bottom rows, which are already filled, so a
    // translucent colour would not be laid twice at the corners.
    painter->fillRect(QRectF(r.left(), r.top() + 1, 1, r.height() - 2), color);
    painter->fillRect(QRectF(r.right() - 1, r.top() + 1, 1, r.height() - 2), color);
}

// A closed book, drawn in place of a thumbnail whose file does not decode:
// the tile keeps a picture, not a blank.
void drawPlaceholderBook(QPainter *painter, const QRectF &area)
{
    // The cover is three quarters as wide as it is high. An area of 100 by 200 gives min(100, 60)
    // = 60 high and 45 wide; below a height of 8 nothing is drawn.
    const qreal height = std::min(area.height() * 0.5, area.width() * 0.6);
    if (height < 8)
        return;
    const QRectF cover(area.center().x() - height * 0.375, area.center().y() - height / 2, height * 0.75, height);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(grey(200));
    painter->drawRoundedRect(cover, height * 0.05, height * 0.05);
    painter->setBrush(grey(170));
    // The spine is a plain strip over the cover's left edge, so it has to come after the cover.
    painter->drawRect(QRectF(cover.left(), cover.top(), cover.width() * 0.14, cover.height()));
    painter->setBrush(grey(242));
    const qreal lineLeft = cover.left() + cover.width() * 0.3;
    const qreal lineWidth = cover.width() * 0.55;
    for (int line = 0; line < 2; ++line)
        painter->drawRect(QRectF(lineLeft, cover.top() + cover.height() * (0.22 + 0.12 * line), lineWidth, cover.height() * 0.05));
    painter->restore();
}

// The text as drawn into a box of `size`: whole lines when wrapping (the
// last one that fits ends in an ellipsis when text is left over), else one
// elided line.
QString fittedText(const QString &text, const QFont &font, const QSizeF &size, bool wrap)
{
    const QFontMetricsF metrics(font);
    if (!wrap)
        return metrics.elidedText(text, Qt::ElideRight, size.width());
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(size.width());
        // The line just laid out would not fit. With a font 16 high and a box 40 high, two lines
        // take 32 and a third would reach 48, more than 40.5; the half unit forgives rounding. The
        // last line kept is then joined with all the remaining text and elided. When not even the
        // first line fits, the result is empty.
        if (y + metrics.height() > size.height() + 0.5) {
            if (!lines.isEmpty())
                lines.last() = metrics.elidedText(lines.last() + u' ' + text.mid(line.textStart()), Qt::ElideRight, size.width());
            break;
        }
        // A wrapped line's range includes the space it broke at; it is cut here, and the elision
        // above puts one back when it joins the rest.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
        y += metrics.height();
    }
    layout.endLayout();
    // The breaks found here become newlines, so the painter starts its lines at the same places.
    return lines.join(u'\n');
}

// Where drawText lists what it draws, while a caller asks (paintedTexts).
thread_local QList<LibraryTileDelegate::PaintedText> *tRecorder = nullptr;

void drawText(QPainter *painter, const QRectF &r, const QString &text, const QFont &font, const QColor &color, int flags)
{
    if (r.isEmpty() || text.isEmpty())
        return;
    // Fitting is text layout, the costly part of a tile; the same titles
    // are drawn again at every scroll step.
    const bool wrap = flags & Qt::TextWordWrap;
    thread_local QHash<QString, QString> fitted;
    // Font, box size and wrapping decide the fitted result, so they are in the key; colour and
    // alignment do not change it and stay out. The text stands last, so nothing has to mark its
    // end.
    const QString key = font.key() + u'|' + QString::number(r.width()) + u'x' + QString::number(r.height())
        + (wrap ? u'w' : u'e') + text;
    auto it = fitted.constFind(key);
    if (it == fitted.constEnd()) {
        // The table is dropped whole once it holds more than 20000 entries; a text still in use is
        // simply fitted again at its next draw.
        if (fitted.size() > 20000)
            fitted.clear();
        it = fitted.insert(key, fittedText(text, font, r.size(), wrap));
    }
    // Recorded after the lookup, so a text taken from the table is listed too, with both its full
    // and its fitted form.
    if (tRecorder)
        tRecorder->append({r, text, *it, font});
    painter->save();
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(r, flags, *it);
    painter->restore();
}

// The download ring with its percentage, when the look shows it.
void paintRing(QPainter *painter, const TileLook &look, const QRectF &tile)
{
    const QRectF ring = TileGeometry::partRect(TilePart::Ring, look, tile);
    if (ring.isEmpty())
        return;
    const TextAttributes attributes{TileGeometry::titleFont(), Qt::white};
    VQCircularIndicator::paintIndicator(*painter, ring, VQCircularIndicator::Look{Qt::white, Qt::black, 3.0, true},
                                        look.ringValue,
                                        AttributedString{VQCircularIndicator::percentageText(look.ringValue), attributes});
}

// Whether nothing drawn after the ring overlaps it, so the ring can be
// drawn over a picture of the tile without it.
bool ringIsTopmost(const TileLook &look, const QRectF &tile)
{
    const QRectF ring = TileGeometry::partRect(TilePart::Ring, look, tile);
    // These are parts that paintProduct draws after the ring. A part added there that can overlap
    // the ring belongs in this list as well, or the ring would be drawn over it. Parts the look
    // leaves out have empty rects, which intersect nothing.
    for (TilePart later : {TilePart::Spinner, TilePart::UpdateButton, TilePart::MessagePanel, TilePart::Title,
                           TilePart::Author, TilePart::OptionBand}) {
        if (TileGeometry::partRect(later, look, tile).intersects(ring))
            return false;
    }
    // Without a ring the answer is no, so paintContent leaves the look as it is.
    return !ring.isEmpty();
}

// A spinning wheel of twelve spokes on a rounded light backing.
void drawSpinner(QPainter *painter, const QRectF &r, qint64 ms)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath backing;
    backing.addRoundedRect(r, 10, 10);
    painter->fillPath(backing, QColor(255, 255, 255, 230));
    // One step lasts 83 ms, so a turn takes 12 * 83 = 996 ms, about a second. At 250 ms the step
    // is 250 / 83 = 3.
    const int step = int((ms / 83) % 12);
    painter->translate(r.center());
    const double outer = r.width() / 2 - 6;
    const double inner = outer * 0.5;
    for (int i = 0; i < 12; ++i) {
        QColor color(0, 99, 225);
        // The spoke at `step` is the faintest, at 0.15, and the one just before it is fully
        // opaque: at step 3, spoke 2 gives (2 - 3 + 12) % 12 = 11, so 0.15 + 0.85 = 1. The added
        // 12 keeps the remainder from going negative.
        color.setAlphaF(0.15 + 0.85 * (((i - step + 12) % 12) / 11.0));
        painter->setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
        // Taking off 90 degrees puts spoke 0 at the top; as y grows downwards, the spokes follow
        // clockwise.
        const double angle = qDegreesToRadians(i * 30.0 - 90.0);
        painter->drawLine(QPointF(inner * std::cos(angle), inner * std::sin(angle)),
                          QPointF(outer * std::cos(angle), outer * std::sin(angle)));
    }
    painter->restore();
}

} // namespace

LibraryTileDelegate::LibraryTileDelegate(TileImageCache *images, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_images(images)
{
    // The budget is counted in kilobytes, the same unit as the cost given at the insert in
    // paintContent; the two have to change together.
    m_pictures.setMaxCost(int(DefaultPictureBytes / 1024));
}

QList<LibraryTileDelegate::PaintedText> LibraryTileDelegate::paintedTexts(const QRectF &tile, const TileLook &look,
                                                                        const QModelIndex &index) const
{
    QList<PaintedText> texts;
    // The tile is really painted, into a throwaway image, so the list follows what paintTile
    // draws. A painter cannot work on an empty image, hence at least one pixel each way.
    QImage scratch(tile.size().toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    tRecorder = &texts;
    // Goes to paintTile and not through paintContent, where a stored picture would be copied
    // without any call to drawText.
    paintTile(&painter, QRectF(QPointF(0, 0), tile.size()), look, index);
    // The recorder points at a local list, so it must be cleared before that list leaves this
    // function.
    tRecorder = nullptr;
    return texts;
}

QSize LibraryTileDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // Neither option nor index matters: every tile has the same size, which depends only on
    // whether the title and author are hidden.
    return TileGeometry::tileSize(
        TavrixManager::boolValue(TavrixManager::singletonInstance()->appSetting(QStringLiteral("HideTitleAndAuthorInfo"))));
}

QSize LibraryTileDelegate::thumbnailPixelSize(const QSize &imageSize, qreal devicePixelRatio)
{
    // Measured on a default look and the tile size with title and author, so the size asked for
    // does not change with a tile's state or with that setting.
    const QRectF area = TileGeometry::partRect(TilePart::Thumbnail, TileLook(), QRectF(QPointF(0, 0), TileGeometry::tileSize(false)));
    QSizeF size = imageSize.isValid() && !imageSize.isEmpty() ? QSizeF(imageSize) : area.size();
    // Fits the image into the area in device pixels. If the area were 150 by 150 at ratio 2, a 400
    // by 600 image would give 200 by 300. An image of unknown size gets the whole area.
    size.scale(area.size() * devicePixelRatio, Qt::KeepAspectRatio);
    return size.toSize().expandedTo(QSize(1, 1));
}

bool LibraryTileDelegate::drawsOnWholePixels(const QPainter *painter, const QRect &rect)
{
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QTransform &world = painter->worldTransform();
    // qFuzzyCompare works relative to its operands and is of no use near zero, so both sides are
    // raised by one: an offset of 0 compares 1 with 1.
    const auto whole = [](qreal value) { return qFuzzyCompare(value + 1, std::round(value) + 1); };
    // A stored picture matches direct drawing only when its pixels land exactly on device pixels.
    // A scaled or rotated painter, or one shifted by half a pixel, would resample it and blur the
    // text.
    return world.type() <= QTransform::TxTranslate && whole(ratio) && whole(world.dx()) && whole(world.dy())
        && !rect.isEmpty();
}

void LibraryTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    paintContent(painter, option, index);
    if (option.state & QStyle::State_HasFocus)
        paintFocusFrame(painter, QRectF(option.rect));
}

void LibraryTileDelegate::paintFocusFrame(QPainter *painter, const QRectF &tile)
{
    // Over the tile's own border, so the picture of the tile stays as it is.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(FocusFrameColour(), FocusFrameWidth));
    painter->setBrush(Qt::NoBrush);
    // The pen straddles its path, so the path moves in by half the pen's width and the whole
    // stroke stays inside the tile.
    const qreal half = FocusFrameWidth / 2.0;
    painter->drawRect(tile.adjusted(half, half, -half, -half));
    painter->restore();
}

void LibraryTileDelegate::paintContent(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const TileLook look = index.data(LibraryGridModel::LookRole).value<TileLook>();
    const QRectF tile(option.rect);
    // An animated tile also depends on m_animationMs, which is not among the values a picture is
    // checked against, so it is drawn anew each time.
    if (look.isAnimating() || !drawsOnWholePixels(painter, option.rect)) {
        paintTile(painter, tile, look, index);
        return;
    }
    // A download's progress moves only the ring: it is drawn over a picture
    // of the tile without it.
    const bool ringOnTop = ringIsTopmost(look, tile);
    TileLook pictured = look;
    if (ringOnTop) {
        // With the ring hidden and its value zeroed, looks that differ only in progress become
        // equal and share one picture.
        pictured.ringHidden = true;
        pictured.ringValue = 0;
    }
    // The thumbnail as it would be drawn now (asking for it queues its decode).
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Zero means no thumbnail to show yet. Once the decode is there the image's serial takes its
    // place, and after a failure the broken mark does; either way the key changes, and the picture
    // made without the thumbnail is no longer used.
    quint64 thumbnail = 0;
    const GridImage image = index.data(LibraryGridModel::ImageRole).value<GridImage>();
    if (m_images && !image.isNull() && look.kind == TileKind::Product) {
        if (!m_images->imageFor(image, thumbnailPixelSize(image.size(), ratio)).isNull())
            thumbnail = image.serial();
        else if (m_images->hasFailed(image))
            thumbnail = kBrokenThumbnail;
    }
    const QString language = Language::selectedLanguage();
    // The key is only a hash, and two different tiles may share one. That is why the picture keeps
    // the values themselves and each is compared below before it is used.
    const size_t key = qHashMulti(qHash(pictured), thumbnail, option.rect.width(), option.rect.height(), ratio, language);
    const Picture *picture = m_pictures.object(key);
    if (!picture || picture->look != pictured || picture->thumbnail != thumbnail || picture->size != option.rect.size()
        || picture->ratio != ratio || picture->language != language) {
        // A tile is pictured when it is painted again: the first screen
        // after a population is drawn directly, without fresh memory.
        if (!m_seenOnce.contains(key)) {
            // Forgetting them all costs each tile no more than one extra direct drawing.
            if (m_seenOnce.size() >= kSeenOnceLimit)
                m_seenOnce.clear();
            m_seenOnce.insert(key);
            // Drawn with the full look, not the pictured one, because no ring is added afterwards
            // on this path.
            paintTile(painter, tile, look, index);
            return;
        }
        // The pixmap is sized in device pixels, and setting its ratio lets paintTile go on using
        // logical units: a 200 by 300 tile at ratio 2 gets 400 by 600 pixels.
        auto *drawn = new Picture{pictured, thumbnail, option.rect.size(), ratio, language, QPixmap(option.rect.size() * ratio)};
        drawn->pixmap.setDevicePixelRatio(ratio);
        QPainter onPicture(&drawn->pixmap);
        paintTile(&onPicture, QRectF(QPointF(0, 0), tile.size()), pictured, index);
        // The painter has to let go of the pixmap before the insert, which may delete it at once.
        onPicture.end();
        // At 32 bits, 400 by 600 pixels are 960000 bytes, entered as 937 kilobytes. The minimum of
        // 1 keeps a tiny picture from counting as free.
        const qint64 bytes = qint64(drawn->pixmap.width()) * drawn->pixmap.height() * drawn->pixmap.depth() / 8;
        // From here the cache owns `drawn`. It deletes a picture costlier than the whole budget
        // and returns false, so the pointer must not be used after this call.
        if (!m_pictures.insert(key, drawn, qMax<qint64>(1, bytes / 1024))) {
            // Larger than the whole budget: drawn directly.
            paintTile(painter, tile, look, index);
            return;
        }
        // Looked up again because the earlier pointer was null or belonged to the entry this
        // insert replaced.
        picture = m_pictures.object(key);
    }
    painter->drawPixmap(option.rect.topLeft(), picture->pixmap);
    if (ringOnTop) {
        painter->save();
        // Takes the real look, as the pictured one has lost the ring and its value.
        paintRing(painter, look, tile);
        painter->restore();
    }
}

void LibraryTileDelegate::paintTile(QPainter *painter, const QRectF &tile, const TileLook &look, const QModelIndex &index) const
{
    painter->save();
    // Fills the whole tile before anything else; a new pixmap starts with undefined pixels, and
    // this fill replaces them.
    painter->fillRect(tile, Qt::white);
    if (look.kind == TileKind::Folder)
        paintFolder(painter, tile, look, index);
    else
        paintProduct(painter, tile, look, index);
    // The border comes last so that no part reaching the tile's edge covers it.
    drawBorder(painter, tile, grey(224));
    painter->restore();
}

void LibraryTileDelegate::paintThumbnail(QPainter *painter, const QRectF &area, const QModelIndex &index) const
{
    // This ground stays visible around a thumbnail that does not fill the area, and alone while
    // the decode is pending.
    painter->fillRect(area, grey(242));
    const GridImage image = index.data(LibraryGridModel::ImageRole).value<GridImage>();
    if (m_images && !image.isNull()) {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Null both while the decode is pending and after it failed; hasFailed below tells them
        // apart, so the placeholder book appears only for a failure. The size is worked out as in
        // paintContent, so both ask for the same image.
        const QImage decoded = m_images->imageFor(image, thumbnailPixelSize(image.size(), ratio));
        if (!decoded.isNull()) {
            // The decoded image is in device pixels; dividing by the ratio brings it to the units
            // of the area it is fitted into.
            QSizeF size = QSizeF(decoded.size()) / ratio;
            size.scale(area.size(), Qt::KeepAspectRatio);
            const QRectF target(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(),
                                size.height());
            painter->save();
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(target, decoded);
            painter->restore();
        } else if (m_images->hasFailed(image)) {
            drawPlaceholderBook(painter, area);
        }
    }
    drawBorder(painter, area, grey(224));
}

// Later parts cover earlier ones: the mask dims the thumbnail, then ring, spinner, update button
// and message panel go on top. ringIsTopmost relies on this order. An empty rect from partRect
// means that the look does not show the part.
void LibraryTileDelegate::paintProduct(QPainter *painter, const QRectF &tile, const TileLook &look,
                                       const QModelIndex &index) const
{
    using TileGeometry::partRect;
    paintThumbnail(painter, partRect(TilePart::Thumbnail, look, tile), index);

    const QRectF mask = partRect(TilePart::Mask, look, tile);
    if (!mask.isEmpty())
        painter->fillRect(mask, QColor::fromRgbF(0, 0, 0, 0.8f));
    paintRing(painter, look, tile);
    const QRectF spinner = partRect(TilePart::Spinner, look, tile);
    if (!spinner.isEmpty())
        drawSpinner(painter, spinner, m_animationMs);
    // The update button lies over the thumbnail and its mask.
    const QRectF update = partRect(TilePart::UpdateButton, look, tile);
    if (!update.isEmpty()) {
        drawIcon(painter, update, look.updateImage);
        drawText(painter, update, CustomLocalizedString(QStringLiteral("ID_STRING_CONTENT_UPDATE")),
                 tileFont("SFUIText-Regular", 13), Qt::white, Qt::AlignCenter);
    }
    const QRectF panel = partRect(TilePart::MessagePanel, look, tile);
    if (!panel.isEmpty()) {
        painter->fillRect(panel, QColor::fromRgbF(0, 0, 0, 0.8f));
        drawText(painter, partRect(TilePart::MessageLabel, look, tile), look.message,
                 tileFont("SFUIText-Regular", 13), Qt::white, Qt::AlignCenter | Qt::TextWordWrap);
        const QRectF dots = partRect(TilePart::Dots, look, tile);
        if (!dots.isEmpty()) {
            static const char *const names[] = {"dot3", "dot2", "dot1"};
            // The image changes every 500 ms, in the order dot3, dot2, dot1; at 1500 ms the index
            // is 3 % 3 = 0 and dot3 returns.
            drawIcon(painter, dots, QString::fromLatin1(names[(m_animationMs / 500) % 3]));
        }
    }

    drawText(painter, partRect(TilePart::Title, look, tile), look.title, TileGeometry::titleFont(), grey(76),
             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
    // Two lines when one cannot hold it ("von" and a long publisher).
    drawText(painter, partRect(TilePart::Author, look, tile), look.author, tileFont("SFUIText-Regular", 12),
             grey(135), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);

    const QRectF band = partRect(TilePart::OptionBand, look, tile);
    // The buttons belong to the band, so without it there is nothing left to draw.
    if (band.isEmpty())
        return;
    drawBorder(painter, band, grey(224));
    drawIcon(painter, partRect(TilePart::InfoButton, look, tile), QStringLiteral("info"));
    // A disabled download button keeps its image but is faded to 45 percent.
    drawIcon(painter, partRect(TilePart::DownloadButton, look, tile), look.downloadImage,
             look.downloadButtonEnabled ? 1.0 : 0.45);
    const QRectF external = partRect(TilePart::ExternalButton, look, tile);
    if (!external.isEmpty()) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(external, 4, 4);
        painter->fillPath(path, QColor::fromRgbF(0.2f, 83 / 255.0f, 173 / 255.0f, 1.0f));
        painter->restore();
        drawText(painter, external, look.externalTitle, tileFont("SFUIText-Medium", 14), Qt::white,
                 Qt::AlignCenter);
    }
    const QRectF launch = partRect(TilePart::LaunchButton, look, tile);
    if (!launch.isEmpty()) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(grey(200), 1));
        // The half-unit inset centres the one-wide pen on a row of pixels at ratio 1; on the
        // rect's own edge the smoothed line would spread over two.
        painter->drawRoundedRect(launch.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter->restore();
        drawText(painter, launch, CustomLocalizedString(QStringLiteral("ID_LABEL_LAUNCH_CONTENT_TEXT")),
                 TileGeometry::titleFont(), grey(76), Qt::AlignCenter);
    }
}

// Draws from the look alone and asks for no thumbnail, which agrees with paintContent leaving the
// thumbnail value at zero for tiles that are not products.
void LibraryTileDelegate::paintFolder(QPainter *painter, const QRectF &tile, const TileLook &look,
                                      const QModelIndex &) const
{
    using TileGeometry::partRect;
    const QRectF area = partRect(TilePart::Thumbnail, look, tile);
    painter->fillRect(area, grey(248));
    drawIcon(painter, area.adjusted(16, 24, -16, -24), QStringLiteral("folder"));
    drawBorder(painter, area, grey(224));
    drawText(painter, partRect(TilePart::Title, look, tile), look.title, TileGeometry::titleFont(),
             grey(76), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap);
    const QRectF lower = partRect(TilePart::OpenFolderButton, look, tile);
    drawBorder(painter, lower, grey(224));
    drawText(painter, lower, CustomLocalizedString(QStringLiteral("ID_LABEL_OPEN_FOLDER_TEXT")),
             TileGeometry::titleFont(), grey(76), Qt::AlignCenter);
}

bool LibraryTileDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                      const QModelIndex &index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            const TileLook look = index.data(LibraryGridModel::LookRole).value<TileLook>();
            // Tests against the same look and rect that painting uses, so a click finds the parts
            // where they are drawn.
            const TilePart part = TileGeometry::hitTest(look, QRectF(option.rect), mouse->position());
            if (part != TilePart::None) {
                emit partClicked(index, part);
                // True marks the release as handled and keeps it from the base class; a release
                // that hits no part, or comes from another button, still goes there.
                return true;
            }
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
