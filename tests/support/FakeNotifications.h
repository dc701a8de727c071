#pragma once

#include "FakeTenant.h"
#include "FakeTenantServer.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace fake {

// The notification services of a fake tenant, on the tenant's server:
// - GET  /services/secure/notification/getNotificationCountDetails.json?token=
//   → {"object": {"notificationcount", "pendingAssessmentCount",
//   "pendingAssignmentCount", "maxProductCount"}} of the token's user;
// - GET  /services/secure/notification/getusernotifications.json?userName=
//   &token=&start=&pageLength=&version= → {"object": {"code": 200,
//   "notifications": …}} of the named user, who must own the token; a list
//   is paged by "start" (from 1) and "pageLength";
// - POST /services/secure/notification/readunreadnotification?token= with
//   {"object": {"userName", "notificationId", "isRead"}}: 200, 405 for bad
//   input, 2020 when the user is not the token's;
// - POST /services/social/notification/readAllUnreadNotifications.json
//   ?userName=: 200, or 2020 for a user without notifications.
// Unknown and expired tokens are refused (object.code 403). Every call is
// recorded with its query decoded as a servlet container decodes it ("+" is
// a blank), so a value the client failed to encode arrives changed.
//
// The routes go when the tenant goes (it removes every route of its server);
// install a new one beside a new tenant.
class TenantNotifications
{
public:
    enum class Service { Counts, List, MarkOne, MarkAll };

    struct Call
    {
        QMap<QString, QString> query; // decoded
        QByteArray body;
        QVariant json;                // the body parsed
        QString contentType;
    };

    TenantNotifications(Tenant &tenant, TenantServer &server);

    static QString path(Service service);

    // The count answer's "object" for the user, as given; without one the
    // user's unread notifications are counted and the rest are 0.
    void setCounts(const QString &userName, const QVariantMap &object);
    // The user's "notifications": a list (paged), anything else sent as it is
    // (an invalid QVariant leaves the member out). Read flags change as the
    // user marks them.
    void setNotifications(const QString &userName, const QVariant &notifications);
    QVariant notifications(const QString &userName) const;

    void setFault(Service service, const Tenant::Fault &fault);
    void clearFaults();

    QList<Call> calls(Service service) const;
    void clearCalls();

private:
    struct State;
    std::shared_ptr<State> d;
};

// A notification object as the list service sends it (a numeric id as a
// number).
QVariantMap notificationEntry(const QString &id, bool isRead, const QVariantMap &changes = {});

} // namespace fake
