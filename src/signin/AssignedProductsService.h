#pragma once

#include "server/URLSession.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

// The products assigned to the signed-in user, and what follows a sign-in.
// Class operations only; the ids live in WebServices::arrUserProductIDs and
// in the app settings under "ASSIGNED_PRODUCTS".
//
// The assigned-products request: GET <server>/services/secure/catalog/
// getAssignedProducts.json?token=<token>. Its answer's "object" carries the
// code (200 = success) and "productsIds" → "listProductId": an array of ids
// (texts or numbers) or one text of comma-separated ids.
class AssignedProductsService
{
public:
    static QString servicePath() { return QStringLiteral("/services/secure/catalog/getAssignedProducts.json"); }

    // (has assigned products, success, the signed-in user's type, code).
    using Completion = std::function<void(bool hasAssignedProducts, bool success, quint64 userType, qint64 responseCode)>;

    // Synchronous, on the calling thread (the sign-in chain's operations
    // queue); the completion is called once before it returns. On an
    // accepted answer the sign-in is marked successful and the ids are
    // stored before the completion runs: (true, true, type, 200) with ids,
    // (false, true, type, 200) without. A failure stores nothing: (false,
    // false, type, code), with 111 when the network is down.
    static void getAssignedProductsForAction(quint64 action, const Completion &completion);

    // The ids of an answer, in the server's order (empty pieces of a text
    // included); none when the answer carries no usable list.
    static QStringList assignedProductIDs(const QVariantMap &answer);

    // Returns at once. On the main queue: the signed-in flag is set, the
    // single-sign-on cache is saved and a new unpacking session starts; half
    // a second later, when still signed in, miscServicesInit().
    static void manageAssignedProductsLoginSuccess();
    // Replaces the stored ids with those of the answer and writes the
    // settings file.
    static void manageAssignedProducts(const QVariantMap &answer);
    // An answer without ids: the stored ids of any earlier session go.
    static void manageLoginWithoutAssignedProducts(const QVariantMap &answer);
    // The profile picture (main thread), then, after the product-database
    // work queued before it, the notification counts and the first page of
    // notifications (operations queue). Each step runs only while the user
    // is still signed in. Returns at once.
    static void miscServicesInit();

    // ---- what other subsystems supply (nothing happens until they do) ----
    // The profile picture download (called on the main thread).
    static void setProfileImageService(std::function<void()> getProfileImage);
    // The notification counts and the first notification page of the user
    // (called on the operations queue).
    static void setNotificationServices(std::function<void()> getAssessmentHomeworkCount,
                                        std::function<void(const QString &userName)> getAllNotifications);
    // Stores the cached single-sign-on data of this sign-in (main thread).
    static void setSingleSignOnCacheSaver(std::function<void()> saveCachedSSODataToSandBox);

private:
    static void storeAssignedProductIDs(const QStringList &ids);
};
