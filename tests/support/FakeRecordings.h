#pragma once

#include "FakeTenant.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrlQuery>
#include <QVariantMap>

#include <memory>

namespace fake {

// The recording transfers of a tenant server: the upload service of the
// recordings ("save-page-audio.json", a multipart POST) and the audio files
// that the server's recordings lists point at ("/audio/<name>", served with
// byte ranges). Its routes keep their state alive on their own, so it may
// go before the server does. A Tenant's destructor clears every route of
// its server: make the Tenant first, so it goes last.
class RecordingTransfers
{
public:
    using Fault = Tenant::Fault;

    static constexpr const char *kUploadPath = "/services/secure/reader/resource/save-page-audio.json";

    struct Upload
    {
        QString rawQuery;      // the query as it arrived, still encoded
        QUrlQuery query;
        QString contentType;   // of the whole request
        QList<FilePart> parts; // the multipart parts, fields and files
    };

    explicit RecordingTransfers(TenantServer &server);

    // The upload service's address with `query` (already encoded) appended.
    QString uploadUrl(const QString &query = QString()) const;
    // The address of an audio file, its name percent-encoded.
    QString audioUrl(const QString &name) const;
    void setAudio(const QString &name, const QByteArray &bytes);

    // The "object" of the upload answer; by default {"code": 200,
    // "diagMessage": "Success", "checksum": <MD5 of the file part, hex>}.
    void setUploadAnswer(const QVariantMap &object);
    // In place of the normal answer: HttpStatus (204, 404, 500, …), NotJson,
    // EmptyBody, Silent, Dropped, Custom; for audio files also CutAfter.
    void setUploadFault(const Fault &fault);
    void setAudioFault(const Fault &fault);

    // Each upload answer waits this long, so tests can see how many uploads
    // run at once.
    void holdUploads(int milliseconds);
    int mostUploadsAtOnce() const;

    QList<Upload> uploads() const;
    int audioRequestCount() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    TenantServer &m_server;
};

// A WAV file of `milliseconds` of a 440 Hz tone, 16 kHz mono 16-bit.
QByteArray wavTone(int milliseconds, int seed = 0);

} // namespace fake
