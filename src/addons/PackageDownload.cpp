#include "addons/PackageDownload.h"

#include "util/DispatchQueue.h"
#include "util/NetworkThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace {

void finish(const PackageDownload::Completion &completion, const PackageDownload::Result &result)
{
    DispatchQueue::main().async([completion, result] {
        if (completion)
            completion(result);
    });
}

QString withoutQuery(const QUrl &url)
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

} // namespace

void PackageDownload::start(const QUrl &url, const QString &destination, Progress progress, Completion completion,
                            int timeoutMs)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || destination.isEmpty()) {
        Result refused;
        refused.error = QStringLiteral("refused to download %1").arg(withoutQuery(url));
        finish(completion, refused);
        return;
    }

    NetworkThread::shared().invoke([=](QNetworkAccessManager *manager) {
        const QString partPath = destination + QStringLiteral(".part");
        QDir().mkpath(QFileInfo(destination).absolutePath());
        auto file = std::make_shared<QFile>(partPath);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            Result failed;
            failed.error = QStringLiteral("cannot write %1: %2").arg(partPath, file->errorString());
            finish(completion, failed);
            return;
        }
        QNetworkRequest request(url);
        request.setTransferTimeout(timeoutMs);
        QNetworkReply *reply = manager->get(request);
        auto writeFailed = std::make_shared<bool>(false);

        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, file, writeFailed] {
            const QByteArray chunk = reply->readAll();
            if (!*writeFailed && file->write(chunk) != chunk.size()) {
                *writeFailed = true;
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [progress](qint64 received, qint64 total) {
            if (progress)
                DispatchQueue::main().async([progress, received, total] { progress(received, total); });
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [=] {
            if (reply->isOpen() && !*writeFailed) {
                const QByteArray rest = reply->readAll();
                if (file->write(rest) != rest.size())
                    *writeFailed = true;
            }
            Result result;
            result.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            result.bytes = file->size();
            const bool flushed = file->flush();
            file->close();
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            // Qt may report a body cut short as complete: compare with its length.
            const bool whole = !length.isValid() || !reply->rawHeader("Content-Encoding").isEmpty()
                || length.toLongLong() == result.bytes;
            if (*writeFailed || !flushed)
                result.error = QStringLiteral("cannot write %1").arg(partPath);
            else if (reply->error() != QNetworkReply::NoError && result.statusCode == 0)
                result.error = QStringLiteral("%1: %2").arg(withoutQuery(url),
                                                            reply->errorString().replace(url.toString(), withoutQuery(url)));
            else if (result.statusCode != 200 && result.statusCode != 206)
                result.error = QStringLiteral("%1 answered %2").arg(withoutQuery(url)).arg(result.statusCode);
            else if (reply->error() != QNetworkReply::NoError || !whole)
                result.error = QStringLiteral("%1: the package arrived incomplete").arg(withoutQuery(url));
            if (result.error.isEmpty()) {
                QFile::remove(destination);
                if (QFile::rename(partPath, destination))
                    result.ok = true;
                else
                    result.error = QStringLiteral("cannot move the package to %1").arg(destination);
            }
            if (!result.ok)
                QFile::remove(partPath);
            reply->deleteLater();
            finish(completion, result);
        });
    });
}
