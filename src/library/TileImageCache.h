#pragma once

#include "shelf/GridImage.h"

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>

#include <deque>
#include <memory>
#include <mutex>

class OperationQueue;

// Decoded tile images at the size they are drawn, bounded in bytes. A miss
// queues a decode on a small pool (the newest request first, so the tiles
// on screen come before those scrolled past) and reports the image with
// imageReady(). Main thread, except the pool's own work.
class TileImageCache : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultMaxBytes = 48 * 1024 * 1024;

    explicit TileImageCache(qint64 maxBytes = DefaultMaxBytes, QObject *parent = nullptr);
    ~TileImageCache() override;

    // The image decoded at `pixelSize`, or a null image while it is being
    // decoded (a decode is then queued) or when it cannot be decoded.
    QImage imageFor(const GridImage &image, const QSize &pixelSize);
    // Whether the image's decode has failed (draw a placeholder).
    bool hasFailed(const GridImage &image) const { return m_failed.contains(image.serial()); }

    qint64 costBytes() const { return qint64(m_cache.totalCost()) * 1024; }
    void clear();
    // Blocks until the queued decodes are done (tests, benchmarks).
    void waitForDecodes();

signals:
    void imageReady(quint64 serial);

private:
    struct Request
    {
        GridImage image;
        QSize size;
        QString key;
    };
    static QString keyOf(const GridImage &image, const QSize &size);
    void decodeLoop();
    void delivered(const QString &key, quint64 serial, const QImage &image);

    QCache<QString, QImage> m_cache; // cost in KiB
    QSet<quint64> m_failed;
    QSet<QString> m_queued; // main thread's view of what is waiting or decoding

    std::mutex m_mutex;
    std::deque<Request> m_requests;
    int m_workers = 0;
    std::unique_ptr<OperationQueue> m_pool;
};
