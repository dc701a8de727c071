#pragma once

#include "productdb/DataObjectAnnotationFilesVO.h"
#include "server/URLSession.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

// The transfer records of the recordings live in their own namespace: the
// name Operation belongs to the operation queues (util/OperationQueue.h).
namespace recordings {

class OperationResponse;

// Told, on the main thread, how a transfer ended: true for success.
class OperationDelegate
{
public:
    virtual ~OperationDelegate() = default;
    virtual void completionCallbackForOperation(const OperationResponse &response, bool status) = 0;
};

// One file transfer of a recording for the transfer queue (FileSyncManager):
// the recording's fields, what kind of transfer it is, which table it
// concerns and whom to tell when it ends. fileDownloadPath is the address to
// send to or fetch from, fileLocalPath the file to send or where to put the
// fetched one.
class Operation : public DataObjectAnnotationFilesVO
{
public:
    enum Category : quint64 {
        Upload = 0,
        Download = 1,
        NoTransfer = 2, // a new record: the transfer queue does nothing with it
    };

    // Kept alive until the transfer has ended and the delegate was told.
    std::shared_ptr<OperationDelegate> delegate;
    QVariantMap params; // extra request parameters; nothing sends any
    quint64 category = NoTransfer;
    // The table the transfer concerns: 0 page recordings, 1 teacher submissions.
    qint8 resourceOperationType = 0;

    // Copy the nineteen recording fields; the transfer fields stay.
    void copyDataFromObject(const DataObjectAnnotationFilesVO &record) { static_cast<DataObjectAnnotationFilesVO &>(*this) = record; }
    void copyDataToObject(DataObjectAnnotationFilesVO &record) const { record = *this; }
};

// Keys of OperationResponse::response, each present only when it has a value.
inline const QString kOperationResponseKey = QStringLiteral("Response");             // ServiceResponseInfo::Response
inline const QString kOperationErrorKey = QStringLiteral("Error");                   // ServiceResponseInfo::Error
inline const QString kOperationResponseObjectKey = QStringLiteral("ResponseObject"); // an upload's JSON answer

// How a transfer ended: the transfer record, the request sent for it and
// what came back. A download never has "ResponseObject"; a transfer that got
// no answer has no "Response"; one that succeeded has no "Error".
class OperationResponse
{
public:
    std::shared_ptr<Operation> operation;
    URLRequest request;
    QVariantMap response;

    // Typed readings of the keys.
    std::optional<ServiceResponseInfo::Response> httpResponse() const;
    int statusCode() const; // 0 without "Response"
    std::optional<ServiceResponseInfo::Error> error() const;
    QVariant responseObject() const; // invalid without "ResponseObject"
    // The error for a log line: no address in it keeps its query (the token).
    QString errorForLog() const;
};

} // namespace recordings

// A transfer record in a request's userInfo ("operationInfo").
Q_DECLARE_METATYPE(std::shared_ptr<recordings::Operation>)
