#pragma once

#include "server/URLSession.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// The details of the signed-in user's products from the tenant server: the
// product-detail service in batches of 50 ids and, when the tenant shows the
// My Resources tab, the user's own resources. Class operations only.
//
// Result of a catalogue exchange: {"productdetail": [items]}, the items of
// every product-detail batch in batch order, then the my-resources
// products. When a request failed while others brought products, the call
// still succeeds with what arrived, and says what is missing:
// "failedProductIDs" lists the ids of the failed batches and
// "myResourcesFailed" is "true" when the my-resources request failed.
// Products of a failed batch that the product database holds keep their
// shelf records (BookshelfManager::keepStoredProducts), so one failed batch
// takes no downloaded product off the shelf.
//
// Codes: 200 success, 105 nothing collected, 111 no network, 113 no
// assigned ids; the single-response check also gives 103, 104 or the HTTP
// status.
class ProductCatalogueServices
{
public:
    using Completion = std::function<void(bool success, ServiceResponseCode responseCode, const QVariantMap &result)>;
    static constexpr int BatchSize = 50;

    // (false, 113) at once when no product is assigned; otherwise the
    // exchange runs on the product-database queue (the ids are read there)
    // and the completion is called there, once.
    static void manageCatalogueServiceRequestForAction(quint64 action, const Completion &completion);
    // Runs the batched exchange on the calling thread; the completion is
    // called once before it returns.
    static void manageBatchesOfProductDetailServiceRequest(const QString &productIDs, const Completion &completion);

    // GET of the product-detail service for exactly these ids.
    static URLRequest productCatalogueServiceRequestForProducts(const QStringList &productIDs);
    // GET of the my-resources service.
    static URLRequest getMyResourcesListServiceRequestForProducts();

    static void manageBatchesOfProductDetailServiceResponse(const QVariantList &products, const Completion &completion);
    // The single-response check of one answer (none: no answer at all).
    static void manageProductDetailServiceResponse(const ServiceResponseInfo *info, const Completion &completion);
    // One request for all ids, checked with the single-response check.
    static void manageProductDetailServiceRequest(const QString &productIDs, const Completion &completion);
    // {"object": {"userName", "productList", "tenant", "version": "1.0"}},
    // pretty-printed; empty when it cannot be serialised.
    static QByteArray setParamsForProductCatalogueServiceWithProductIDs(const QStringList &productIDs);
};
