/*
 * Answers recording uploads and audio downloads from one State that the two route handlers and the
 * public methods share. The handlers hold it through a shared pointer and do not touch the
 * RecordingTransfers object, which may therefore be destroyed first. An upload is recorded,
 * optionally held, and then answered with a success object or a fault; its file is not added to
 * the audio map, which setAudio() fills. wavTone() stands apart and makes sample audio for either
 * direction.
 */
#include "FakeRecordings.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace fake {

// The mutex guards the other members; handlers copy what they need and build their responses after
// releasing it.
struct RecordingTransfers::State
{
    mutable std::mutex mutex;
    std::condition_variable wake;
    QMap<QString, QByteArray> audio;
    // Empty stands for the default answer, which is built per upload because it carries that
    // file's checksum.
    QVariantMap uploadAnswer;
    Fault uploadFault;
    Fault audioFault;
    int holdMs = 0;
    int uploadsNow = 0;
    int mostUploads = 0;
    QList<Upload> uploads;
    int audioRequests = 0;

    // The fault for this answer, counted; none when it has none left.
    static std::optional<Fault> take(Fault &fault)
    {
        // The fault is changed in place, so the caller must hold the mutex. A count of 2 gives two
        // faults and then none; a negative count is not reduced and has no end.
        if (fault.kind == Fault::None || fault.count == 0)
            return std::nullopt;
        if (fault.count > 0)
            --fault.count;
        return fault;
    }
};

namespace {

Response statusAnswer(int status)
{
    // A 204 response has no body. Other statuses appear twice: 500 gives {"object": {"code": 500}}
    // with HTTP status 500.
    if (status == 204)
        return Response::empty(204);
    return Response::json(QVariantMap{{QStringLiteral("object"), QVariantMap{{QStringLiteral("code"), status}}}}, status);
}

const QByteArray kHtml = "<html><body>Service unavailable</body></html>";

} // namespace

RecordingTransfers::RecordingTransfers(TenantServer &server)
    : m_state(std::make_shared<State>())
    , m_server(server)
{
    auto state = m_state;
    server.on(QStringLiteral("POST"), QString::fromLatin1(kUploadPath), [state](const Request &request) {
        Upload upload;
        upload.query = request.query;
        upload.rawQuery = request.query.toString(QUrl::FullyEncoded);
        upload.contentType = request.header(QStringLiteral("content-type"));
        upload.parts = request.files;
        QByteArray file;
        // The first part with a file name is taken as the file, since plain form fields have none.
        // Without one, the default checksum is that of zero bytes.
        for (const FilePart &part : request.files) {
            if (!part.filename.isEmpty()) {
                file = part.content;
                break;
            }
        }
        std::optional<Fault> fault;
        QVariantMap object;
        int hold = 0;
        {
            std::unique_lock lock(state->mutex);
            // Recorded before the fault is looked at, so a refused or dropped upload is listed as
            // well.
            state->uploads.append(upload);
            fault = State::take(state->uploadFault);
            object = state->uploadAnswer;
            hold = state->holdMs;
            // This upload is counted before the maximum is taken: with two already waiting, a
            // third makes it 3.
            state->mostUploads = std::max(state->mostUploads, ++state->uploadsNow);
            // Waiting on the condition variable releases the mutex, so other uploads can come in
            // and be counted. Sleeping with the lock held would let them through one at a time and
            // keep the maximum at 1.
            if (hold > 0)
                state->wake.wait_for(lock, std::chrono::milliseconds(hold));
            --state->uploadsNow;
        }
        if (object.isEmpty()) {
            object = {{QStringLiteral("code"), 200},
                      {QStringLiteral("diagMessage"), QStringLiteral("Success")},
                      {QStringLiteral("checksum"), QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Md5).toHex())}};
        }
        const Response normal = Response::json(QVariantMap{{QStringLiteral("object"), object}});
        if (!fault)
            return normal;
        switch (fault->kind) {
        case Fault::ServerCode:
            // The code and message are replaced; other members, such as the checksum, stay as in
            // the normal answer.
            object.insert(QStringLiteral("code"), fault->value);
            object.insert(QStringLiteral("diagMessage"), QStringLiteral("refused"));
            return Response::json(QVariantMap{{QStringLiteral("object"), object}});
        case Fault::HttpStatus:
            return statusAnswer(fault->value);
        case Fault::NotJson:
            return Response::text(kHtml, 200, "text/html");
        case Fault::EmptyBody:
            return Response::empty(200);
        case Fault::Silent:
            return Response::slow(normal, fault->value);
        case Fault::Dropped:
            return Response::dropped();
        case Fault::Custom:
            return fault->answer;
        default:
            return normal;
        }
    });
    server.on(QStringLiteral("GET"), QStringLiteral("^/audio/.+"), [state](const Request &request) {
        const QString name = request.path.mid(QStringLiteral("/audio/").size());
        // Optional, so that a file set with no bytes stays distinct from one that was not set.
        std::optional<QByteArray> bytes;
        std::optional<Fault> fault;
        {
            std::lock_guard lock(state->mutex);
            ++state->audioRequests;
            if (state->audio.contains(name))
                bytes = state->audio.value(name);
            fault = State::take(state->audioFault);
        }
        // Faults come before the check for the file, so they also apply to unknown names. Silent
        // and CutAfter need the file: for an unknown name they end in 404, with their count
        // already reduced.
        if (fault) {
            switch (fault->kind) {
            case Fault::HttpStatus:
                return fault->value == 404 ? Response::text("Not found", 404) : statusAnswer(fault->value);
            case Fault::NotJson:
                return Response::text(kHtml, 200, "text/html");
            case Fault::EmptyBody:
                return Response::empty(200);
            case Fault::Dropped:
                return Response::dropped();
            case Fault::Custom:
                return fault->answer;
            default:
                break; // the file itself, changed below
            }
        }
        if (!bytes)
            return Response::text("Not found", 404);
        // Left at 200, the server answers a range request with 206.
        Response answer = Response::file(*bytes, "audio/wav");
        if (fault && fault->kind == Fault::CutAfter)
            answer.cutAfterBytes = fault->value;
        if (fault && fault->kind == Fault::Silent)
            answer.delayMs = fault->value;
        return answer;
    });
}

QString RecordingTransfers::uploadUrl(const QString &query) const
{
    return m_server.baseUrl() + QString::fromLatin1(kUploadPath) + (query.isEmpty() ? QString() : u'?' + query);
}

QString RecordingTransfers::audioUrl(const QString &name) const
{
    // "a b.wav" becomes "a%20b.wav"; a slash in the name is encoded too.
    return m_server.baseUrl() + QStringLiteral("/audio/") + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

void RecordingTransfers::setAudio(const QString &name, const QByteArray &bytes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->audio.insert(name, bytes);
}

void RecordingTransfers::setUploadAnswer(const QVariantMap &object)
{
    std::lock_guard lock(m_state->mutex);
    m_state->uploadAnswer = object;
}

void RecordingTransfers::setUploadFault(const Fault &fault)
{
    std::lock_guard lock(m_state->mutex);
    m_state->uploadFault = fault;
}

void RecordingTransfers::setAudioFault(const Fault &fault)
{
    std::lock_guard lock(m_state->mutex);
    m_state->audioFault = fault;
}

void RecordingTransfers::holdUploads(int milliseconds)
{
    std::lock_guard lock(m_state->mutex);
    // Uploads already waiting keep the time they started with.
    m_state->holdMs = milliseconds;
}

int RecordingTransfers::mostUploadsAtOnce() const
{
    std::lock_guard lock(m_state->mutex);
    // The highest value since construction; it does not fall when uploads finish.
    return m_state->mostUploads;
}

QList<RecordingTransfers::Upload> RecordingTransfers::uploads() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->uploads;
}

int RecordingTransfers::audioRequestCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->audioRequests;
}

QByteArray wavTone(int milliseconds, int seed)
{
    constexpr int kRate = 16000;
    // 250 ms gives 4000 samples, 8000 data bytes and a file of 8044 bytes. The int product has
    // room for up to 134217 ms.
    const int samples = kRate * milliseconds / 1000;
    const quint32 dataBytes = quint32(samples) * 2;
    QByteArray wav;
    wav.reserve(int(44 + dataBytes));
    // WAV numbers are little-endian whatever the byte order of the host.
    auto u32 = [&wav](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    auto u16 = [&wav](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    wav.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8 is 36, plus the data.
    u32(36 + dataBytes);
    wav.append("WAVEfmt ");
    // The length of the format block that follows: 2 + 2 + 4 + 4 + 2 + 2 bytes.
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(kRate);
    // Bytes per second, then bytes per sample frame and bits per sample; the three must agree with
    // the rate and the mono 16-bit format.
    u32(kRate * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(dataBytes);
    // Seeds set files apart by pitch: seed 3 gives 500 Hz.
    const double frequency = 440.0 + 20.0 * seed;
    // The peak of 8000 fits a signed 16-bit sample, and the cast to unsigned keeps the bits of
    // negative values.
    for (int i = 0; i < samples; ++i)
        u16(quint16(qint16(8000.0 * std::sin(2.0 * M_PI * frequency * i / kRate))));
    return wav;
}

} // namespace fake
