// The deletion phase of the recordings sync: the recordings the user deleted
// are deleted on the server, and their archived rows then dropped.
#include "recordings/AnnotationDataServices.h"

#include "productdb/DBAnnotationFilesDataTeacherSubmissionConnect.h"
#include "productdb/DatabaseAnnotationFilesConnect.h"
#include "recordings/AnnotationDataSupport.h"

#include <QDebug>

using namespace recordings::sync;
using VO = DataObjectAnnotationFilesVO;
using Pages = DatabaseAnnotationFilesConnect;
using Submissions = DBAnnotationFilesDataTeacherSubmissionConnect;

// Collects the rows from both tables first, then sends one request per row, handling each answer
// before the next request goes out. All of it runs on the recordings queue; only the end of the
// phase goes to the main thread.
void AnnotationDataServices::deleteAnnotationsFileData()
{
    auto self = shared_from_this();
    recordingsQueue().async([self] {
        QList<QPair<VO, OperationType>> rows;
        if (self->takesPageRecordings()) {
            for (const VO &row : Pages::getDeletedAnnotationsFromAnnotationFilesDataTableWithUserID(self->m_userName, self->m_productID))
                rows << qMakePair(row, PageRecordings);
        }
        // Hand-ins are read for every user type, while page recordings are read only for the types
        // takesPageRecordings() accepts.
        for (const VO &row :
             Submissions::getDeletedAnnotationsFromAnnotationFilesTeacherSubmissionDataTableWithUserID(self->m_userName, self->m_productID))
            rows << qMakePair(row, TeacherSubmissions);

        for (const auto &[row, table] : std::as_const(rows)) {
            ServiceRequest::Parameters query{
                {QStringLiteral("product_id"), row.productID},
                {QStringLiteral("object_id"), row.objectID},
                {QStringLiteral("page_title"), row.pageTitle},
                {QStringLiteral("resource_type"), table == TeacherSubmissions ? QStringLiteral("2") : row.resourceType},
                {QStringLiteral("action"), row.actionType},
                {QStringLiteral("token"), self->m_token},
            };
            // A hand-in is identified by object and hotspot together, so the object ID alone would
            // not tell apart two hotspots of one page object.
            if (table == TeacherSubmissions)
                query << qMakePair(QStringLiteral("hotspotId"), row.hotspotID);
            self->manageDeleteAnnotationFilesDataServiceResponse(send(self->address(Delete), query, "POST"), row, table);
        }
        // Posted after the loop, so every answer has been handled by then. It is posted for an
        // empty list too, otherwise a closing sync with nothing to delete would never report its
        // end.
        DispatchQueue::main().async([self] { self->deletionFinished(); });
    });
}

void AnnotationDataServices::manageDeleteAnnotationFilesDataServiceResponse(const ServiceResponseInfo &info, const VO &row,
                                                                            OperationType table)
{
    const auto answer = usableAnswer(info);
    if (!answer)
        return;
    switch (answerCode(*answer, QStringLiteral("object"))) {
    case 200:
        dropRow(row, table);
        qInfo().noquote() << QStringLiteral("\nDELETION FINISHED : %1\n").arg(row.fileLocalPath);
        break;
    // These codes drop the row just as 200 does, only without the log line. The download phase
    // also takes 2607 to mean that the server holds none of the recordings.
    case 2042:
    case 2602:
    case 2607:
        dropRow(row, table);
        break;
    default:
        break; // the row stays archived and goes again with the next closing sync
    }
}

// Removes the database row only. The recording's file is left alone, and compareLocalData()
// deletes it itself after calling this.
void AnnotationDataServices::dropRow(const VO &row, OperationType table)
{
    if (table == PageRecordings)
        Pages::deleteDataFromAnnotationFilesDataTable(m_userName, m_productID, row.objectID);
    else
        Submissions::deleteDataFromAnnotationFilesTeacherSubmissionTable(m_userName, m_productID, row.hotspotID, row.objectID);
}

void AnnotationDataServices::deletionFinished()
{
    if (m_bookActivityType == BookCloses)
        tellDelegate(BookCloses);
}
