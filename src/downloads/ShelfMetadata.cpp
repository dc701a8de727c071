// The product metadata request that comes before a package download.
#include "downloads/BookshelfDownloads.h"

#include "downloads/ProductDownloadServices.h"
#include "productdb/TextForm.h"
#include "server/URLSession.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "shelf/ProductCatalogueServices.h"
#include "util/RecordHelpers.h"

#include <QDebug>

namespace {

const QString kMetadataFailed = QStringLiteral("Server Response Dic while downloading product metadata");
const QString kNoProductDetail = QStringLiteral("Product detail is null, while downloading product metadata");

// The local code of an answer that cannot be used.
constexpr qint64 kUnusableAnswer = 103;

// The first item of "productdetail" when it is an object; only that item
// is read.
std::optional<QVariantMap> productDetail(const QVariantMap &answer)
{
    const QVariant value = answer.value(QStringLiteral("productdetail"));
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList items = value.toList();
    if (items.isEmpty() || items.first().typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return items.first().toMap();
}

// The detail's value as text, or `fallback` when that text is not a valid
// string (a missing key reads "(null)"; a JSON null stays "<null>").
QString detailText(const QVariantMap &detail, const char *key, const QString &fallback)
{
    const QString text = TextForm::of(detail.value(QLatin1String(key)));
    return isStringValid(text) ? text : fallback;
}

} // namespace

void BookshelfDownloads::handleMetadataAnswer(const QString &productID, const QVariant &answer)
{
    if (answer.typeId() != QMetaType::QVariantMap) {
        qWarning().noquote() << kMetadataFailed;
        metadataErrorHandlingForProduct(productID, kUnusableAnswer);
        return;
    }
    const auto detailItem = productDetail(answer.toMap());
    if (!detailItem) {
        qWarning().noquote() << kNoProductDetail;
        metadataErrorHandlingForProduct(productID, kUnusableAnswer);
        return;
    }
    // A resync may have replaced the shelf while the request ran; a record
    // without a package address cannot be downloaded either.
    const QVariantMap current = m_shelf->productRecord(productID);
    const QString downloadPath = TextForm::of(current.value(QStringLiteral("downloadPath")));
    if (current.isEmpty() || !isStringValid(downloadPath)) {
        qWarning().noquote() << QStringLiteral("Product %1 has no record or package address, while downloading product metadata").arg(productID);
        metadataErrorHandlingForProduct(productID, kUnusableAnswer);
        // The cancel leaves a product without record alone; its place in the
        // download counter is given back here.
        m_shelf->removeProductDownloadCounter(productID);
        return;
    }

    const QVariantMap &detail = *detailItem;
    const QString empty = QStringLiteral("");
    const QString null = QStringLiteral("null");
    const QList<QPair<QString, QString>> values{
        {QStringLiteral("isProductDownloading"), QStringLiteral("true")},
        {QStringLiteral("ContentVersion"), detailText(detail, "contentVersion", null)},
        {QStringLiteral("ForceUpdate"), detailText(detail, "forceUpdate", null)},
        {QStringLiteral("readerThemeId"), detailText(detail, "readerThemeId", empty)},
        {QStringLiteral("readerThemeVersion"), detailText(detail, "readerThemeVersion", empty)},
        {QStringLiteral("thumbnailVersion"), detailText(detail, "thumbnailVersion", empty)},
        {QStringLiteral("launchToolId"), detailText(detail, "launchToolId", empty)},
        {QStringLiteral("launchToolType"), detailText(detail, "launchToolType", empty)},
    };
    const auto record = changeRecord(productID, [values](QVariantMap &r) {
        for (const auto &[key, value] : values)
            r.insert(key, value);
    });
    if (record)
        writeRow(*record);
    ProductDownloadServices::sharedInstance()->requestForProductDownloading(downloadPath, productID);
    m_shelf->updateArrBooksDownloading([productID](QStringList &ids) { ids << productID; });
}

void BookshelfDownloads::downloadProductMetaData(const QString &productID)
{
    const URLRequest request = ProductCatalogueServices::productCatalogueServiceRequestForProducts({productID});
    const QString urlText = request.url().toString(QUrl::FullyEncoded);
    for (const auto &task : m_shelf->httpSessionManager()->dataTasks()) {
        if (task->urlText() != urlText)
            continue;
        qInfo().noquote() << "<<<operation canceled>>>>";
        task->cancel();
        // The cancel is this call's to finish: the task's late failure then
        // leaves the product alone, whatever a new click started meanwhile.
        cancelDownloadZipFile(productID, CancelTypeAuto);
        return;
    }
    qInfo().noquote() << "<<<No operation in queue>>>>";
    startMetadataDownloadOperationForRequest(request, productID);
}

void BookshelfDownloads::startMetadataDownloadOperationForRequest(const URLRequest &request, const QString &productID)
{
    const std::shared_ptr<BookshelfManager> shelf = m_shelf;
    shelf->httpSessionManager()->GET(
        request.url().toString(QUrl::FullyEncoded),
        [shelf, productID](const QVariant &answer) { BookshelfDownloads(shelf).handleMetadataAnswer(productID, answer); },
        [shelf, productID](const URLSessionError &error) {
            qWarning().noquote() << kMetadataFailed;
            // Whoever cancelled a request has cancelled its product too.
            if (error.isCancelled())
                return;
            // A school that could not be reached says so as every service
            // alert does (no answer: the network alert); others show code 0.
            const bool unreached = error.code == URLSession::CannotConnectErrorCode || error.code == URLSession::TimedOutErrorCode
                                   || error.code == URLSession::ConnectionLostErrorCode;
            WebServices::singletonInstance()->displayServicesMessageWithErrorCode(unreached ? ServiceCode::NoResponse : 0);
            BookshelfDownloads(shelf).cancelDownloadZipFile(productID, CancelTypeAuto);
        });
}

void BookshelfDownloads::metadataErrorHandlingForProduct(const QString &productID, qint64 code)
{
    WebServices::singletonInstance()->displayMessageForErrorCode(code, productID, nullptr);
    cancelDownloadZipFile(productID, CancelTypeAuto);
}
