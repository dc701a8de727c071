#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

// Products whose package was downloaded but not unpacked (the program quit
// or failed in between). A product is pending while its shelf record reads
// "isProductDownloaded" as true and its "isProductExtracted" is present and
// not "true" in any letter case.
//
// The resumption hands each pending product to the operation that fits
// what lies in the content folder; those belong to the unpacking and the
// archive and are installed here (ApplicationHooks). One that is not
// installed yet is logged and the product stays pending.
class PendingUnzips
{
public:
    struct Operations
    {
        // "<content>/<id>.zip" is there: run the product's unpacking stages.
        std::function<void(const QString &productID)> unZipEBook;
        // Only "<content>/<id>" is there, with more in it than a
        // "UserData" kept from an older version: take it as the unpacked
        // product.
        std::function<void(const QString &productID)> setProductsDataAfterUnzipped;
        // Neither is there: back to not downloaded (the archive's record
        // reset), for the products of the list.
        std::function<void(const QStringList &productIDs)> resetProductsData;
    };
    static void setOperations(Operations operations);

    static bool isPending(const QVariantMap &record);
    // True when a product of the list is pending on the shelf, leaving out
    // those whose unpacking ran out of space (they wait for the user, and
    // must not hold the others back). Calling thread; changes nothing.
    static bool isUnzippingRequiredForProducts(const QStringList &productIDs);
    // Queues one step per product on the main queue, in the list's order,
    // behind the tasks of the unpack queue, and returns. Each step reads the product's record when it runs and
    // does nothing unless the product is still pending. Any thread.
    static void startUnzippingProcess(const QStringList &productIDs);
};
