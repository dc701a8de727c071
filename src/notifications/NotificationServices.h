#pragma once

#include "server/ServiceRequest.h"
#include "server/URLSession.h"

#include <QByteArray>
#include <QString>

// The notification requests of the tenant server: the pending counts, the
// first page of the user's notifications, and marking notifications read.
// Class operations only. Each call starts at most one data task and returns
// at once; answers are handled on the session's background queue.
//
// Every value of an address is percent-encoded on its own, so a token with
// "+", "/" or "=" and a user name with "&" or "=" reach the server unchanged.
//
// Count and list answers apply only while the user who asked is still signed
// in: a late answer never fills the next user's badges or list.
class NotificationServices
{
public:
    // ---- pending counts ----
    // GET <server>/services/secure/notification/getNotificationCountDetails.json
    // ?token=<token> (no query without a valid token). The answer's "object"
    // gives "unReadNotificationCount", "unAttemptedAssessmentCount" and
    // "unSeenAssignmentCount" (from "notificationcount",
    // "pendingAssessmentCount", "pendingAssignmentCount"; below 1 reads 0)
    // and "userAssignedProductCount" ("maxProductCount" as it came), merged
    // through TavrixManager::updateCurrentUpdatesCountWithData. An answer
    // with an HTTP status outside 200-299, a refusal ("object"."code" other
    // than 200), an empty body or no JSON leaves the counts as they were.
    // Offline: UserLogin::abortLoginProcessWithErrorCode(111).
    static void getAssessmentHomeworkCount();
    static ServiceRequest::Parameters prepareServiceParamToGetAssessmentHomeworkCount();
    static void sendURLToGetAssessmentHomeworkCount(const URLRequest &request);

    // ---- the user's notifications ----
    // Only while the notification switch is on. GET <server>/services/secure/
    // notification/getusernotifications.json?userName=&token=&start=1
    // &pageLength=15&version=2.0. Code 200 replaces the notification table
    // and the in-memory list with the answer's "notifications" (an array or
    // one object; a repeated id is kept once, as the table keeps it) and
    // stores "Notification Success" under "NOTIFICATION_RESPONSE"; code 2019
    // empties both; a failure stores "Notification Error" (not while a
    // library sync runs, except for a body that is not JSON). Table and list
    // change together in one task on the product-database queue.
    static void getAllNotifications(const QString &userName);
    static ServiceRequest::Parameters prepareServiceParamToGetNotification(const QString &userName, qint64 start,
                                                                            qint64 pageLength);
    static void sendURLRequestToGetNotificationMessages(const URLRequest &request);

    // ---- read state ----
    // Only while the notification switch is on. POST <server>/services/
    // secure/notification/readunreadnotification?token=<token> with the body
    // prepareServiceParamToMarkNotificationsReadUnread() builds.
    static void markNotificationServiceForNotificationID(const QString &notificationID, bool status);
    // {"object": {"userName": …, "notificationId": "<integer>", "isRead":
    // "true"|"false"}} as UTF-8 JSON.
    static QByteArray prepareServiceParamToMarkNotificationsReadUnread(const QString &userName, qint64 notificationID,
                                                                       const QString &isRead);
    static void sendURLRequestToMarkNotificationReadUnread(const URLRequest &request);
    // For every user: POST <server>/services/social/notification/
    // readAllUnreadNotifications.json?userName=<user name>, no body.
    static void sendURLRequestToMarkAllNotificationsReadUnreadAcrossAllPlatforms();

    // A student with "NotificationsVisibilty" on, or a teacher with
    // "TeacherNotificationsVisibilty" on.
    static bool isNotificationSwitchOn();

    // The list request's paging: the first page only.
    static constexpr qint64 kFirstPage = 1;
    static constexpr qint64 kPageLength = 15;
};
