/*
 * Records, keeps, deletes and lists audio files for the page, answering each request through a
 * reply object made from its "responseFunction". Start and stop share one recorder, while the file
 * is worked out afresh from each request by targetOf, so a stop or delete must carry the same
 * title, type and hotspot as the start. File work happens in the call itself; rows are read and
 * written in jobs on one queue, which also send the reply. Those jobs capture copies and not this
 * object, so they do not depend on its lifetime.
 */
#include "reader/ReaderRecordings.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TXAlert.h"
#include "productdb/DBAnnotationFilesDataTeacherSubmissionConnect.h"
#include "productdb/DatabaseAnnotationFilesConnect.h"
#include "productdb/TextForm.h"
#include "readerdata/AnnotationSyncServices.h"
#include "shelf/BookshelfManager.h"
#include "util/RecordHelpers.h"
#include "util/SafePath.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>

using ReaderReplies::requestText;
using VO = DataObjectAnnotationFilesVO;
using Pages = DatabaseAnnotationFilesConnect;
using Submissions = DBAnnotationFilesDataTeacherSubmissionConnect;

namespace {

// Asked anew for each request. The queued jobs get the result as a captured value, so opening
// another book meanwhile does not redirect a job already waiting.
QString openProduct()
{
    return BookshelfManager::singletonInstance()->LaunchBookID();
}

// Saving, deleting, listing and status updates all go through this one queue. Moving one of them
// elsewhere would let a list overtake the save that was requested before it.
DispatchQueue &recordingsQueue()
{
    return TavrixManager::singletonInstance()->annotationFileDatabaseQueue();
}

QString indented(const QVariantMap &object)
{
    return QString::fromUtf8(QJsonDocument::fromVariant(object).toJson(QJsonDocument::Indented));
}

} // namespace

ReaderRecordings::ReaderRecordings(PageReplyFactory replies)
    : m_replies(std::move(replies))
{
}

ReaderRecordings::~ReaderRecordings() = default;

// Does nothing harmful when no recorder exists, so startAudioRecording calls it unconditionally.
// The recorder is stopped before it is destroyed, and currentRecorder() gives null afterwards.
void ReaderRecordings::endRecording()
{
    if (m_recorder)
        m_recorder->stopRecording();
    m_recorder.reset();
}

// Start, stop and delete all come through here, so they agree on the file name. An empty path is
// the only sign of failure; the other fields may be filled even then, so callers test the path
// before using the rest.
ReaderRecordings::Target ReaderRecordings::targetOf(const QVariantMap &request)
{
    Target target;
    target.title = requestText(request, "pageTitle");
    target.resourceType = requestText(request, "resourceType");
    // The resource type in the request decides the kind of recording, and with it both the file
    // name here and the table used later. The hotspot is read only for a submission and stays
    // empty for a page recording.
    target.submission = ReaderReplies::isTeacherSubmission(target.resourceType);
    if (target.submission)
        target.hotspot = requestText(request, "hotspotId");
    // The names are checked before the folder is asked for, so a refused request does not create
    // one. A hotspot id is checked only where it becomes part of the file name.
    if (!SafePath::isSafeName(target.title) || (target.submission && !SafePath::isSafeName(target.hotspot))) {
        qWarning().noquote() << QStringLiteral("Refused a recording whose page title or hotspot id is not a file name: \"%1\", \"%2\"")
                                    .arg(target.title, target.hotspot);
        return target;
    }
    const QString folder = TavrixManager::singletonInstance()->setDirectoryPathForUserDataForProduct(openProduct());
    if (folder.isEmpty()) {
        qWarning().noquote() << QStringLiteral("<<<<File creation failed...>>>%1").arg(QStringLiteral("no recordings folder"));
        return target;
    }
    // Page title "p12" gives "p12.wav"; as a submission with hotspot "h3" it gives "p12-h3.wav".
    // createJSONObjectForAudio builds its resourceName in the same "%1-%2" form, so the two should
    // change together.
    const QString name = target.submission ? QStringLiteral("%1-%2").arg(target.title, target.hotspot) : target.title;
    target.path = SafePath::childPath(folder, name + QStringLiteral(".wav"));
    return target;
}

// ---- recording ----

void ReaderRecordings::startAudioRecording(const QVariantMap &request)
{
    const QVariant function = request.value(QStringLiteral("responseFunction"));
    const PageReply reply = m_replies(function);
    // Kept as text for the log line only; the answer itself travels through the reply object.
    const QString functionText = TextForm::of(function);
    // Whatever this start comes to, the earlier recording ends here with a
    // complete file: a refused start must not leave the microphone on.
    endRecording();
    const Target target = targetOf(request);
    bool started = false;
    bool noMicrophone = false;
    // With an empty path no recorder is made, started stays false, and the page gets the 404 reply
    // without an alert.
    if (!target.path.isEmpty()) {
        m_recorder = std::make_unique<TXAudioRecorder>(target.path);
        // A recorder that fails to start stays in m_recorder, because lacksInput() is asked of it
        // next. The following start or stop clears it away.
        started = m_recorder->startRecording();
        // The page says only that recording failed; the reason is ours to give.
        noMicrophone = !started && m_recorder->lacksInput();
        if (noMicrophone)
            TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(),
                                  CustomLocalizedString(QStringLiteral("ID_NO_MICROPHONE_MSG")),
                                  CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
    }
    // A start that works answers 200. A failed one answers 404, and only a missing microphone adds
    // the reason "noMicrophone" to it.
    QString text = ReaderReplies::baseReply(started ? QStringLiteral("200") : QStringLiteral("404"),
                                            started ? QStringLiteral("Success") : QStringLiteral("Failure"));
    // Our page then keeps its own failure notice back: the alert says it all.
    if (noMicrophone)
        text = ReaderReplies::withReason(text, QStringLiteral("noMicrophone"));
    qInfo().noquote() << QStringLiteral("<<<<<<<< response function = %1 %2 JSON object = %3>>>>")
                             .arg(functionText, started ? QStringLiteral("successResponse") : QStringLiteral("failureResponse"), text);
    reply(text);
}

// Ends the recording in every case and then decides whether to keep it. Refusals are answered at
// once, while a kept recording is answered from the queue after its row is written. The file is
// found from the request and not from the recorder, so a stop with nothing running can still
// register a file that is already there.
void ReaderRecordings::stopAudioRecording(const QVariantMap &request)
{
    if (m_recorder)
        m_recorder->stopRecording();
    // The file is complete now; whatever happens below, the recorder goes.
    const std::unique_ptr<TXAudioRecorder> ended = std::move(m_recorder);
    const PageReply reply = m_replies(request.value(QStringLiteral("responseFunction")));

    // Tested after the recorder has stopped, so a declined recording also frees the input. The
    // page gets 202 and no row is written.
    if (!TextForm::readsAsTrue(requestText(request, "save"))) {
        reply(ReaderReplies::audioStatusReply(QStringLiteral("202"), QStringLiteral("Unsaved")));
        return;
    }
    const QString failure = ReaderReplies::audioStatusReply(QStringLiteral("404"), QStringLiteral("Failure"));
    const Target target = targetOf(request);
    if (target.path.isEmpty()) {
        reply(failure);
        return;
    }
    // A usable name does not prove that anything was recorded. Without this test a row could be
    // written for a file that does not exist.
    if (!QFileInfo(target.path).isFile()) {
        qWarning().noquote() << QStringLiteral("No recording to keep at %1").arg(target.path);
        reply(failure);
        return;
    }

    VO record;
    // The stored name is lower-cased for the row and the reply, which is why
    // getProductResourcesData compares user names without regard to case.
    record.userID = AnnotationSyncServices::storedUserName().toLower();
    record.productID = openProduct();
    record.objectID = requestText(request, "objectID");
    record.pageTitle = target.title;
    // The page gets an encoded file URL, in which a blank in the file name appears as "%20". This
    // form is only for the JSON below and is replaced before the row is written.
    record.fileLocalPath = QString::fromUtf8(QUrl::fromLocalFile(target.path).toEncoded());
    record.actionType = requestText(request, "actionType");
    record.resourceType = target.resourceType;
    // New rows start as "false". deleteRecordedAudio reads the same field and archives only rows
    // where it says "true", so a row still holding this value is deleted outright.
    record.isDirty = QStringLiteral("false");
    if (target.submission) {
        record.hotspotID = target.hotspot;
        record.resourceStatus = requestText(request, "status");
    }
    const OperationType type = target.submission ? TeacherSubmissions : PageRecordings;
    // The JSON must be made before fileLocalPath changes, since the page needs the URL and the
    // table the plain path. The text is then fixed and travels into the job as a copy.
    const QByteArray data = QJsonDocument::fromVariant(createJSONObjectForAudio({record}, type)).toJson(QJsonDocument::Indented);
    if (data.isEmpty()) {
        qWarning() << "<<<<error in creating json object>>>>>";
        reply(failure);
        return;
    }
    const QString text = QString::fromUtf8(data);
    // The tables keep the path below the content folder; the upsert takes it
    // from the real path.
    record.fileLocalPath = target.path;
    // The reply comes after the upsert, so a page that waits for it before asking for the list
    // finds its row already handled.
    recordingsQueue().async([record, type, text, reply] {
        if (type == TeacherSubmissions)
            Submissions::addAudioRecordingTeacherSubmissionInfoInAnnotationFilesTable(record);
        else
            Pages::addAudioRecordingInfoInAnnotationFilesTable(record);
        reply(text);
    });
}

// ---- deleting ----

void ReaderRecordings::deleteRecordedAudio(const QVariantMap &request)
{
    const QVariant function = request.value(QStringLiteral("responseFunction"));
    const PageReply reply = m_replies(function);
    const QString failure = ReaderReplies::baseReply(QStringLiteral("404"), QStringLiteral("Failure"));
    const Target target = targetOf(request);
    if (target.path.isEmpty() || !QFileInfo::exists(target.path)) {
        reply(failure);
        return;
    }
    QFile file(target.path);
    if (!file.remove()) {
        qWarning().noquote() << QStringLiteral("<<<<<Error in removing audio recording file == %1>>>>>").arg(file.errorString());
        reply(failure);
        return;
    }
    const QString objectID = requestText(request, "objectID");
    // User and product are read here, before the job is queued, so the row belongs to the user and
    // book that were current when the page asked.
    const QString user = AnnotationSyncServices::storedUserName();
    const QString product = openProduct();
    const QString functionText = TextForm::of(function);
    recordingsQueue().async([target, objectID, user, product, functionText, reply] {
        // A row in step with the server stays, marked, for the sync to delete
        // there; one never uploaded goes now.
        if (target.submission) {
            const VO row = Submissions::getDataFromAnnotationFilesTeacherSubmissionTableForuserID(user, product, objectID, target.hotspot);
            if (row.isDirty.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                Submissions::archieveDataFromAnnotationFilesDataTableWithUserID(user, product, objectID, target.hotspot);
            else
                Submissions::deleteDataFromAnnotationFilesTeacherSubmissionTable(user, product, target.hotspot, objectID);
        } else {
            const VO row = Pages::getAnnotationFromAnnotationFilesDataTableWithUserID(user, product, objectID);
            if (row.isDirty.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                Pages::archieveDataFromAnnotationFilesDataTableWithUserID(user, product, objectID);
            else
                Pages::deleteDataFromAnnotationFilesDataTable(user, product, objectID);
        }
        const QString text = ReaderReplies::baseReply(QStringLiteral("200"), QStringLiteral("Success"));
        qInfo().noquote() << QStringLiteral("<<<<< suucessResponse & Function >>>>>%1,%2").arg(functionText, text);
        reply(text);
    });
}

// ---- lists and hand-ins ----

QVariantMap ReaderRecordings::createJSONObjectForAudio(const QList<VO> &records, OperationType type)
{
    QVariantList list;
    for (const VO &record : records) {
        QVariantMap object{{QStringLiteral("userName"), record.userID},
                           {QStringLiteral("checksum"), record.fileChecksum},
                           {QStringLiteral("object_id"), record.objectID},
                           {QStringLiteral("audioPath"), record.fileLocalPath},
                           {QStringLiteral("page_title"), record.pageTitle},
                           {QStringLiteral("product_id"), record.productID}};
        if (type == TeacherSubmissions) {
            object.insert(QStringLiteral("hotspotId"), record.hotspotID);
            object.insert(QStringLiteral("status"), record.resourceStatus);
            object.insert(QStringLiteral("resourceName"), QStringLiteral("%1-%2").arg(record.pageTitle, record.hotspotID));
        }
        list.append(object);
    }
    return QVariantMap{{QStringLiteral("audio"), QVariantMap{{QStringLiteral("pageLevelResponseSOList"), list},
                                                            {QStringLiteral("code"), QStringLiteral("200")},
                                                            {QStringLiteral("diagMessage"), QStringLiteral("Success")}}}};
}

// The kind of list comes from the caller's type and not from the request, whose resourceType only
// narrows the query.
void ReaderRecordings::getProductResourcesData(const QVariantMap &request, OperationType type)
{
    const QString resourceType = requestText(request, "resourceType");
    const QString functionText = requestText(request, "responseFunction");
    const PageReply reply = m_replies(request.value(QStringLiteral("responseFunction")));
    // Only the signed-in user's recordings of the open book are listed; the
    // request has to name those two, and the query is asked for them.
    const QString user = AnnotationSyncServices::storedUserName();
    const QString product = openProduct();
    // The stored values are checked first, because an empty stored name would otherwise equal the
    // empty name of a request that gives none. The product id must match exactly.
    if (!isStringValid(user) || !isStringValid(product) ||
        requestText(request, "userName").compare(user, Qt::CaseInsensitive) != 0 || requestText(request, "product_id") != product) {
        qWarning().noquote() << QStringLiteral("Reader: refused the recordings list of another user or book");
        reply(ReaderReplies::audioStatusReply(QStringLiteral("404"), QStringLiteral("Failure")));
        return;
    }
    recordingsQueue().async([type, product, resourceType, user, functionText, reply] {
        const QList<VO> records = type == TeacherSubmissions
            ? Submissions::getDataFromAnnotationFilesTeacherSubmissionTableForuserID(user, product, resourceType)
            : Pages::getAnnotationsFromAnnotationFilesDataTableWithUserID(user, product, resourceType);
        QVariantMap object = createJSONObjectForAudio(records, type);
        // An empty result is answered differently by kind: page recordings get 404 without a list,
        // while teacher submissions keep the 200 reply with an empty list.
        if (records.isEmpty() && type == PageRecordings)
            object = QVariantMap{{QStringLiteral("audio"), QVariantMap{{QStringLiteral("code"), QStringLiteral("404")},
                                                                      {QStringLiteral("diagMessage"), QStringLiteral("Failure")}}}};
        QString text = indented(object);
        if (text.isEmpty()) {
            qWarning() << "<<<<error in creating json object>>>>>";
            text = ReaderReplies::audioStatusReply(QStringLiteral("404"), QStringLiteral("Failure"));
        }
        qInfo().noquote() << QStringLiteral("<<<<<<<< response function = %1  %2 JSON object = %3>>>>")
                                 .arg(functionText, records.isEmpty() ? QStringLiteral("failureResponse") : QStringLiteral("successResponse"), text);
        reply(text);
    });
}

// Changes only the row, so no file name is built or checked here. The page learns the outcome from
// the update's own result: 200 when it reports success, otherwise 404.
void ReaderRecordings::updateTeacherAudioRecordingResourceSubmitStatus(const QVariantMap &request)
{
    const PageReply reply = m_replies(request.value(QStringLiteral("responseFunction")));
    const QString hotspot = requestText(request, "hotspotId");
    const QString objectID = requestText(request, "objectID");
    const QString user = AnnotationSyncServices::storedUserName();
    const QString product = openProduct();
    recordingsQueue().async([hotspot, user, product, objectID, reply] {
        const bool updated = Submissions::updateResourceStatusFromAnnotationFilesTeacherSubmissionTable(hotspot, user, product, objectID);
        const QString text = updated ? ReaderReplies::baseReply(QStringLiteral("200"), QStringLiteral("Success"))
                                     : ReaderReplies::baseReply(QStringLiteral("404"), QStringLiteral("Failure"));
        qInfo().noquote() << QStringLiteral("<<<<< suucessResponse >>>>>%1").arg(text);
        reply(text);
    });
}
