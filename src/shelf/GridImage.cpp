/*
 * Makes handles to picture files and decodes them on demand. Handles come either from a header
 * read at once, which gives a size, or unread, with the size left invalid until decode() looks for
 * it. A failed decode records the file's stamp in a set shared by all threads under a mutex, and
 * fromFile() consults that set before opening anything. An atomic flag in front of the set spares
 * the lock and the file lookup while nothing has failed.
 */
#include "shelf/GridImage.h"

#include "app/TavrixManager.h"
#include "shelf/BookshelfManager.h"
#include "util/Resources.h"
#include "util/SafePath.h"

#include <QDateTime>
#include <QFile>
#include <QtEndian>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>
#include <QStringBuilder>

#include <atomic>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Starts at 1 because serial 0 marks a null handle.
std::atomic<quint64> g_nextSerial{1};

// Files whose body failed to decode, by path, size and modification time:
// a rewritten file is tried again.
std::mutex g_brokenMutex;
QSet<QString> g_broken;
std::atomic<bool> g_anyBroken{false}; // g_broken is not empty

const QLatin1StringView kGridThumbnailSuffix("_GRID_THUMBNAIL.png");

// A 5120-byte file gives "path|5120|" and its modification time in milliseconds; a change of
// either number makes a new stamp, so the old failure no longer matches.
QString fileStamp(const QString &path)
{
    const QFileInfo info(path);
    return path + u'|' + QString::number(info.size()) + u'|'
        + QString::number(info.lastModified().toMSecsSinceEpoch());
}

} // namespace

GridImage GridImage::fromFile(const QString &path)
{
    if (path.isEmpty() || isKnownBroken(path))
        return {};
    // The header only: a PNG's size is in its first 24 bytes, read with one
    // unbuffered call (a population reads thousands of them; a buffered
    // file would copy kilobytes of each); other formats go through the
    // image reader, which reads their headers.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    // A resource path cannot be opened here, so `got` stays -1 and the image reader below takes
    // over.
    if (fd < 0 && !path.startsWith(u':')) // resources are read by the reader
        return {};
    unsigned char head[24];
    ssize_t got = -1;
    if (fd >= 0) {
        got = ::pread(fd, head, sizeof head, 0);
        ::close(fd);
    }
    static const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    QSize size;
    // The signature fills bytes 0 to 7, a chunk length 8 to 11 and the chunk name 12 to 15; width
    // and height follow, big-endian, so bytes 00 00 01 00 mean 256. A file shorter than 24 bytes
    // fails the first test and goes to the reader.
    if (got == ssize_t(sizeof head) && std::memcmp(head, pngSignature, 8) == 0 && std::memcmp(head + 12, "IHDR", 4) == 0) {
        size = QSize(int(qFromBigEndian<quint32>(head + 16)), int(qFromBigEndian<quint32>(head + 20)));
    } else {
        QImageReader reader(path);
        size = reader.size();
    }
    // Also refuses a PNG side of 2^31 or more, which turned negative in the conversion to int.
    if (!size.isValid() || size.isEmpty())
        return {};
    return GridImage(path, size, g_nextSerial++, false);
}

GridImage GridImage::unread(const QString &path)
{
    if (path.isEmpty())
        return {};
    return GridImage(path, QSize(), g_nextSerial++, false);
}

GridImage GridImage::unreadThumbnail(const QString &dataFolder, const QString &productID)
{
    if (dataFolder.isEmpty() || !SafePath::isSafeName(productID))
        return {};
    // The folder goes in as the path; the product id beside it tells path() to join them.
    return GridImage(dataFolder, QSize(), g_nextSerial++, false, productID);
}

QString GridImage::path() const
{
    if (!d)
        return QString();
    if (d->productID.isNull())
        return d->path;
    // Folder "/data" and id "42" give "/data/42_GRID_THUMBNAIL.png".
    return QStringView(d->path) % u'/' % QStringView(d->productID) % kGridThumbnailSuffix;
}

GridImage::GridImage(QString path, QSize size, quint64 serial, bool folder, QString productID)
{
    // Filled through a non-const pointer, then held as const: copies on other threads read the
    // record without a lock, so nothing may change it after this.
    auto *data = new Data;
    data->path = std::move(path);
    data->productID = std::move(productID);
    data->size = size;
    data->serial = serial;
    data->folder = folder;
    d.reset(data);
}

GridImage GridImage::folder()
{
    static const GridImage image = [] {
        const GridImage file = fromFile(Resources::path(QStringLiteral("images/folder.png")));
        // Without the file, drawn as a placeholder.
        return GridImage(file.path(), file.size(), file.isNull() ? g_nextSerial++ : file.serial(), true);
    }();
    return image;
}

QString GridImage::gridThumbnailPath(const QString &productID)
{
    if (!SafePath::isSafeName(productID))
        return QString();
    return SafePath::childPath(TavrixManager::singletonInstance()->dataDownloadPath(), productID + kGridThumbnailSuffix);
}

GridImage GridImage::forProduct(const QString &productID)
{
    const QVariant cached = BookshelfManager::singletonInstance()->dicDataOnDisplay().value(productID).toMap().value(
        QStringLiteral("gridImage"));
    if (cached.canConvert<GridImage>()) {
        const GridImage image = cached.value<GridImage>();
        if (!image.isNull())
            return image;
    }
    // An id that is no safe name gives an empty path here, and so a null handle.
    return fromFile(gridThumbnailPath(productID));
}

QImage GridImage::decode(const QSize &pixelSize) const
{
    const QString path = this->path();
    if (path.isEmpty())
        return QImage();
    QImageReader reader(path);
    const bool sized = pixelSize.isValid() && !pixelSize.isEmpty();
    bool fitAfterwards = false;
    // With a known size the picture is scaled to exactly `pixelSize`, so the caller must choose
    // the proportions.
    if (sized && size().isValid()) {
        reader.setScaledSize(pixelSize);
    } else if (sized) {
        // The header is read through the same open file as the body.
        QSize fitted = reader.size();
        if (fitted.isValid() && !fitted.isEmpty()) {
            fitted.scale(pixelSize, Qt::KeepAspectRatio);
            // A 1000x10 picture fitted into 50x50 comes to 50x0 in whole numbers; the minimum of 1
            // makes it 50x1, a size the reader can produce.
            reader.setScaledSize(fitted.expandedTo(QSize(1, 1)));
        } else {
            // The header gave no usable size, so the picture is read whole and scaled once its
            // real size is known.
            fitAfterwards = true;
        }
    }
    QImage image = reader.read();
    if (fitAfterwards && !image.isNull())
        image = image.scaled(pixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (image.isNull()) {
        std::lock_guard lock(g_brokenMutex);
        g_broken.insert(fileStamp(path));
        g_anyBroken = true;
    }
    return image;
}

bool GridImage::isKnownBroken(const QString &path)
{
    if (!g_anyBroken)
        return false;
    std::lock_guard lock(g_brokenMutex);
    if (g_broken.isEmpty())
        return false;
    return g_broken.contains(fileStamp(path));
}

bool GridImage::isKnownBroken() const
{
    // The flag is tested before path(), which may have to build a string.
    return d && g_anyBroken && isKnownBroken(path());
}

bool GridImage::isThumbnailKnownBroken(const QString &dataFolder, const QString &productID)
{
    // The path is joined after the flag test, so a grid asking about many products builds no
    // strings until a decode has failed.
    return g_anyBroken && isKnownBroken(QStringView(dataFolder) % u'/' % QStringView(productID) % kGridThumbnailSuffix);
}
