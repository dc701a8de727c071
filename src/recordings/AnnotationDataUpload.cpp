// The upload phase of the recordings sync and the results of its transfers.
#include "recordings/AnnotationDataServices.h"

#include "productdb/DBAnnotationFilesDataTeacherSubmissionConnect.h"
#include "productdb/DatabaseAnnotationFilesConnect.h"
#include "productdb/RecordingsTables.h"
#include "recordings/AnnotationDataSupport.h"
#include "recordings/FileSyncManager.h"
#include "util/RecordHelpers.h"
#include "util/SafePath.h"

#include <QDebug>

using recordings::FileSyncManager;
using recordings::Operation;
using recordings::OperationResponse;
using namespace recordings::sync;
using VO = DataObjectAnnotationFilesVO;
using Pages = DatabaseAnnotationFilesConnect;
using Submissions = DBAnnotationFilesDataTeacherSubmissionConnect;

namespace {

const QString kObject = QStringLiteral("object");

} // namespace

// Reads the rows on the recordings queue but keeps the count and the end flag on the main queue,
// where FileSyncManager also reports; that split lets the count do without a lock. The queued
// lambdas hold self, so this object lives until they have run.
void AnnotationDataServices::uploadAnnotationFilesData()
{
    auto self = shared_from_this();
    recordingsQueue().async([self] {
        // Every pending row the queries return goes; a row the user deleted
        // before it was sent is no longer in its table. Each upload is handed
        // to the transfer queue at once, ahead of the hand-ins' requests.
        // It is counted on the main queue before it can report there.
        const auto queue = [&self](const std::shared_ptr<Operation> &upload) {
            DispatchQueue::main().async([self] { ++self->m_uploadOperationCount; });
            FileSyncManager::sharedInstance()->addSyncOperation(upload);
        };
        if (self->takesPageRecordings()) {
            for (const VO &row : self->getUnsyncedData(PageRecordings)) {
                if (auto upload = self->uploadOperation(row, PageRecordings))
                    queue(upload);
            }
        }
        for (const VO &row : self->getUnsyncedData(TeacherSubmissions)) {
            // A row waiting only for its hand-in needs no file transfer: the state request goes
            // out from this queue, and the loop waits for its answer before it takes the next row.
            if (isPendingSubmit(row.resourceStatus)) {
                self->updateAnnotationFilesData(row);
            } else if (auto upload = self->uploadOperation(row, TeacherSubmissions)) {
                queue(upload);
            }
        }
        // The phase ends after the loop and the last upload, whichever is later.
        DispatchQueue::main().async([self] {
            // The increments were posted before this block, so a zero here means that no upload is
            // left. If a first upload ends while the loop still reads rows, the count goes from 1
            // to 0, but the flag is false and the phase stays open for a second one.
            self->m_uploadLoopEnded = true;
            if (self->m_uploadOperationCount == 0)
                self->uploadFinished();
        });
    });
}

QList<VO> AnnotationDataServices::getUnsyncedData(OperationType table) const
{
    if (table == PageRecordings)
        return Pages::getUnsyncedAnnotationsFromAnnotationFilesDataTableWithUserID(m_userName, m_productID);
    return Submissions::getUnsyncedAnnotationsFromAnnotationFilesDataTableWithUserID(m_userName, m_productID);
}

std::shared_ptr<Operation> AnnotationDataServices::uploadOperation(const VO &row, OperationType table)
{
    // An empty folder path cannot vouch for a file, so it refuses every row. The row itself is not
    // changed and stays among the pending ones.
    if (m_recordingsFolder.isEmpty() || !SafePath::isInside(m_recordingsFolder, row.fileLocalPath)) {
        qWarning().noquote() << "Recording" << row.objectID << row.hotspotID << "not uploaded: its file" << row.fileLocalPath
                             << "is not in the recordings folder of product" << m_productID;
        return nullptr;
    }
    ServiceRequest::Parameters query{
        {QStringLiteral("product_id"), row.productID},
        {QStringLiteral("object_id"), row.objectID},
        {QStringLiteral("page_title"), row.pageTitle},
        {QStringLiteral("resource_type"), table == TeacherSubmissions ? QStringLiteral("2") : QStringLiteral("1")},
        {QStringLiteral("action"), ACTION_TYPE_INSERT},
        {QStringLiteral("token"), m_token},
    };
    if (table == TeacherSubmissions)
        query << qMakePair(QStringLiteral("hotspotId"), row.hotspotID) << qMakePair(QStringLiteral("status"), row.resourceStatus);

    auto operation = std::make_shared<Operation>();
    operation->copyDataFromObject(row);
    operation->delegate = shared_from_this();
    operation->category = Operation::Upload;
    operation->resourceOperationType = table;
    // For an upload this field holds the service address with its whole query. A blank in the page
    // title is written as %20, which transferUrl() later leaves alone.
    operation->fileDownloadPath = ServiceRequest::serviceURL(address(Upload), query).toString(QUrl::FullyEncoded);
    return operation;
}

void AnnotationDataServices::updateAnnotationFilesData(const VO &row)
{
    const ServiceRequest::Parameters query{
        {QStringLiteral("product_id"), row.productID},
        {QStringLiteral("object_id"), row.objectID},
        {QStringLiteral("page_title"), row.pageTitle},
        {QStringLiteral("resource_type"), QStringLiteral("2")},
        {QStringLiteral("action"), ACTION_TYPE_UPDATE},
        {QStringLiteral("token"), m_token},
        {QStringLiteral("hotspotId"), row.hotspotID},
        {QStringLiteral("status"), AUDIO_RECORDING_TEACHER_SUBMISSION_SUBMIT},
    };
    manageUpdateAnnotationFilesDataServiceResponse(send(address(UpdateSubmitState), query, "GET"), row);
}

void AnnotationDataServices::manageUpdateAnnotationFilesDataServiceResponse(const ServiceResponseInfo &info, const VO &row)
{
    const auto answer = usableAnswer(info);
    if (!answer)
        return;
    const QVariantMap object = answer->value(kObject).toMap();
    // The answer names the recording it changes; one that names none changes nothing.
    if (!object.contains(QStringLiteral("hotspotId")) || !object.contains(QStringLiteral("object_id")))
        return;
    // Both members are present by now, so this compares their values with those of the row that
    // was sent.
    if (namesAnother(object, QStringLiteral("hotspotId"), row.hotspotID) || namesAnother(object, QStringLiteral("object_id"), row.objectID)) {
        qWarning().noquote() << "Submit-state answer for hotspot" << row.hotspotID << "of object" << row.objectID
                             << "names another recording; nothing changed";
        return;
    }
    // A missing code reads as 0 and takes the default branch, which leaves the row as it is for a
    // later sync.
    switch (answerCode(*answer, kObject)) {
    case 200:
        // Behind the upload phase's loop on the same queue.
        recordingsQueue().async([hotspot = row.hotspotID, user = m_userName, product = m_productID, object = row.objectID] {
            Submissions::updateResourceStatusFromAnnotationFilesTeacherSubmissionTable(hotspot, user, product, object);
        });
        break;
    case 2607: {
        // The server lacks the recording: the next sync uploads the file
        // with the hand-in.
        VO pending = row;
        // The two values work together: "false" marks the file as not uploaded, and the submit
        // status, no longer the pending one, makes the next loop choose uploadOperation(), which
        // sends that status in its query.
        pending.isDirty = QStringLiteral("false");
        pending.resourceStatus = AUDIO_RECORDING_TEACHER_SUBMISSION_SUBMIT;
        Submissions::addAudioRecordingTeacherSubmissionInfoInAnnotationFilesTable(pending);
        break;
    }
    default:
        break;
    }
}

// Stores the result first and counts the transfer afterwards. Counting may start the next phase,
// and the row's write should already be on the recordings queue by then.
void AnnotationDataServices::manageSuccessCallback(const OperationResponse &response)
{
    const std::shared_ptr<Operation> operation = response.operation;
    if (!operation)
        return;
    if (operation->category == Operation::Upload) {
        qInfo().noquote() << QStringLiteral("\nUPLOAD FINISHED : %1\n").arg(operation->fileLocalPath);
        // No row means that the answer did not confirm the upload: nothing is written, yet the
        // transfer still counts as ended below.
        if (const auto row = uploadedRow(response))
            writeRow(*row, operation->resourceOperationType == TeacherSubmissions ? TeacherSubmissions : PageRecordings);
    } else if (operation->category == Operation::Download) {
        qInfo().noquote() << QStringLiteral("\nDOWNLOAD FINISHED : %1\n").arg(operation->fileLocalPath);
        insertAnnotationDataToDB(*operation);
    }
    transferEnded(*operation);
}

// Collects rows so that uploads ending close together share one database pass. If three end before
// the recordings queue gets to run, the first queues the job, the other two only add their rows,
// and one call writes all three.
void AnnotationDataServices::writeRow(const VO &row, OperationType table)
{
    std::lock_guard lock(m_writesMutex);
    m_waitingRows << RowWrite{row, table};
    if (m_writeQueued)
        return;
    m_writeQueued = true;
    recordingsQueue().async([self = shared_from_this()] { self->writeWaitingRows(); });
}

void AnnotationDataServices::writeWaitingRows()
{
    QList<RowWrite> rows;
    {
        std::lock_guard lock(m_writesMutex);
        rows.swap(m_waitingRows);
        // Cleared under the same lock as the swap: a row added later finds the flag false and
        // queues a new pass. Cleared after the writes, such a row could be left waiting with no
        // pass to take it.
        m_writeQueued = false;
    }
    // Declared ahead of the loop, so it spans all the writes. The mutex is already free, so
    // writeRow() does not wait for the database.
    RecordingsTables::WriteBatch batch;
    for (const RowWrite &write : std::as_const(rows)) {
        if (write.table == TeacherSubmissions)
            Submissions::addAudioRecordingTeacherSubmissionInfoInAnnotationFilesTable(write.row);
        else
            Pages::addAudioRecordingInfoInAnnotationFilesTable(write.row);
    }
}

// A failed transfer writes nothing, so an upload's row stays pending, but it must still be counted
// or the phase would not end.
void AnnotationDataServices::manageErrorCallback(const OperationResponse &response)
{
    if (response.operation)
        transferEnded(*response.operation);
}

void AnnotationDataServices::transferEnded(const Operation &operation)
{
    if (operation.category == Operation::Upload) {
        // The first test keeps a surplus report from taking the count below zero. Reaching zero
        // during the loop is not the end, as more rows may follow; the block posted after the loop
        // makes the final check.
        if (m_uploadOperationCount > 0 && --m_uploadOperationCount == 0 && m_uploadLoopEnded)
            uploadFinished();
    } else if (operation.category == Operation::Download) {
        if (m_downloadOperationCount > 0 && --m_downloadOperationCount == 0)
            downloadFinished();
    }
}

// Builds the row to store, or returns nothing when the answer does not prove the upload. The ids
// and the path come from the operation that was sent, the checksum and normally the title from the
// answer.
std::optional<VO> AnnotationDataServices::uploadedRow(const OperationResponse &response) const
{
    const Operation &sent = *response.operation;
    const QVariant body = response.responseObject();
    const QVariantMap object = body.toMap().value(kObject).toMap();
    if (response.statusCode() != 200 || body.typeId() != QMetaType::QVariantMap
        || object.value(QStringLiteral("diagMessage")).toString() != QLatin1String("Success"))
        return std::nullopt;
    const bool submission = sent.resourceOperationType == TeacherSubmissions;
    if (namesAnother(object, QStringLiteral("product_id"), sent.productID) || namesAnother(object, QStringLiteral("object_id"), sent.objectID)
        || (submission && namesAnother(object, QStringLiteral("hotspotId"), sent.hotspotID))) {
        qWarning().noquote() << "Upload answer for recording" << sent.objectID << sent.hotspotID
                             << "names another recording; the recording stays pending";
        return std::nullopt;
    }
    VO row;
    row.userID = sent.userID;
    row.productID = sent.productID;
    row.objectID = sent.objectID;
    // The title the server answers with; without one, the title sent.
    const QVariant title = object.value(QStringLiteral("page_title"));
    row.pageTitle = isAbsent(title) ? sent.pageTitle : textOf(object, QStringLiteral("page_title"));
    row.fileLocalPath = sent.fileLocalPath;
    row.fileChecksum = textOf(object, QStringLiteral("checksum"));
    row.actionType = ACTION_TYPE_UPDATE;
    // Takes the row out of the unsent ones: "false" is the value that marks a recording as not
    // uploaded.
    row.isDirty = QStringLiteral("true");
    row.resourceType = submission ? QStringLiteral("2") : QStringLiteral("1");
    if (submission) {
        row.resourceStatus = sent.resourceStatus;
        row.hotspotID = sent.hotspotID;
    }
    return row;
}

void AnnotationDataServices::uploadFinished()
{
    // Both the block after the loop and the last transfer can get here, so the flag lets the next
    // phase start once.
    if (m_uploadPhaseEnded)
        return;
    m_uploadPhaseEnded = true;
    if (m_bookActivityType == BookOpens)
        getAnnotationFilesData();
    else if (m_bookActivityType == BookCloses)
        deleteAnnotationsFileData();
}
