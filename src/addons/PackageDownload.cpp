/*
 * Downloads a package to a file, either with callbacks or by blocking the calling thread. Both
 * entry points use transfer(), which does its work on the network thread and differs only in how
 * the result is handed back: through the main queue or through a promise. The body is written to a
 * locked ".part" file beside the destination and takes the final name only after every check has
 * passed. Write errors and guard stops are recorded first and judged together in the finished
 * handler, which also cleans up.
 */
#include "addons/PackageDownload.h"

#include "server/ServiceRequest.h"
#include "util/DispatchQueue.h"
#include "net/NetworkThread.h"
#include "util/InUseLock.h"
#include "util/PrivateFolder.h"
#include "net/TransferGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <future>
#include <memory>

namespace {

// What Qt may hold of a body not yet written: a slow disk slows the
// transfer down instead of filling the memory.
constexpr qint64 kReadBufferSize = 4 * 1024 * 1024;

// The result is queued even for a refused address, so the caller's completion always runs on the
// main thread. An empty completion is allowed.
void finish(const PackageDownload::Completion &completion, const PackageDownload::Result &result)
{
    DispatchQueue::main().async([completion, result] {
        if (completion)
            completion(result);
    });
}

// Used for error texts, which callers may log.
QString withoutQuery(const QUrl &url)
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

// Runs the transfer on the network thread and hands its result to `done` there.
void transfer(const QUrl &url, const QString &destination, PackageDownload::Progress progress,
              std::function<void(const PackageDownload::Result &)> done, int timeoutMs)
{
    const QString scheme = url.scheme().toLower();
    // A refusal calls `done` on the calling thread before transfer() returns; the promise in
    // fetch() is then already filled when it is waited on.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || destination.isEmpty()) {
        PackageDownload::Result refused;
        refused.error = QStringLiteral("refused to download %1").arg(withoutQuery(url));
        done(refused);
        return;
    }

    NetworkThread::shared().invoke([=](QNetworkAccessManager *manager) {
        const QString partPath = destination + QStringLiteral(".part");
        // Shared because the handlers below are copied and outlive this function, while a QFile
        // cannot be copied.
        auto file = std::make_shared<QFile>(partPath);
        if (!PrivateFolder::makeDataPath(QFileInfo(destination).absolutePath())) {
            PackageDownload::Result failed;
            failed.error = QStringLiteral("cannot write %1: its folder cannot be made").arg(partPath);
            done(failed);
            return;
        }
        // A link at the partial file's name goes; what it points at is never written.
        QFile::remove(partPath);
        // Locked while it fills, so that a second start's sweep of ".part"
        // files leaves it. That sweep may take it only in the moment between
        // its making and its locking, still empty: it is then made again.
        auto inUse = std::make_shared<InUseLock>();
        for (int attempt = 0; attempt < 8 && !inUse->held(); ++attempt) {
            file->close();
            // NewOnly fails if the name is taken, so an existing file is never opened and
            // overwritten here.
            if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                PackageDownload::Result failed;
                failed.error = QStringLiteral("cannot write %1: %2").arg(partPath, file->errorString());
                done(failed);
                return;
            }
            InUseLock::madeUnlocked(partPath);
            *inUse = InUseLock::take(file->handle(), partPath);
        }
        if (!inUse->held()) {
            PackageDownload::Result failed;
            failed.error = QStringLiteral("cannot write %1: it was removed as it was made").arg(partPath);
            done(failed);
            return;
        }
        QNetworkRequest request(url);
        ServiceRequest::setServerNamedFile(request);
        // Qt counts this timeout from the last bytes moved, so a long download that keeps moving
        // is not cut off.
        request.setTransferTimeout(timeoutMs);
        QNetworkReply *reply = manager->get(request);
        reply->setReadBufferSize(kReadBufferSize);
        TransferGuard *guard = TransferGuard::watch(reply, TransferLimits::fileTransfer());
        auto writeFailed = std::make_shared<bool>(false);

        // Using the reply as context runs the handler on the reply's thread and drops the
        // connection when the reply is deleted.
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, guard, file, writeFailed] {
            const QByteArray chunk = reply->readAll();
            // The chunk is counted before it is written, so one the guard rejects never reaches
            // the file. A short write, as on a full disk, ends the transfer.
            if (guard->count(chunk.size()) && !*writeFailed && file->write(chunk) != chunk.size()) {
                *writeFailed = true;
                // The flag is set first because abort() can emit finished() before it returns, and
                // that handler reads the flag.
                reply->abort();
            }
        });
        if (progress) {
            QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [progress](qint64 received, qint64 total) {
                DispatchQueue::main().async([progress, received, total] { progress(received, total); });
            });
        }
        QObject::connect(reply, &QNetworkReply::finished, reply, [=] {
            // Data may still be buffered when finished() arrives. An aborted reply is closed and
            // has nothing to read.
            if (reply->isOpen() && !*writeFailed && !guard->stopped()) {
                const QByteArray rest = reply->readAll();
                if (file->write(rest) != rest.size())
                    *writeFailed = true;
            }
            PackageDownload::Result result;
            // Stays 0 when no HTTP answer came, which separates connection errors from server
            // answers below.
            result.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            result.bytes = file->size();
            // Buffered bytes may fail to reach the disk only now, so the flush result counts as
            // part of writing.
            const bool flushed = file->flush();
            file->close();
            // With a length of 1000 and 640 bytes written, the package is incomplete. A
            // Content-Encoding header skips the comparison, because Qt may write unpacked bytes
            // while the length describes the packed ones.
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            // Qt may report a body cut short as complete: compare with its length.
            const bool whole = !length.isValid() || !reply->rawHeader("Content-Encoding").isEmpty()
                || length.toLongLong() == result.bytes;
            // The order matters: a write failure or guard stop also aborts the reply, and would be
            // reported as a network error if that were tested first.
            if (*writeFailed || !flushed)
                result.error = QStringLiteral("cannot write %1").arg(partPath);
            else if (guard->stopped())
                result.error = QStringLiteral("%1: %2").arg(withoutQuery(url), guard->reason());
            else if (reply->error() != QNetworkReply::NoError && result.statusCode == 0)
                result.error = QStringLiteral("%1: %2").arg(withoutQuery(url),
                                                            reply->errorString().replace(url.toString(), withoutQuery(url)));
            else if (result.statusCode != 200 && result.statusCode != 206)
                result.error = QStringLiteral("%1 answered %2").arg(withoutQuery(url)).arg(result.statusCode);
            else if (reply->error() != QNetworkReply::NoError || !whole)
                result.error = QStringLiteral("%1: the package arrived incomplete").arg(withoutQuery(url));
            if (result.error.isEmpty()) {
                // QFile::rename() does not overwrite, so an older package has to go first.
                QFile::remove(destination);
                if (QFile::rename(partPath, destination))
                    result.ok = true;
                else
                    result.error = QStringLiteral("cannot move the package to %1").arg(destination);
            }
            if (!result.ok)
                QFile::remove(partPath);
            // The lock is held until the partial file has been renamed or removed, which keeps a
            // sweep away from it until then.
            inUse->release();
            // Deletion is deferred because this handler is still running on a signal of the reply.
            reply->deleteLater();
            // Called last, so a thread woken in fetch() finds the file already in place.
            done(result);
        });
    });
}

} // namespace

void PackageDownload::start(const QUrl &url, const QString &destination, Progress progress, Completion completion,
                            int timeoutMs)
{
    transfer(url, destination, std::move(progress), [completion](const Result &result) { finish(completion, result); }, timeoutMs);
}

PackageDownload::Result PackageDownload::fetch(const QUrl &url, const QString &destination, int timeoutMs)
{
    // Waiting on the network thread would block the very thread that has to carry out the
    // transfer.
    Q_ASSERT(!DispatchQueue::isMainThread() && !NetworkThread::shared().isCurrentThread());
    // A std::promise can only be moved, while std::function needs a copyable callable; hence the
    // shared pointer.
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> result = promise->get_future();
    transfer(url, destination, nullptr, [promise](const Result &r) { promise->set_value(r); }, timeoutMs);
    return result.get();
}
