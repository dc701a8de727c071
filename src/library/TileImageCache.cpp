/*
 * Hands out decoded tile images and decodes missing ones on worker threads. A miss in imageFor()
 * queues a request for decodeLoop(), which posts its result to the main queue, where delivered()
 * stores it and signals. The mutex guards the request list and the worker count; the cache and the
 * failed and queued sets belong to the main thread and need no lock.
 */
#include "library/TileImageCache.h"

#include "util/DispatchQueue.h"
#include "util/OperationQueue.h"

#include <QPointer>

namespace {

constexpr int kPoolWidth = 2;
// Requests beyond this are the oldest, for tiles long scrolled past.
constexpr size_t kMaxWaiting = 256;

} // namespace

TileImageCache::TileImageCache(qint64 maxBytes, QObject *parent)
    : QObject(parent)
    , m_pool(std::make_unique<OperationQueue>(QStringLiteral("com.Kestovine.TileImageQueue"), kPoolWidth))
{
    // Costs are in KiB, so 48 MiB becomes 49152.
    m_cache.setMaxCost(qMax<qint64>(1, maxBytes / 1024));
}

TileImageCache::~TileImageCache()
{
    {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
    }
    m_pool.reset(); // waits for decodes in flight; their results find no cache
}

QString TileImageCache::keyOf(const GridImage &image, const QSize &size)
{
    return QString::number(image.serial()) + u'@' + QString::number(size.width()) + u'x' + QString::number(size.height());
}

QImage TileImageCache::imageFor(const GridImage &image, const QSize &pixelSize)
{
    if (image.isNull() || m_failed.contains(image.serial()))
        return QImage();
    const QString key = keyOf(image, pixelSize);
    if (const QImage *cached = m_cache.object(key))
        return *cached;
    if (m_queued.contains(key))
        return QImage();
    m_queued.insert(key);
    bool startWorker = false;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(Request{image, pixelSize, key});
        while (m_requests.size() > kMaxWaiting) {
            const QString dropped = m_requests.front().key;
            m_requests.pop_front();
            // A dropped key must leave this set too, or imageFor() would take it for queued and
            // not ask again.
            m_queued.remove(dropped);
        }
        // Counted under the lock that decodeLoop() holds when it finds the list empty, so a
        // request cannot slip in between and be left without a worker.
        if (m_workers < kPoolWidth) {
            ++m_workers;
            startWorker = true;
        }
    }
    if (startWorker)
        m_pool->addOperation([this] { decodeLoop(); });
    return QImage();
}

void TileImageCache::decodeLoop()
{
    QPointer<TileImageCache> guard(this);
    for (;;) {
        Request request;
        {
            std::lock_guard lock(m_mutex);
            if (m_requests.empty()) {
                --m_workers;
                return;
            }
            request = m_requests.back();
            m_requests.pop_back();
        }
        const QImage image = request.image.decode(request.size);
        DispatchQueue::main().async([guard, key = request.key, serial = request.image.serial(), image] {
            if (guard)
                guard->delivered(key, serial, image);
        });
    }
}

void TileImageCache::delivered(const QString &key, quint64 serial, const QImage &image)
{
    if (!m_queued.remove(key))
        return; // cleared meanwhile
    // Failure is kept by serial, so it holds for every size of the image.
    if (image.isNull())
        m_failed.insert(serial);
    else
        m_cache.insert(key, new QImage(image), int(qMax<qint64>(1, image.sizeInBytes() / 1024)));
    emit imageReady(serial);
}

void TileImageCache::clear()
{
    {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
    }
    // Decodes already running are not stopped; delivered() drops results whose key is gone from
    // here.
    m_queued.clear();
    m_cache.clear();
}

void TileImageCache::waitForDecodes()
{
    // The pool goes first, as its work is what posts to the main queue.
    m_pool->waitUntilAllOperationsAreFinished();
    DispatchQueue::main().waitUntilIdle();
}
