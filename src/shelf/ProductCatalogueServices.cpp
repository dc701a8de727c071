#include "shelf/ProductCatalogueServices.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TenantSettingsManager.h"
#include "server/ServiceRequest.h"
#include "server/URLSessionManager.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "shelf/CompactRecord.h"
#include "util/JsonVariant.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <future>
#include <memory>
#include <optional>

namespace {

const QString kMyResourcesPath = QStringLiteral("/services/catalog/getMyResources.json");

QString signedInUserName()
{
    return validStringValue(TavrixManager::singletonInstance()->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME"))));
}

URLRequest catalogueRequest(const QUrl &url)
{
    URLRequest request = ServiceRequest::makeRequest(url);
    request.timeoutMs = 120000;
    return request;
}

// The array under `key` of a JSON object answer; none when the answer is
// not an object holding an array there.
std::optional<QVariantList> arrayIn(const QVariantMap &object, const QString &key)
{
    const QVariant value = object.value(key);
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return value.toList();
}

// The array under `key` of a JSON object answer, its objects made compact
// straight from the parsed answer; none when the answer is not an object
// holding an array there.
std::optional<QVariantList> compactArrayIn(const std::optional<QByteArray> &data, const QString &key)
{
    if (!data || data->isEmpty())
        return std::nullopt;
    QString error;
    const QJsonDocument document = JsonVariant::parse(*data, &error);
    if (!error.isEmpty() || !document.isObject())
        return std::nullopt;
    const QJsonValue array = document.object().value(key);
    if (!array.isArray())
        return std::nullopt;
    JsonVariant::Converter converter;
    QVariantList items;
    const QJsonArray values = array.toArray();
    items.reserve(values.size());
    for (const QJsonValue &item : values)
        items << (item.isObject() ? CompactRecord::compact(item.toObject(), converter) : converter.value(item));
    return items;
}

// The items of one answer, each held compactly: the whole catalogue is held
// until its products are shelved, and each answer's maps go with the answer.
void appendCompact(QVariantList &items, const QVariantList &answerItems)
{
    for (const QVariant &item : answerItems)
        items << (item.typeId() == QMetaType::QVariantMap ? CompactRecord::compact(item.toMap()) : item);
}

// Sends the request without waiting for it.
std::future<ServiceResponseInfo> sendAhead(const URLRequest &request)
{
    auto promise = std::make_shared<std::promise<ServiceResponseInfo>>();
    std::future<ServiceResponseInfo> answer = promise->get_future();
    startServiceRequest(request, [promise](ServiceResponseInfo info) { promise->set_value(std::move(info)); });
    return answer;
}

} // namespace

void ProductCatalogueServices::manageCatalogueServiceRequestForAction(quint64 action, const Completion &completion)
{
    Q_UNUSED(action);
    if (WebServices::singletonInstance()->arrUserProductIDs().isEmpty()) {
        completion(false, 113, {});
        return;
    }
    TavrixManager::singletonInstance()->databaseQueue().async([completion] {
        manageBatchesOfProductDetailServiceRequest(WebServices::singletonInstance()->arrUserProductIDs().join(u','), completion);
    });
}

void ProductCatalogueServices::manageBatchesOfProductDetailServiceRequest(const QString &productIDs, const Completion &completion)
{
    if (!Utility::checkInternetConnectivity()) {
        completion(false, ServiceCode::NoNetwork, {});
        return;
    }
    const QStringList ids = productIDs.split(u',');
    QList<QStringList> batches;
    for (qsizetype start = 0; start < ids.size(); start += BatchSize)
        batches << ids.mid(start, BatchSize);
    const bool withMyResources = TenantSettingsManager::isFeatureAvailable(QStringLiteral("MyResourcesVisibility"));

    QVariantList assigned;
    QVariantList myResources;
    QStringList failedProductIDs;
    bool myResourcesFailed = false;
    // What the failed requests got, for when nothing arrived: no answer
    // at all wins (the network alert), else the first unreadable answer.
    bool failedWithoutAnswer = false;
    ServiceResponseCode firstFailure = 0;
    const auto noteFailure = [&](const ServiceResponseInfo &info) {
        if (!info.response) {
            failedWithoutAnswer = true;
            return;
        }
        if (firstFailure == 0) {
            const ServiceResponseCode code = checkServiceResponseValidity(info);
            firstFailure = code == 0 || code == ServiceCode::Success ? ServiceCode::NoObjectOrCode : code;
        }
    };
    const qsizetype requestCount = batches.size() + (withMyResources ? 1 : 0);
    const auto requestAt = [&](qsizetype i) {
        return i == batches.size() ? getMyResourcesListServiceRequestForProducts() : productCatalogueServiceRequestForProducts(batches.at(i));
    };
    // The next request is on its way while an answer is read: the answers
    // come in the time of the network alone, not of the network and the
    // parsing one after the other. Each request is still sent only after the
    // previous answer arrived and the connection was checked, and the
    // answers are read in order.
    if (!Utility::checkInternetConnectivity()) {
        completion(false, ServiceCode::NoNetwork, {});
        return;
    }
    std::future<ServiceResponseInfo> pending = sendAhead(requestAt(0));
    for (qsizetype i = 0; i < requestCount; ++i) {
        const ServiceResponseInfo info = pending.get();
        const bool online = i + 1 == requestCount || Utility::checkInternetConnectivity();
        if (online && i + 1 < requestCount)
            pending = sendAhead(requestAt(i + 1));
        const bool isMyResources = i == batches.size();
        if (isMyResources) {
            const QVariantMap answer = ServiceRequest::parseJSON(info.data).toMap();
            const QVariant library = answer.value(QStringLiteral("productLibraryServResponse"));
            std::optional<QVariantList> products;
            if (library.typeId() == QMetaType::QVariantMap) {
                const QVariantMap members = library.toMap();
                products = members.contains(QStringLiteral("products")) ? arrayIn(members, QStringLiteral("products")) : QVariantList();
            }
            if (products) {
                appendCompact(myResources, *products);
            } else {
                myResourcesFailed = true;
                noteFailure(info);
                qWarning().noquote() << "My-resources request failed:" << ServiceRequest::httpStatus(info)
                                     << ServiceRequest::errorForLog(info);
            }
        } else if (const auto items = compactArrayIn(info.data, QStringLiteral("productdetail"))) {
            assigned << *items;
        } else {
            // The batches that answered keep their products.
            failedProductIDs << batches.at(i);
            noteFailure(info);
            qWarning().noquote() << QStringLiteral("Catalogue batch %1 of %2 failed (%3 products): HTTP %4, %5")
                                        .arg(i + 1)
                                        .arg(batches.size())
                                        .arg(batches.at(i).size())
                                        .arg(ServiceRequest::httpStatus(info))
                                        .arg(ServiceRequest::errorForLog(info));
        }
        if (!online) {
            completion(false, ServiceCode::NoNetwork, {});
            return;
        }
    }

    const QVariantList merged = assigned + myResources;
    if (merged.isEmpty()) {
        // An answer that came but could not be read says so, not "offline".
        if (!failedWithoutAnswer && firstFailure != 0)
            completion(false, firstFailure, {});
        else
            manageProductDetailServiceResponse(nullptr, completion);
        return;
    }
    if (failedProductIDs.isEmpty() && !myResourcesFailed) {
        manageBatchesOfProductDetailServiceResponse(merged, completion);
        return;
    }
    QVariantMap result{{QStringLiteral("productdetail"), merged}};
    if (!failedProductIDs.isEmpty()) {
        result.insert(QStringLiteral("failedProductIDs"), failedProductIDs);
        // Still assigned, only not described this time: what the shelf
        // already had of them stays, downloads included.
        if (const qsizetype kept = BookshelfManager::singletonInstance()->keepStoredProducts(failedProductIDs))
            qInfo().noquote() << "Catalogue details missing: the shelf keeps" << kept << "stored products";
    }
    if (myResourcesFailed)
        result.insert(QStringLiteral("myResourcesFailed"), QStringLiteral("true"));
    completion(true, ServiceCode::Success, result);
}

URLRequest ProductCatalogueServices::productCatalogueServiceRequestForProducts(const QStringList &productIDs)
{
    // Every value is encoded on its own, so an id or a user name holding
    // "&" or "=" cannot change the query.
    QString base = WebServices::singletonInstance()->strProductURL();
    base.truncate(base.indexOf(u'?') < 0 ? base.size() : base.indexOf(u'?'));
    return catalogueRequest(ServiceRequest::serviceURL(base, {{QStringLiteral("productids"), productIDs.join(u',')},
                                                             {QStringLiteral("username"), signedInUserName()},
                                                             {QStringLiteral("version"), QStringLiteral("1.0")}}));
}

URLRequest ProductCatalogueServices::getMyResourcesListServiceRequestForProducts()
{
    return catalogueRequest(ServiceRequest::serviceURL(WebServices::singletonInstance()->strGetMyResourcesService(),
                                                       {{QStringLiteral("token"), ServiceRequest::storedTokenForQuery()}}));
}

void ProductCatalogueServices::manageBatchesOfProductDetailServiceResponse(const QVariantList &products, const Completion &completion)
{
    completion(true, ServiceCode::Success, {{QStringLiteral("productdetail"), products}});
}

void ProductCatalogueServices::manageProductDetailServiceResponse(const ServiceResponseInfo *info, const Completion &completion)
{
    if (!info || !info->response) {
        completion(false, ServiceCode::NoResponse, {});
        return;
    }
    const int status = info->response->statusCode;
    if (status != 200) {
        completion(false, status, {});
        return;
    }
    if (!info->data || info->data->isEmpty() || info->error) {
        completion(false, ServiceCode::EmptyBody, {});
        return;
    }
    const QVariant parsed = ServiceRequest::parseJSON(info->data);
    if (parsed.typeId() != QMetaType::QVariantMap || parsed.toMap().isEmpty()) {
        completion(false, ServiceCode::NoObjectOrCode, {});
        return;
    }
    completion(true, ServiceCode::Success, parsed.toMap());
}

void ProductCatalogueServices::manageProductDetailServiceRequest(const QString &productIDs, const Completion &completion)
{
    const ServiceResponseInfo info = ServiceRequest::send(productCatalogueServiceRequestForProducts(productIDs.split(u',')));
    manageProductDetailServiceResponse(&info, completion);
}

QByteArray ProductCatalogueServices::setParamsForProductCatalogueServiceWithProductIDs(const QStringList &productIDs)
{
    const QVariantMap body{{QStringLiteral("object"),
                            QVariantMap{{QStringLiteral("userName"), signedInUserName()},
                                        {QStringLiteral("productList"), productIDs},
                                        {QStringLiteral("tenant"), WebServices::singletonInstance()->strTenantID()},
                                        {QStringLiteral("version"), QStringLiteral("1.0")}}}};
    const QByteArray data = QJsonDocument::fromVariant(body).toJson(QJsonDocument::Indented);
    if (data.isEmpty()) {
        qWarning() << "Got an error: the catalogue parameters cannot be serialised";
        return {};
    }
    qInfo().noquote() << QString::fromUtf8(data);
    return data;
}
