#include "downloads/ProductDownloadOperation.h"

#include "app/TavrixManager.h"
#include "platform/DeviceFacts.h"
#include "server/ServiceRequest.h"
#include "util/DispatchQueue.h"
#include "net/NetworkThread.h"
#include "util/PrivateFolder.h"
#include "net/TransferGuard.h"
#include "util/WriteAll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

namespace {

// What Qt may hold of a body that the file has not taken yet: a slow disk
// slows the transfer down instead of filling the memory. A few blocks of
// the heap hold every piece in flight; a larger buffer saves only hand-offs
// between Qt's thread and this one, which cost less than the pages it takes.
constexpr qint64 kReadBufferSize = 1 * 1024 * 1024;
// What one read from the reply takes, and one write gives the file.
constexpr size_t kChunkSize = 1024 * 1024;
// Progress reaches the main thread at most this often (the first report of
// a run at once, what came after a report at the latest this much later): a
// report per batch of Qt's pieces woke the main thread thousands of times a
// download, for a bar a user sees move a few times a second.
constexpr std::chrono::milliseconds kProgressInterval{100};

// Qt's HTTP thread takes a body in pieces of up to the read buffer's size,
// each a QByteArray whose block Qt rounds up to the next power of two: a
// whole piece takes a block of twice the read buffer. Under glibc's default
// thresholds each block is a fresh mapping, or the heap is trimmed after
// it, so every page of every piece faults in again: most of a download's
// CPU time, and more the busier the machine (the further the HTTP thread
// falls behind, the more pieces reach the full size). Blocks this large
// stay on the heap, and that much free heap stays mapped.
void keepBodyPiecesOnTheHeap()
{
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, int(4 * kReadBufferSize));
        mallopt(M_TRIM_THRESHOLD, int(8 * kReadBufferSize));
    });
#endif
}

// Qt's error texts quote the address, and the query may hold the token.
QString withoutQueries(QString text)
{
    static const QRegularExpression addressQuery(QStringLiteral("(\\b[A-Za-z][A-Za-z0-9+.-]*://[^\\s?#]*)[?#]\\S*"));
    return text.replace(addressQuery, QStringLiteral("\\1"));
}

ProductDownloadOperation::Error writeError(int errorNumber)
{
    const bool full = errorNumber == ENOSPC || errorNumber == EDQUOT;
    return {full ? ProductDownloadOperation::Error::OutOfSpace : ProductDownloadOperation::Error::WriteFailed,
            QStringLiteral("cannot write the partial file: %1").arg(QString::fromLocal8Bit(strerror(errorNumber)))};
}

// "bytes 100-199/1000": first byte and whole length (-1 for "*").
bool parseContentRange(const QByteArray &value, qint64 *first, qint64 *length)
{
    static const QRegularExpression re(QStringLiteral("^\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)\\s*$"), QRegularExpression::CaseInsensitiveOption);
    const auto match = re.match(QString::fromLatin1(value));
    if (!match.hasMatch())
        return false;
    *first = match.captured(1).toLongLong();
    *length = match.captured(3) == QLatin1String("*") ? -1 : match.captured(3).toLongLong();
    return true;
}

// "bytes */1000", the length of the file a 416 answer names (-1 for none).
qint64 unsatisfiedRangeLength(const QByteArray &value)
{
    static const QRegularExpression re(QStringLiteral("^\\s*bytes\\s+\\*/(\\d+)\\s*$"), QRegularExpression::CaseInsensitiveOption);
    const auto match = re.match(QString::fromLatin1(value));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

bool isNetworkLayerError(QNetworkReply::NetworkError error)
{
    // Connection, proxy and time-out errors; the higher codes describe an
    // HTTP answer that did arrive.
    return error != QNetworkReply::NoError && int(error) < 200;
}

} // namespace

// ---- ProductDownloadOperation ----

struct ProductDownloadOperation::Transfer
{
    QNetworkReply *reply = nullptr;
    TransferGuard *guard = nullptr; // owned by the reply
    int fd = -1;
    qint64 offset = 0;   // bytes the file held when this answer began
    qint64 received = 0; // body bytes written in this run
    qint64 expected = -1;
    bool headersSeen = false;
    bool writeBody = false;
    bool done = false;
    bool resent = false; // sent once more after a connection closed unanswered
    bool endOfFile = false; // a 416 to a range request: the kept part is the whole file
    bool askWhole = false;  // a 416 naming another length: the kept part is not part of the file
    qint64 bodyCap = -1;         // the most a body without a length may hold; -1 for a body with one
    qint64 nextSpaceCheck = -1;  // run bytes at which the free space is looked at next
    std::chrono::steady_clock::time_point lastReport{}; // when the last progress report was queued
    bool reportArmed = false; // a timer queues the next report
    std::optional<Error> error;
};

QByteArray ProductDownloadOperation::Response::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

ProductDownloadOperation::ProductDownloadOperation(const QUrl &url, const QString &fileIdentifier, const QString &targetPath,
                                                   bool shouldResume, int timeoutMs)
    : m_url(url)
    , m_fileIdentifier(fileIdentifier)
    , m_targetPath(targetPath)
    , m_tempPath(incompleteDownloadFolder() + u'/' + fileIdentifier)
    , m_shouldResume(shouldResume)
    , m_timeoutMs(timeoutMs)
{
}

ProductDownloadOperation::~ProductDownloadOperation() = default;

QString ProductDownloadOperation::incompleteDownloadFolder()
{
    return TavrixManager::singletonInstance()->dataDownloadPath() + QStringLiteral("/Incomplete");
}

QVariantMap ProductDownloadOperation::userInfo() const
{
    std::lock_guard lock(m_mutex);
    return m_userInfo;
}

void ProductDownloadOperation::setUserInfo(const QVariantMap &userInfo)
{
    std::lock_guard lock(m_mutex);
    m_userInfo = userInfo;
}

QString ProductDownloadOperation::productID() const
{
    return userInfo().value(QStringLiteral("productID")).toString();
}

std::optional<ProductDownloadOperation::Response> ProductDownloadOperation::response() const
{
    std::lock_guard lock(m_mutex);
    return m_response;
}

int ProductDownloadOperation::statusCode() const
{
    const auto r = response();
    return r ? r->statusCode : 0;
}

void ProductDownloadOperation::setResponse(const Response &response)
{
    std::lock_guard lock(m_mutex);
    m_response = response;
}

void ProductDownloadOperation::setProgressiveDownloadProgressBlock(Progress block)
{
    std::lock_guard lock(m_mutex);
    m_progress = std::move(block);
}

void ProductDownloadOperation::setCompletionBlockWithSuccess(Success success, Failure failure)
{
    std::lock_guard lock(m_mutex);
    m_success = std::move(success);
    m_failure = std::move(failure);
}

void ProductDownloadOperation::main()
{
    auto self = std::static_pointer_cast<ProductDownloadOperation>(shared_from_this());
    NetworkThread::shared().invoke([self](QNetworkAccessManager *manager) { self->startTransfer(manager); });
}

void ProductDownloadOperation::startTransfer(QNetworkAccessManager *manager)
{
    // A run paused before it began ends here; one that began is ended by the
    // stop, or by its delivery when it already completed.
    if (m_paused.load() || isCancelled()) {
        finish();
        return;
    }
    keepBodyPiecesOnTheHeap();
    auto t = std::make_shared<Transfer>();
    m_transfer = t;

    if (!PrivateFolder::makeDataPath(incompleteDownloadFolder())) {
        Outcome failed;
        failed.error = Error{Error::WriteFailed, QStringLiteral("cannot write the partial file: its folder cannot be made")};
        complete(t, failed);
        return;
    }
    t->fd = ::open(QFile::encodeName(m_tempPath).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Its owner's alone, as the client's other files, whatever the umask (a kept older one too).
    if (t->fd < 0 || ::fchmod(t->fd, 0600) != 0 || (!m_shouldResume && ::ftruncate(t->fd, 0) != 0)) {
        Outcome failed;
        failed.error = writeError(errno);
        complete(t, failed);
        return;
    }
    t->offset = std::max<qint64>(0, ::lseek(t->fd, 0, SEEK_END));
    m_runBytes = 0;
    m_fileBytes = t->offset;
    const qint64 known = m_knownFileLength.load();
    // A kept part longer than the file is no part of it.
    if (known > 0 && t->offset > known) {
        if (::ftruncate(t->fd, 0) != 0 || ::lseek(t->fd, 0, SEEK_SET) != 0) {
            Outcome failed;
            failed.error = writeError(errno);
            complete(t, failed);
            return;
        }
        t->offset = 0;
        m_fileBytes = 0;
    }
    // A run stopped after the last byte arrived kept the whole file: it is
    // used as it is, not continued past its end.
    if (known > 0 && t->offset == known) {
        m_fileLength = known;
        Outcome whole;
        whole.wholeFile = true;
        complete(t, whole);
        return;
    }
    sendRequest(manager, t);
}

void ProductDownloadOperation::sendRequest(QNetworkAccessManager *manager, const std::shared_ptr<Transfer> &t)
{
    QNetworkRequest request(m_url);
    // A redirect to a content host is followed; one that is not (no
    // address, https to http, too many) ends the run with its status.
    ServiceRequest::setServerNamedFile(request);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(m_timeoutMs);
    // Byte ranges of the stored form, never of a compressed one.
    request.setRawHeader("Accept-Encoding", "identity");
    if (t->offset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(t->offset) + '-');
    QNetworkReply *reply = manager->get(request);
    reply->setReadBufferSize(kReadBufferSize);
    t->reply = reply;
    t->guard = TransferGuard::watch(reply, TransferLimits::fileTransfer());

    auto self = std::static_pointer_cast<ProductDownloadOperation>(shared_from_this());
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [self, t] { self->takeHeaders(t); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [self, t] { self->takeData(t); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [self, manager, t] { self->transferFinished(manager, t); });
}

void ProductDownloadOperation::fail(const std::shared_ptr<Transfer> &t, const Error &error)
{
    t->error = error;
    t->writeBody = false;
    t->reply->abort(); // finished() follows, possibly at once
}

void ProductDownloadOperation::takeHeaders(const std::shared_ptr<Transfer> &t)
{
    if (t->headersSeen || t->done)
        return;
    const int status = t->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0)
        return;
    t->headersSeen = true;
    setResponse({status, t->reply->rawHeaderPairs()});
    const QVariant lengthHeader = t->reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 length = lengthHeader.isValid() ? lengthHeader.toLongLong() : -1;
    qint64 fileLength = -1;
    if (status == 200) {
        // The whole file: whatever the partial file held goes.
        if (t->offset > 0 && (::ftruncate(t->fd, 0) != 0 || ::lseek(t->fd, 0, SEEK_SET) != 0)) {
            fail(t, writeError(errno));
            return;
        }
        t->offset = 0;
        t->writeBody = true;
        fileLength = length;
    } else if (status == 206) {
        qint64 first = 0;
        qint64 whole = -1;
        if (!parseContentRange(t->reply->rawHeader("Content-Range"), &first, &whole) || first > t->offset) {
            fail(t, {Error::BadServerResponse, QStringLiteral("the server sent another byte range than asked for")});
            return;
        }
        if (first < t->offset && (::ftruncate(t->fd, first) != 0 || ::lseek(t->fd, first, SEEK_SET) != first)) {
            fail(t, writeError(errno));
            return;
        }
        t->offset = first;
        t->writeBody = true;
        fileLength = whole >= 0 ? whole : (length >= 0 ? first + length : -1);
    } else if (status == 416 && t->offset > 0) {
        // Nothing is left after the kept part, unless the server's file has
        // another length than the part suggests.
        const qint64 whole = unsatisfiedRangeLength(t->reply->rawHeader("Content-Range"));
        t->endOfFile = whole < 0 || whole == t->offset;
        t->askWhole = !t->endOfFile;
        if (t->endOfFile)
            fileLength = t->offset;
    }
    t->expected = t->writeBody ? length : -1;
    if (t->writeBody && length < 0) {
        // A body without a length ends only when the server says so: it may
        // hold what the file's known length leaves, and the disk is watched.
        const qint64 whole = fileLength >= 0 ? fileLength : m_knownFileLength.load();
        t->bodyCap = whole > 0 ? std::max<qint64>(0, whole - t->offset) : MaximumBodyWithoutLength;
        t->nextSpaceCheck = SpaceCheckInterval;
    }
    m_expected = length;
    m_fileLength = fileLength;
    m_fileBytes = t->offset;
}

void ProductDownloadOperation::takeData(const std::shared_ptr<Transfer> &t)
{
    takeHeaders(t);
    if (t->done)
        return;
    // The body goes through one reused buffer of this thread: readAll() would
    // join Qt's pieces into a fresh allocation of up to the read buffer's size
    // for every batch, which cost more than the transfer and the write.
    thread_local std::vector<char> buffer(kChunkSize);
    const qint64 before = t->received;
    for (;;) {
        const qint64 got = t->reply->read(buffer.data(), qint64(buffer.size()));
        if (got <= 0)
            break;
        if (!t->guard->count(got))
            return;
        if (!t->writeBody)
            continue;
        if (t->bodyCap >= 0 && t->received + got > t->bodyCap) {
            discardBody(t);
            fail(t, {Error::TooLarge, QStringLiteral("the answer without a length ran past %1 bytes").arg(t->bodyCap)});
            return;
        }
        if (const int error = writeAll(t->fd, buffer.data(), got)) {
            const Error failure = writeError(error);
            if (failure.code == Error::OutOfSpace)
                discardBody(t);
            fail(t, failure);
            return;
        }
        t->received += got;
        if (t->nextSpaceCheck >= 0 && t->received >= t->nextSpaceCheck) {
            t->nextSpaceCheck = t->received + SpaceCheckInterval;
            const DeviceFacts::FreeSpace space = DeviceFacts::current().freeSpaceAtPath(QFileInfo(m_tempPath).path());
            if (space.ok && space.bytes < MinimumFreeSpace) {
                discardBody(t);
                fail(t, {Error::OutOfSpace, QStringLiteral("the disk is full: %1 bytes free").arg(space.bytes)});
                return;
            }
        }
    }
    if (t->received == before)
        return;
    m_runBytes = t->received;
    m_fileBytes = t->offset + t->received;
    queueProgress(t);
}

void ProductDownloadOperation::discardBody(const std::shared_ptr<Transfer> &t)
{
    // What the file held before this answer stays for a resume; with
    // nothing of it left, the partial file goes.
    if (t->offset == 0)
        ::unlink(QFile::encodeName(m_tempPath).constData());
    else if (::ftruncate(t->fd, t->offset) != 0)
        qWarning().noquote() << QStringLiteral("cannot shorten the partial file: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    t->received = 0;
    m_runBytes = 0;
    m_fileBytes = t->offset;
}

void ProductDownloadOperation::resend(QNetworkAccessManager *manager, const std::shared_ptr<Transfer> &t)
{
    t->resent = true;
    t->headersSeen = false;
    t->reportArmed = false; // its timer goes with the reply
    QObject::disconnect(t->reply, nullptr, nullptr, nullptr);
    t->reply->deleteLater();
    sendRequest(manager, t);
}

void ProductDownloadOperation::queueProgress(const std::shared_ptr<Transfer> &t)
{
    // An armed report reads the numbers when it is delivered.
    if (t->reportArmed)
        return;
    auto self = std::static_pointer_cast<ProductDownloadOperation>(shared_from_this());
    auto send = [self, t] {
        t->lastReport = std::chrono::steady_clock::now();
        if (!self->m_progressQueued.exchange(true))
            DispatchQueue::main().async([self] { self->deliverProgress(); });
    };
    const auto wait = t->lastReport + kProgressInterval - std::chrono::steady_clock::now();
    if (wait <= wait.zero()) {
        send();
        return;
    }
    // Owned by the reply: a transfer that ends first reports its last bytes
    // with its end.
    t->reportArmed = true;
    QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(wait), t->reply, [t, send] {
        t->reportArmed = false;
        if (!t->done)
            send();
    });
}

void ProductDownloadOperation::transferFinished(QNetworkAccessManager *manager, const std::shared_ptr<Transfer> &t)
{
    if (t->done)
        return;
    if (!t->error)
        takeData(t);
    const int status = t->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = t->reply->error();

    // A kept-alive connection that the server closed just as the request went
    // out brings no answer at all: the request goes out once more.
    if (!t->error && status == 0 && error == QNetworkReply::RemoteHostClosedError && t->received == 0 && !t->resent) {
        resend(manager, t);
        return;
    }
    // A kept part the server's file does not continue: the whole file once more.
    if (!t->error && t->askWhole && !t->resent) {
        if (::ftruncate(t->fd, 0) == 0 && ::lseek(t->fd, 0, SEEK_SET) == 0) {
            t->offset = 0;
            t->askWhole = false;
            m_fileBytes = 0;
            resend(manager, t);
            return;
        }
        t->error = writeError(errno);
    }

    Outcome outcome;
    if (status != 0) {
        outcome.hasResponse = true;
        outcome.response = {status, t->reply->rawHeaderPairs()};
        setResponse(outcome.response);
    }
    const bool accepted = (status >= 200 && status <= 299) || t->endOfFile;
    // Qt may end a connection closed in the middle of the body as a success:
    // the byte count decides.
    const bool bodyComplete = t->expected >= 0 ? t->received == t->expected : !isNetworkLayerError(error);
    if (t->error) {
        outcome.error = t->error;
    } else if (stoppedByGuard(t->guard)) {
        // A trickle ends as a time-out does; the partial file stays for a resume.
        const bool tooSlow = t->guard->verdict() == TransferGuard::Verdict::TooSlow;
        outcome.error = Error{tooSlow ? Error::TooSlow : Error::NetworkFailure, t->guard->reason()};
    } else if (accepted && (t->writeBody ? bodyComplete : !isNetworkLayerError(error))) {
        const qint64 fileLength = m_fileLength.load();
        outcome.wholeFile = t->endOfFile || (t->writeBody && (fileLength < 0 || t->offset + t->received == fileLength));
    } else if (accepted && t->writeBody && !isNetworkLayerError(error)) {
        outcome.error = Error{Error::Incomplete,
                              QStringLiteral("the connection closed after %1 of %2 bytes").arg(t->received).arg(t->expected)};
    } else if (status == 0 || isNetworkLayerError(error)) {
        outcome.error = Error{Error::NetworkFailure, withoutQueries(t->reply->errorString())};
    } else {
        outcome.error = Error{Error::BadServerResponse, QStringLiteral("the server answered %1").arg(status)};
    }
    complete(t, outcome);
}

void ProductDownloadOperation::complete(const std::shared_ptr<Transfer> &t, const Outcome &outcome)
{
    if (t->done)
        return;
    t->done = true;
    if (t->fd >= 0)
        ::close(t->fd);
    t->fd = -1;
    if (t->reply) {
        QObject::disconnect(t->reply, nullptr, nullptr, nullptr);
#ifdef __GLIBC__
        // The pieces Qt still held go with the reply; kept on the heap for
        // speed, they go back to the system once the transfer is over.
        QObject::connect(t->reply, &QObject::destroyed, [] { malloc_trim(0); });
#endif
        t->reply->deleteLater();
    }
    m_transfer.reset();
    auto self = std::static_pointer_cast<ProductDownloadOperation>(shared_from_this());
    DispatchQueue::main().async([self, outcome] {
        // What arrived since the last report, before the end is told.
        self->deliverProgress();
        self->deliver(outcome);
    });
}

void ProductDownloadOperation::stopTransfer()
{
    const std::shared_ptr<Transfer> t = m_transfer;
    if (!t || t->done)
        return;
    t->done = true;
    if (t->reply) {
        QObject::disconnect(t->reply, nullptr, nullptr, nullptr);
        t->reply->abort();
        t->reply->deleteLater();
    }
    if (t->fd >= 0)
        ::close(t->fd);
    t->fd = -1;
    m_transfer.reset();
    finish();
}

void ProductDownloadOperation::pause()
{
    if (m_paused.exchange(true))
        return;
    auto self = std::static_pointer_cast<ProductDownloadOperation>(shared_from_this());
    NetworkThread::shared().invoke([self](QNetworkAccessManager *) { self->stopTransfer(); });
}

void ProductDownloadOperation::cancelled()
{
    std::function<void()> leave;
    {
        std::lock_guard lock(m_mutex);
        leave = std::move(m_leaveQueue);
    }
    if (leave)
        leave();
    pause();
}

void ProductDownloadOperation::deliverProgress()
{
    m_progressQueued = false;
    if (m_paused.load() || isCancelled())
        return;
    const qint64 run = m_runBytes.load();
    const qint64 chunk = run - m_reportedRunBytes;
    if (chunk <= 0)
        return;
    m_reportedRunBytes = run;
    Progress progress;
    {
        std::lock_guard lock(m_mutex);
        progress = m_progress;
    }
    if (progress)
        progress(*this, chunk, run, m_expected.load(), m_fileBytes.load(), m_fileLength.load());
}

void ProductDownloadOperation::deliver(const Outcome &outcome)
{
    finish();
    m_wholeFile = !outcome.error && outcome.wholeFile;
    if (m_paused.load() || isCancelled())
        return;

    std::function<void()> leave;
    Success success;
    Failure failure;
    {
        std::lock_guard lock(m_mutex);
        leave = std::move(m_leaveQueue);
        success = m_success;
        failure = m_failure;
    }
    if (leave)
        leave();

    std::optional<Error> error = outcome.error;
    if (!error) {
        // The completed file takes its place; one already there is refused.
        struct stat st;
        if (::lstat(QFile::encodeName(m_tempPath).constData(), &st) == 0) {
            if (::lstat(QFile::encodeName(m_targetPath).constData(), &st) == 0) {
                error = Error{Error::FileExists, QStringLiteral("a file already exists at the download's target")};
            } else {
                if (!PrivateFolder::makeDataPath(QFileInfo(m_targetPath).absolutePath())
                    || !QFile::rename(m_tempPath, m_targetPath))
                    error = Error{Error::WriteFailed, QStringLiteral("cannot move the download to its target")};
            }
        }
    }
    if (error) {
        if (failure)
            failure(*this, *error);
    } else if (success) {
        success(*this, outcome.response);
    }
}

// ---- ProductDownloadQueue ----

ProductDownloadQueue::ProductDownloadQueue(const QString &name, int maxConcurrentOperationCount)
    : m_queue(name, maxConcurrentOperationCount)
{
}

void ProductDownloadQueue::addOperation(const std::shared_ptr<ProductDownloadOperation> &operation)
{
    if (!operation)
        return;
    {
        std::lock_guard lock(m_mutex);
        {
            std::lock_guard opLock(operation->m_mutex);
            operation->m_leaveQueue = [this, raw = operation.get()] { remove(raw); };
        }
        m_operations.push_back(operation);
    }
    m_queue.addOperation(operation);
}

std::vector<std::shared_ptr<ProductDownloadOperation>> ProductDownloadQueue::operations() const
{
    std::lock_guard lock(m_mutex);
    return m_operations;
}

int ProductDownloadQueue::operationCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_operations.size());
}

void ProductDownloadQueue::removeOperations(const std::function<bool(const ProductDownloadOperation &)> &match)
{
    std::vector<std::shared_ptr<ProductDownloadOperation>> removed;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_operations.begin(); it != m_operations.end();) {
            if (match(**it)) {
                removed.push_back(*it);
                it = m_operations.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto &operation : removed) {
        {
            std::lock_guard lock(operation->m_mutex);
            operation->m_leaveQueue = nullptr;
        }
        operation->pause();
    }
}

void ProductDownloadQueue::remove(const ProductDownloadOperation *operation)
{
    std::lock_guard lock(m_mutex);
    m_operations.erase(std::remove_if(m_operations.begin(), m_operations.end(),
                                      [operation](const auto &op) { return op.get() == operation; }),
                       m_operations.end());
}
