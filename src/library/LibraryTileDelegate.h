#pragma once

#include "library/TileGeometry.h"
#include "library/TileState.h"

#include <QCache>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>

class TileImageCache;

// Paints the product and folder tiles of a library grid from each row's
// look (LibraryGridModel::LookRole) and image, and reports clicks on a
// tile's parts. Paint and hit tests share TileGeometry.
//
// A tile painted a second time is drawn into a picture kept by everything
// it shows (look, thumbnail, size, language) and copied at later repaints:
// scrolling repaints the same tiles at every step. Running animations are
// drawn directly. The pictures are bounded in bytes.
class LibraryTileDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultPictureBytes = 24 * 1024 * 1024;
    // The frame of the current tile while the grid has the keyboard focus.
    static constexpr int FocusFrameWidth = 3;
    static QColor FocusFrameColour() { return QColor(0, 99, 225); }

    explicit LibraryTileDelegate(TileImageCache *images, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Paints one tile into `tile` (tests and benchmarks render tiles this way too).
    void paintTile(QPainter *painter, const QRectF &tile, const TileLook &look, const QModelIndex &index) const;

    // A text as a tile draws it: the whole text and what fitted its box
    // (lines joined by "\n"; an ellipsis where it was cut).
    struct PaintedText
    {
        QRectF rect;
        QString text;
        QString drawn;
        QFont font;
    };
    // The texts of a tile of `tile`'s size, painted aside.
    QList<PaintedText> paintedTexts(const QRectF &tile, const TileLook &look, const QModelIndex &index) const;

    // The running animations' clock: spinner angle and dot image follow it.
    void setAnimationTime(qint64 ms) { m_animationMs = ms; }
    // The size of the thumbnail as decoded for a header size.
    static QSize thumbnailPixelSize(const QSize &imageSize, qreal devicePixelRatio);

signals:
    // A click released on a part of the tile at `index`.
    void partClicked(const QModelIndex &index, TilePart part);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    struct Picture
    {
        TileLook look;
        quint64 thumbnail = 0; // serial of the decoded thumbnail drawn; 0 while it decodes, all ones for a broken one
        QSize size;
        qreal ratio = 1;
        QString language;
        QPixmap pixmap;
    };
    // Whether `painter` draws `rect` on whole device pixels, so a copied
    // picture matches what direct drawing gives.
    static bool drawsOnWholePixels(const QPainter *painter, const QRect &rect);

    void paintContent(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    static void paintFocusFrame(QPainter *painter, const QRectF &tile);
    void paintProduct(QPainter *painter, const QRectF &tile, const TileLook &look, const QModelIndex &index) const;
    void paintFolder(QPainter *painter, const QRectF &tile, const TileLook &look, const QModelIndex &index) const;
    void paintThumbnail(QPainter *painter, const QRectF &area, const QModelIndex &index) const;

    QPointer<TileImageCache> m_images;
    qint64 m_animationMs = 0;
    mutable QCache<size_t, Picture> m_pictures; // cost in KiB
    mutable QSet<size_t> m_seenOnce;
};
