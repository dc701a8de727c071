/*
 * Turns a notification entry received as a map into a NotificationVO whose values are all text.
 * Top-level values are read first, then those of the nested entityDetail and entityAction maps
 * when these are usable. Titles pass through a replacement of certain localized labels on the way.
 * The database code stores these members in User_Notifications and fills them again from there, so
 * isRead works on the text form of the status.
 */
#include "productdb/NotificationVO.h"

#include "app/Language.h"
#include "productdb/TextForm.h"

namespace {

QString substitutedTitle(QString title)
{
    // The whole title must equal the localized label; a label inside a longer title is left alone.
    // The second test sees the result of the first.
    if (title == CustomLocalizedString(QStringLiteral("ID_LABEL_ASSIGNMENTS_TEXT")))
        title = CustomLocalizedString(QStringLiteral("ID_LABEL_HOMEWORK_TEXT"));
    if (title == CustomLocalizedString(QStringLiteral("ID_LABEL_PRODUCT_TEXT")))
        title = CustomLocalizedString(QStringLiteral("ID_LABEL_CONTENT_TEXT"));
    return title;
}

// A member usable as a nested object: a map with at least one member.
bool usableObject(const QVariant &value)
{
    return value.metaType().id() == QMetaType::QVariantMap && !value.toMap().isEmpty();
}

} // namespace

NotificationVO NotificationVO::fromServerEntry(const QVariantMap &entry)
{
    NotificationVO vo;
    const auto text = [](const QVariantMap &map, const char *key) { return TextForm::of(map.value(QLatin1String(key))); };

    vo.strNotificationId = text(entry, "notificationId");
    vo.strNotificationType = text(entry, "notificationType");
    vo.strNotificationTitle = substitutedTitle(text(entry, "title"));
    vo.strNotificationDescription = text(entry, "description");
    vo.strNotificationMessage = text(entry, "message");
    vo.strNotificationCreatedOn = text(entry, "createdOn");
    vo.strNotificationIsRead = text(entry, "isread");
    vo.strCreatorUserName = text(entry, "creatorUserName");
    vo.strNotificationGroup = text(entry, "notificationGroup");
    vo.strNotificationCategory = text(entry, "notificationCategory");

    const QVariant detail = entry.value(QStringLiteral("entityDetail"));
    // Without a usable map these members stay as constructed, and a null one is stored as "(null)"
    // by insertNotificationToTable.
    if (usableObject(detail)) {
        const QVariantMap d = detail.toMap();
        vo.notificationTypeID = text(d, "id");
        vo.notificationTypeTitle = substitutedTitle(text(d, "title"));
        vo.notificationTypeDescription = text(d, "description");
        vo.strEntityID = text(d, "entityId");
        vo.strEntityTitle = text(d, "entityTitle");
        vo.strEntityDescription = text(d, "entityDescription");
        vo.strEntityAuthor = text(d, "entityAuthor");
        vo.strEntityType = text(d, "entityType");
        vo.strEntityObjectID = text(d, "object_id");
    }
    const QVariant action = entry.value(QStringLiteral("entityAction"));
    if (usableObject(action)) {
        const QVariantMap a = action.toMap();
        vo.strActionName = text(a, "actionName");
        vo.strActionURL = text(a, "actionURL");
    }
    return vo;
}

bool NotificationVO::isRead() const
{
    return TextForm::readsAsTrue(strNotificationIsRead);
}
