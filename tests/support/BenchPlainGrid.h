#pragma once

// The reference of a grid of products: what a plain Qt program shows for a
// shelf. A list view of tiles of the client's size, each drawn with its
// picture decoded from its file at the size it is shown (when the tile is
// first painted, kept after, also for the next list), its title and author,
// and the icons of its two buttons. Nothing is read for a tile that is not
// painted. A new list replaces the model's rows, as a search narrows them.

#include "library/TileGeometry.h"
#include "library/TileState.h"
#include "util/Resources.h"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTimer>

#include <chrono>
#include <utility>
#include <vector>

namespace bench {

struct PlainTile
{
    QString title;
    QString author;
    QString picture; // the picture's file
};

class PlainTileModel : public QAbstractListModel
{
public:
    explicit PlainTileModel(std::vector<PlainTile> tiles, QObject *parent = nullptr)
        : QAbstractListModel(parent)
        , m_tiles(std::move(tiles))
    {
    }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_tiles.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::DisplayRole && index.isValid() ? QVariant(m_tiles[size_t(index.row())].title) : QVariant();
    }
    const PlainTile &tile(int row) const { return m_tiles[size_t(row)]; }
    void setTiles(std::vector<PlainTile> tiles)
    {
        beginResetModel();
        m_tiles = std::move(tiles);
        endResetModel();
    }

private:
    std::vector<PlainTile> m_tiles;
};

class PlainTileDelegate : public QStyledItemDelegate
{
public:
    explicit PlainTileDelegate(const PlainTileModel *model, QObject *parent = nullptr)
        : QStyledItemDelegate(parent)
        , m_model(model)
        , m_info(Resources::path(QStringLiteral("images/info.png")))
        , m_download(Resources::path(QStringLiteral("images/download.png")))
    {
    }
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return TileGeometry::tileSize(false); }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRectF tile(option.rect);
        const PlainTile &item = m_model->tile(index.row());
        painter->save();
        painter->fillRect(tile, Qt::white);
        const QRectF picture = TileGeometry::partRect(TilePart::Thumbnail, TileLook(), tile);
        painter->fillRect(picture, QColor(242, 242, 242));
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QImage image = decoded(item.picture, (picture.size() * ratio).toSize());
        if (!image.isNull()) {
            QSizeF size = QSizeF(image.size()) / ratio;
            size.scale(picture.size(), Qt::KeepAspectRatio);
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(QRectF(picture.center() - QPointF(size.width(), size.height()) / 2, size), image);
        }
        painter->setPen(QColor(224, 224, 224));
        painter->drawRect(picture.adjusted(0.5, 0.5, -0.5, -0.5));
        // The title and author under the picture, two icon buttons under them.
        const QRectF below(tile.left() + 5, picture.bottom() + 6, tile.width() - 10, tile.bottom() - picture.bottom() - 12);
        const qreal buttons = 32;
        const QRectF text(below.left(), below.top(), below.width(), below.height() - buttons);
        painter->setPen(QColor(76, 76, 76));
        painter->drawText(QRectF(text.left(), text.top(), text.width(), text.height() * 0.6), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                          item.title);
        painter->setPen(QColor(135, 135, 135));
        painter->drawText(QRectF(text.left(), text.top() + text.height() * 0.6, text.width(), text.height() * 0.4),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, item.author);
        const QRectF band(tile.left(), below.bottom() - buttons, tile.width(), buttons);
        painter->drawPixmap(QRectF(band.left() + 8, band.top() + 4, 24, 24), m_info, QRectF(m_info.rect()));
        painter->drawPixmap(QRectF(band.right() - 32, band.top() + 4, 24, 24), m_download, QRectF(m_download.rect()));
        painter->setPen(QColor(224, 224, 224));
        painter->drawRect(tile.adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
    }

private:
    // The picture decoded at the size it fills, once per file.
    QImage decoded(const QString &path, const QSize &area) const
    {
        const auto it = m_decoded.constFind(path);
        if (it != m_decoded.cend())
            return *it;
        QImageReader reader(path);
        QSize size = reader.size();
        if (size.isValid() && !size.isEmpty()) {
            size.scale(area, Qt::KeepAspectRatio);
            reader.setScaledSize(size.expandedTo(QSize(1, 1)));
        }
        const QImage image = reader.read();
        m_decoded.insert(path, image);
        return image;
    }

    const PlainTileModel *m_model;
    QPixmap m_info;
    QPixmap m_download;
    mutable QHash<QString, QImage> m_decoded;
};

// The grid: the view, its model and delegate.
class PlainGrid : public QListView
{
    // The moment the view is first painted, once the frame is done.
    struct FirstPaint : QObject
    {
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (posted || event->type() != QEvent::Paint)
                return false;
            posted = true;
            QTimer::singleShot(0, this, [this] {
                paintedMs = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
            });
            return false;
        }
        bool posted = false;
        double paintedMs = 0;
    };

public:
    explicit PlainGrid(std::vector<PlainTile> tiles)
        : m_model(new PlainTileModel(std::move(tiles), this))
        , m_delegate(new PlainTileDelegate(m_model, this))
        , m_paint(new FirstPaint)
    {
        setViewMode(QListView::IconMode);
        setMovement(QListView::Static);
        setResizeMode(QListView::Adjust);
        setWrapping(true);
        setUniformItemSizes(true);
        setSpacing(TileGeometry::Spacing);
        setSelectionMode(QAbstractItemView::NoSelection);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameShape(QFrame::NoFrame);
        setItemDelegate(m_delegate);
        setModel(m_model);
        m_paint->setParent(this);
        viewport()->installEventFilter(m_paint);
    }
    // The moment (wall clock, ms) the view was first painted with its
    // tiles, once the frame is done; 0 before.
    double paintedMs() const { return m_paint->paintedMs; }
    // A new list of tiles in place of the shown one.
    void setTiles(std::vector<PlainTile> tiles) { m_model->setTiles(std::move(tiles)); }
    int tileCount() const { return m_model->rowCount(); }
    // The tiles in view.
    int tilesInView() const
    {
        int tiles = 0;
        for (int row = 0; row < m_model->rowCount(); ++row) {
            const QRect rect = visualRect(m_model->index(row));
            if (rect.intersects(viewport()->rect()))
                ++tiles;
            else if (rect.top() > viewport()->height())
                break;
        }
        return tiles;
    }

private:
    PlainTileModel *m_model;
    PlainTileDelegate *m_delegate;
    FirstPaint *m_paint;
};

} // namespace bench
