// The annotation download of AnnotationSyncServices: the launched book's
// items from the server replace its synchronised rows.
#include "readerdata/AnnotationSyncServices.h"

#include "app/TavrixManager.h"
#include "productdb/DatabaseReaderConnect.h"
#include "productdb/TextForm.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "util/RecordHelpers.h"

#include <QDebug>

namespace {

const QString kNull = QStringLiteral("null");
const QString kZero = QStringLiteral("0");
const QString kParenthesisedNull = QStringLiteral("(null)");

// The server's words for "no value" (compared exactly: "NULL" is a value).
bool isNullText(const QString &text)
{
    return text == kNull || text == kParenthesisedNull;
}

bool isNullOrZero(const QString &text)
{
    return isNullText(text) || text == kZero;
}

void callCompletion(const AnnotationSyncServices::Completion &completion, bool stored)
{
    if (completion)
        completion(stored);
}

// Why an item cannot be stored, as its log lines; empty when it can.
QStringList refusal(const DataObjectReaderVO &record)
{
    // This line heads every refusal, even when the transaction id itself is good, because it
    // identifies the item in the log. The checks stop at the first failure: transactionId "17"
    // with content_id "0" gives "Invalid transactionId:: 17" and "Invalid content_id:: 0", and
    // object_id is not looked at.
    const QString invalidId = QStringLiteral("Invalid transactionId:: %1").arg(record.transactionId);
    if (isNullOrZero(record.transactionId))
        return {invalidId};
    if (isNullOrZero(record.content_id))
        return {invalidId, QStringLiteral("Invalid content_id:: %1").arg(record.content_id)};
    // Unlike the fields around it, object_id may be "0"; only the null texts refuse it.
    if (isNullText(record.object_id))
        return {invalidId, QStringLiteral("Invalid object_id:: %1").arg(record.object_id)};
    if (isNullOrZero(record.userName))
        return {invalidId, QStringLiteral("Invalid userName:: %1").arg(record.userName)};
    return {};
}

} // namespace

void AnnotationSyncServices::callToReaderGetServiceWithCompletionBlock(Completion completion)
{
    const QString userName = storedUserName();
    if (!isStringValid(userName)) {
        callCompletion(completion, false);
        return;
    }
    // The book and its owner are taken now: a later launch state never
    // decides whose rows are replaced.
    const QString productID = BookshelfManager::singletonInstance()->LaunchBookID();
    if (!isStringValid(productID)) {
        qWarning().noquote() << "Get Annotations Service: no launched product";
        callCompletion(completion, false);
        return;
    }
    // The request carries the stored user name, but the rows are replaced under the manager's
    // current one when that is usable. The stored name is only the fallback.
    QString owner = TavrixManager::singletonInstance()->strUserName();
    if (!isStringValid(owner))
        owner = userName;

    const QUrl url = ServiceRequest::serviceURL(strReaderGetService(), {{QStringLiteral("content_id"), productID},
                                                                      {QStringLiteral("userName"), userName},
                                                                      {QStringLiteral("tenant"), WebServices::singletonInstance()->strTenantID()}});
    // The service address is "" until a server URL is configured. A URL without a host ends the
    // download here, before any request is made or counted.
    if (!url.isValid() || url.host().isEmpty()) {
        callCompletion(completion, false);
        return;
    }
    // The callback holds copies and no this, and hands over to a static method. The token in its
    // capture keeps the request counted as in flight until the callback itself is destroyed.
    URLSession::defaultSessionConfigurationWithDelegate()->dataTask(
        ServiceRequest::makeRequest(url), [owner, productID, completion, token = trackRequest()](const ServiceResponseInfo &info) {
            const int status = ServiceRequest::httpStatus(info);
            // A transport error or a status outside 200 to 299 gives an invalid variant without
            // parsing, so the one test below covers both: a 404 ends in false even when its body
            // is readable JSON.
            const QVariant answer = info.error || status < 200 || status >= 300 ? QVariant() : ServiceRequest::parseJSON(info.data);
            if (!answer.isValid()) {
                callCompletion(completion, false);
                return;
            }
            responseToReaderGetService(answer, owner, productID, completion);
        });
}

void AnnotationSyncServices::responseToReaderGetService(const QVariant &answer, const QString &userName, const QString &productID,
                                                        Completion completion)
{
    if (answer.typeId() != QMetaType::QVariantMap) {
        callCompletion(completion, false);
        return;
    }
    bool ok = false;
    // The flag separates a refused answer from one whose items were all dropped. The second gives
    // an empty list with ok true, still goes through the queue and reports true.
    const ReaderItemList accepted = acceptedAnnotations(answer, &ok);
    if (!ok) {
        callCompletion(completion, false);
        qWarning().noquote() << "Get Annotations Service gets an error.";
        return;
    }
    // Everything is captured by value because the work runs after this method has returned. The
    // completion is called on the reader-database queue, behind the write, so a caller that needs
    // the main thread has to switch itself.
    TavrixManager::singletonInstance()->readerDatabaseQueue().async([userName, productID, accepted, completion] {
        DatabaseReaderConnect::replaceSynchronisedDataInProductInformationTable(userName, productID, accepted);
        callCompletion(completion, true);
    });
}

ReaderItemList AnnotationSyncServices::acceptedAnnotations(const QVariant &answer, bool *ok)
{
    *ok = false;
    // A missing or differently typed "annotations" turns into an empty map here, which then fails
    // the code test below, so no separate check is needed.
    const QVariantMap annotations = answer.toMap().value(QStringLiteral("annotations")).toMap();
    const QVariant object = annotations.value(QStringLiteral("object"));
    QVariantList items;
    // A lone object is treated as a list of one; a value of another type leaves the list empty.
    if (object.typeId() == QMetaType::QVariantList)
        items = object.toList();
    else if (object.typeId() == QMetaType::QVariantMap)
        items << object;
    // An answer without items is refused just like one with another code, so the caller never
    // reaches the replacement and the stored rows stay as they are.
    if (TextForm::of(annotations.value(QStringLiteral("code"))) != QLatin1String("200") || items.isEmpty())
        return {};
    *ok = true;

    ReaderItemList accepted;
    for (const QVariant &item : std::as_const(items)) {
        // From here on a bad item costs only itself: it is logged and dropped, and the rest of the
        // answer is still accepted.
        if (item.typeId() != QMetaType::QVariantMap) {
            qWarning().noquote() << "Get Annotations Service: an item that is not an object is dropped";
            continue;
        }
        DataObjectReaderVO record = DatabaseReaderConnect::convertAnnotationDicToDataObjectReaderVO(item.toMap());
        const QStringList reasons = refusal(record);
        if (!reasons.isEmpty()) {
            for (const QString &line : reasons)
                qWarning().noquote() << line;
            continue;
        }
        if (isNullOrZero(record.action))
            record.action = QStringLiteral("insert");
        // Each date stands in for the other when only one is missing: creationDate "null" with
        // modifyDate "5" ends as "5" in both. When both are missing, neither condition holds and
        // both keep their null text.
        if (isNullText(record.creationDate) && !isNullText(record.modifyDate))
            record.creationDate = record.modifyDate;
        if (isNullText(record.modifyDate) && !isNullText(record.creationDate))
            record.modifyDate = record.creationDate;
        record.isDirty = QStringLiteral("true");
        accepted << record;
    }
    return accepted;
}
