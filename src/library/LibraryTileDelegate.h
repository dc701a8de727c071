#pragma once

#include "library/TileGeometry.h"

#include <QPointer>
#include <QStyledItemDelegate>

class TileImageCache;
struct TileLook;

// Paints the product and folder tiles of a library grid from each row's
// look (LibraryGridModel::LookRole) and image, and reports clicks on a
// tile's parts. Paint and hit tests share TileGeometry.
class LibraryTileDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit LibraryTileDelegate(TileImageCache *images, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Paints one tile into `tile` (tests and benchmarks render tiles this way too).
    void paintTile(QPainter *painter, const QRectF &tile, const TileLook &look, const QModelIndex &index) const;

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
    void paintProduct(QPainter *painter, const QRectF &tile, const TileLook &look, const QModelIndex &index) const;
    void paintFolder(QPainter *painter, const QRectF &tile, const TileLook &look, const QModelIndex &index) const;
    void paintThumbnail(QPainter *painter, const QRectF &area, const QModelIndex &index) const;

    QPointer<TileImageCache> m_images;
    qint64 m_animationMs = 0;
};
