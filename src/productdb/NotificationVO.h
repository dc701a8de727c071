#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

// One notification of the signed-in user, as the tenant server reports it
// and as the product database stores it in User_Notifications. Every field
// is text; a new record has every field empty.
struct NotificationVO
{
    QString strNotificationId = QStringLiteral("");
    QString strNotificationTitle = QStringLiteral("");
    QString strNotificationType = QStringLiteral("");
    QString strNotificationDescription = QStringLiteral("");
    QString strCreatorUserName = QStringLiteral("");
    QString strNotificationIsRead = QStringLiteral("");
    QString strNotificationCreatedOn = QStringLiteral("");
    QString strNotificationGroup = QStringLiteral("");
    QString strNotificationCategory = QStringLiteral("");
    QString notificationTypeID = QStringLiteral("");
    QString notificationTypeTitle = QStringLiteral("");
    QString notificationTypeDescription = QStringLiteral("");
    QString strEntityID = QStringLiteral("");
    QString strEntityTitle = QStringLiteral("");
    QString strEntityAuthor = QStringLiteral("");
    QString strEntityDescription = QStringLiteral("");
    QString strEntityType = QStringLiteral("");
    QString strActionURL = QStringLiteral("");
    QString strActionName = QStringLiteral("");
    QString strEntityObjectID = QStringLiteral("");
    QString strNotificationMessage = QStringLiteral("");

    // Builds a record from one notification object of the list answer: each
    // field takes the text form of its member ("(null)" when missing, "1"/"0"
    // for JSON true/false, "<null>" for JSON null); "entityDetail" and
    // "entityAction" are used only when they are non-empty objects; titles
    // equal to the assignments or product label take the homework or content
    // label.
    static NotificationVO fromServerEntry(const QVariantMap &entry);

    // Read flag as a truth value ("1", "true" read; "0", "", "(null)" do not).
    bool isRead() const;

    bool operator==(const NotificationVO &) const = default;
};

using NotificationList = QList<NotificationVO>;
