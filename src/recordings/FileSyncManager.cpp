/*
 * Moves recordings between the disk and the services over HTTP, a limited number at a time. An
 * operation becomes a Transfer, has its address checked, and then waits on the network thread
 * until startWaiting() finds it a free place. An upload posts the file as a multipart form and
 * expects JSON back; a download fills a temporary file that a separate queue moves into place.
 * Either way complete() brings the result to the main queue and the operation's delegate. The
 * waiting list and the running count are changed on the network thread alone.
 */
#include "recordings/FileSyncManager.h"

#include "app/TavrixManager.h"
#include "server/ServiceRequest.h"
#include "util/DispatchQueue.h"
#include "util/IdleRegistry.h"
#include "util/JsonVariant.h"
#include "net/NetworkThread.h"
#include "util/SafePath.h"
#include "net/TransferGuard.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QStringList>

#include <mutex>
#include <utility>
#include <vector>

namespace recordings {

// What one transfer carries on its way between threads. It is shared by pointer and has no lock,
// so one thread at a time may use it: once complete() has posted it to the main queue, the network
// code must not touch it again.
struct FileSyncManager::Transfer
{
    OperationResponse result; // operation and request; the response is filled at the end
    bool upload = false;
    QString refusal; // set when the transfer must fail without a request
    // Uploads: the form part's name and content type.
    QString fileName;
    QString contentType;
    // Uploads: the answer taken so far.
    QByteArray answer;
    // Downloads: body bytes taken so far, and whether writing them failed.
    qint64 received = 0;
    bool writeFailed = false;
};

namespace {

// Addresses are read tolerantly: a valid escape ("%20") stays as it is, a
// blank or a stray "%" is encoded.
QUrl transferUrl(const QString &address)
{
    return QUrl(address, QUrl::TolerantMode);
}

// The host is tested as well because "http:upload" has a fitting scheme but names nothing to
// connect to.
bool isTransferUrl(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// An address for the log: never its query, which holds the token.
QString addressForLog(const QString &address)
{
    return address.section(u'?', 0, 0);
}

// A file name as a quoted value of Content-Disposition: quote and line
// breaks are percent-encoded, as browsers send them.
QByteArray formName(const QString &fileName)
{
    QByteArray name = fileName.toUtf8();
    name.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return name;
}

int statusOf(QNetworkReply *reply)
{
    // Gives 0 when no HTTP answer came, since the attribute is then invalid; the downloads test
    // for 200 and 206, which 0 does not meet.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

ServiceResponseInfo::Response responseOf(QNetworkReply *reply)
{
    ServiceResponseInfo::Response response;
    response.statusCode = statusOf(reply);
    response.headers = reply->rawHeaderPairs();
    response.url = reply->url();
    return response;
}

// The error of an answer: a status outside 200-299, or a transport error.
std::optional<ServiceResponseInfo::Error> answerError(QNetworkReply *reply)
{
    // The status is looked at first, so that its reason reaches the message: a 404 gives "Request
    // failed: Not Found (404)". Qt reports no error for some of these, a 304 for one;
    // ProtocolFailure then stands in, so the error has a code.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        const auto code = reply->error() != QNetworkReply::NoError ? reply->error() : QNetworkReply::ProtocolFailure;
        return ServiceResponseInfo::Error{code, QStringLiteral("Request failed: %1 (%2)").arg(reason).arg(status.toInt())};
    }
    if (reply->error() != QNetworkReply::NoError)
        return ServiceResponseInfo::Error{reply->error(), reply->errorString()};
    return std::nullopt;
}

// Qt may report a body cut short as complete: compare with its length.
bool cutShort(QNetworkReply *reply, qint64 received)
{
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // A Content-Length of 1000 with 600 bytes received is cut short. Without a length there is
    // nothing to compare, and with a Content-Encoding the length counts encoded bytes while Qt may
    // hand over decoded ones, so neither case is judged.
    return length.isValid() && length.toLongLong() > received && reply->rawHeader("Content-Encoding").isEmpty();
}

// A transfer its guard stopped ends as after a time-out.
std::optional<ServiceResponseInfo::Error> guardError(const TransferGuard *guard)
{
    if (!stoppedByGuard(guard))
        return std::nullopt;
    return ServiceResponseInfo::Error{QNetworkReply::OperationCanceledError, guard->reason()};
}

ServiceResponseInfo::Error incompleteError()
{
    return {QNetworkReply::RemoteHostClosedError, QStringLiteral("connection closed before the whole answer arrived")};
}

bool isJsonContentType(const QByteArray &header)
{
    // Parameters and case do not count: "Application/JSON; charset=utf-8" is reduced to
    // "application/json". A missing header gives an empty type and fails the test.
    const QByteArray type = header.split(';').first().trimmed().toLower();
    return type == "application/json" || type == "text/json" || type == "text/javascript";
}

} // namespace

namespace {

std::mutex gInstanceMutex;
FileSyncManager *gInstance = nullptr;
// Released instances: never destroyed, their transfers may still end.
std::vector<FileSyncManager *> gReleased;

} // namespace

FileSyncManager *FileSyncManager::sharedInstance()
{
    // Never destroyed: transfers may still end while the program exits.
    std::lock_guard lock(gInstanceMutex);
    if (!gInstance)
        gInstance = new FileSyncManager;
    return gInstance;
}

// Makes the next sharedInstance() call create a fresh manager. The old one is kept because queued
// lambdas hold it as a bare `this`; deleting it would leave them with a dangling pointer.
void FileSyncManager::releaseSharedInstance()
{
    std::lock_guard lock(gInstanceMutex);
    if (gInstance)
        gReleased.push_back(std::exchange(gInstance, nullptr));
}

FileSyncManager::FileSyncManager()
{
    IdleRegistry::add(this, [this] { return m_outstanding.load() == 0; });
}

// A null operation, or one of neither category, is dropped without a callback, so a caller that
// counts results must not count it.
void FileSyncManager::addSyncOperation(const std::shared_ptr<Operation> &operation)
{
    if (!operation)
        return;
    if (operation->category == Operation::Upload)
        manageUploadOperation(operation);
    else if (operation->category == Operation::Download)
        manageDownloadOperation(operation);
}

void FileSyncManager::addSyncOperations(const QList<std::shared_ptr<Operation>> &operations)
{
    for (const auto &operation : operations)
        addSyncOperation(operation);
}

void FileSyncManager::manageUploadOperation(const std::shared_ptr<Operation> &operation)
{
    auto transfer = std::make_shared<Transfer>();
    transfer->upload = true;
    transfer->result.operation = operation;
    // The upload address carries its whole query already.
    const QUrl url = transferUrl(operation->fileDownloadPath);
    transfer->result.request = ServiceRequest::makeRequest(url, "POST");
    // The refusal is only noted here. It is reported by way of the network thread and the main
    // queue like other failures, so the delegate is not called from inside addSyncOperation().
    if (!isTransferUrl(url))
        transfer->refusal = QStringLiteral("the upload address %1 is not an http or https address").arg(addressForLog(operation->fileDownloadPath));
    transfer->fileName = QFileInfo(operation->fileLocalPath).fileName();
    transfer->contentType = QMimeDatabase().mimeTypeForFile(transfer->fileName, QMimeDatabase::MatchExtension).name();
    enqueue(transfer);
}

void FileSyncManager::manageDownloadOperation(const std::shared_ptr<Operation> &operation)
{
    auto transfer = std::make_shared<Transfer>();
    transfer->result.operation = operation;
    const QUrl url = transferUrl(operation->fileDownloadPath);
    transfer->result.request = ServiceRequest::makeRequest(url);
    ServiceRequest::setServerNamedFile(transfer->result.request.request);
    if (!isTransferUrl(url)) {
        transfer->refusal = QStringLiteral("the download address %1 is not an http or https address").arg(addressForLog(operation->fileDownloadPath));
    } else {
        // The file goes straight into the user's recordings folder of the
        // product (made by the sync beforehand), under a plain file name.
        const QFileInfo target(operation->fileLocalPath);
        const QString parent = QDir::cleanPath(target.absolutePath());
        QString folder;
        // The product's folder is asked for only if the target's own folder already exists.
        // Otherwise `folder` stays empty, which the next test refuses.
        if (target.isAbsolute() && QFileInfo(parent).isDir())
            folder = TavrixManager::singletonInstance()->setDirectoryPathForUserDataForProduct(operation->productID);
        // The cleaned paths must be equal, so a subfolder or a path that climbs out with ".." is
        // refused too. A symbolic link is refused because QSaveFile would write to the file it
        // points to, which may lie elsewhere.
        if (folder.isEmpty() || parent != QDir::cleanPath(folder) || !SafePath::isSafeName(target.fileName()) || target.isSymLink()
            || target.isDir())
            transfer->refusal = QStringLiteral("the download target %1 is not a file of the recordings folder of product %2")
                                    .arg(operation->fileLocalPath, operation->productID);
    }
    enqueue(transfer);
}

void FileSyncManager::enqueue(const std::shared_ptr<Transfer> &transfer)
{
    // Raised before the hand-over, so the idle check cannot see zero while the transfer is still
    // on its way to the network thread.
    ++m_outstanding;
    NetworkThread::shared().invoke([this, transfer](QNetworkAccessManager *manager) {
        if (!transfer->refusal.isEmpty()) {
            failAtOnce(transfer, transfer->refusal, QNetworkReply::ProtocolUnknownError);
            return;
        }
        m_waiting.push_back(transfer);
        startWaiting(manager);
    });
}

// Starts transfers in the order they were queued until the places are full. It must run on the
// network thread, which owns m_running and m_waiting, and must be called again whenever a transfer
// gives its place back, or the waiting ones would stay put.
void FileSyncManager::startWaiting(QNetworkAccessManager *manager)
{
    while (m_running < kMaxTransfersInFlight && !m_waiting.empty()) {
        const std::shared_ptr<Transfer> transfer = m_waiting.front();
        m_waiting.pop_front();
        ++m_running;
        // A start that fails has already reported its failure, so only its place is given back and
        // the loop goes on to the next transfer.
        const bool started = transfer->upload ? startUpload(manager, transfer) : startDownload(manager, transfer);
        if (!started)
            --m_running;
    }
}

void FileSyncManager::failAtOnce(const std::shared_ptr<Transfer> &transfer, const QString &reason, int errorCode)
{
    qWarning().noquote() << "Recording transfer refused:" << reason;
    transfer->result.response.insert(kOperationErrorKey,
                                     QVariant::fromValue(ServiceResponseInfo::Error{QNetworkReply::NetworkError(errorCode), reason}));
    complete(transfer, false);
}

// Hands the result to the delegate on the main queue. The count falls after the callback has
// returned, so the manager does not look idle while a delegate is still at work on the last
// result.
void FileSyncManager::complete(const std::shared_ptr<Transfer> &transfer, bool success)
{
    DispatchQueue::main().async([this, transfer, success] {
        if (success)
            requestFinished(transfer->result);
        else
            requestFailed(transfer->result);
        --m_outstanding;
    });
}

// Opens the file, posts it as a form and returns at once; the rest happens in the reply's
// handlers. False means that the failure has been reported and no handler will run, so the caller
// must give the place back itself.
bool FileSyncManager::startUpload(QNetworkAccessManager *manager, const std::shared_ptr<Transfer> &transfer)
{
    auto *file = new QFile(transfer->result.operation->fileLocalPath);
    if (transfer->fileName.isEmpty() || !file->open(QIODevice::ReadOnly)) {
        const QString reason = QStringLiteral("the recording file %1 cannot be read: %2")
                                   .arg(transfer->result.operation->fileLocalPath, file->errorString());
        delete file;
        failAtOnce(transfer, reason, QNetworkReply::UnknownContentError);
        return false;
    }
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    const QByteArray name = formName(transfer->fileName);
    part.setRawHeader("Content-Disposition", "form-data; name=\"" + name + "\"; filename=\"" + name + "\"");
    part.setRawHeader("Content-Type", transfer->contentType.toLatin1());
    part.setBodyDevice(file);
    // QHttpPart does not own its body device, and the form reads the file while the request is
    // being sent. The file therefore belongs to the form, and the form to the reply below:
    // deleting the reply frees all three.
    file->setParent(form);
    form->append(part);

    QNetworkRequest request = transfer->result.request.request;
    request.setTransferTimeout(transfer->result.request.timeoutMs);
    QNetworkReply *reply = manager->post(request, form);
    form->setParent(reply);
    // The answer is a service answer: past the service answer limit it is
    // refused as it arrives.
    TransferLimits limits;
    limits.maxBytes = URLSession::serviceAnswerLimit();
    TransferGuard *guard = TransferGuard::watch(reply, limits);
    const auto take = [transfer, reply, guard] {
        const QByteArray piece = reply->readAll();
        if (guard->count(piece.size()))
            transfer->answer += piece;
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, manager, transfer, reply, file, guard, take] {
        // The file is let go before the next transfer opens its own.
        file->close();
        QVariantMap &out = transfer->result.response;
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            out.insert(kOperationResponseKey, QVariant::fromValue(responseOf(reply)));
        if (!guard->stopped() && reply->isOpen())
            take();
        std::optional<ServiceResponseInfo::Error> error = guard->stopped() ? guardError(guard) : answerError(reply);
        const QByteArray body = std::exchange(transfer->answer, QByteArray());
        if (!error && cutShort(reply, body.size()))
            error = incompleteError();
        // An empty body is no error here, though uploadedRow() does not accept such an answer. A
        // JSON body is passed on even with a failing status, so the delegate can read what the
        // service said. A body that is not JSON becomes an error unless there already is one.
        if (!body.isEmpty()) {
            const QByteArray contentType = reply->rawHeader("Content-Type");
            QString parse;
            const QJsonDocument document = JsonVariant::parse(body, &parse);
            const bool json = isJsonContentType(contentType) && parse.isEmpty()
                && (document.isObject() || document.isArray());
            if (json)
                out.insert(kOperationResponseObjectKey, document.toVariant());
            else if (!error)
                error = ServiceResponseInfo::Error{QNetworkReply::UnknownContentError,
                                                   QStringLiteral("Request failed: the answer is not JSON (content type %1)")
                                                       .arg(QString::fromLatin1(contentType))};
        }
        if (error) {
            out.insert(kOperationErrorKey, QVariant::fromValue(*error));
            // Its row stays pending: the next sync sends it again.
            ServiceResponseInfo failed;
            failed.error = error;
            qWarning().noquote() << "Recording upload failed, kept for the next sync:" << ServiceRequest::errorForLog(failed);
        }
        complete(transfer, !error);
        // The reply is still emitting the signal that runs this handler, so it may only be deleted
        // after the handler has returned.
        reply->deleteLater();
        --m_running;
        startWaiting(manager);
    });
    return true;
}

bool FileSyncManager::startDownload(QNetworkAccessManager *manager, const std::shared_ptr<Transfer> &transfer)
{
    const QString target = transfer->result.operation->fileLocalPath;
    // A temporary file beside the target, renamed over it only on success.
    auto *file = new QSaveFile(target);
    // A recording is its owner's alone, whatever the umask.
    if (!file->open(QIODevice::WriteOnly) || !file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString reason = QStringLiteral("the download target %1 cannot be written: %2").arg(target, file->errorString());
        delete file;
        failAtOnce(transfer, reason, QNetworkReply::UnknownContentError);
        return false;
    }
    QNetworkRequest request = transfer->result.request.request;
    request.setTransferTimeout(transfer->result.request.timeoutMs);
    QNetworkReply *reply = manager->get(request);
    file->setParent(reply);
    TransferGuard *guard = TransferGuard::watch(reply, TransferLimits::fileTransfer());

    // Only the body of a 200 or 206 answer is the file; any other is dropped.
    auto take = [transfer, reply, file, guard] {
        const QByteArray data = reply->readAll();
        // Counted before the status is looked at, so the body of an error page is held to the
        // limit as well.
        if (!guard->count(data.size()))
            return;
        const int status = statusOf(reply);
        if ((status != 200 && status != 206) || transfer->writeFailed)
            return;
        transfer->received += data.size();
        if (file->write(data) != data.size()) {
            // Set before abort(), which may emit finished within the call: the handler then
            // reports the write failure and not a cancelled request.
            transfer->writeFailed = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, manager, transfer, reply, file, take, target, guard] {
        if (reply->isOpen())
            take();
        QVariantMap &out = transfer->result.response;
        const int status = statusOf(reply);
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            out.insert(kOperationResponseKey, QVariant::fromValue(responseOf(reply)));
        std::optional<ServiceResponseInfo::Error> error;
        if (transfer->writeFailed)
            error = ServiceResponseInfo::Error{QNetworkReply::UnknownContentError,
                                               QStringLiteral("the file %1 could not be written: %2").arg(target, file->errorString())};
        else
            error = guard->stopped() ? guardError(guard) : answerError(reply);
        // A 204, for one, is no error but brings no file: the transfer then fails without an error
        // entry.
        const bool wanted = status == 200 || status == 206;
        if (!error && wanted && cutShort(reply, transfer->received))
            error = incompleteError();
        // The reply goes once this handler has returned, perhaps before the file is moved. The
        // file must lose its parent below, or it would be deleted with the reply while the commit
        // queue still uses it.
        reply->deleteLater();
        if (!error && wanted) {
            // Moving the file into place waits for the disk: it happens on a
            // queue of its own while the other transfers go on. The transfer
            // keeps its place until then, so few files stay open.
            file->setParent(nullptr);
            m_commitQueue.async([this, transfer, file, target] {
                // commit() renames the temporary file over the target; if that fails, the reason
                // becomes the transfer's error entry and the success test below turns false.
                if (!file->commit()) {
                    transfer->result.response.insert(
                        kOperationErrorKey,
                        QVariant::fromValue(ServiceResponseInfo::Error{
                            QNetworkReply::UnknownContentError,
                            QStringLiteral("the file %1 could not be moved into place: %2").arg(target, file->errorString())}));
                }
                const bool success = !transfer->result.response.contains(kOperationErrorKey) && QFileInfo::exists(target);
                delete file;
                complete(transfer, success);
                NetworkThread::shared().invoke([this](QNetworkAccessManager *manager) {
                    --m_running;
                    startWaiting(manager);
                });
            });
            return;
        }
        // Closes the temporary file and removes it before the next transfer
        // opens its own.
        file->cancelWriting();
        // After cancelWriting() this call discards the data; an earlier file under the target name
        // is left as it was.
        file->commit();
        if (error)
            out.insert(kOperationErrorKey, QVariant::fromValue(*error));
        complete(transfer, false);
        --m_running;
        startWaiting(manager);
    });
    return true;
}

// Runs on the main queue, from complete(). A result whose operation has no delegate is dropped.
void FileSyncManager::requestFinished(const OperationResponse &response)
{
    if (response.operation && response.operation->delegate)
        response.operation->delegate->completionCallbackForOperation(response, true);
}

void FileSyncManager::requestFailed(const OperationResponse &response)
{
    if (response.operation && response.operation->delegate)
        response.operation->delegate->completionCallbackForOperation(response, false);
}

void FileSyncManager::cancelSyncOperation(const std::shared_ptr<Operation> &)
{
}

void FileSyncManager::requestStarted(const CustomURLRequest &request)
{
    // A request without this entry, or with one of another type, gives a null pointer and logs
    // nothing.
    const auto operation = request.userInfo.toMap().value(QStringLiteral("operationInfo")).value<std::shared_ptr<Operation>>();
    if (!operation)
        return;
    if (operation->category == Operation::Upload)
        qInfo().noquote() << QStringLiteral("\nUPLOAD INITIALIZE : %1\n").arg(operation->fileLocalPath);
    else if (operation->category == Operation::Download)
        qInfo().noquote() << QStringLiteral("\nDOWNLOAD INITIALIZE : %1\n").arg(operation->fileLocalPath);
}

QByteArray FileSyncManager::httpBodyForParameters(const QVariantMap &parameters) const
{
    QStringList entries;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        entries << QStringLiteral("%1=%2").arg(it.key(), it.value().toString());
    return entries.join(QLatin1Char('&')).toUtf8();
}

} // namespace recordings
