#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// The header option records: which options the header bar shows, in which
// order (first at the right edge), with their titles, icons, tags, widths and
// count badges. A record is a QVariantMap with the nine keys below.
namespace HeaderOption {

inline const QString Element = QStringLiteral("Element");
inline const QString Title = QStringLiteral("Title");
inline const QString BadgeCount = QStringLiteral("BadgeCount");
inline const QString Image = QStringLiteral("Image");
inline const QString BGImage = QStringLiteral("BGImage");
inline const QString SelectedImage = QStringLiteral("selectedImage");
inline const QString SelectedBGImage = QStringLiteral("selectedBGImage");
inline const QString Tag = QStringLiteral("Tag");
inline const QString Width = QStringLiteral("Width");

// The tags: the tap's action and the view's accessibility index.
enum : qint64 {
    TagProfile = 0,
    TagSync = 1,
    TagAssignment = 2,
    TagAssessment = 3,
    TagAdmin = 4,
    TagNotification = 5,
    TagLibrary = 6,
};

// The update counters behind the three badges.
inline const QString UnreadNotificationCount = QStringLiteral("unReadNotificationCount");
inline const QString UnattemptedAssessmentCount = QStringLiteral("unAttemptedAssessmentCount");
inline const QString UnseenAssignmentCount = QStringLiteral("unSeenAssignmentCount");

} // namespace HeaderOption

namespace HeaderOptions {

// Room kept on either side of an option's title, so that neighbouring
// titles never run together.
inline constexpr int TitleMargin = 5;

// What the choice of options depends on.
struct Inputs
{
    bool student = false;
    bool teacher = false;
    quint64 userType = 0;
    std::function<bool(const QString &featureId)> isFeatureAvailable;
    // The shelf's answer for the assessment option of users who are not
    // students; asked only where the rules need it.
    std::function<bool()> shouldShowAssessmentIcon;
    QVariantMap counters;
};

// The signed-in user's inputs, read from the store, the tenant switches and
// the shelf. Main thread.
Inputs current();

// The option list for the inputs.
QVariantList build(const Inputs &inputs);

// A counter's text as the badge record takes it: the value's text ("(null)"
// when absent), empty for "0" and for texts that are not valid.
QString badgeCount(const QVariantMap &counters, const QString &key);

// The counter behind a tag's badge; empty for tags without one.
QString counterForTag(qint64 tag);

// What the badge shows for a count text: "99+" above 99, else the text.
QString badgeText(const QString &count);

} // namespace HeaderOptions
