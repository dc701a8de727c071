#pragma once

#include "FakeTenant.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace fake {

// The recordings services of a tenant server under
// "/services/secure/reader/resource/": the page list, the hotspot
// (teacher-submission) list, the upload, the submit-state update and the
// deletion, and the files of the stored recordings under "/recordings/".
//
// Recordings are kept per user (read from the request's token), product,
// object and hotspot, page recordings and teacher submissions apart; a
// repeated upload replaces. Checksums are SHA-256 (hexadecimal). A token the
// service was not given is answered with code 403.
//
// Its routes keep their state alive on their own, so it may go before the
// server does. A Tenant's destructor clears every route of its server: make
// the Tenant first, so it goes last.
class RecordingsService
{
public:
    using Fault = Tenant::Fault;

    enum class Call { PageList, HotspotList, Upload, SubmitState, Deletion, Audio };
    static QString path(Call call); // the audio files: "/recordings/"

    struct Recording
    {
        QString user; // lower case
        QString product;
        QString object;
        QString hotspot;
        bool submission = false; // a teacher submission (hotspot list), else a page recording
        QString pageTitle;
        QString status; // submissions: "NOTSUBMIT", "SUBMIT", …
        QString fileName;
        QByteArray bytes;
        QString checksum() const; // SHA-256, hexadecimal
    };

    // One request as the service saw it, without its body.
    struct Logged
    {
        Call call = Call::PageList;
        QString method;
        QString query;    // still encoded, the token's value masked
        qint64 bytes = 0; // of the uploaded file
        QString sha256;   // of the uploaded file
        qint64 code = 0;  // the service code answered; 0 when none
    };

    explicit RecordingsService(TenantServer &server);

    void addUser(const QString &token, const QString &userName);
    // Asked for the user of a token that was not added (for example the
    // tenant's Tenant::userForToken); called under the service's lock.
    void setUserLookup(std::function<std::optional<QString>(const QString &token)> lookup);

    // Stores a recording as an upload would; `bytes` are its file.
    void put(const Recording &recording);
    QList<Recording> recordings() const;
    void clearRecordings();
    std::optional<Recording> find(const QString &user, const QString &product, const QString &object, const QString &hotspot = QString(),
                                  bool submission = false) const;
    // Where a stored recording's file is served (the list's "audioPath").
    QString audioUrl(const Recording &recording) const;
    // The list entry of a stored recording, for tests that change a member.
    QVariantMap listEntry(const Recording &recording) const;

    // ---- scenario switches ----
    // In place of the normal answer (Tenant::Fault: ServerCode, HttpStatus,
    // EmptyBody, NotJson, NoCode, Silent, Dropped, Custom; for the audio
    // files also CutAfter). A call answered with a fault changes nothing,
    // except with Silent, which does the work and answers late.
    void setFault(Call call, const Fault &fault);
    // Drops every switch below and above.
    void clearSwitches();
    // Members laid over the "object" of the upload and submit-state answers
    // (for example another "object_id").
    void setAnswerChanges(Call call, const QVariantMap &members);
    // Entries added to a list's answer as they are: another user's, another
    // product's, a hostile "audioPath".
    void addListEntry(Call list, const QVariantMap &entry);
    // The next `count` uploads are stored, then their answers stall until
    // the server releases stalled answers.
    void withholdUploadAnswers(int count);

    QList<Logged> log() const;
    void clearLog();
    // The log as JSON, as served at kLogPath for a server in another process.
    static constexpr const char *kLogPath = "/fake/recordings-log.json";

private:
    struct State;
    std::shared_ptr<State> m_state;
    TenantServer &m_server;
};

} // namespace fake
