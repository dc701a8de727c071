/*
 * Plays a small recordings server: uploads and put() fill a store in memory, and the list,
 * submit-state, deletion and audio routes read or change it. The handlers and the public methods
 * share one State under one mutex, held for nearly the whole of a request, so requests take effect
 * one after another. A request's token is turned into a user first, except on the audio and log
 * routes. The service calls then take any fault set for them, note themselves in the log, and
 * answer normally or with the fault. The handlers own the State jointly with the service object
 * and do not use the object itself.
 */
#include "FakeRecordingsService.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QUrl>

#include <mutex>

namespace fake {

namespace {

const QString kAudio = QStringLiteral("audio");
const QString kObject = QStringLiteral("object");
const QString kRecordingsPrefix = QStringLiteral("/recordings/");

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The code goes in last, so a "code" among the members is replaced by the argument.
QVariantMap withCode(const QString &wrapper, qint64 code, QVariantMap members = {})
{
    members.insert(QStringLiteral("code"), code);
    return {{wrapper, members}};
}

QString maskedQuery(const Request &request)
{
    // The group ties the match to the start of a parameter, so "mytoken=x" is left alone, and puts
    // the "&" back: "a=1&token=abc&b=2" becomes "a=1&token=****&b=2". The result is kept in the
    // log, which is also served over HTTP.
    static const QRegularExpression token(QStringLiteral("(^|&)token=[^&]*"));
    return request.query.toString(QUrl::FullyEncoded).replace(token, QStringLiteral("\\1token=****"));
}

// Where both have a member, the one from members wins.
QVariantMap laidOver(QVariantMap object, const QVariantMap &members)
{
    for (auto it = members.cbegin(); it != members.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

} // namespace

QString RecordingsService::Recording::checksum() const
{
    return sha256(bytes);
}

// The mutex is not recursive and the helpers here do not lock it: callers must hold it, and code
// that holds it must not call the service's public methods.
struct RecordingsService::State
{
    mutable std::mutex mutex;
    QString baseUrl;
    QMap<QString, QString> users; // token → user
    std::function<std::optional<QString>(const QString &token)> userLookup; // for tokens not added
    QMap<QString, Recording> stored; // by key
    // Entries outlive their recording. Deleting and uploading again under the same key gives the
    // same number, and so the same start of the file address.
    QMap<QString, int> ids;          // key → the number in its file address
    QMap<QString, QString> checksums; // key → the SHA-256 of its file, kept when stored
    int nextId = 1;
    QMap<Call, Fault> faults;
    QMap<Call, QVariantMap> answerChanges;
    QMap<Call, QVariantList> extraEntries;
    // How many of the next stored uploads get no complete answer.
    int withhold = 0;
    QList<Logged> log;

    // Identifies a recording: storing under an equal key replaces the old one. The separator keeps
    // "ab" + "c" apart from "a" + "bc", and the leading digit keeps page recordings apart from
    // submissions. The user is matched without regard to case, the other fields exactly.
    static QString key(const QString &user, const QString &product, const QString &object, const QString &hotspot, bool submission)
    {
        return QStringList{submission ? QStringLiteral("2") : QStringLiteral("1"), user.toLower(), product, object, hotspot}.join(u'\x1f');
    }
    static QString key(const Recording &r) { return key(r.user, r.product, r.object, r.hotspot, r.submission); }

    // Under the lock.
    std::optional<Fault> takeFault(Call call)
    {
        // The copy is taken before the count goes down. A fault that is used up stays in the map
        // with count 0 and no longer applies; a negative count has no end.
        auto it = faults.find(call);
        if (it == faults.end() || it->kind == Fault::None || it->count == 0)
            return std::nullopt;
        const Fault fault = *it;
        if (it->count > 0)
            --it->count;
        return fault;
    }

    void store(const Recording &recording, const QString &checksum)
    {
        const QString k = key(recording);
        stored.insert(k, recording);
        checksums.insert(k, checksum);
        // A replaced recording keeps its number, so addresses handed out earlier lead to the new
        // bytes.
        if (!ids.contains(k))
            ids.insert(k, nextId++);
    }

    QString audioUrl(const Recording &recording) const
    {
        // A recording that was not stored gets number 0. Numbers start at 1, so that address leads
        // to no file.
        return baseUrl + kRecordingsPrefix + QString::number(ids.value(key(recording))) + u'/'
            + QString::fromLatin1(QUrl::toPercentEncoding(recording.fileName));
    }

    // Address and checksum are looked up by key, not worked out from the bytes given. For a
    // recording that was not stored the checksum is empty.
    QVariantMap listEntry(const Recording &r) const
    {
        QVariantMap entry{{QStringLiteral("userName"), r.user},         {QStringLiteral("product_id"), r.product},
                          {QStringLiteral("object_id"), r.object},       {QStringLiteral("page_title"), r.pageTitle},
                          {QStringLiteral("audioPath"), audioUrl(r)},    {QStringLiteral("checksum"), checksums.value(key(r))}};
        if (r.submission) {
            entry.insert(QStringLiteral("hotspotId"), r.hotspot);
            entry.insert(QStringLiteral("status"), r.status);
        }
        return entry;
    }

    void note(Call call, const Request &request, qint64 code, qint64 fileBytes = 0, const QString &fileChecksum = QString())
    {
        Logged entry;
        entry.call = call;
        entry.method = request.method;
        entry.query = maskedQuery(request);
        entry.code = code;
        entry.bytes = fileBytes;
        entry.sha256 = fileChecksum;
        log << entry;
    }
};

QString RecordingsService::path(Call call)
{
    switch (call) {
    case Call::PageList:
        return QStringLiteral("/services/secure/reader/resource/get-page-audio.json");
    case Call::HotspotList:
        return QStringLiteral("/services/secure/reader/resource/get-page-hotspot.json");
    case Call::Upload:
        return QStringLiteral("/services/secure/reader/resource/save-page-audio.json");
    case Call::SubmitState:
        return QStringLiteral("/services/secure/reader/resource/update-page-audio.json");
    case Call::Deletion:
        return QStringLiteral("/services/secure/reader/resource/delete-page-audio.json");
    case Call::Audio:
        // Just the fixed start: a number and the file name follow it in a real address.
        return kRecordingsPrefix;
    }
    return QString();
}

RecordingsService::RecordingsService(TenantServer &server)
    : m_state(std::make_shared<State>())
    , m_server(server)
{
    auto state = m_state;
    // Copied once, so that file addresses can be built from the State alone; the server's address
    // must be settled before the service is made.
    state->baseUrl = server.baseUrl();

    // The user of the request's token, or none (under the state's lock).
    auto userOf = [state](const Request &request) {
        const QString token = formValue(request, QStringLiteral("token"));
        // Added users come before the lookup. An empty result means the token is unknown, which
        // the handlers answer with code 403.
        if (const QString user = state->users.value(token); !user.isEmpty() || !state->userLookup)
            return user;
        // The lookup runs with the mutex held, so it must not call back into this service: that
        // would deadlock.
        return state->userLookup(token).value_or(QString()).toLower();
    };

    // Both lists share one handler and differ in whether they pick submissions or page recordings.
    for (const Call list : {Call::PageList, Call::HotspotList}) {
        server.on(QStringLiteral("GET"), path(list), [state, list, userOf](const Request &request) {
            std::lock_guard lock(state->mutex);
            const QString user = userOf(request);
            if (user.isEmpty()) {
                state->note(list, request, 403);
                return Response::json(withCode(kAudio, 403));
            }
            const QString product = formValue(request, QStringLiteral("product_id"));
            QVariantList entries;
            // Read as const so that the loop does not detach the map. Entries come out in key
            // order, not in the order of upload.
            for (const Recording &r : std::as_const(state->stored)) {
                // An exact comparison, which works because users are put in lower case both when
                // stored and when resolved from a token.
                if (r.user == user && r.product == product && r.submission == (list == Call::HotspotList))
                    entries << state->listEntry(r);
            }
            // Extra entries are not filtered: they appear for any known user and any product.
            entries << state->extraEntries.value(list);
            const QVariantMap normal = withCode(kAudio, 200, {{QStringLiteral("pageLevelResponseSOList"), entries}});
            // Taken after the user check, so a request refused with 403 does not use up a fault.
            const auto fault = state->takeFault(list);
            // A ServerCode fault is logged with its own code. Other kinds are logged as 200,
            // although the client may see something else.
            state->note(list, request, fault && fault->kind == Fault::ServerCode ? fault->value : 200);
            if (fault) {
                // When no response comes back for the fault, the normal answer below is sent.
                if (auto answer = Tenant::faultResponse(*fault, kAudio, normal))
                    return *answer;
            }
            return Response::json(normal);
        });
    }

    server.on(QStringLiteral("POST"), path(Call::Upload), [state, userOf](const Request &request) {
        // Points into the request, which outlives this call; the content is copied into the
        // recording further down.
        const FilePart *file = nullptr;
        for (const FilePart &part : request.files) {
            if (!part.filename.isEmpty()) {
                file = &part;
                break;
            }
        }
        std::lock_guard lock(state->mutex);
        const QString user = userOf(request);
        if (user.isEmpty() || !file) {
            // An unknown user is reported before a missing file. Both are logged, without bytes or
            // checksum, and use up no fault.
            const int code = user.isEmpty() ? 403 : 400;
            state->note(Call::Upload, request, code);
            return Response::json(withCode(kObject, code, {{QStringLiteral("diagMessage"), QStringLiteral("refused")}}));
        }
        Recording r;
        r.user = user;
        r.product = formValue(request, QStringLiteral("product_id"));
        r.object = formValue(request, QStringLiteral("object_id"));
        // "2" marks a submission; any other value, or none, makes a page recording.
        r.submission = formValue(request, QStringLiteral("resource_type")) == QLatin1String("2");
        // Emptied for page recordings, so a stray "hotspotId" cannot give the same page a second
        // key. Deletion does the same.
        r.hotspot = r.submission ? formValue(request, QStringLiteral("hotspotId")) : QString();
        r.pageTitle = formValue(request, QStringLiteral("page_title"));
        r.status = r.submission ? formValue(request, QStringLiteral("status")) : QString();
        r.fileName = file->filename;
        r.bytes = file->content;
        const QString checksum = r.checksum();

        QVariantMap object{{QStringLiteral("diagMessage"), QStringLiteral("Success")},
                           {QStringLiteral("product_id"), r.product},
                           {QStringLiteral("object_id"), r.object},
                           {QStringLiteral("page_title"), r.pageTitle},
                           {QStringLiteral("checksum"), checksum}};
        if (r.submission)
            object.insert(QStringLiteral("hotspotId"), r.hotspot);
        // Answer changes can replace the checksum or the ids in the answer, but not the code, and
        // the stored recording is not affected.
        const QVariantMap normal = withCode(kObject, 200, laidOver(object, state->answerChanges.value(Call::Upload)));
        const auto fault = state->takeFault(Call::Upload);
        // A Silent fault delays the answer of an upload that worked. With other kinds nothing is
        // stored, yet the upload is logged with its size and checksum.
        const bool stores = !fault || fault->kind == Fault::Silent;
        state->note(Call::Upload, request, fault && fault->kind == Fault::ServerCode ? fault->value : 200, r.bytes.size(), checksum);
        if (stores)
            state->store(r, checksum);
        // The recording is already stored at this point, so the client is left waiting for an
        // upload that did succeed. This goes before a Silent fault, whose count has been reduced
        // by then.
        if (stores && state->withhold > 0) {
            --state->withhold;
            Response stalled = Response::json(normal);
            stalled.stallAfterBytes = 0;
            return stalled;
        }
        if (fault) {
            if (auto answer = Tenant::faultResponse(*fault, kObject, normal))
                return *answer;
        }
        return Response::json(normal);
    });

    server.on(QStringLiteral("GET"), path(Call::SubmitState), [state, userOf](const Request &request) {
        std::lock_guard lock(state->mutex);
        const QString user = userOf(request);
        const QString object = formValue(request, QStringLiteral("object_id"));
        const QString hotspot = formValue(request, QStringLiteral("hotspotId"));
        // The last argument restricts the search to submissions. The iterator stays valid because
        // the lock is held to the end.
        auto found = state->stored.find(State::key(user, formValue(request, QStringLiteral("product_id")), object, hotspot, true));
        // Taken whatever the outcome, so here a refused request does use up a fault; deletion
        // works the same way.
        const auto fault = state->takeFault(Call::SubmitState);
        const bool works = !fault || fault->kind == Fault::Silent;
        qint64 code = 403;
        // Known user: 200 when the submission exists, 2607 when it does not. Unknown user: 403.
        if (!user.isEmpty())
            code = found == state->stored.end() ? 2607 : 200;
        // Code 200 implies that the recording was found, so the iterator can be used. Faults other
        // than Silent leave the status as it was.
        if (works && code == 200)
            found->status = formValue(request, QStringLiteral("status"));
        const QVariantMap members{{QStringLiteral("hotspotId"), hotspot}, {QStringLiteral("object_id"), object}};
        const QVariantMap normal = withCode(kObject, code, laidOver(members, state->answerChanges.value(Call::SubmitState)));
        state->note(Call::SubmitState, request, fault && fault->kind == Fault::ServerCode ? fault->value : code);
        if (fault) {
            if (auto answer = Tenant::faultResponse(*fault, kObject, normal))
                return *answer;
        }
        return Response::json(normal);
    });

    server.on(QStringLiteral("POST"), path(Call::Deletion), [state, userOf](const Request &request) {
        std::lock_guard lock(state->mutex);
        const QString user = userOf(request);
        const bool submission = formValue(request, QStringLiteral("resource_type")) == QLatin1String("2");
        const QString key = State::key(user, formValue(request, QStringLiteral("product_id")), formValue(request, QStringLiteral("object_id")),
                                       submission ? formValue(request, QStringLiteral("hotspotId")) : QString(), submission);
        const auto fault = state->takeFault(Call::Deletion);
        const bool works = !fault || fault->kind == Fault::Silent;
        qint64 code = 403;
        if (!user.isEmpty())
            code = state->stored.contains(key) ? 200 : 2607;
        // The number and checksum stay behind. The file's address answers 404 until something is
        // stored under the same key again.
        if (works && code == 200)
            state->stored.remove(key);
        const QVariantMap normal = withCode(kObject, code);
        state->note(Call::Deletion, request, fault && fault->kind == Fault::ServerCode ? fault->value : code);
        if (fault) {
            if (auto answer = Tenant::faultResponse(*fault, kObject, normal))
                return *answer;
        }
        return Response::json(normal);
    });

    // The number alone selects the file; the name after it is not compared.
    server.on(QStringLiteral("GET"), QStringLiteral("^") + kRecordingsPrefix + QStringLiteral("[0-9]+/"), [state](const Request &request) {
        std::lock_guard lock(state->mutex);
        // "/recordings/12/a.wav" gives "12/a.wav", then "12", then 12.
        const int id = request.path.mid(kRecordingsPrefix.size()).section(u'/', 0, 0).toInt();
        // A search by value through the map; an unknown number gives an empty key.
        const QString key = state->ids.key(id);
        // Noted before the outcome is known, so audio requests are logged with code 0 and no size,
        // found or not.
        state->note(Call::Audio, request, 0);
        const auto fault = state->takeFault(Call::Audio);
        // Silent and CutAfter shape the file itself and are applied below. Other kinds are
        // answered first, even for a number that leads to no file.
        if (fault && fault->kind != Fault::Silent && fault->kind != Fault::CutAfter) {
            if (auto answer = Tenant::faultResponse(*fault, kObject, {}))
                return *answer;
        }
        // Both checks are needed, because a number remains known after its recording is gone.
        if (key.isEmpty() || !state->stored.contains(key))
            return Response::text("Not found", 404);
        Response file = Response::file(state->stored.value(key).bytes, "audio/wav");
        if (fault && fault->kind == Fault::Silent)
            file.delayMs = fault->value;
        if (fault && fault->kind == Fault::CutAfter)
            file.cutAfterBytes = fault->value;
        return file;
    });

    // Reading the log adds no entry to it. The call is written as its enum number, so the order of
    // the enum matters to readers of this answer.
    server.on(QStringLiteral("GET"), QString::fromLatin1(kLogPath), [state](const Request &) {
        std::lock_guard lock(state->mutex);
        QVariantList entries;
        for (const Logged &entry : std::as_const(state->log)) {
            entries << QVariantMap{{QStringLiteral("call"), int(entry.call)},  {QStringLiteral("method"), entry.method},
                                   {QStringLiteral("query"), entry.query},     {QStringLiteral("bytes"), entry.bytes},
                                   {QStringLiteral("sha256"), entry.sha256},   {QStringLiteral("code"), entry.code}};
        }
        return Response::json(entries);
    });
}

void RecordingsService::addUser(const QString &token, const QString &userName)
{
    std::lock_guard lock(m_state->mutex);
    // In lower case because the lists compare users exactly.
    m_state->users.insert(token, userName.toLower());
}

void RecordingsService::setUserLookup(std::function<std::optional<QString>(const QString &token)> lookup)
{
    std::lock_guard lock(m_state->mutex);
    m_state->userLookup = std::move(lookup);
}

void RecordingsService::put(const Recording &recording)
{
    Recording r = recording;
    // The same form an upload stores; with capitals left in, the lists would not show the
    // recording to its user.
    r.user = r.user.toLower();
    std::lock_guard lock(m_state->mutex);
    m_state->store(r, r.checksum());
}

QList<RecordingsService::Recording> RecordingsService::recordings() const
{
    std::lock_guard lock(m_state->mutex);
    // In key order: page recordings before submissions, then by user.
    return m_state->stored.values();
}

void RecordingsService::clearRecordings()
{
    std::lock_guard lock(m_state->mutex);
    // File numbers are kept, so a recording put back under the same key gets its former number.
    m_state->stored.clear();
}

std::optional<RecordingsService::Recording> RecordingsService::find(const QString &user, const QString &product, const QString &object,
                                                                    const QString &hotspot, bool submission) const
{
    std::lock_guard lock(m_state->mutex);
    // The user may be in any case. For a page recording that was uploaded, the hotspot must be
    // empty.
    const auto it = m_state->stored.constFind(State::key(user, product, object, hotspot, submission));
    if (it == m_state->stored.cend())
        return std::nullopt;
    return *it;
}

QString RecordingsService::audioUrl(const Recording &recording) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->audioUrl(recording);
}

QVariantMap RecordingsService::listEntry(const Recording &recording) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->listEntry(recording);
}

void RecordingsService::setFault(Call call, const Fault &fault)
{
    std::lock_guard lock(m_state->mutex);
    // Replaces any earlier fault of this call, together with what was left of its count.
    m_state->faults.insert(call, fault);
}

void RecordingsService::clearSwitches()
{
    std::lock_guard lock(m_state->mutex);
    // Users, the lookup, recordings and the log are kept.
    m_state->faults.clear();
    m_state->answerChanges.clear();
    m_state->extraEntries.clear();
    m_state->withhold = 0;
}

void RecordingsService::setAnswerChanges(Call call, const QVariantMap &members)
{
    std::lock_guard lock(m_state->mutex);
    // Replaces the earlier changes for this call instead of adding to them. The upload and
    // submit-state handlers apply them.
    m_state->answerChanges.insert(call, members);
}

void RecordingsService::addListEntry(Call list, const QVariantMap &entry)
{
    std::lock_guard lock(m_state->mutex);
    // Adds to the entries already there; clearSwitches() removes them.
    m_state->extraEntries[list] << entry;
}

void RecordingsService::withholdUploadAnswers(int count)
{
    std::lock_guard lock(m_state->mutex);
    // Sets the number still to withhold rather than adding to it; uploads that are refused or not
    // stored do not reduce it.
    m_state->withhold = count;
}

QList<RecordingsService::Logged> RecordingsService::log() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->log;
}

void RecordingsService::clearLog()
{
    std::lock_guard lock(m_state->mutex);
    m_state->log.clear();
}

} // namespace fake
