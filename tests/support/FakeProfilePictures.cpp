/*
 * Keeps profile pictures in memory and serves them through two routes of the tenant's server, one
 * to fetch and one to replace. An accepted upload is stored under the lower-case user name, where
 * that user's next download finds it. Both handlers hold the shared State, whose mutex also covers
 * the preset answers and the call records that tests read.
 */
#include "FakeProfilePictures.h"

#include <QBuffer>
#include <QImage>
#include <QUrl>

#include <mutex>

namespace fake {

struct TenantProfilePictures::State
{
    mutable std::mutex mutex;
    QMap<QString, QPair<QByteArray, QByteArray>> pictures; // by lower-case user name: bytes, type
    std::optional<Response> downloadAnswer;
    std::optional<Response> uploadAnswer;
    QList<Call> downloads;
    QList<Call> uploads;

    Response download(const Request &request)
    {
        Call call;
        call.query = decodedQuery(request);
        call.rawQuery = request.query.toString(QUrl::FullyEncoded);
        std::lock_guard lock(mutex);
        // Recorded before any answer is chosen, so downloads that end in 404 or a preset answer
        // are listed too.
        downloads << call;
        if (downloadAnswer)
            return *downloadAnswer;
        // Lower-cased as in setPicture() and upload(), so "Anna" and "anna" share one picture.
        const auto it = pictures.constFind(call.query.value(QStringLiteral("userName")).toLower());
        if (it == pictures.constEnd())
            return Response::text("<html><body>No picture</body></html>", 404, "text/html");
        return Response::file(it->first, it->second);
    }

    Response upload(const Request &request)
    {
        Call call;
        call.query = decodedQuery(request);
        call.rawQuery = request.query.toString(QUrl::FullyEncoded);
        // Counts all parts, plain fields included. If several parts have a file name, the last one
        // overwrites the others.
        for (const FilePart &part : request.files) {
            ++call.parts;
            if (part.filename.isEmpty())
                continue;
            call.partName = part.name;
            call.fileName = part.filename;
            call.contentType = part.contentType;
            call.bytes = part.content;
        }
        std::lock_guard lock(mutex);
        const Response answer = uploadAnswer.value_or(uploadCode(200));
        // Success is read from the answer's text, so a preset body needs the compact form without
        // a blank after the colon. An upload without file bytes leaves the old picture in place.
        if (answer.status == 200 && answer.body.contains("\"code\":200") && !call.bytes.isEmpty())
            pictures.insert(call.query.value(QStringLiteral("userName")).toLower(), {call.bytes, call.contentType.toLatin1()});
        // Moved only now, because the picture above is taken from the same call.
        uploads << std::move(call);
        return answer;
    }
};

TenantProfilePictures::TenantProfilePictures(Tenant &, TenantServer &server)
    : d(std::make_shared<State>())
{
    // A local copy, since naming the member d in the lambdas would capture the object instead of
    // the State.
    const std::shared_ptr<State> state = d;
    server.on(QStringLiteral("GET"), downloadPath(), [state](const Request &r) { return state->download(r); });
    server.on(QStringLiteral("POST"), uploadPath(), [state](const Request &r) { return state->upload(r); });
}

void TenantProfilePictures::setPicture(const QString &userName, const QByteArray &bytes, const QByteArray &contentType)
{
    std::lock_guard lock(d->mutex);
    d->pictures.insert(userName.toLower(), {bytes, contentType});
}

QMap<QString, QPair<QByteArray, QByteArray>> TenantProfilePictures::pictures() const
{
    std::lock_guard lock(d->mutex);
    return d->pictures;
}

QByteArray TenantProfilePictures::picture(const QString &userName) const
{
    std::lock_guard lock(d->mutex);
    return d->pictures.value(userName.toLower()).first;
}

void TenantProfilePictures::setDownloadAnswer(const std::optional<Response> &answer)
{
    std::lock_guard lock(d->mutex);
    d->downloadAnswer = answer;
}

void TenantProfilePictures::setUploadAnswer(const std::optional<Response> &answer)
{
    std::lock_guard lock(d->mutex);
    d->uploadAnswer = answer;
}

Response TenantProfilePictures::uploadCode(const QVariant &code, int status)
{
    return Response::json(QVariantMap{{QStringLiteral("code"), code}, {QStringLiteral("message"), QStringLiteral("answer")}}, status);
}

QList<TenantProfilePictures::Call> TenantProfilePictures::downloads() const
{
    std::lock_guard lock(d->mutex);
    return d->downloads;
}

QList<TenantProfilePictures::Call> TenantProfilePictures::uploads() const
{
    std::lock_guard lock(d->mutex);
    return d->uploads;
}

// Forgets the recorded calls only; stored pictures and preset answers stay.
void TenantProfilePictures::clearCalls()
{
    std::lock_guard lock(d->mutex);
    d->downloads.clear();
    d->uploads.clear();
}

// JPEG is lossy, so decoded pixels may differ slightly from rgb; compare with a tolerance. The
// RGB32 format ignores the alpha byte.
QByteArray jpegImage(quint32 rgb)
{
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(rgb);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

} // namespace fake
