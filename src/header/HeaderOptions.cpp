/*
 * Turns the user's role, the feature switches and the update counters into the header's option
 * records. current() gathers the inputs, build() picks rows of the fixed table by role, and
 * record() fills in the localized title, the slot width and the badge count. The order of the list
 * is the order on screen, starting at the right edge. badgeCount and counterForTag also serve the
 * later badge refresh, which works from a view's tag without building records again.
 */
#include "header/HeaderOptions.h"

#include "header/CustomHeaderButton.h"

#include "app/Language.h"
#include "app/TenantSettingsManager.h"
#include "app/TavrixManager.h"
#include "shelf/BookshelfManager.h"
#include "util/RecordHelpers.h"
#include "app/Utility.h"

#include <QFontMetrics>

namespace HeaderOptions {

namespace {

// What is the same for an option whatever the user. A null titleKey or counter skips the lookup,
// while an empty image name is passed on and gives a null pixmap.
struct Fixed
{
    const char *element;
    const char *titleKey; // none for the profile box
    const char *image;
    const char *bgImage;
    const char *selectedImage;
    qint64 tag;
    int width;
    const char *counter; // none: never a badge
};

constexpr Fixed kProfile{"Header_Profile", nullptr, "", "", "", HeaderOption::TagProfile, 140, nullptr};
// The icon is given as the background image because that is the view the header spins.
constexpr Fixed kSync{"Header_Sync", "ID_LABEL_SYNC_TEXT", "", "sync_icon", "", HeaderOption::TagSync, 60, nullptr};
// The counter names in these rows must equal the ones counterForTag returns for the same tag.
// Otherwise a badge would change its source at the first refresh.
constexpr Fixed kNotification{"Header_Notification", "ID_LABEL_NOTIFICATION_TEXT", "NotificationNormal", "",
                              "NotificationSelected", HeaderOption::TagNotification, 80, "unReadNotificationCount"};
constexpr Fixed kAssessment{"Header_Assessment", "ID_LABEL_ASSESSMENT_TEXT", "AssessmentNormal", "",
                            "AssessmentSelected", HeaderOption::TagAssessment, 80, "unAttemptedAssessmentCount"};
constexpr Fixed kAssignment{"Header_Assignment", "ID_LABEL_HOMEWORK_TEXT", "AssignmentNormal", "",
                            "AssignmentSelected", HeaderOption::TagAssignment, 80, "unSeenAssignmentCount"};
constexpr Fixed kAdmin{"Header_Admin", "ID_OPTION_ADMIN", "AdminNormal", "", "AdminSelected", HeaderOption::TagAdmin, 60, nullptr};
constexpr Fixed kLibrary{"Header_Library", "ID_LABEL_LIBRARY", "LibrarySelected", "", "LibrarySelected",
                         HeaderOption::TagLibrary, 65, nullptr};

// The slot's width: the layout's own, or wider when the title in the
// selected language needs more with a margin on either side, so that it
// keeps apart from its neighbours' titles.
int slotWidth(const Fixed &fixed, const QString &title)
{
    if (title.isEmpty())
        return fixed.width;
    // A title 75 pixels wide needs 75 + 2 * 5 = 85 and widens a slot of 80; one of 60 needs 70 and
    // leaves it at 80.
    const int needed = QFontMetrics(CustomHeaderButton::titleFont()).horizontalAdvance(title) + 2 * HeaderOptions::TitleMargin;
    return qMax(fixed.width, needed);
}

QVariantMap record(const Fixed &fixed, const QVariantMap &counters)
{
    const QString title = fixed.titleKey ? CustomLocalizedString(QString::fromLatin1(fixed.titleKey)) : QString();
    return {
        {HeaderOption::Element, QString::fromLatin1(fixed.element)},
        {HeaderOption::Title, title},
        {HeaderOption::BadgeCount, fixed.counter ? badgeCount(counters, QString::fromLatin1(fixed.counter)) : QString()},
        {HeaderOption::Image, QString::fromLatin1(fixed.image)},
        {HeaderOption::BGImage, QString::fromLatin1(fixed.bgImage)},
        {HeaderOption::SelectedImage, QString::fromLatin1(fixed.selectedImage)},
        {HeaderOption::SelectedBGImage, QString()},
        {HeaderOption::Tag, fixed.tag},
        {HeaderOption::Width, slotWidth(fixed, title)},
    };
}

// The text of a value as "%@" gives it.
QString formatted(const QVariantMap &counters, const QString &key)
{
    const auto it = counters.constFind(key);
    // An absent counter and a null one read the same; badgeCount leaves it to isStringValid
    // whether that text counts.
    if (it == counters.constEnd() || !it->isValid() || it->isNull())
        return QStringLiteral("(null)");
    return it->toString();
}

} // namespace

QString badgeCount(const QVariantMap &counters, const QString &key)
{
    const QString text = formatted(counters, key);
    // Compared as text, so only a plain "0" is dropped by the first test.
    if (text == u"0" || !isStringValid(text))
        return QString();
    return text;
}

QString counterForTag(qint64 tag)
{
    switch (tag) {
    case HeaderOption::TagAssignment:
        return HeaderOption::UnseenAssignmentCount;
    case HeaderOption::TagAssessment:
        return HeaderOption::UnattemptedAssessmentCount;
    case HeaderOption::TagNotification:
        return HeaderOption::UnreadNotificationCount;
    // The empty key makes the refresh clear the badge of such an option.
    default:
        return QString();
    }
}

QString badgeText(const QString &count)
{
    // The leading whole number of the text (0 when there is none).
    qint64 value = 0;
    const QString trimmed = count.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == u'-' || trimmed[i] == u'+'))
        negative = trimmed[i++] == u'-';
    // Stops once the value passes 99, so a long number cannot overflow: "12345" ends at 123 and
    // shows "99+". Text after the digits is ignored for the value but kept in the result, so "7
    // new" stays "7 new".
    for (; i < trimmed.size() && trimmed[i].isDigit() && value <= 99; ++i)
        value = value * 10 + trimmed[i].digitValue();
    // A negative count is never above 99 and comes back as it was given.
    if (negative)
        value = -value;
    return value > 99 ? QStringLiteral("99+") : count;
}

Inputs current()
{
    Inputs inputs;
    inputs.student = Utility::isUserTypeStudent();
    inputs.teacher = Utility::isUserTypeTeacher();
    inputs.userType = Utility::UserType();
    // Both functions are stored here and called by build() only where a rule needs them; the
    // counters are taken at once.
    inputs.isFeatureAvailable = &TenantSettingsManager::isFeatureAvailable;
    inputs.shouldShowAssessmentIcon = [] {
        return BookshelfManager::singletonInstance()->shouldShowAssesmentIconToTeacherTypeUser();
    };
    inputs.counters = TavrixManager::singletonInstance()->dicCurrentUpdatesCountData();
    return inputs;
}

QVariantList build(const Inputs &in)
{
    // A function that is not set counts as a feature turned off.
    const auto on = [&](const char *feature) {
        return in.isFeatureAvailable && in.isFeatureAvailable(QString::fromLatin1(feature));
    };
    const auto shelfSaysAssessment = [&] { return in.shouldShowAssessmentIcon && in.shouldShowAssessmentIcon(); };

    // Everyone gets these two, and the profile box must stay first to sit at the right edge.
    QList<const Fixed *> chosen{&kProfile, &kSync};
    // The role tests run in order, so a user flagged as both student and teacher gets the
    // student's options. A student with all three features on gets profile, sync, notification,
    // assessment, assignment and library, at least 140 + 60 + 80 + 80 + 80 + 65 = 505 pixels.
    if (in.student) {
        if (on("NotificationsVisibilty"))
            chosen << &kNotification;
        if (on("AssessmentVisibilty"))
            chosen << &kAssessment;
        if (on("AssignmentViewVisibilty"))
            chosen << &kAssignment;
    } else if (in.teacher) {
        if (on("TeacherNotificationsVisibilty"))
            chosen << &kNotification;
        // The shelf is asked only when the feature is on.
        if (on("AssessmentVisibilty") && shelfSaysAssessment())
            chosen << &kAssessment;
        if (on("GotoAdminVisibilty"))
            chosen << &kAdmin;
    } else if (shelfSaysAssessment()) {
        chosen << &kAssessment;
    } else if ((in.userType == Utility::DISTRICT_ADMIN || in.userType == Utility::SCHOOL_ADMIN) && on("GotoAdminVisibilty")) {
        chosen << &kAdmin;
    }
    // Last in the list, so leftmost in the bar, for every user.
    chosen << &kLibrary;

    QVariantList list;
    for (const Fixed *fixed : chosen)
        list << record(*fixed, in.counters);
    return list;
}

} // namespace HeaderOptions
