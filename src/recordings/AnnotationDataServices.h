#pragma once

#include "productdb/DataObjectAnnotationFilesVO.h"
#include "recordings/Operation.h"
#include "recordings/RecordingsSync.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

struct ServiceResponseInfo;

// One recordings sync of one product with the tenant server: first the
// pending recordings go up (uploads through the transfer queue, hand-ins as
// submit-state updates); then, when the book opens, the server's lists are
// merged and missing or changed files fetched, or, when it closes, the
// recordings the user deleted are deleted on the server.
//
// Make one object per sync (create()) and start it once; the caller need not
// keep it: its queued work and transfers do. The user, user type, token and
// recordings folder are read when the sync starts, on the main thread.
// Database work and the service requests run on the recordings-database
// queue; transfer results, the counts and the end of each phase on the main
// thread. Nothing with a change not yet sent (isDirty "false", archived,
// or a hand-in still "PENDINGSUBMIT") is deleted or overwritten, and files
// are touched only inside the user's recordings folder of the product.
class AnnotationDataServices : public recordings::OperationDelegate,
                               public std::enable_shared_from_this<AnnotationDataServices>
{
public:
    enum BookActivity : quint64 {
        BookOpens = 1,
        BookCloses = 2,
    };
    // Which table an operation concerns.
    enum OperationType : qint8 {
        PageRecordings = 0,
        TeacherSubmissions = 1,
    };

    static std::shared_ptr<AnnotationDataServices> create();

    // Starts the sync and returns at once. Activities other than 1 and 2
    // do nothing. The delegate is told the end of the sync when it
    // implements AnnotationDataServicesDelegate and still exists. Main thread.
    void initiateAnnotationDataSyncingForBookActivity(quint64 bookActivity, const QString &productID, QObject *delegate);

    // The service addresses: the server URL followed by the service's path,
    // fixed at their first read. Any thread.
    QString strGetAnnotationDataServices();
    QString strGetAnnotationDataTeacherSubmissionServices();
    QString strUploadAnnotationDataServices();
    QString strUpdateAnnotationDataTeacherSubmissionServices();
    QString strDeleteAnnotationDataServices();
    void setStrGetAnnotationDataServices(const QString &address);
    void setStrGetAnnotationDataTeacherSubmissionServices(const QString &address);
    void setStrUploadAnnotationDataServices(const QString &address);
    void setStrUpdateAnnotationDataTeacherSubmissionServices(const QString &address);
    void setStrDeleteAnnotationDataServices(const QString &address);
    // Appends the server URL and the service's path once more to the list
    // and the upload addresses (each built first if not yet read).
    void configureAnnotationFilesDataService();

    quint64 bookActivityType() const { return m_bookActivityType; }
    QString productID() const { return m_productID; }

    // The end of one transfer of this sync (main thread).
    void completionCallbackForOperation(const recordings::OperationResponse &response, bool status) override;

    AnnotationDataServices(const AnnotationDataServices &) = delete;
    AnnotationDataServices &operator=(const AnnotationDataServices &) = delete;

private:
    AnnotationDataServices() = default;

    enum Address { GetList, GetTeacherList, Upload, UpdateSubmitState, Delete, AddressCount };
    QString address(Address which);
    void setAddress(Address which, const QString &address);

    // What the download phase hands to the transfer queue.
    struct DownloadPlan;

    // ---- upload phase (AnnotationDataUpload.cpp) ----
    void uploadAnnotationFilesData();
    QList<DataObjectAnnotationFilesVO> getUnsyncedData(OperationType table) const;
    std::shared_ptr<recordings::Operation> uploadOperation(const DataObjectAnnotationFilesVO &row, OperationType table);
    void updateAnnotationFilesData(const DataObjectAnnotationFilesVO &row);
    void manageUpdateAnnotationFilesDataServiceResponse(const ServiceResponseInfo &info, const DataObjectAnnotationFilesVO &row);
    void manageSuccessCallback(const recordings::OperationResponse &response);
    void manageErrorCallback(const recordings::OperationResponse &response);
    // Counts one ended transfer and ends its phase after the last.
    void transferEnded(const recordings::Operation &operation);
    std::optional<DataObjectAnnotationFilesVO> uploadedRow(const recordings::OperationResponse &response) const;
    void uploadFinished();

    // ---- download phase (AnnotationDataDownload.cpp) ----
    void getAnnotationFilesData();
    QList<DataObjectAnnotationFilesVO> localRecordings(OperationType type) const;
    // Whether a list entry's user name names the sync's user: letter case
    // and blanks around it do not count.
    bool isSyncUser(const QString &userName) const;
    void manageAnnotationFilesServices(OperationType type, DownloadPlan &plan);
    void removeSyncedRows(OperationType type);
    QList<DataObjectAnnotationFilesVO> extractInformationFromResponseData(const QVariantMap &answer, OperationType type) const;
    void operationsOnExtractedData(const QList<DataObjectAnnotationFilesVO> &serverRecordings, OperationType type, DownloadPlan &plan);
    void compareLocalData(const QList<DataObjectAnnotationFilesVO> &localOnly, OperationType type, const DownloadPlan &plan);
    void planDownload(const DataObjectAnnotationFilesVO &serverRecording, OperationType type, DownloadPlan &plan);
    void insertAnnotationDataToDB(const recordings::Operation &operation);

    // The rows of finished transfers go to the recordings queue, where they
    // are written in batches (one commit for every row waiting then).
    void writeRow(const DataObjectAnnotationFilesVO &row, OperationType table);
    void writeWaitingRows();
    void downloadFinished();

    // ---- deletion phase (AnnotationDataDeletion.cpp) ----
    void deleteAnnotationsFileData();
    void manageDeleteAnnotationFilesDataServiceResponse(const ServiceResponseInfo &info, const DataObjectAnnotationFilesVO &row,
                                                        OperationType table);
    void dropRow(const DataObjectAnnotationFilesVO &row, OperationType table);
    void deletionFinished();

    // Tells the delegate, once per sync (main thread).
    void tellDelegate(quint64 bookActivity);
    bool takesPageRecordings() const;

    std::mutex m_addressMutex;
    QString m_addresses[AddressCount];

    // Set when the sync starts, read-only afterwards.
    QPointer<QObject> m_delegate;
    quint64 m_bookActivityType = 0;
    QString m_productID;
    QString m_userName; // lower-cased
    quint64 m_userType = 0;
    QString m_token;
    QString m_recordingsFolder; // "" when it could not be made

    struct RowWrite
    {
        DataObjectAnnotationFilesVO row;
        OperationType table = PageRecordings;
    };
    std::mutex m_writesMutex;
    QList<RowWrite> m_waitingRows;
    bool m_writeQueued = false;

    // Main thread only.
    quint64 m_uploadOperationCount = 0;
    bool m_uploadLoopEnded = false; // every pending row has been handed over
    quint64 m_downloadOperationCount = 0;
    bool m_uploadPhaseEnded = false;
    bool m_downloadPhaseEnded = false;
    bool m_delegateTold = false;
};
