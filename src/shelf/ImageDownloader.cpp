#include "shelf/ImageDownloader.h"

#include "app/TavrixManager.h"
#include "server/ServiceRequest.h"
#include "server/URLSessionManager.h"
#include "server/WebServices.h"
#include "net/CurlAccessManager.h"
#include "util/DispatchQueue.h"
#include "util/InUseLock.h"
#include "util/SafePath.h"

#include <QDebug>
#include <QBuffer>
#include <QImageReader>
#include <QSize>
#include <QtEndian>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A thumbnail is a cache that the next refresh fetches again: it replaces
// the old file whole, so a reader never sees half a picture, but it is not
// synced to disk, which cost more than the fetch itself.
// On failure, `code` is the system's error number (errno) of the step
// that failed.
bool replaceThumbnailByRename(const QString &path, const QByteArray &data, QString *error, int *code)
{
    QTemporaryFile temp(path + QStringLiteral(".XXXXXX.part"));
    errno = 0;
    if (!temp.open()) {
        *code = errno ? errno : EIO;
        *error = temp.errorString();
        return false;
    }
    // Locked while it fills, so that a second start's sweep of ".part" files
    // leaves it; one that took it as it was made costs this picture.
    InUseLock::madeUnlocked(temp.fileName());
    const InUseLock inUse = InUseLock::take(temp.handle(), temp.fileName());
    if (!inUse.held()) {
        *code = errno ? errno : ENOENT;
        *error = QStringLiteral("%1 was removed as it was made").arg(temp.fileName());
        return false;
    }
    if (temp.write(data) != data.size() || !temp.flush()) {
        *code = errno ? errno : EIO;
        *error = temp.errorString();
        return false;
    }
    std::error_code failure;
    std::filesystem::rename(QFile::encodeName(temp.fileName()).toStdString(), QFile::encodeName(path).toStdString(), failure);
    if (failure) {
        *code = failure.value();
        *error = QString::fromStdString(failure.message());
        return false;
    }
    temp.setAutoRemove(false);
    return true;
}

#if defined(O_TMPFILE)
// Whether linkat() may name a descriptor itself: kernels before 6.10 allow
// it only to privileged processes. Learnt from the first refusal, so that
// the others go straight through /proc.
std::atomic<bool> gLinkByDescriptor{true};

bool linkDescriptor(int fd, const QByteArray &name)
{
    if (gLinkByDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT && errno != EPERM)
            return false;
        gLinkByDescriptor.store(false, std::memory_order_relaxed);
    }
    const QByteArray unnamed = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, unnamed.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0;
}
#endif

// The whole of `data` to `fd`, retried where a signal cut a write short.
bool writeAll(int fd, const QByteArray &data)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A picture is written unnamed and linked in whole once written: one change
// of the folder, where a named temporary file and its rename make two,
// which the four picture threads all wait for. A picture that exists
// already (a changed one) is linked under a temporary name and renamed
// over it, without writing it again. False where the file system or /proc
// does not allow an unnamed file, leaving nothing; `*tried` then false.
bool linkThumbnail(const QString &folder, const QString &path, const QByteArray &data, bool *tried, QString *error, int *code)
{
    *tried = false;
#if defined(O_TMPFILE)
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (!writeAll(fd, data)) {
        ::close(fd);
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    if (linkDescriptor(fd, name)) {
        ::close(fd);
        return true;
    }
    if (errno != EEXIST) {
        ::close(fd);
        return false;
    }
    // Under a name the start's sweep of ".part" files removes after a kill;
    // locked before it gets that name, so that a second start's sweep leaves it.
    *tried = true;
    const InUseLock inUse = InUseLock::take(fd, QString());
    const QByteArray temporary = name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".part";
    bool replaced = linkDescriptor(fd, temporary);
    if (replaced && ::rename(temporary.constData(), name.constData()) != 0) {
        const int failure = errno;
        ::unlink(temporary.constData());
        errno = failure;
        replaced = false;
    }
    if (!replaced) {
        *code = errno ? errno : EIO;
        *error = qt_error_string(*code);
    }
    ::close(fd);
    return replaced;
#else
    Q_UNUSED(folder);
    Q_UNUSED(path);
    Q_UNUSED(data);
    return false;
#endif
}

// `path` is a file of `folder`.
bool replaceThumbnail(const QString &folder, const QString &path, const QByteArray &data, QString *error, int *code)
{
    bool tried = false;
    if (linkThumbnail(folder, path, data, &tried, error, code))
        return true;
    return !tried && replaceThumbnailByRename(path, data, error, code);
}

// A picture of a product the database holds no row of yet, written in
// place: a kill that leaves it half written leaves no row either, and a
// product without a row has its pictures fetched again and written over
// them; the grid shows no product before its pictures are in. False (and
// nothing left) when it cannot be written so, e.g. a link in its place.
bool writeNewThumbnail(const QString &path, const QByteArray &data)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    bool written = writeAll(fd, data);
    written = ::close(fd) == 0 && written;
    if (!written)
        ::unlink(name.constData());
    return written;
}

// A PNG's size is in its first chunk, which must be IHDR: read here, without
// an image reader, whose plugin lookup the four picture threads queue for.
// Zero when the data does not begin as a PNG does.
QSize pngHeaderSize(const QByteArray &data)
{
    static const QByteArray signature = QByteArrayLiteral("\x89PNG\r\n\x1a\n");
    static const QByteArray header = QByteArrayLiteral("\0\0\0\x0dIHDR");
    if (data.size() < 24 || !data.startsWith(signature) || data.mid(8, 8) != header)
        return {};
    const auto at = [&data](int offset) { return qFromBigEndian<quint32>(data.constData() + offset); };
    const quint32 width = at(16);
    const quint32 height = at(20);
    // The format allows at most 2^31 - 1 either way.
    if (width > 0x7fffffffu || height > 0x7fffffffu)
        return {};
    return QSize(int(width), int(height));
}

// The picture's header names a format Qt reads and a size: an error page
// sent as a picture is refused without decoding every picture whole.
bool looksLikeImage(const QByteArray &data)
{
    if (!pngHeaderSize(data).isEmpty())
        return true;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        return false;
    if (reader.supportsOption(QImageIOHandler::Size))
        return !reader.size().isEmpty();
    return !reader.read().isNull();
}

const QString kGridType = QStringLiteral("_GRID_THUMBNAIL");
const QString kListType = QStringLiteral("_LIST_THUMBNAIL");

} // namespace

ImageDownloader::ImageDownloader(const Products &productRecord, const QString &key,
                                 std::shared_ptr<ImageDownloaderDelegate> delegate)
    : m_indexPath(key)
    , m_productRecord{productRecord.productID, productRecord.gridThumbnailPath, productRecord.listThumbnailPath,
                      productRecord.isThumbnailDownloaded, productRecord.isThumbnailUpdateRequired}
    , m_delegate(std::move(delegate))
{
}

ImageDownloader::~ImageDownloader()
{
    // The delegate may own the queue this operation runs on: its last
    // reference must never go on one of that queue's threads.
    if (m_delegate && !DispatchQueue::isMainThread())
        DispatchQueue::main().async([delegate = std::move(m_delegate)] {});
}

Products ImageDownloader::productRecord() const
{
    std::lock_guard lock(m_mutex);
    Products product;
    product.productID = m_productRecord.productID;
    product.gridThumbnailPath = m_productRecord.gridThumbnailPath;
    product.listThumbnailPath = m_productRecord.listThumbnailPath;
    product.isThumbnailDownloaded = m_productRecord.isThumbnailDownloaded;
    product.isThumbnailUpdateRequired = m_productRecord.isThumbnailUpdateRequired;
    return product;
}

void ImageDownloader::main()
{
    // The transfers run on the network thread, which also writes each
    // picture as it comes; the product whose pictures ended before starts
    // the next one's there, no picture thread woken for it.
    fetch(kGridType);
}

void ImageDownloaderDelegate::tell(Outcome outcome)
{
    ImageDownloaderDelegate *delegate = outcome.delegate.get();
    // Only the queued outcomes and the task hold the delegate: its last
    // reference goes on the main thread.
    std::shared_ptr<ImageDownloaderDelegate> forTask;
    {
        std::lock_guard lock(delegate->m_outcomesMutex);
        if (delegate->m_outcomes.empty())
            forTask = outcome.delegate;
        delegate->m_outcomes.push_back(std::move(outcome));
    }
    if (forTask)
        DispatchQueue::main().async([delegate = std::move(forTask)] { delegate->tellQueued(); });
}

void ImageDownloaderDelegate::tellQueued()
{
    std::vector<Outcome> outcomes;
    {
        std::lock_guard lock(m_outcomesMutex);
        outcomes.swap(m_outcomes);
    }
    for (Outcome &outcome : outcomes) {
        if (outcome.done)
            imageDownloaderDidFinish(outcome.downloader);
        else
            imageDownloaderDidFail(outcome.downloader);
    }
}

void ImageDownloader::fetch(const QString &type)
{
    QString address;
    bool replacing = false;
    {
        std::lock_guard lock(m_mutex);
        replacing = m_productRecord.isThumbnailUpdateRequired;
        m_productRecord.isThumbnailDownloaded = QStringLiteral("NO");
        if (type == kGridType)
            address = m_productRecord.gridThumbnailPath;
        else if (type == kListType)
            address = m_productRecord.listThumbnailPath;
    }
    const QString random = QString::number(qint32(QRandomGenerator::global()->generate()));
    const QString fullAddress = address.isNull() ? QString() : QStringLiteral("%1?rand=%2").arg(address, random);

    // Only web addresses are fetched: a server-given "file:" address must
    // not copy a local file into the data folder.
    const QUrl url(fullAddress);
    const QString scheme = url.scheme().toLower();
    if (fullAddress.isEmpty() || !url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        failed(type, fullAddress, 104, QStringLiteral("(no web address)"));
        end(false);
        return;
    }
    URLRequest request = ServiceRequest::makeRequest(url);
    // A content host's redirect is followed; an address of this machine
    // reaches its local services, not the tenant's pictures, and is refused
    // before connecting unless the tenant itself is served there.
    ServiceRequest::setServerNamedFile(request.request);
    request.limits = TransferLimits::fileTransfer();
    request.limits.maxBytes = MaximumPictureBytes;
    auto self = std::static_pointer_cast<ImageDownloader>(shared_from_this());
    startServiceRequest(request, [self = std::move(self), type, fullAddress, replacing](ServiceResponseInfo info) {
        const bool stored = self->store(type, fullAddress, replacing, info);
        if (stored && type == kGridType)
            self->fetch(kListType);
        else
            self->end(stored);
    });
}

void ImageDownloader::failed(const QString &type, const QString &fullAddress, qint64 code, const QString &why)
{
    qWarning().noquote() << QStringLiteral("Download failed for Product %1%2\nDownload Path : %3").arg(m_indexPath, type, fullAddress)
                         << why;
    m_responseCode = code;
}

bool ImageDownloader::store(const QString &type, const QString &fullAddress, bool replacing, const ServiceResponseInfo &info)
{
    const int status = ServiceRequest::httpStatus(info);
    // An answer other than 200 (an error page) is no picture.
    if (status != 200 && status != 0) {
        failed(type, fullAddress, 104, QStringLiteral("(HTTP %1)").arg(status));
        return false;
    }
    if (!info.data || info.data->isEmpty() || info.error) {
        failed(type, fullAddress, 104, ServiceRequest::errorForLog(info));
        return false;
    }
    if (!looksLikeImage(*info.data)) {
        failed(type, fullAddress, 104, QStringLiteral("(not an image)"));
        return false;
    }

    const QString folder = TavrixManager::singletonInstance()->dataDownloadPath();
    const QString path = SafePath::childPath(folder, m_indexPath + type + QStringLiteral(".png"));
    if (path.isEmpty()) {
        failed(type, fullAddress, 104, QStringLiteral("(unsafe file name)"));
        return false;
    }
    QString error;
    int code = 0;
    // A stored product's pictures are replaced whole: its row names them.
    if ((replacing || !writeNewThumbnail(path, *info.data)) && !replaceThumbnail(folder, path, *info.data, &error, &code)) {
        failed(type, fullAddress, code, error);
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_productRecord.isThumbnailDownloaded = QStringLiteral("YES");
    return true;
}

void ImageDownloader::end(bool done)
{
    // The delegate goes with the outcome, so this operation no longer holds
    // it and its destructor has nothing to send to the main thread.
    std::shared_ptr<ImageDownloaderDelegate> target;
    {
        std::lock_guard lock(m_mutex);
        target = std::move(m_delegate);
    }
    if (target)
        ImageDownloaderDelegate::tell({std::static_pointer_cast<ImageDownloader>(shared_from_this()), std::move(target), done});
    finish();
}
