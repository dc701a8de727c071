/*
 * Builds the notification requests, sends them as background data tasks and applies what comes
 * back. A public method checks its conditions, builds a URL or body and passes a finished request
 * to a send method, which checks for a connection and hands it to runDataTask(). The handlers in
 * the unnamed namespace then parse the answer through readAnswer() and act on the service code
 * inside it. Counts and lists are tied to the user name captured at sending, and the list is
 * written in a later task on the database queue. Requests under way share one counter, which the
 * idle registry reads.
 */
#include "notifications/NotificationServices.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TenantSettingsManager.h"
#include "notifications/NotificationDataManager.h"
#include "productdb/DatabaseConnect.h"
#include "server/WebServices.h"
#include "signin/UserLogin.h"
#include "util/IdleRegistry.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QDebug>
#include <QJsonDocument>
#include <QSet>

#include <atomic>
#include <mutex>

namespace {

const QString kOffline = QStringLiteral("Please check that your device has access to a live internet connection.");
const QString kNoInformation =
    QStringLiteral("No information received from server. Please get in touch with Vorlan Software support.");
const QString kResponseKey = QStringLiteral("NOTIFICATION_RESPONSE");

TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

// The key goes through CustomLocalizedString() first, so the settings are looked up by the text it
// returns and not by the literal passed in here.
QVariant setting(const char *localisationKey)
{
    return store()->appSetting(CustomLocalizedString(QString::fromLatin1(localisationKey)));
}

QString currentUserName()
{
    QString name = validStringValue(setting("ID_USERDETAIL_USER_NAME"));
    return name.isNull() ? QStringLiteral("") : name;
}

// The user an answer was asked for is still the one signed in.
bool stillSignedIn(const QString &askedFor)
{
    // Both halves are needed. After a sign-out nobody is logged in, but once a second user signs
    // in the first test passes again and only the name tells the two apart. The same user signing
    // out and back in passes as well.
    return store()->isUserLoggedIn() && currentUserName() == askedFor;
}

// Requests under way, so tests and shutdown can wait for their answers.
std::atomic<int> gInFlight{0};

// Starts the request and keeps it counted until its handler has returned. The handler is moved
// into the task's callback, so it outlives this call and may hold captured values but no
// references to the caller's locals.
void runDataTask(const URLRequest &request, std::function<void(const ServiceResponseInfo &)> handle)
{
    static std::once_flag once;
    // The counter is registered with the first request and just once, however many threads get
    // here together. The predicate reports idle when no request is counted.
    std::call_once(once, [] { IdleRegistry::add(&gInFlight, [] { return gInFlight.load() == 0; }); });
    // Counted before the task starts; otherwise a quick answer could decrement first, or a waiter
    // could see 0 while the request is already on its way.
    ++gInFlight;
    URLSession::defaultSessionConfigurationWithDelegate()->dataTask(request, [handle = std::move(handle)](ServiceResponseInfo info) {
        handle(info);
        // Lowered after the handler, so its direct effects are done when the count reaches 0. Work
        // the handler has queued elsewhere, such as the table replacement on the database queue,
        // is not covered by this counter.
        --gInFlight;
    });
}

// Missing and NotJson are kept apart for the list handler, which records the two failures under
// different conditions. The other handlers just test for Usable.
enum class Body { Missing, NotJson, Usable };

// Reads the body as JSON with at least one member at the top level into
// `answer`. A missing body or a transport error is logged with `errorLine`,
// a body that is not such JSON with the no-information line.
Body readAnswer(const ServiceResponseInfo &info, const QString &errorLine, QVariant *answer)
{
    // An error counts even when some data came with it, so a partly received body is never parsed.
    // `answer` is left untouched in this case.
    if (!info.data || !isValid(*info.data) || info.error) {
        qWarning().noquote() << errorLine.arg(ServiceRequest::errorForLog(info));
        return Body::Missing;
    }
    *answer = ServiceRequest::parseJSON(info.data);
    // An empty object, an empty array and an invalid variant all end up as empty here, since
    // toList() on an invalid variant gives an empty list.
    const bool empty = answer->typeId() == QMetaType::QVariantMap ? answer->toMap().isEmpty() : answer->toList().isEmpty();
    if (empty) {
        qWarning().noquote() << kNoInformation;
        return Body::NotJson;
    }
    return Body::Usable;
}

// ---- counts ----

qint64 pendingCount(const QVariantMap &object, const char *member)
{
    // Negative numbers are raised to 0, so -3 gives 0 and 4 stays 4. The explicit qint64 lets the
    // int literal and the 64-bit value share one std::max call.
    return std::max<qint64>(0, ServiceRequest::integerValue(object.value(QLatin1String(member))));
}

// The tests run from the outside in: HTTP status, body, service code, then the user. The store is
// touched once, at the very end, so leaving at an earlier step has nothing to undo.
void handleCountAnswer(const ServiceResponseInfo &info, const QString &askedFor)
{
    const QString errorLine = QStringLiteral("RequestToGetAssessmentHomeworkCount Error:::: %1");
    // An error page must not set every badge to 0.
    const int status = ServiceRequest::httpStatus(info);
    // The status is judged only when there was a response at all. Without one, readAnswer()
    // reports the transport error, which says more than a status would. A 503 stops here; a 204
    // goes on and is then stopped by its empty body.
    if (info.response && (status < 200 || status > 299)) {
        qWarning().noquote() << errorLine.arg(QStringLiteral("HTTP status %1").arg(status));
        return;
    }
    QVariant answer;
    if (readAnswer(info, errorLine, &answer) != Body::Usable)
        return;
    const QVariantMap object = answer.toMap().value(QStringLiteral("object")).toMap();
    // A refusal (an unknown token) carries a code; the counts do not.
    const QVariant code = object.value(QStringLiteral("code"));
    if (code.isValid() && ServiceCode::read(code) != ServiceCode::Success) {
        qWarning().noquote() << errorLine.arg(QStringLiteral("code %1").arg(ServiceCode::read(code)));
        return;
    }
    // Asked as late as possible, right before the update, because the user can sign out while the
    // answer is being read.
    if (!stillSignedIn(askedFor)) {
        qInfo() << "Notification counts arrived after the user signed out; not used";
        return;
    }
    QVariantMap counts{
        {QStringLiteral("unReadNotificationCount"), pendingCount(object, "notificationcount")},
        {QStringLiteral("unAttemptedAssessmentCount"), pendingCount(object, "pendingAssessmentCount")},
        {QStringLiteral("unSeenAssignmentCount"), pendingCount(object, "pendingAssignmentCount")},
    };
    // Added only if the server sent it, so the update never carries an invalid value under this
    // key.
    if (object.contains(QStringLiteral("maxProductCount")))
        counts.insert(QStringLiteral("userAssignedProductCount"), object.value(QStringLiteral("maxProductCount")));
    store()->updateCurrentUpdatesCountWithData(counts);
}

// ---- list ----

void storeListResponse(const QString &text)
{
    store()->updateAppSettingsAndWrite([&text](QVariantMap &settings) { settings.insert(kResponseKey, text); });
}

// "Notification Error", except while a library sync runs (unless `always`).
void storeListFailure(bool always = false)
{
    if (always || !store()->isSynchingInProgress())
        storeListResponse(QStringLiteral("Notification Error"));
}

// The records of "notifications": an array (elements that are not objects
// are skipped) or one non-empty object. A repeated id is kept once, as the
// table keeps it, so list and table hold the same notifications.
NotificationList recordsOf(const QVariant &notifications)
{
    // Any other type, a missing member included, leaves this list empty. The caller then replaces
    // the stored notifications with nothing.
    QVariantList entries;
    if (notifications.typeId() == QMetaType::QVariantList)
        entries = notifications.toList();
    else if (notifications.typeId() == QMetaType::QVariantMap && !notifications.toMap().isEmpty())
        entries << notifications;

    NotificationList records;
    QSet<QString> ids;
    for (const QVariant &entry : std::as_const(entries)) {
        if (entry.typeId() != QMetaType::QVariantMap) {
            qWarning() << "A notification that is not an object was skipped";
            continue;
        }
        NotificationVO record = NotificationVO::fromServerEntry(entry.toMap());
        // Compared by the id of the converted record, and the first entry wins: ids 7, 9, 7 give
        // the records 7 and 9 in that order.
        if (ids.contains(record.strNotificationId)) {
            qInfo().noquote() << QStringLiteral("Notification %1 listed twice; kept once").arg(record.strNotificationId);
            continue;
        }
        ids.insert(record.strNotificationId);
        records << record;
    }
    return records;
}

// Table and list change together on the database queue, and only for the
// user who asked.
void replaceStoredNotifications(const NotificationList &records, const QString &askedFor)
{
    // Captured by value, because the task runs after the handler and its locals may be gone.
    store()->databaseQueue().async([records, askedFor] {
        // Checked a second time: the user can sign out between the answer's arrival and this
        // task's turn on the queue.
        if (!stillSignedIn(askedFor))
            return;
        // The delete has to come before the inserts, or it would take the new rows with it. With
        // an empty `records` the loop adds nothing and the table stays empty.
        DatabaseConnect::deleteDataFromNotificationTable();
        NotificationDataManager::replaceNotificationList(records);
        for (const NotificationVO &record : records)
            DatabaseConnect::insertNotificationToTable(record);
    });
}

void handleListAnswer(const ServiceResponseInfo &info, const QString &askedFor)
{
    const QString errorLine = QStringLiteral("RequestToGetNotificationMessage Error:::: %1");
    // Tested before anything else, unlike in the count handler, because the failure branches below
    // write to the settings too. A late error must not be recorded for the next user.
    if (!stillSignedIn(askedFor)) {
        qInfo() << "Notifications arrived after the user signed out; not used";
        return;
    }
    QVariant answer;
    if (const Body body = readAnswer(info, errorLine, &answer); body != Body::Usable) {
        // A body that is not JSON is recorded even during a sync.
        storeListFailure(body == Body::NotJson);
        return;
    }
    // An answer whose top level is an array also fails here: toMap() gives an empty map, so
    // "object" is invalid.
    const QVariant object = answer.toMap().value(QStringLiteral("object"));
    if (object.typeId() != QMetaType::QVariantMap || object.toMap().isEmpty()) {
        qWarning().noquote() << errorLine.arg(QStringLiteral("(null)"));
        storeListFailure();
        return;
    }
    const QVariantMap members = object.toMap();
    switch (ServiceCode::read(members.value(QStringLiteral("code")))) {
    case ServiceCode::Success:
        // Records how the request went, not that the table is ready: the replacement is queued by
        // the next call and may run later.
        storeListResponse(QStringLiteral("Notification Success"));
        replaceStoredNotifications(recordsOf(members.value(QStringLiteral("notifications"))), askedFor);
        break;
    case 2019: // the user has no notifications
        // Clears table and list through the same path as a normal replacement. The stored response
        // text is not changed by this code.
        replaceStoredNotifications({}, askedFor);
        break;
    default:
        storeListFailure();
        break;
    }
}

// ---- read state ----

URLRequest jsonPost(const QString &service, const ServiceRequest::Parameters &parameters)
{
    // The parameters go into the query, not the body. A caller that needs a body sets it on the
    // returned request.
    URLRequest request = ServiceRequest::makeRequest(ServiceRequest::serviceURL(service, parameters), "POST");
    request.setValue("application/json", "Content-Type");
    return request;
}

// Used for marking one notification and for marking them all. It only logs the outcome and changes
// no local data, which is why it takes no user name to compare.
void handleReadStateAnswer(const ServiceResponseInfo &info)
{
    QVariant answer;
    if (readAnswer(info, QStringLiteral("RequestToMarkNotificationReadUnread Error:::: %1"), &answer) != Body::Usable)
        return;
    const QVariantMap object = answer.toMap().value(QStringLiteral("object")).toMap();
    if (object.isEmpty())
        return;
    // Codes without a case of their own pass silently, as does an answer without an "object"
    // above.
    switch (ServiceCode::read(object.value(QStringLiteral("code")))) {
    case ServiceCode::Success:
        qInfo() << "Notification read service succeed.";
        break;
    case 405:
        qWarning() << "Invalid Input provided.";
        break;
    case 2020:
        qWarning() << "User not found.";
        break;
    default:
        break;
    }
}

} // namespace

// ---- counts ----

ServiceRequest::Parameters NotificationServices::prepareServiceParamToGetAssessmentHomeworkCount()
{
    const QVariant token = setting("ID_TOKEN");
    if (!isStringValid(token))
        return {};
    return {{QStringLiteral("token"), token.toString()}};
}

void NotificationServices::getAssessmentHomeworkCount()
{
    const QUrl url = ServiceRequest::serviceURL(WebServices::singletonInstance()->strHomeworkAssessmentCountService(),
                                                prepareServiceParamToGetAssessmentHomeworkCount());
    qInfo().noquote() << "urlString::::" << url.toString(QUrl::FullyEncoded);
    sendURLToGetAssessmentHomeworkCount(ServiceRequest::makeRequest(url));
}

void NotificationServices::sendURLToGetAssessmentHomeworkCount(const URLRequest &request)
{
    if (!Utility::checkInternetConnectivity()) {
        // Being offline here ends a login in progress, so calling this method can affect more than
        // the badges. No task is started and no counts are changed.
        UserLogin::abortLoginProcessWithErrorCode(ServiceCode::NoNetwork);
        qWarning().noquote() << kOffline;
        return;
    }
    // The name is read now, while sending, and kept in the callback. Read on arrival it would
    // match whoever is signed in by then, and the comparison would prove nothing.
    runDataTask(request, [askedFor = currentUserName()](const ServiceResponseInfo &info) { handleCountAnswer(info, askedFor); });
}

// ---- list ----

ServiceRequest::Parameters NotificationServices::prepareServiceParamToGetNotification(const QString &userName, qint64 start,
                                                                                      qint64 pageLength)
{
    return {
        {QStringLiteral("userName"), userName},
        {QStringLiteral("token"), ServiceRequest::storedTokenForQuery()},
        {QStringLiteral("start"), QString::number(start)},
        {QStringLiteral("pageLength"), QString::number(pageLength)},
        {QStringLiteral("version"), QStringLiteral("2.0")},
    };
}

void NotificationServices::getAllNotifications(const QString &userName)
{
    // With the switch off, nothing is sent and both the stored response text and the table stay as
    // they are.
    if (!isNotificationSwitchOn())
        return;
    const QUrl url = ServiceRequest::serviceURL(WebServices::singletonInstance()->strNotificationService(),
                                                prepareServiceParamToGetNotification(userName, kFirstPage, kPageLength));
    qInfo().noquote() << "urlString::::" << url.toString(QUrl::FullyEncoded);
    sendURLRequestToGetNotificationMessages(ServiceRequest::makeRequest(url));
}

void NotificationServices::sendURLRequestToGetNotificationMessages(const URLRequest &request)
{
    if (!Utility::checkInternetConnectivity()) {
        qWarning().noquote() << kOffline;
        // Subject to the sync rule in storeListFailure(): during a library sync the text is left
        // alone, but the login is still aborted.
        storeListFailure();
        UserLogin::abortLoginProcessWithErrorCode(ServiceCode::NoNetwork);
        return;
    }
    // The answer is checked against the signed-in user, not against the `userName` given to
    // getAllNotifications(), which serves only as a query value.
    runDataTask(request, [askedFor = currentUserName()](const ServiceResponseInfo &info) { handleListAnswer(info, askedFor); });
}

// ---- read state ----

void NotificationServices::markNotificationServiceForNotificationID(const QString &notificationID, bool status)
{
    if (!isNotificationSwitchOn())
        return;
    // The id passes through an integer and back to text, so "42" is read as 42 and sent as "42".
    // The flag travels as a word, not as a JSON boolean.
    const QByteArray body = prepareServiceParamToMarkNotificationsReadUnread(
        currentUserName(), ServiceRequest::integerValue(notificationID), status ? QStringLiteral("true") : QStringLiteral("false"));
    URLRequest request = jsonPost(WebServices::singletonInstance()->strMarkReadUnreadNotificationService(),
                                  {{QStringLiteral("token"), ServiceRequest::storedTokenForQuery()}});
    request.body = body;
    sendURLRequestToMarkNotificationReadUnread(request);
}

QByteArray NotificationServices::prepareServiceParamToMarkNotificationsReadUnread(const QString &userName, qint64 notificationID,
                                                                                  const QString &isRead)
{
    const QVariantMap object{
        {QStringLiteral("userName"), userName},
        {QStringLiteral("notificationId"), QString::number(notificationID)},
        {QStringLiteral("isRead"), isRead},
    };
    // QVariantMap sorts by key, so the members come out as isRead, notificationId, userName,
    // whatever order they are listed in above.
    return QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("object"), object}}).toJson(QJsonDocument::Compact);
}

void NotificationServices::sendURLRequestToMarkNotificationReadUnread(const URLRequest &request)
{
    // Unlike the count and list requests, this one leaves a running login alone when offline and
    // just logs.
    if (!Utility::checkInternetConnectivity()) {
        qWarning().noquote() << kOffline;
        return;
    }
    runDataTask(request, handleReadStateAnswer);
}

void NotificationServices::sendURLRequestToMarkAllNotificationsReadUnreadAcrossAllPlatforms()
{
    if (!Utility::checkInternetConnectivity()) {
        qWarning().noquote() << kOffline;
        return;
    }
    runDataTask(jsonPost(WebServices::singletonInstance()->strMarkAllAsReadNotificationService(),
                         {{QStringLiteral("userName"), currentUserName()}}),
                handleReadStateAnswer);
}

// The tenant's feature and the user's type must match in pairs, so a student gets nothing from the
// teacher feature and a user of neither type gets false. The list request and the marking of a
// single notification ask this first; the counts and mark-all do not.
bool NotificationServices::isNotificationSwitchOn()
{
    return (TenantSettingsManager::isFeatureAvailable(QStringLiteral("NotificationsVisibilty")) && Utility::isUserTypeStudent())
        || (TenantSettingsManager::isFeatureAvailable(QStringLiteral("TeacherNotificationsVisibilty")) && Utility::isUserTypeTeacher());
}
