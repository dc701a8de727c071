#include "downloads/ProductDownloadServices.h"

#include "addons/PackageDownload.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "downloads/BookDownloadCompletionServices.h"
#include "downloads/BookshelfDownloads.h"
#include "app/TXAlert.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "util/Device.h"
#include "util/DispatchQueue.h"
#include "util/PrivateFolder.h"
#include "util/RecordHelpers.h"
#include "util/SafePath.h"
#include "app/Utility.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QUrlQuery>

#include <mutex>
#include <utility>

namespace {

// The partial file's name in the folder of incomplete downloads.
QString partialFileIdentifier(const QString &productID)
{
    return QStringLiteral("Caches") + productID;
}

} // namespace

QString ProductDownloadServices::partialFilePath(const QString &productID)
{
    return SafePath::childPath(ProductDownloadOperation::incompleteDownloadFolder(), partialFileIdentifier(productID));
}

namespace {

const QString kProductID = QStringLiteral("productID");
const QString kRetryCount = QStringLiteral("retryCount");

// A record value as text, "(null)" when absent.
QString recordText(const QVariantMap &record, const QString &key)
{
    const QVariant value = record.value(key);
    return isAbsent(value) ? QStringLiteral("(null)") : value.toString();
}

QString productTitle(const QString &productID)
{
    return recordText(BookshelfManager::singletonInstance()->productRecord(productID), QStringLiteral("title"));
}

// The download error naming the product: the text's one "%@" is the title.
QString downloadErrorText(const QString &productID)
{
    return CustomLocalizedString(QStringLiteral("ID_PRODUCT_DOWNLOAD_ERROR")).replace(QStringLiteral("%@"), productTitle(productID));
}

void removeFromBooksDownloading(const QString &productID)
{
    BookshelfManager::singletonInstance()->updateArrBooksDownloading([productID](QStringList &ids) { ids.removeAll(productID); });
}

// The path extension of an address's part before the first "?": what follows
// the last "." of its last path component, or nothing.
QString pathExtension(const QString &address)
{
    const QString path = address.section(u'?', 0, 0);
    const QString name = path.section(u'/', -1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1);
}

} // namespace

ProductDownloadServices *ProductDownloadServices::sharedInstance()
{
    // Never released: transfers may still report while the program ends.
    static std::once_flag once;
    static ProductDownloadServices *instance = nullptr;
    std::call_once(once, [] { instance = new ProductDownloadServices; });
    return instance;
}

ProductDownloadServices::ProductDownloadServices()
    : m_productDownloadQueue(std::make_shared<ProductDownloadQueue>(QStringLiteral("com.Kestovine.FileDownloadQueue")))
{
}

void ProductDownloadServices::setProductDownloadQueue(std::shared_ptr<ProductDownloadQueue> queue)
{
    if (!queue || queue == m_productDownloadQueue)
        return;
    m_replacedQueues.push_back(std::exchange(m_productDownloadQueue, std::move(queue)));
}

QString ProductDownloadServices::urlForLog(const QUrl &url)
{
    QUrl copy(url);
    QUrlQuery query(copy);
    const auto items = query.queryItems(QUrl::FullyEncoded);
    QUrlQuery masked;
    for (const auto &item : items) {
        const bool secret = item.first.compare(QLatin1String("token"), Qt::CaseInsensitive) == 0;
        masked.addQueryItem(item.first, secret ? QStringLiteral("****") : item.second);
    }
    if (!items.isEmpty())
        copy.setQuery(masked);
    return copy.toString(QUrl::RemoveUserInfo);
}

// ---- start ----

void ProductDownloadServices::refuseDownload(const QString &productID, const QString &reason)
{
    qWarning().noquote() << QStringLiteral("Download refused: %1").arg(reason);
    removeFromBooksDownloading(productID);
    BookshelfDownloads().cancelDownloadZipFile(productID, BookshelfDownloads::CancelTypeAuto);
    // Nothing was asked of the server: not the no-response code, which reads
    // as offline, but the code of an unusable record.
    WebServices::singletonInstance()->displayMessage(downloadErrorText(productID), ServiceCode::NoObjectOrCode);
}

void ProductDownloadServices::requestForProductDownloading(const QString &strURL, const QString &zipID)
{
    // The id names the partial file, the package and the product's folder.
    if (!TavrixManager::isProductFolderName(zipID)) {
        refuseDownload(zipID, QStringLiteral("the product id \"%1\" cannot name a product folder").arg(zipID));
        return;
    }
    const QVariantMap record = BookshelfManager::singletonInstance()->productRecord(zipID);

    // The token is encoded on its own: "+", "/" and "=" in it must reach the
    // server unchanged.
    QString address = strURL + QStringLiteral("&token=")
        + QString::fromLatin1(QUrl::toPercentEncoding(ServiceRequest::storedTokenForQuery()));
    const float progress = record.value(QStringLiteral("productProgess")).toString().toFloat();
    address += QStringLiteral("&downloadStatus=") + (progress > 0 ? QStringLiteral("INPROGRESS") : QStringLiteral("START"));

    QString folder = TavrixManager::singletonInstance()->productDownloadPath();
    QString extension = QStringLiteral("zip");
    if (BookshelfDownloads::hasFolderEntry(record)) {
        folder = SafePath::childPath(folder, zipID);
        if (!QFileInfo::exists(folder))
            PrivateFolder::makeDataPath(folder); // refused: the download fails when it moves in
        extension = pathExtension(address);
        if (!extension.isEmpty() && !SafePath::isSafeName(extension)) {
            refuseDownload(zipID, QStringLiteral("the download address of %1 has an unusable file extension").arg(zipID));
            return;
        }
    }
    const QString targetPath = folder + u'/' + zipID + u'.' + extension;

    // Encodes what a query may not hold and keeps what is encoded already.
    const QUrl url(address, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        refuseDownload(zipID, QStringLiteral("the download address of %1 is not an http or https address").arg(zipID));
        return;
    }

    auto request = std::make_shared<ProductDownloadOperation>(url, partialFileIdentifier(zipID), targetPath, true);
    // The size an earlier answer gave: a kept part that long is the whole
    // file, and a body without a length may hold no more.
    bool isNumber = false;
    const qint64 knownSize = record.value(QStringLiteral("totalSize")).toString().toLongLong(&isNumber);
    request->setExpectedFileLength(isNumber && knownSize > 0 ? knownSize : -1);
    QVariantMap userInfo;
    setValidObject(userInfo, zipID, kProductID);
    setValidObject(userInfo, 0, kRetryCount);
    request->setUserInfo(userInfo);
    qInfo().noquote() << QStringLiteral("<<<<tempFilePath = %1>>>").arg(request->tempPath());
    downloadProductRequest(request);
}

void ProductDownloadServices::downloadProductRequest(const std::shared_ptr<ProductDownloadOperation> &request)
{
    // An old file goes only from a real folder of the data folder.
    const QString target = request->targetPath();
    if ((QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        && PrivateFolder::makeDataPath(QFileInfo(target).absolutePath()))
        QFile::remove(target);
    // One transfer per product: two would write one partial file.
    const QString productID = request->productID();
    m_productDownloadQueue->removeOperations([&](const ProductDownloadOperation &op) { return op.productID() == productID; });
    productDownloadCompletionBlockForRequest(request);
    productDownloadProgressBlockForRequest(request);
    m_productDownloadQueue->addOperation(request);
}

void ProductDownloadServices::productDownloadCompletionBlockForRequest(const std::shared_ptr<ProductDownloadOperation> &request)
{
    request->setCompletionBlockWithSuccess(
        [this](ProductDownloadOperation &op, const ProductDownloadOperation::Response &response) {
            qInfo().noquote() << QStringLiteral("<<<<Successfully download at path = %1>>>>>").arg(op.targetPath());
            downloadRequestOperationFinished(op, response);
        },
        [this](ProductDownloadOperation &op, const ProductDownloadOperation::Error &error) {
            // The old file is replaced only inside real folders of the data folder.
            if (error.code == ProductDownloadOperation::Error::FileExists && QFileInfo::exists(op.targetPath())
                && PrivateFolder::makeDataPath(QFileInfo(op.targetPath()).absolutePath())) {
                QFile::remove(op.targetPath());
                QFile::rename(op.tempPath(), op.targetPath());
                downloadRequestOperationFinished(op, op.response().value_or(ProductDownloadOperation::Response{}));
            } else {
                downloadRequestOperationFailed(op, error);
            }
            qWarning().noquote() << QStringLiteral("Error: %1 (%2)").arg(error.description).arg(error.code);
        });
}

void ProductDownloadServices::productDownloadProgressBlockForRequest(const std::shared_ptr<ProductDownloadOperation> &request)
{
    request->setProgressiveDownloadProgressBlock([this](ProductDownloadOperation &op, qint64 bytesRead, qint64 totalBytesRead,
                                                        qint64, qint64 totalBytesReadForFile,
                                                        qint64 totalBytesExpectedToReadForFile) {
        const bool firstChunkOfRun = bytesRead == totalBytesRead;
        const QString productID = op.productID();
        const auto shelf = BookshelfManager::singletonInstance();
        BookshelfDownloads downloads(shelf);

        // The record takes the file's size before the space question, so
        // the estimate counts this download too (it counts a product without
        // a size as needing nothing).
        const bool knownLength = totalBytesExpectedToReadForFile > 0;
        const QString totalSize = recordText(shelf->productRecord(productID), QStringLiteral("totalSize"));
        if (knownLength && (totalSize == QLatin1String("(null)") || totalSize == QLatin1String("null")))
            downloads.saveDownloadSize(totalBytesExpectedToReadForFile, productID);

        bool spaceShort = false;
        if (firstChunkOfRun && !shelf->dicTotalSizeOfDownloadingProduct().contains(productID)) {
            downloads.updateSizeOfDownloadingProduct(productID, totalBytesExpectedToReadForFile);
            spaceShort = Device::freeMemoryStatusError();
        }
        if (spaceShort) {
            requestForCancelDownloading(productID, op.url().toString());
            downloads.cancelDownloadZipFile(productID, BookshelfDownloads::CancelTypeAuto);
            DispatchQueue::main().async([] {
                TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(),
                                      CustomLocalizedString(QStringLiteral("ID_ENOUGH_MEMORY_MSG")),
                                      CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
            });
            return;
        }
        const int status = op.statusCode();
        if (status != 200 && status != 206)
            return;
        // An answer without a known length tells no fraction: what has
        // arrived is shown instead, until the cap on such a body ends it.
        if (knownLength)
            downloads.updateProgressBar(float(totalBytesReadForFile) / float(totalBytesExpectedToReadForFile), productID);
        else
            downloads.updateDownloadedBytes(totalBytesReadForFile, productID);
    });
}

// ---- end of a run ----

void ProductDownloadServices::downloadRequestOperationFinished(ProductDownloadOperation &request,
                                                               const ProductDownloadOperation::Response &)
{
    qInfo().noquote() << QStringLiteral("requestFinished:::::%1").arg(urlForLog(request.url()));
    const QString productID = request.productID();
    const auto shelf = BookshelfManager::singletonInstance();
    BookshelfDownloads downloads(shelf);

    // A 200 or 206 body that came whole, or a kept part that was all of the file.
    if (request.hasWholeFile()) {
        if (!QFileInfo::exists(request.targetPath())) {
            downloads.displayDownloadCorruptedErrorMessageForProduct(productID);
        } else {
            // Reported only for a download that really finished.
            BookDownloadCompletionServices().bookDownloadCompleted(productID);
            downloads.finishedDownloadZipFile(productID);
        }
        shelf->removeProductDownloadCounter(productID);
    } else {
        displayDownloadFailMessage(request, nullptr);
    }
    downloads.removeSizeOfDownloadingProduct(productID);
    removeFromBooksDownloading(productID);
}

void ProductDownloadServices::downloadRequestOperationFailed(ProductDownloadOperation &request,
                                                             const ProductDownloadOperation::Error &error)
{
    qWarning().noquote() << QStringLiteral("requestFailed:::::%1").arg(urlForLog(request.url()));
    const QString productID = request.productID();
    BookshelfDownloads().removeSizeOfDownloadingProduct(productID);
    BookshelfManager::singletonInstance()->removeProductDownloadCounter(productID);

    if (Utility::checkInternetConnectivity() && request.statusCode() == 302) {
        if (!retryProductDownloadForFailedRequest(request))
            displayDownloadFailMessage(request, &error);
        return;
    }
    displayDownloadFailMessage(request, &error);
}

bool ProductDownloadServices::retryProductDownloadForFailedRequest(ProductDownloadOperation &request)
{
    const QVariantMap userInfo = request.userInfo();
    const int retryCount = userInfo.value(kRetryCount).toInt();
    if (retryCount >= MaximumRetryCount)
        return false;
    // The same address, token and download status as the first attempt.
    auto retry = std::make_shared<ProductDownloadOperation>(request.url(), request.fileIdentifier(), request.targetPath(),
                                                            request.shouldResume(), request.timeoutMs());
    retry->setExpectedFileLength(request.expectedFileLength());
    QVariantMap retryInfo;
    setValidObject(retryInfo, retryCount + 1, kRetryCount);
    setValidObject(retryInfo, userInfo.value(kProductID), kProductID);
    retry->setUserInfo(retryInfo);
    downloadProductRequest(retry);
    return true;
}

void ProductDownloadServices::displayDownloadFailMessage(ProductDownloadOperation &request, const ProductDownloadOperation::Error *error)
{
    const QString productID = request.productID();
    removeFromBooksDownloading(productID);
    BookshelfDownloads().cancelDownloadZipFile(productID, BookshelfDownloads::CancelTypeAuto);

    if (!Utility::checkInternetConnectivity()) {
        TXAlert::showNetworkErrorMessage();
        return;
    }
    if (error && error->code == ProductDownloadOperation::Error::OutOfSpace) {
        TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(),
                              CustomLocalizedString(QStringLiteral("ID_PRODUCT_DOWNLOAD_NO_SPACE")).replace(QStringLiteral("%@"), productTitle(productID)),
                              CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
        return;
    }
    // The answer's status (a 200 that then broke off) says nothing of why;
    // what arrived is kept and the next download goes on from it.
    const bool answerBegan = request.statusCode() >= 200 && request.statusCode() <= 299;
    if (error && (error->code == ProductDownloadOperation::Error::Incomplete
                  || (error->code == ProductDownloadOperation::Error::NetworkFailure && answerBegan))) {
        TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(),
                              CustomLocalizedString(QStringLiteral("ID_PRODUCT_DOWNLOAD_INTERRUPTED")).replace(QStringLiteral("%@"), productTitle(productID)),
                              CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
        return;
    }
    // The answer's status (a 200 that then trickled, or that ran past what
    // the file may hold without ending) says nothing of why.
    QString why;
    if (error && error->code == ProductDownloadOperation::Error::TooSlow)
        why = QStringLiteral("ID_PRODUCT_DOWNLOAD_TOO_SLOW");
    else if (error && error->code == ProductDownloadOperation::Error::TooLarge)
        why = QStringLiteral("ID_PRODUCT_DOWNLOAD_TOO_LARGE");
    if (!why.isEmpty()) {
        TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(),
                              CustomLocalizedString(why).replace(QStringLiteral("%@"), productTitle(productID)),
                              CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
        return;
    }
    // No answer at all takes the no-response code, which the service alert
    // shows as the network-error alert; a partial file that could not be
    // opened stopped the download before its request: it names its own code.
    const int status = request.statusCode();
    const bool notSent = error && error->code == ProductDownloadOperation::Error::WriteFailed;
    const int code = status != 0 ? status : notSent ? error->code : NoResponseCode;
    WebServices::singletonInstance()->displayMessage(downloadErrorText(productID), code);
}

// ---- cancel and count ----

void ProductDownloadServices::requestForCancelDownloading(const QString &productID, const QString &)
{
    for (const auto &op : m_productDownloadQueue->operations()) {
        if (op->productID() != productID)
            continue;
        qInfo().noquote() << QStringLiteral("requestCancel:::::%1").arg(urlForLog(op->url()));
        op->pause();
        BookshelfDownloads().removeSizeOfDownloadingProduct(productID);
        BookshelfManager::singletonInstance()->removeProductDownloadCounter(productID);
    }
}

quint64 ProductDownloadServices::productsUnderDownloading() const
{
    const auto operations = m_productDownloadQueue->operations();
    qInfo().noquote() << QStringLiteral("Operation count = %1").arg(operations.size());
    QSet<QString> products;
    for (const auto &op : operations) {
        const QString id = op->productID();
        if (!id.isEmpty())
            products.insert(id);
    }
    return quint64(products.size());
}

bool ProductDownloadServices::isProductDownloadAllowed() const
{
    return productsUnderDownloading() < quint64(MaximumDownloads);
}

// ---- video ----

void ProductDownloadServices::downloadVideoFromURL(const QString &urlString, std::function<void(double)> progress,
                                                   std::function<void(const QUrl &)> completion,
                                                   std::function<void(const QString &)> onError)
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString destination = documents + QStringLiteral("/video.mp4");
    removeVideoAtPath(QUrl::fromLocalFile(destination));
    PackageDownload::start(
        QUrl(urlString), destination,
        [progress](qint64 written, qint64 expected) {
            if (progress && expected > 0)
                progress(double(written) / double(expected));
        },
        [destination, completion, onError](const PackageDownload::Result &result) {
            if (result.ok) {
                if (completion)
                    completion(QUrl::fromLocalFile(destination));
            } else if (onError) {
                onError(result.error);
            }
        });
}

void ProductDownloadServices::removeVideoAtPath(const QUrl &fileURL)
{
    const QString path = fileURL.toLocalFile();
    if (!path.isEmpty() && QFileInfo::exists(path))
        QFile::remove(path);
}
