#pragma once

#include "productdb/NotificationVO.h"

#include <QString>

// The model behind the notification list: the one process-wide list of
// notification records (kept by the state store under its lock) and the
// unread counter ("unReadNotificationCount" of the badge counts). Class
// operations only.
//
// Readers get copies: the list may be replaced on the product-database queue
// at any time, so a screen keeps the copy it shows and marks a record by its
// notification id, never by a row of a list that has changed meanwhile.
class NotificationDataManager
{
public:
    // A copy of the list: the server's order after a list answer, the
    // table's row order after a reload. Any thread.
    static NotificationList notificationList();
    static qsizetype notificationCount();
    // The unread counter (0 when absent or not a number).
    static qint64 unreadNotificationCount();

    // Empties the list.
    static void deleteAllNotifications();
    // Appends the records in their order (the list is not emptied first).
    static void addNotificationObjectsToList(const NotificationList &records);
    // Appends every row of the notification table (not emptied first).
    static void addNotificationObjectsToListFromDatabase();
    // Replaces the list in one step, so no reader sees it half filled.
    static void replaceNotificationList(const NotificationList &records);
    // The same with the rows of the notification table.
    static void replaceListFromDatabase();

    // The session-restore step: queues on the product-database queue the
    // replacement of the list by the table's rows; returns at once.
    static void reloadNotificationsForRestoredSession();

    // Marks the listed notification with the record's id read (true) or
    // unread (false), on the caller's thread. When the list holds no such
    // record, or it already has that state, nothing happens. Otherwise:
    // marking read lowers the unread counter by one (never below 0); the
    // server is asked (not awaited); every list entry with the id takes "1"
    // or "0"; the row update with that id and flag is queued on the
    // product-database queue.
    static void markNotification(const NotificationVO &record, bool status);
    // The same for the entry at `row` of the list as it is now; nothing for
    // a row outside it.
    static void markNotificationAtIndex(qsizetype row, bool status);
    // Queues on the product-database queue, and returns at once: the server
    // marks all of the user's notifications read, every row of the table
    // becomes read, the list is reloaded from the table and the unread
    // counter becomes 0. Everything is marked read whatever the flag. A task
    // queued on that queue afterwards sees the reloaded list.
    static void markAllNotificationAs(bool flag);
    // Lowers the unread counter by one, never below 0.
    static void updateUnreadNotificationCount();
};
