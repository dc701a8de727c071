/*
 * Serves notification counts, pages of notifications and the two mark-as-read services from one
 * State that the test fills and inspects. Each handler first records its call and takes any fault,
 * then reads or changes the maps. Marking writes to the same list that the list service pages
 * through and from which unread counts are worked out, so a change shows in later answers. The
 * mutex is not recursive, so record() must run before a handler locks it.
 */
#include "FakeNotifications.h"

#include <QUrl>

#include <mutex>

namespace fake {

namespace {

const QString kObject = QStringLiteral("object");

Response answer(int code, QVariantMap members = {})
{
    members.insert(QStringLiteral("code"), code);
    return Response::json(QVariantMap{{kObject, members}});
}

Response tokenRefused()
{
    return answer(403, {{QStringLiteral("diagMessage"), QStringLiteral("Invalid or expired token")}});
}

// Accepts the forms a test may store: the boolean true, the number 1, "1" or "true". Anything else
// reads as false, so an entry without a flag counts as unread.
bool readsTrue(const QVariant &flag)
{
    return flag.typeId() == QMetaType::Bool ? flag.toBool() : flag.toString() == QLatin1String("1") || flag.toString() == QLatin1String("true");
}

} // namespace

// Shared by the public object and the route handlers, which keep it alive for as long as the
// routes exist.
struct TenantNotifications::State
{
    Tenant *tenant = nullptr;
    mutable std::mutex mutex;
    QMap<QString, QVariantMap> counts;      // by lower-case user name
    QMap<QString, QVariant> notifications;  // by lower-case user name
    QMap<Service, Tenant::Fault> faults;
    QMap<Service, QList<Call>> calls;

    // The call recorded, and the fault it meets (counted), if any.
    std::optional<Tenant::Fault> record(Service service, const Request &request)
    {
        std::lock_guard lock(mutex);
        calls[service] << Call{decodedQuery(request), request.body, request.json(), request.header(QStringLiteral("content-type"))};
        auto it = faults.find(service);
        return it == faults.end() ? std::nullopt : it->take();
    }

    // A fault that yields no response gives the normal answer straight away. Callers return this
    // result, so the token checks after it are skipped.
    Response faulted(const std::optional<Tenant::Fault> &fault, const QVariantMap &normal) const
    {
        if (fault) {
            if (auto response = Tenant::faultResponse(*fault, kObject, normal))
                return *response;
        }
        return Response::json(normal);
    }

    // Counts set by the test win and are sent just as given, without an added code. Otherwise the
    // unread number is worked out from the user's stored notifications.
    Response countAnswer(const Request &request)
    {
        const auto fault = record(Service::Counts, request);
        const auto user = tenant->userForToken(formValue(request, QStringLiteral("token")));
        QVariantMap object;
        {
            std::lock_guard lock(mutex);
            // Fixed counts do not follow later marks: they stay until setCounts() is called again.
            if (user && counts.contains(*user)) {
                object = counts.value(*user);
            } else {
                int unread = 0;
                // Entries flagged true, "1" and false give 1 unread. A stored value that is no
                // list gives none.
                for (const QVariant &entry : notifications.value(user.value_or(QString())).toList())
                    unread += readsTrue(entry.toMap().value(QStringLiteral("isread"))) ? 0 : 1;
                object = {{QStringLiteral("notificationcount"), unread},
                          {QStringLiteral("pendingAssessmentCount"), 0},
                          {QStringLiteral("pendingAssignmentCount"), 0},
                          {QStringLiteral("maxProductCount"), 0}};
            }
        }
        if (fault)
            return faulted(fault, {{kObject, object}});
        if (!user)
            return tokenRefused();
        return Response::json(QVariantMap{{kObject, object}});
    }

    // Returns one page of the notifications stored for the userName in the query, which must also
    // be the token's user.
    Response listAnswer(const Request &request)
    {
        const auto fault = record(Service::List, request);
        const QString userName = formValue(request, QStringLiteral("userName")).toLower();
        const auto user = tenant->userForToken(formValue(request, QStringLiteral("token")));
        QVariantMap members{{QStringLiteral("code"), 200}};
        {
            std::lock_guard lock(mutex);
            const QVariant stored = notifications.value(userName);
            // Only a real list is paged. Another valid value is sent whole, so a test can serve a
            // malformed member, and with nothing stored the member is left out.
            if (stored.typeId() == QMetaType::QVariantList) {
                const QVariantList all = stored.toList();
                // The start counts from 1 and a missing or lower one becomes 1. With start 11 and
                // pageLength 10, mid(10, 10) gives the 11th to the 20th entry; a start past the
                // end gives an empty list.
                const qsizetype start = std::max(1, formValue(request, QStringLiteral("start")).toInt());
                // Without the lower bound a pageLength of -1 would reach mid(), where it means
                // everything up to the end. A missing length gives an empty page.
                const qsizetype length = std::max(0, formValue(request, QStringLiteral("pageLength")).toInt());
                members.insert(QStringLiteral("notifications"), all.mid(start - 1, length));
            } else if (stored.isValid()) {
                members.insert(QStringLiteral("notifications"), stored);
            }
        }
        const QVariantMap normal{{kObject, members}};
        if (fault)
            return faulted(fault, normal);
        if (!user || *user != userName)
            return tokenRefused();
        return Response::json(normal);
    }

    // Checks in turn the token (403), the user name (2020), and the flag and id (405), and changes
    // the list only when all of them pass.
    Response markOneAnswer(const Request &request)
    {
        const auto fault = record(Service::MarkOne, request);
        // Returns before the list is touched, so a faulted mark changes nothing.
        if (fault)
            return faulted(fault, {{kObject, QVariantMap{{QStringLiteral("code"), 200}}}});
        const auto user = tenant->userForToken(formValue(request, QStringLiteral("token")));
        if (!user)
            return tokenRefused();
        const QVariantMap object = request.json().toMap().value(kObject).toMap();
        // Read as text, so the JSON boolean true and the string "true" are both accepted.
        const QString isRead = object.value(QStringLiteral("isRead")).toString();
        const QString id = object.value(QStringLiteral("notificationId")).toString();
        if (object.value(QStringLiteral("userName")).toString().toLower() != *user)
            return answer(2020);
        if ((isRead != QLatin1String("true") && isRead != QLatin1String("false")) || id.isEmpty())
            return answer(405);
        std::lock_guard lock(mutex);
        // The reference points into the map, so the lock must be held until the list has been
        // written back.
        QVariant &stored = notifications[*user];
        QVariantList list = stored.toList();
        bool found = false;
        for (QVariant &entry : list) {
            QVariantMap map = entry.toMap();
            // Compared as text, so a stored number 7 matches the id "7". The loop does not stop at
            // the first match: entries that share an id are all marked.
            if (map.value(QStringLiteral("notificationId")).toString() != id)
                continue;
            map.insert(QStringLiteral("isread"), isRead == QLatin1String("true"));
            entry = map;
            found = true;
        }
        if (!found)
            return answer(405);
        // The loop worked on a copy, so this assignment is what makes the change visible to the
        // other services.
        stored = list;
        return answer(200);
    }

    // Finds the list by the userName in the query, ignoring case. A user for whom nothing was ever
    // set gets 2020, while one with an empty list gets 200.
    Response markAllAnswer(const Request &request)
    {
        const auto fault = record(Service::MarkAll, request);
        if (fault)
            return faulted(fault, {{kObject, QVariantMap{{QStringLiteral("code"), 200}}}});
        const QString userName = formValue(request, QStringLiteral("userName")).toLower();
        std::lock_guard lock(mutex);
        if (!notifications.contains(userName))
            return answer(2020);
        QVariantList list = notifications.value(userName).toList();
        for (QVariant &entry : list) {
            QVariantMap map = entry.toMap();
            map.insert(QStringLiteral("isread"), true);
            entry = map;
        }
        // A stored value that gives no list stays as the test set it, and is not replaced by an
        // empty list.
        if (!list.isEmpty())
            notifications.insert(userName, list);
        return answer(200);
    }
};

// The handlers capture the shared state, so they do not depend on this object's lifetime. The
// tenant is only pointed to and must outlive the requests.
TenantNotifications::TenantNotifications(Tenant &tenant, TenantServer &server)
    : d(std::make_shared<State>())
{
    d->tenant = &tenant;
    const std::shared_ptr<State> state = d;
    server.on(QStringLiteral("GET"), path(Service::Counts), [state](const Request &r) { return state->countAnswer(r); });
    server.on(QStringLiteral("GET"), path(Service::List), [state](const Request &r) { return state->listAnswer(r); });
    server.on(QStringLiteral("POST"), path(Service::MarkOne), [state](const Request &r) { return state->markOneAnswer(r); });
    server.on(QStringLiteral("POST"), path(Service::MarkAll), [state](const Request &r) { return state->markAllAnswer(r); });
}

// The routes are registered with these same paths, so a test that asks here gets the address being
// served.
QString TenantNotifications::path(Service service)
{
    switch (service) {
    case Service::Counts:
        return QStringLiteral("/services/secure/notification/getNotificationCountDetails.json");
    case Service::List:
        return QStringLiteral("/services/secure/notification/getusernotifications.json");
    case Service::MarkOne:
        return QStringLiteral("/services/secure/notification/readunreadnotification");
    case Service::MarkAll:
        return QStringLiteral("/services/social/notification/readAllUnreadNotifications.json");
    }
    return QString();
}

// Replaces the whole object for the user; members left out are not filled in with defaults.
void TenantNotifications::setCounts(const QString &userName, const QVariantMap &object)
{
    std::lock_guard lock(d->mutex);
    d->counts.insert(userName.toLower(), object);
}

// Takes any value, not just a list, and replaces what earlier marks had changed.
void TenantNotifications::setNotifications(const QString &userName, const QVariant &notifications)
{
    std::lock_guard lock(d->mutex);
    d->notifications.insert(userName.toLower(), notifications);
}

// Shows the list with the marks made through the services, so a test can check their effect. An
// invalid value means nothing is stored.
QVariant TenantNotifications::notifications(const QString &userName) const
{
    std::lock_guard lock(d->mutex);
    return d->notifications.value(userName.toLower());
}

// Replaces the service's earlier fault, if it has one.
void TenantNotifications::setFault(Service service, const Tenant::Fault &fault)
{
    std::lock_guard lock(d->mutex);
    d->faults.insert(service, fault);
}

void TenantNotifications::clearFaults()
{
    std::lock_guard lock(d->mutex);
    d->faults.clear();
}

// A copy made under the lock, in the order the calls arrived.
QList<TenantNotifications::Call> TenantNotifications::calls(Service service) const
{
    std::lock_guard lock(d->mutex);
    return d->calls.value(service);
}

void TenantNotifications::clearCalls()
{
    std::lock_guard lock(d->mutex);
    d->calls.clear();
}

// Builds a complete entry from an id, then applies the changes on top, so a test names only the
// members it cares about.
QVariantMap notificationEntry(const QString &id, bool isRead, const QVariantMap &changes)
{
    bool numeric = false;
    // An id that reads as a whole number is stored as one: "7" becomes 7, while "n7" stays text.
    // The texts below use the id as given, so "7" yields the entityId "107".
    const qlonglong number = id.toLongLong(&numeric);
    QVariantMap entry{
        {QStringLiteral("notificationId"), numeric ? QVariant(number) : QVariant(id)},
        {QStringLiteral("title"), QStringLiteral("Notification %1").arg(id)},
        {QStringLiteral("description"), QStringLiteral("About %1").arg(id)},
        {QStringLiteral("message"), QStringLiteral("Message %1").arg(id)},
        {QStringLiteral("isread"), isRead},
        {QStringLiteral("createdOn"), QStringLiteral("2024-03-01T10:00:00+0000")},
        {QStringLiteral("notificationType"), QStringLiteral("feedback-prompt")},
        {QStringLiteral("creatorUserName"), QStringLiteral("Teacher.One")},
        {QStringLiteral("notificationGroup"), QStringLiteral("class")},
        {QStringLiteral("notificationCategory"), QStringLiteral("Assignment")},
        {QStringLiteral("entityDetail"), QVariantMap{{QStringLiteral("id"), id + QStringLiteral("-item")},
                                                     {QStringLiteral("entityId"), QStringLiteral("10%1").arg(id)},
                                                     {QStringLiteral("entityType"), QStringLiteral("product")}}},
        {QStringLiteral("entityAction"), QVariantMap{{QStringLiteral("actionName"), QStringLiteral("open")}}},
    };
    // A valid value replaces the member or adds it, and an invalid one removes it: {"title",
    // QVariant()} gives an entry without a title. Only the top level is merged, so a new
    // entityDetail replaces the whole map.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isValid())
            entry.insert(it.key(), it.value());
        else
            entry.remove(it.key());
    }
    return entry;
}

} // namespace fake
