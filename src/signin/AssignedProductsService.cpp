/*
 * Fetches the ids of the products assigned to the signed-in user and turns a successful answer
 * into a running session. getAssignedProductsForAction sends the request and checks the response,
 * and a failure is reported through the completion without changing the stored ids or the
 * signed-in flag. On success it posts the session setup to the main queue, stores the ids in
 * WebServices and the app settings, and then calls the completion. The remaining services start
 * after a short delay if the user is still signed in.
 */
#include "signin/AssignedProductsService.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "productdb/TextForm.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "shelf/BookshelfManager.h"
#include "util/Hook.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"
#include "util/Scheduler.h"
#include "app/Utility.h"

#include <QDebug>
#include <QRandomGenerator>

#include <mutex>
#include <optional>

namespace {

const QString kAssignedProducts = QStringLiteral("ASSIGNED_PRODUCTS");
constexpr qint64 kPostSignInDelayMs = 500;

Hook<void()> gGetProfileImage("AssignedProductsService profile image");
Hook<void()> gGetAssessmentHomeworkCount("AssignedProductsService assessment and homework count");
Hook<void(const QString &)> gGetAllNotifications("AssignedProductsService notifications");
Hook<void()> gSaveCachedSSOData("AssignedProductsService single-sign-on cache saver");

TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

// The text of one element of an id list; none for what cannot be an id
// (JSON null, nested lists and records).
std::optional<QString> elementText(const QVariant &element)
{
    switch (element.typeId()) {
    case QMetaType::QString:
        return element.toString();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return TextForm::of(element);
    // Booleans end here too, so such an element is skipped rather than turned into text.
    default:
        return std::nullopt;
    }
}

} // namespace

void AssignedProductsService::getAssignedProductsForAction(quint64 action, const Completion &completion)
{
    const quint64 userType = store()->getUserTypeForLoggedInUser();
    if (!Utility::checkInternetConnectivity()) {
        // The completion's first argument tells whether there are products, the second whether the
        // request succeeded. Each path calls it once, before this method returns.
        completion(false, false, userType, ServiceCode::NoNetwork);
        return;
    }
    const QUrl url = ServiceRequest::serviceURL(WebServices::singletonInstance()->strServerURL() + servicePath(),
                                                {{QStringLiteral("token"), ServiceRequest::storedTokenForQuery()}});
    const ServiceResponseInfo info = ServiceRequest::send(ServiceRequest::makeRequest(url));
    const ServiceResponseCode code = checkServiceResponseValidity(info);
    if (code != ServiceCode::Success) {
        qWarning().noquote() << QStringLiteral("Assigned products request failed (action %1): code %2 %3")
                                    .arg(action)
                                    .arg(code)
                                    .arg(ServiceRequest::errorForLog(info));
        completion(false, false, store()->getUserTypeForLoggedInUser(), code);
        return;
    }
    const QVariantMap answer = ServiceRequest::parseJSON(info.data).toMap();
    // An answer with no usable id list still counts as a successful sign-in: it takes the branch
    // that clears the stored ids, and the completion gets false, true.
    const bool hasProducts = !assignedProductIDs(answer).isEmpty();
    manageAssignedProductsLoginSuccess();
    if (hasProducts)
        manageAssignedProducts(answer);
    else
        manageLoginWithoutAssignedProducts(answer);
    // The ids are already stored at this point, but the signed-in flag is set by a separate
    // main-queue task, so the completion must not rely on it.
    completion(hasProducts, true, store()->getUserTypeForLoggedInUser(), code);
}

QStringList AssignedProductsService::assignedProductIDs(const QVariantMap &answer)
{
    const QVariant products = answer.value(QStringLiteral("object")).toMap().value(QStringLiteral("productsIds"));
    if (products.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariant list = products.toMap().value(QStringLiteral("listProductId"));
    QString text;
    // A list is joined with commas so that it takes the same clean-up and split as a single text.
    // The elements "12", null and " 34" become "12, 34" and finally the ids 12 and 34.
    if (list.typeId() == QMetaType::QVariantList) {
        QStringList elements;
        for (const QVariant &element : list.toList()) {
            if (const auto piece = elementText(element))
                elements << *piece;
        }
        text = elements.join(u',');
    } else if (const auto single = elementText(list)) {
        text = *single;
    }
    if (!isStringValid(text))
        return {};
    // The server may send the ids with blanks, line breaks or parentheses
    // around them; what remains is split at every comma.
    text = removeOccuranceOfStrings(text, {QStringLiteral("\n"), QStringLiteral("("), QStringLiteral(")"), QStringLiteral(" ")});
    // Splitting an empty text would give a list holding one empty string, which callers would
    // count as an assigned product.
    if (text.isEmpty())
        return {};
    return text.split(u',');
}

void AssignedProductsService::manageAssignedProductsLoginSuccess()
{
    DispatchQueue::main().async([] {
        store()->setIsUserLoggedIn(true);
        gSaveCachedSSOData();
        // A new unpacking session: runs of an earlier session stop.
        const std::shared_ptr<BookshelfManager> shelf = BookshelfManager::singletonInstance();
        shelf->setPrimaryPreProcessingSessionID(QRandomGenerator::global()->generate());
        // Read back from the primary id so that both session ids hold the same new number.
        shelf->setSecondryPreProcessingSessionID(shelf->primaryPreProcessingSessionID());
        // The user may sign out during the delay, so the flag is tested again when the timer
        // fires.
        Scheduler::shared().after(kPostSignInDelayMs, [] {
            if (store()->isUserLoggedIn())
                miscServicesInit();
        });
    });
}

void AssignedProductsService::manageAssignedProducts(const QVariantMap &answer)
{
    storeAssignedProductIDs(assignedProductIDs(answer));
}

void AssignedProductsService::manageLoginWithoutAssignedProducts(const QVariantMap &)
{
    // Ids of an earlier session must not stay behind: the catalogue, the
    // shelf and a restored session would show that user's products.
    storeAssignedProductIDs({});
}

void AssignedProductsService::storeAssignedProductIDs(const QStringList &ids)
{
    // The shelf refresh reads this list in memory, while the settings entry below keeps the ids
    // beyond this run. Both are replaced together so that they agree, and an empty list removes
    // the entry.
    WebServices::singletonInstance()->setArrUserProductIDs(ids);
    store()->updateAppSettingsAndWrite([&ids](QVariantMap &settings) {
        if (ids.isEmpty())
            settings.remove(kAssignedProducts);
        else
            settings.insert(kAssignedProducts, ids);
    });
    qInfo().noquote() << QStringLiteral("Assigned products stored: %1").arg(ids.size());
}

void AssignedProductsService::miscServicesInit()
{
    gGetProfileImage();
    // The signed-in flag is tested again on each queue, because the user can sign out while a task
    // waits. The profile image hook has already run on the caller's thread.
    store()->databaseQueue().async([] {
        if (!store()->isUserLoggedIn())
            return;
        store()->operationsQueue().async([] {
            if (!store()->isUserLoggedIn())
                return;
            gGetAssessmentHomeworkCount();
            QString userName = validStringValue(store()->appSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME"))));
            // A null name is replaced by an empty one, so the notifications hook gets a non-null
            // string.
            if (userName.isNull())
                userName = QStringLiteral("");
            gGetAllNotifications(userName);
        });
    });
}

void AssignedProductsService::setProfileImageService(std::function<void()> getProfileImage)
{
    gGetProfileImage.set(std::move(getProfileImage));
}

// miscServicesInit calls both hooks in one operations-queue task, the count first and then the
// notifications with the user name, so neither may assume the main thread.
void AssignedProductsService::setNotificationServices(std::function<void()> getAssessmentHomeworkCount,
                                                      std::function<void(const QString &)> getAllNotifications)
{
    gGetAssessmentHomeworkCount.set(std::move(getAssessmentHomeworkCount));
    gGetAllNotifications.set(std::move(getAllNotifications));
}

void AssignedProductsService::setSingleSignOnCacheSaver(std::function<void()> saveCachedSSODataToSandBox)
{
    gSaveCachedSSOData.set(std::move(saveCachedSSODataToSandBox));
}
