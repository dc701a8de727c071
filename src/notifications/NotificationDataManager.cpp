/*
 * Reads and changes the notification list and unread counter held by the state store, and passes
 * marks on to the server and the database table. Marking one record changes the list on the
 * calling thread first, and only a real change goes on to the counter, the service and a queued
 * row update. Marking all runs on the database queue and rebuilds the list from the table. Changes
 * to the counter made here take a mutex of their own, apart from the list's lock.
 */
#include "notifications/NotificationDataManager.h"

#include "app/TavrixManager.h"
#include "notifications/NotificationServices.h"
#include "productdb/DatabaseConnect.h"
#include "server/ServiceRequest.h"

#include <QDebug>

#include <algorithm>
#include <mutex>

namespace {

const QString kUnreadCount = QStringLiteral("unReadNotificationCount");

TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

// The model's own counter changes read and write in one step: a mark on the
// main thread and a mark-all on the database queue never undo each other.
std::mutex gCounterMutex;

// The caller holds gCounterMutex. It is not taken here because a std::mutex cannot be locked twice
// by one thread.
void setUnreadCount(qint64 count)
{
    store()->updateCurrentUpdatesCountWithData(count, kUnreadCount);
}

} // namespace

NotificationList NotificationDataManager::notificationList()
{
    return store()->arrNotificationObjects();
}

qsizetype NotificationDataManager::notificationCount()
{
    return notificationList().size();
}

qint64 NotificationDataManager::unreadNotificationCount()
{
    return ServiceRequest::integerValue(store()->dicCurrentUpdatesCountData().value(kUnreadCount));
}

void NotificationDataManager::deleteAllNotifications()
{
    store()->updateArrNotificationObjects([](NotificationList &list) { list.clear(); });
}

void NotificationDataManager::addNotificationObjectsToList(const NotificationList &records)
{
    store()->updateArrNotificationObjects([&records](NotificationList &list) { list.append(records); });
}

void NotificationDataManager::addNotificationObjectsToListFromDatabase()
{
    addNotificationObjectsToList(DatabaseConnect::getAllNotificationDataFromTable());
}

void NotificationDataManager::replaceNotificationList(const NotificationList &records)
{
    store()->setArrNotificationObjects(records);
}

void NotificationDataManager::replaceListFromDatabase()
{
    replaceNotificationList(DatabaseConnect::getAllNotificationDataFromTable());
}

void NotificationDataManager::reloadNotificationsForRestoredSession()
{
    store()->databaseQueue().async([] { replaceListFromDatabase(); });
}

void NotificationDataManager::markNotification(const NotificationVO &record, bool status)
{
    const QString id = record.strNotificationId;
    const QString flag = status ? QStringLiteral("1") : QStringLiteral("0");
    // The decision and the change are one step under the store's lock, so
    // two marks of one notification lower the counter once.
    bool changed = false;
    store()->updateArrNotificationObjects([&](NotificationList &list) {
        for (NotificationVO &entry : list) {
            // There is no break after a match: every entry with the id takes the flag, yet the
            // counter drops once for the whole mark.
            if (entry.strNotificationId != id || entry.isRead() == status)
                continue;
            entry.strNotificationIsRead = flag;
            changed = true;
        }
    });
    if (!changed) {
        qInfo().noquote() << QStringLiteral("Notification %1 is not listed or already marked %2").arg(id, flag);
        return;
    }
    if (status)
        updateUnreadNotificationCount();
    NotificationServices::markNotificationServiceForNotificationID(id, status);
    // The id and flag are captured by value, as the task can run after this method has returned.
    store()->databaseQueue().async([id, flag] { DatabaseConnect::updateNotificationStatusTo(flag, id); });
}

void NotificationDataManager::markNotificationAtIndex(qsizetype row, bool status)
{
    // One copy serves both the range check and the access, so a list replaced in between cannot
    // make the row invalid.
    const NotificationList list = notificationList();
    if (row < 0 || row >= list.size()) {
        qWarning().noquote() << QStringLiteral("No notification at row %1 of %2").arg(row).arg(list.size());
        return;
    }
    markNotification(list.at(row), status);
}

void NotificationDataManager::markAllNotificationAs(bool)
{
    store()->databaseQueue().async([] {
        NotificationServices::sendURLRequestToMarkAllNotificationsReadUnreadAcrossAllPlatforms();
        DatabaseConnect::updateAllNotificationStatusTo(QStringLiteral("1"));
        // Has to follow the table update, or the list would be refilled with the old flags.
        replaceListFromDatabase();
        // Taken only now, so a mark on another thread does not wait for the database work.
        std::lock_guard lock(gCounterMutex);
        setUnreadCount(0);
    });
}

void NotificationDataManager::updateUnreadNotificationCount()
{
    // Held across the read and the write: two threads that both read 5 would otherwise both store
    // 4.
    std::lock_guard lock(gCounterMutex);
    setUnreadCount(std::max<qint64>(0, unreadNotificationCount() - 1));
}
