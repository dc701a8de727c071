#pragma once

// Shared set-up of the notification tests: the core, the fake tenant with its
// notification services, a signed-in user with a token the tenant issued,
// direct reads of the notification table, and a count of the badge posts.

#include "../server/ServerFixture.h"
#include "FakeAlertPresenter.h"
#include "FakeNotifications.h"
#include "LogCapture.h"

#include "app/CountsSignal.h"
#include "notifications/NotificationDataManager.h"
#include "notifications/NotificationServices.h"
#include "productdb/DatabaseConnect.h"
#include "util/Log.h"

#include <QUrl>

#include <atomic>
#include <memory>

namespace notificationtest {

using namespace servertest;
using Service = fake::TenantNotifications::Service;
using Fault = fake::Tenant::Fault;

inline const QString kAnnPassword = QStringLiteral("p@ss word+1&x=y");
inline const QString kOddUser = QStringLiteral("a b&c=d");

inline QStringList idsOf(const NotificationList &records)
{
    QStringList ids;
    for (const NotificationVO &record : records)
        ids << record.strNotificationId;
    return ids;
}

inline QStringList tableIds()
{
    return idsOf(DatabaseConnect::getAllNotificationDataFromTable());
}

inline QVariantList entries(const QStringList &ids, bool isRead = false)
{
    QVariantList list;
    for (const QString &id : ids)
        list << fake::notificationEntry(id, isRead);
    return list;
}

inline NotificationList records(const QStringList &ids, const QString &flag = QStringLiteral("0"))
{
    NotificationList list;
    for (const QString &id : ids) {
        NotificationVO record = NotificationVO::fromServerEntry(fake::notificationEntry(id, false));
        record.strNotificationIsRead = flag;
        list << record;
    }
    return list;
}

class NotificationsFixture : public TenantFixture
{
public:
    fake::AlertPresenter alerts;
    std::unique_ptr<fake::TenantNotifications> notifications;
    std::atomic<int> countPosts{0};
    QString token;

    // The core, the tenant (with the user "a b&c=d" beside ann and tom) and
    // ann signed in as a student whose notifications are switched on.
    void startSignedIn()
    {
        start();
        Language::setLanguage(QStringLiteral("en"));
        fake::Tenant::User odd;
        odd.userName = kOddUser;
        odd.password = QStringLiteral("odd");
        tenant->addUser(odd);
        notifications = std::make_unique<fake::TenantNotifications>(*tenant, server);
        configure();
        signIn(QStringLiteral("ann"), kAnnPassword, QStringLiteral("student"));
        setSwitches(true, true);
        QObject::connect(CountsSignal::shared(), &CountsSignal::updateNotificationCount,
                         [this] { ++countPosts; });
    }

    // Before each case: online, no faults, no calls recorded, the switches
    // on and ann a student.
    void resetCase()
    {
        reachability.setOnline(true);
        notifications->clearFaults();
        notifications->clearCalls();
        setSwitches(true, true);
        setUserType(QStringLiteral("student"));
    }

    // A token of the tenant and the user's record in the settings; `kind`
    // "student", "teacher" or anything else.
    void signIn(const QString &userName, const QString &password, const QString &kind)
    {
        token = storeValidToken(userName, password);
        QVERIFY(token.contains(u'+') && token.contains(u'/') && token.contains(u'='));
        store()->setAppSetting(settingKey("ID_USERDETAIL_USER_NAME"), userName.toLower());
        setUserType(kind);
        store()->setIsUserLoggedIn(true);
    }

    static void setUserType(const QString &kind)
    {
        QVariant type;
        if (kind == QLatin1String("student"))
            type = settingKey("ID_USER_LEARNER_TYPE");
        else if (kind == QLatin1String("teacher"))
            type = settingKey("ID_USER_TEACHER_TYPE");
        store()->setAppSetting(settingKey("ID_USERDETAIL_TYPE"), type);
    }

    // The tenant's switches for students and for teachers.
    static void setSwitches(bool students, bool teachers)
    {
        const auto feature = [](bool on) { return QVariantMap{{"visibilty", on ? "true" : "false"}}; };
        store()->setDicBookshelfConfigParamInfo(
            {{"NotificationsVisibilty", feature(students)}, {"TeacherNotificationsVisibilty", feature(teachers)}});
    }

    // Table and list hold exactly these records (the list as given).
    static void seed(const NotificationList &list)
    {
        DatabaseConnect::deleteDataFromNotificationTable();
        for (const NotificationVO &record : list)
            DatabaseConnect::insertNotificationToTable(record);
        store()->setArrNotificationObjects(list);
    }

    static void setCounts(const QVariantMap &counts)
    {
        store()->updateCurrentUpdatesCountWithData(counts);
        drain();
    }

    // Every form in which the token could show in a log line.
    QStringList tokenForms() const
    {
        return {token, QString::fromLatin1(QUrl::toPercentEncoding(token)), token.section(u'/', 0, 0),
                token.section(u'/', 1)};
    }

    // The log lines as the program's log handler writes them.
    static QString maskedLog(const LogCapture &log)
    {
        return Log::maskSecrets(log.all());
    }
};

} // namespace notificationtest
